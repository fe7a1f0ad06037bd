#pragma once
// Shared by the transfer and repair-download suites: list entries for bzip2 copies, and
// a suspended run on a console window whose working folder is a fresh temporary folder.

#include "Units/ConsoleWindow.h"
#include "Units/DownloaderThread.h"
#include "platform/Md5.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"
#include "tests/support/Bz2Streams.h"
#include "tests/support/SystemErrors.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace transfer_testing {

using testing_support::Bz2Compress;
using testing_support::Bz2Decompress;

// Text-like content that compresses well (so a byte-by-byte feed stays quick) but
// differs with the seed.
inline std::string SampleContent(size_t length, int seed)
{
    std::string out;
    for (unsigned line = 0; out.size() < length; ++line)
        out += "record " + std::to_string(line) + " of file " + std::to_string(seed) + ": " +
               std::to_string((line * 2654435761u + static_cast<unsigned>(seed)) % 100000) + "\n";
    out.resize(length);
    return out;
}

// A list entry for the content; its size is the length of the compressed copy unless
// the test names one (the manifest's size decides between single GET and batch).
inline File Entry(UnicodeString path, std::string_view content, int64_t size = -1)
{
    File entry;
    entry.path = std::move(path);
    entry.hash = platform::Md5Of(content.data(), content.size());
    entry.size = size >= 0 ? size : static_cast<int64_t>(Bz2Compress(content).size());
    return entry;
}

inline FileList WithEndMark(std::vector<File> entries)
{
    entries.push_back(File());
    return entries;
}

inline uint64_t SumOfSizes(const FileList& list)
{
    uint64_t sum = 0;
    for (const File& entry : list)
        sum += static_cast<uint64_t>(entry.size);
    return sum;
}

// A message box as the tests compare it.
struct Box {
    UnicodeString text;
    UnicodeString caption;
    unsigned flags = 0;
    bool operator==(const Box&) const = default;
};

inline void PrintTo(const Box& box, std::ostream* out)
{
    *out << "{text \"" << platform::ToUtf8(box.text) << "\", caption \"" << platform::ToUtf8(box.caption)
         << "\", flags " << box.flags << "}";
}

inline std::vector<Box> Shown(const platform::MessageBoxRecorder& recorder)
{
    std::vector<Box> shown;
    for (const auto& box : recorder.Boxes())
        shown.push_back({box.text, box.caption, box.flags});
    return shown;
}

// A suspended run on a console window, working in a temporary folder; boxes are recorded.
class RunFixture {
protected:
    void MakeRun(const UnicodeString& updateAddress, const UnicodeString& gamePath = u"game.exe")
    {
        run = std::make_unique<TDownloaderThread>(true, window.MakeSettings(updateAddress, gamePath, false),
                                                  &window.taskbar, lastUpdate);
        // One retry, at once: a failing reply is still asked for again, without the waits.
        run->retryWaits.assign(1, std::chrono::milliseconds(0));
    }

    // relative: UTF-8, '/' between folders.
    std::filesystem::path Path(std::string_view relative) const
    {
        return dir.path() / platform::ToFsPath(platform::FromUtf8(relative));
    }
    std::string Read(std::string_view relative) const { return testing_support::ReadFile(Path(relative)); }

    testing_support::TempDir dir;
    testing_support::ScopedWorkingFolder workingFolder{dir.path()};
    ConsoleWindow window;
    platform::MessageBoxRecorder boxes;
    double lastUpdate = 0.0;
    std::unique_ptr<TDownloaderThread> run;
};

} // namespace transfer_testing
