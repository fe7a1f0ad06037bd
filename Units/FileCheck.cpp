#include "Units/FileCheck.h"

#include "Units/DownloaderThread.h"
#include "Units/RunLog.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr size_t kReadBlock = 65536;

// The most entries a checker takes at once when each is judged by one look (a quick
// check): the checkers meet at the shared index, and the window thread hears of their
// progress, once a run instead of once a file, and each writes its marks into entries
// of its own. A run of 256 looks takes about a millisecond, so the checkers still end
// together. An entry read for its digest is taken alone: a few large files spread
// over every checker.
constexpr int32_t kLookRun = 256;

// What the checkers of one CheckFiles call show on the bar. A take queues a progress
// call only when none is still waiting for the window thread, and that call shows the
// index taken last when it runs: a list of 100,000 entries does not wake the window
// thread 100,000 times, and the last position shown is still the end mark's index.
struct CheckProgress {
    platform::IProgressBar* bar = nullptr;
    std::atomic<int64_t> latest{0};
    std::atomic<bool> waiting{false};
};

// Set by CheckFiles while its checkers run; runs never overlap.
std::shared_ptr<CheckProgress> gCheckProgress;

void ReportTaken(const std::shared_ptr<CheckProgress>& progress, int64_t index)
{
    progress->latest.store(index);
    if (progress->waiting.exchange(true))
        return; // the waiting call will show this index
    platform::TThread::Queue([progress] {
        progress->waiting.store(false);
        progress->bar->SetPosition(progress->latest.load());
    });
}

bool ReadInto(platform::FileHandle file, platform::Md5& md5)
{
    std::vector<char> block(kReadBlock);
    for (;;) {
        int error = 0;
        const int64_t count = platform::ReadSome(file, block.data(), block.size(), error);
        if (count <= 0)
            return true; // a read error ends the digest early; it then fails to match
        if (!md5.Update(block.data(), static_cast<size_t>(count)))
            return false;
    }
}

void MoveCriticalToFront(FileList& list)
{
    auto firstOther = std::find_if(list.begin(), list.end(), [](const File& f) { return !f.critical; });
    if (firstOther == list.end())
        return;
    for (auto it = firstOther + 1; it != list.end(); ++it) {
        if (it->critical) {
            std::swap(*firstOther, *it);
            ++firstOther;
        }
    }
}

// Drops the good entries and the end mark; returns the sum of the sizes left.
uint64_t KeepEntriesToFetch(FileList& list)
{
    uint64_t sum = 0;
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->size != 0)
            sum += static_cast<uint64_t>(it->size);
    list.erase(std::remove_if(list.begin(), list.end(), [](const File& f) { return f.size == 0; }), list.end());
    return sum;
}

bool DigestOf(platform::File file, platform::Md5Digest& digest)
{
    const bool digested = Md5OfOpenFile(file.Handle(), digest);
    file.Close();
    return digested;
}

bool ShowUnreadable(const UnicodeString& shownPath, int error)
{
    RunLog::Write("cannot read " + RunLog::Quote(shownPath) + ": " + platform::ErrorText(error));
    RunLog::MessageBox(shownPath, platform::ToUnicode(error), platform::MB_OK);
    return false;
}

} // namespace

bool Md5OfOpenFile(platform::FileHandle file, platform::Md5Digest& digest)
{
    platform::Md5 md5;
    return md5.Init() && ReadInto(file, md5) && md5.Final(digest);
}

bool FileMd5(const std::filesystem::path& file, const UnicodeString& shownPath, platform::Md5Digest& digest)
{
    int error = 0;
    platform::File opened(platform::OpenForReading(file, error));
    if (!opened.IsOpen())
        return ShowUnreadable(shownPath, error);
    return DigestOf(std::move(opened), digest);
}

bool FileMd5(platform::FolderWalker& walker, const UnicodeString& path, platform::Md5Digest& digest)
{
    int error = 0;
    platform::File opened(walker.OpenForReading(path, error));
    if (!opened.IsOpen())
        return ShowUnreadable(path, error);
    return DigestOf(std::move(opened), digest);
}

bool FileMd5(const UnicodeString& path, platform::Md5Digest& digest)
{
    const std::filesystem::path file = platform::ToFsPath(path);
    if (file.is_absolute())
        return FileMd5(file, path, digest);
    platform::FolderWalker walker;
    return FileMd5(walker, path, digest);
}

TCheckerThread::TCheckerThread(platform::IProgressBar& bar_, platform::TMutex& mutex_, int32_t& nextIndex_,
                               FileList& list_, bool quick_, double lastUpdate_)
    : TThread(true), quick(quick_ ? 1 : 0), lastUpdate(lastUpdate_), list(list_), nextIndex(nextIndex_),
      mutex(mutex_), bar(bar_)
{
    Start(); // only now: Execute must not run before the members exist
}

TCheckerThread::~TCheckerThread()
{
    StopAndWait();
}

void TCheckerThread::ShowCheckProgress()
{
    bar.SetPosition(currentIndex.load(std::memory_order_relaxed));
}

bool TCheckerThread::JudgedByLook(const File& entry) const
{
    return entry.once || (quick != 0 && !entry.critical);
}

int32_t TCheckerThread::TakeRun(int32_t& end)
{
    std::lock_guard lock(mutex);
    const int32_t first = nextIndex;
    end = first;
    // The end mark is never passed: every checker that reaches it stops there. A run
    // stops before an entry of size 0 too, so the list's end mark closes every run;
    // what lies past nextIndex no other checker has taken, so its sizes stand still.
    if (list[static_cast<size_t>(first)].size != 0) {
        end = first + 1;
        if (JudgedByLook(list[static_cast<size_t>(first)]))
            while (end - first < kLookRun && list[static_cast<size_t>(end)].size != 0 &&
                   JudgedByLook(list[static_cast<size_t>(end)]))
                ++end;
        nextIndex = end;
    }
    const int32_t shown = end > first ? end - 1 : first; // the index taken last
    currentIndex.store(shown, std::memory_order_relaxed);
    // The queued call carries the index rather than this checker, which may be
    // gone by the time the window thread runs it.
    if (gCheckProgress)
        ReportTaken(gCheckProgress, shown);
    else
        platform::TThread::Queue([progress = &bar, shown] { progress->SetPosition(shown); });
    return first;
}

// Only a regular file can be good: a folder, link, device, pipe or socket at the
// path is wrong and is fetched in its place, never read.
bool TCheckerThread::IsGood(const File& entry)
{
    const platform::NodeStatus node = walker.Status(entry.path);
    if (node.kind != platform::NodeKind::File)
        return false;
    if (entry.once)
        return true; // players edit these: judged by existence alone
    const bool lengthDiffers = entry.length >= 0 && node.size != entry.length;
    if (entry.critical || quick == 0) {
        Synchronize([this] { ShowCheckProgress(); });
        platform::Md5Digest digest{};
        return !lengthDiffers && FileMd5(walker, entry.path, digest) && digest == entry.hash;
    }
    return !lengthDiffers && entry.timestamp <= lastUpdate; // false for a timestamp that is not a number
}

void TCheckerThread::Execute()
{
    for (;;) {
        int32_t end = 0;
        const int32_t first = TakeRun(end);
        if (first == end)
            return; // the end mark
        for (int32_t index = first; index < end; ++index) {
            File& entry = list[static_cast<size_t>(index)];
            if (IsGood(entry))
                entry.size = 0;
        }
    }
}

void CheckFiles(TDownloaderThread* run, FileList& list, bool quick, double lastUpdate)
{
    if (run->Terminated())
        return;
    MoveCriticalToFront(list);

    const size_t entries = list.size();
    RunLog::Write("check: " + std::to_string(entries) + " entries, " +
                  (quick ? "quick" : "full"));
    run->pending.SetTotalMax(static_cast<int64_t>(list.size())).SetTotalPos(0);
    run->ShowStatus(kStatusChecking);

    int32_t nextIndex = 0;
    platform::TMutex mutex;
    list.push_back(File()); // before the checkers start: the list must not move under them

    gCheckProgress = std::make_shared<CheckProgress>();
    gCheckProgress->bar = run->settings.total_progress;
    std::vector<std::unique_ptr<TCheckerThread>> checkers;
    // The library may not know the count (0); one checker still has to judge the list.
    const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i)
        checkers.push_back(std::make_unique<TCheckerThread>(*run->settings.total_progress, mutex, nextIndex, list,
                                                            quick, lastUpdate));
    while (!checkers.empty()) {
        checkers.back()->WaitFor();
        checkers.pop_back();
    }
    gCheckProgress.reset();

    run->total = KeepEntriesToFetch(list);
    RunLog::Write("check done: " + std::to_string(list.size()) + " of " + std::to_string(entries) +
                  " entries to fetch, " + std::to_string(run->total) + " bytes");
    if (!list.empty())
        list.push_back(File());

    run->pending.SetStatusText(u"");
    run->SyncFields();
}
