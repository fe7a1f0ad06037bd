// The streaming write callback over a download list made from the input's first
// bytes, fed the rest of the input in chunks split at points the input chooses,
// writing into a temporary working folder that is emptied before every input.
//
// Input layout:
//   1 byte          number of entries: 1 + b % 4 (paths f0, f1, d\f2, f3 in that order)
//   2 bytes/entry   c, s: the entry carries the digest of content c % 5 (see Contents);
//                   bit 4 of c marks an entry that needs no transfer (never the first);
//                   its size is 1 + s
//   1 byte          number of chunk lengths: b % 8
//   2 bytes each    a chunk length - 1, little-endian; used in turn; none: one chunk
//   the rest        the server's reply
// A reply that turns out to be text is requested once more, as the batch download
// does: the remaining chunks continue the same walk.
// The target works in a folder of its own: give libFuzzer absolute paths.

#include "Units/DownloaderThread.h"
#include "Units/TransferState.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Md5.h"
#include "platform/PerfCounter.h"
#include "platform/Text.h"
#include "tests/support/TempDir.h"

#include <bzlib.h>
#include <curl/curl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

class Label : public platform::ILabel {
public:
    void SetCaption(const UnicodeString& caption) override { caption_ = caption; }
    UnicodeString Caption() const override { return caption_; }
    void SetVisible(bool visible) override { visible_ = visible; }
    bool Visible() const override { return visible_; }

private:
    UnicodeString caption_;
    bool visible_ = false;
};

class Bar : public platform::IProgressBar {
public:
    void SetPosition(int64_t position) override { position_ = position; }
    int64_t Position() const override { return position_; }
    void SetMax(int64_t max) override { max_ = max; }
    int64_t Max() const override { return max_; }

private:
    int64_t position_ = 0;
    int64_t max_ = 100;
};

class Button : public platform::IButton {
public:
    void SetEnabled(bool enabled) override { enabled_ = enabled; }
    bool Enabled() const override { return enabled_; }

private:
    bool enabled_ = false;
};

// No window thread is installed: every hand-over to the window runs inline.
struct Window {
    Label lblStatus, downloadStatus, speedStatus;
    Bar fileProgress, totalProgress;
    Button startBtn, fullCheckBtn;
    TStringList texts = TStringList(13, u"text");

    DownloadSettings Settings()
    {
        DownloadSettings settings;
        settings.updateAddress = u"http://127.0.0.1:1/";
        settings.gamePath = u"game.exe";
        settings.lblStatus = &lblStatus;
        settings.downloadStatus = &downloadStatus;
        settings.speedStatus = &speedStatus;
        settings.file_progress = &fileProgress;
        settings.total_progress = &totalProgress;
        settings.StartBtn = &startBtn;
        settings.FullCheckBtn = &fullCheckBtn;
        settings.texts = &texts;
        return settings;
    }
};

const std::array<const char16_t*, 4> kPaths = {u"f0", u"f1", u"d\\f2", u"f3"};
// Where each entry's bytes land (the walker writes every entry at its own path; only
// the self-update, which is not driven here, names a copy of its own).
const std::array<const char*, 4> kDestinations = {"f0", "f1", "d/f2", "f3"};

std::string TextOfLength(size_t length)
{
    std::string text;
    for (unsigned line = 0; text.size() < length; ++line)
        text += "line " + std::to_string(line) + " of the sample\n";
    text.resize(length);
    return text;
}

// The contents whose digests the entries may carry; the largest spans more than one
// 64 KiB output block.
const std::vector<std::string>& Contents()
{
    static const std::vector<std::string> contents = {"", "a", "hello, world\n", TextOfLength(300),
                                                      TextOfLength(70'000)};
    return contents;
}

std::string ReadWhole(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::set<UnicodeString> gMismatched; // captions of "Hashes mismatch!" boxes

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Has(size_t n) const { return size_ - at_ >= n; }
    uint8_t Byte() { return data_[at_++]; }
    uint16_t Le16()
    {
        const uint16_t value = static_cast<uint16_t>(data_[at_] | (data_[at_ + 1] << 8));
        at_ += 2;
        return value;
    }
    const char* Rest() const { return reinterpret_cast<const char*>(data_ + at_); }
    size_t RestSize() const { return size_ - at_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

void EmptyWorkingFolder()
{
    for (const auto& item : std::filesystem::directory_iterator("."))
        std::filesystem::remove_all(item.path());
    std::filesystem::create_directory("d");
}

// Everything in the working folder is one of the entries' destinations, or the
// launcher's journal of temporary files: no temporary file outlives its transfer.
void CheckOnlyDestinationsWritten()
{
    const std::set<std::string> allowed = {"./d", "./f0", "./f1", "./d/f2", "./f3", "./.orvane", "./.orvane/partial"};
    for (const auto& item : std::filesystem::recursive_directory_iterator("."))
        FUZZ_CHECK(allowed.count(item.path().string()) == 1);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    platform::SetMessageBoxHandler([](const UnicodeString& text, const UnicodeString& caption, unsigned) {
        if (text == u"Hashes mismatch!")
            gMismatched.insert(caption);
        return platform::IDOK;
    });
    // One reference held for the whole process, so that each run's init and cleanup stay cheap.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    static testing_support::TempDir folder;
    static testing_support::ScopedWorkingFolder workingFolder(folder.path());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input input(data, size);
    if (!input.Has(1))
        return 0;
    const size_t entryCount = 1 + input.Byte() % kPaths.size();
    if (!input.Has(2 * entryCount + 1))
        return 0;
    FileList list;
    for (size_t i = 0; i < entryCount; ++i) {
        const uint8_t c = input.Byte();
        const uint8_t s = input.Byte();
        File entry;
        entry.path = kPaths[i];
        const std::string& content = Contents()[(c & 0x0F) % Contents().size()];
        entry.hash = platform::Md5Of(content.data(), content.size());
        entry.size = (i > 0 && (c & 0x10)) ? 0 : 1 + s;
        list.push_back(entry);
    }
    list.push_back(File()); // end mark
    std::vector<size_t> chunkLengths;
    for (size_t n = input.Byte() % 8; n > 0 && input.Has(2); --n)
        chunkLengths.push_back(1 + size_t{input.Le16()});

    EmptyWorkingFolder();
    Window window;
    double lastUpdate = 0.0;
    platform::ITaskbarList3* taskbar = nullptr;
    {
        TDownloaderThread run(true, window.Settings(), &taskbar, lastUpdate);
        run.current = list.data();
        run.total = 0;
        for (const File& entry : list)
            run.total += static_cast<uint64_t>(entry.size);
        run.received = 0;
        run.hashMismatch = false;
        run.sampleTime = platform::QueryPerformanceCounter();

        const char* reply = input.Rest();
        const size_t replySize = input.RestSize();
        bool retried = false;
        for (size_t at = 0, k = 0; at < replySize; ++k) {
            const size_t length = chunkLengths.empty() ? replySize : std::min(chunkLengths[k % chunkLengths.size()], replySize - at);
            const size_t taken = TDownloaderThread::WriteCallback(const_cast<char*>(reply + at), 1, length, &run);
            at += length;
            if (taken == length)
                continue;
            FUZZ_CHECK(taken == 0);
            const bool textReply = run.decodeResult == BZ_DATA_ERROR_MAGIC && !run.transfer->callbackError;
            if (textReply && !retried && run.current != &list.back()) {
                retried = true;
                continue;
            }
            break;
        }
        // The reply has ended, as after a perform: what the decoder still holds comes out.
        SettleReply(run, CURLE_OK);
        try {
            RethrowCallbackError(run);
        } catch (const std::exception&) {
            // raised again after the perform, for the run's error report
        }

        FUZZ_CHECK(run.current >= list.data() && run.current <= &list.back());
        if (run.current == &list.back())
            FUZZ_CHECK(run.file == -1 && !run.transfer->Decoding());
        CloseTransferFile(run);

        const size_t reached = static_cast<size_t>(run.current - list.data());
        for (size_t i = 0; i < entryCount; ++i) {
            const File& entry = list[i];
            // Only a stream taken as complete and verified is put in place, holding exactly
            // what was hashed; nothing of any other entry appears.
            if (entry.size == 0 || i >= reached || gMismatched.count(entry.path)) {
                FUZZ_CHECK(!std::filesystem::exists(kDestinations[i]));
                continue;
            }
            const std::string written = ReadWhole(kDestinations[i]);
            FUZZ_CHECK(platform::Md5Of(written.data(), written.size()) == entry.hash);
        }
        CheckOnlyDestinationsWritten();
    }
    gMismatched.clear(); // before the run ends, so that libFuzzer sees no memory kept
    return 0;
}
