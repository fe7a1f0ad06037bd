#pragma once
// Local verification: checker threads that judge manifest entries in parallel,
// taking them from a shared index: an entry read for its digest alone, entries judged
// by a look at the folder entry a run at a time.

#include "Units/file_utils.h"
#include "platform/ControlInterfaces.h"
#include "platform/GameFolder.h"
#include "platform/Md5.h"
#include "platform/Thread.h"
#include "platform/Types.h"

#include <atomic>
#include <cstdint>
#include <filesystem>

class TCheckerThread : public platform::TThread {
public:
    // Starts running at once. Marks each good entry it takes by setting its size to 0
    // and ends when it takes an entry of size 0 (the end mark).
    TCheckerThread(platform::IProgressBar& bar, platform::TMutex& mutex, int32_t& nextIndex, FileList& list,
                   bool quick, double lastUpdate);
    ~TCheckerThread() override;

    // Window thread: the bar shows the index this checker took last.
    void ShowCheckProgress();

protected:
    void Execute() override;

private:
    // Takes the next entries under the mutex: their indexes are [first, end), the
    // returned first; first == end at the end mark.
    int32_t TakeRun(int32_t& end);
    // Whether the entry is judged by a look at its folder entry alone (no digest).
    bool JudgedByLook(const File& entry) const;
    bool IsGood(const File& entry);

    int32_t quick;
    double lastUpdate;
    FileList& list;
    int32_t& nextIndex;
    platform::TMutex& mutex;
    platform::IProgressBar& bar;
    std::atomic<int64_t> currentIndex{0};
    platform::FolderWalker walker;
};

// FileMd5 for a path given as a filesystem path (links followed: the launcher's own
// file); shownPath is what its box names.
bool FileMd5(const std::filesystem::path& file, const UnicodeString& shownPath, platform::Md5Digest& digest);
// FileMd5 for a manifest path, opened below the working folder without following links.
bool FileMd5(platform::FolderWalker& walker, const UnicodeString& path, platform::Md5Digest& digest);
// The MD5 of a file already open, read from its current position to its end; no box.
bool Md5OfOpenFile(platform::FileHandle file, platform::Md5Digest& digest);
