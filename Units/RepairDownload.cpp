// The repair download: every entry that local verification left in the list. Large
// entries come one GET each; the rest come in batches from the server's download.php,
// which answers with their bzip2 streams back to back. The write callback walks the
// list as the streams arrive.

#include "Units/DownloaderThread.h"
#include "Units/RunLog.h"
#include "Units/TransferState.h"
#include "platform/Exception.h"
#include "platform/GameFolder.h"
#include "platform/MessageBox.h"
#include "platform/PerfCounter.h"
#include "platform/Text.h"

#include <bzlib.h>
#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <new>
#include <set>
#include <string_view>
#include <utility>

namespace {

constexpr char kUnit[] = "Units\\DownloaderThread";
constexpr char16_t kUnableToDownload[] = u"Unable to download...";
// Besides its size, a batch is closed by its number of items and the length of its
// list, so that many small files never reach the server's bounds on one request.
constexpr size_t kBatchItemLimit = 2'000;
constexpr size_t kBatchListLimit = 512 * 1024;

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// A copy with every "from" replaced; built anew rather than edited in place, which
// some compilers at -O3 misread as an overlapping copy.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to)
{
    std::string result;
    result.reserve(text.size());
    for (size_t start = 0;;) {
        const size_t at = text.find(from, start);
        result.append(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos)
            return result;
        result.append(to);
        start = at + from.size();
    }
}

// libcurl's percent-encoding: every byte but A-Z, a-z, 0-9, '-', '.', '_', '~'.
std::string Escape(CURL* handle, const std::string& bytes)
{
    char* escaped = curl_easy_escape(handle, bytes.data(), static_cast<int>(bytes.size()));
    if (!escaped)
        throw std::bad_alloc();
    std::string text(escaped);
    curl_free(escaped);
    return text;
}

// The base address + the path with '/' separators, UTF-8 and percent-encoded + ".bz2".
std::string SingleFileUrl(const TDownloaderThread& run, CURL* handle, UnicodeString path)
{
    std::replace(path.begin(), path.end(), u'\\', u'/');
    std::string url = platform::ToUtf8(run.BaseAddress()) + Escape(handle, WideToUtf8(path)) + ".bz2";
    return ReplaceAll(url, "%2F", "/");
}

size_t IndexOf(const FileList& list, const File* entry)
{
    return static_cast<size_t>(entry - list.data());
}

bool FailureEnding(TDownloaderThread& run, const UnicodeString& text, const UnicodeString& caption = kUnableToDownload)
{
    run.settings.lblStatus->SetTag(kStatusFailed);
    RunLog::MessageBox(text, caption, platform::MB_ICONERROR);
    run.ShowStatus(kStatusFailed);
    return false;
}

// The one box of an entry the transfer refused or could not put in place.
bool RefusalEnding(TDownloaderThread& run)
{
    CloseTransferFile(run);
    const TransferState::Refusal refusal = *std::exchange(run.transfer->refusal, std::nullopt);
    return refusal.error ? FailureEnding(run, refusal.text, platform::ToUnicode(*refusal.error))
                         : FailureEnding(run, refusal.text);
}

// "Missing <item>.bz2" names the item the server could not supply; the player sees
// the path without the prefix and without ".bz2".
UnicodeString MissingItemPath(const UnicodeString& reply)
{
    return reply.size() > 12 ? reply.substr(8, reply.size() - 12) : UnicodeString();
}

// For the log: what the server said instead of a stream, when it did (a missing copy,
// an error page), cut short.
std::string TextReply(const TDownloaderThread& run, CURLcode result)
{
    if (result != CURLE_WRITE_ERROR || run.decodeResult != BZ_DATA_ERROR_MAGIC)
        return {};
    constexpr size_t kShown = 200;
    const std::string reply = platform::ToUtf8(run.lastReply.substr(0, kShown));
    return "; the server answered with text: " + RunLog::Quote(reply) + (run.lastReply.size() > kShown ? "…" : "");
}

void LogFailedTransfer(const TDownloaderThread& run, CURL* handle, CURLcode result, const UnicodeString& path)
{
    RunLog::Write("transfer failed " + (path.empty() ? std::string("after the last entry") : "at " + RunLog::Quote(path)) +
                  ": " + run.DescribeTransfer(handle, result) + TextReply(run, result));
}

bool BatchFailureEnding(TDownloaderThread& run)
{
    CloseTransferFile(run);
    if (run.lastReply.starts_with(u"Missing"))
        run.lastReply = MissingItemPath(run.lastReply);
    return FailureEnding(run, run.lastReply + u"\n" + run.Text(kStatusCaseSensitive));
}

// The folder part of gamePath, below the launcher's folder; empty for a bare name.
UnicodeString GameFolder(const UnicodeString& gamePath)
{
    const size_t separator = gamePath.find_last_of(u"\\/");
    if (separator == UnicodeString::npos)
        return {};
    UnicodeString folder = gamePath.substr(0, separator);
    folder.erase(0, folder.find_first_not_of(u"\\/"));
    return folder;
}

void EnsureGameFolder(const UnicodeString& gamePath)
{
    const UnicodeString folder = GameFolder(gamePath);
    UnicodeString failed;
    int error = 0;
    if (!folder.empty() && !platform::MakeFolders(folder, failed, error)) {
        RunLog::Write("cannot make the game's folder " + RunLog::Quote(failed) + ": " + platform::ErrorText(error));
        RunLog::MessageBox(u"Nie utworzono dla run_custom", u"", platform::MB_ICONERROR);
    }
}

void ShowTaskbarProgress(TDownloaderThread& run)
{
    if (run.taskbar && *run.taskbar)
        platform::TThread::Synchronize([&run] {
            if (*run.taskbar)
                (*run.taskbar)->SetProgressState(platform::TBPF_NORMAL);
        });
}

// received = 0 makes the first chunk open the first entry's file.
void BeginDownloadPhase(TDownloaderThread& run, FileList& list)
{
    run.current = list.data();
    run.hashMismatch = false;
    run.received = 0;
    run.pending.SetTotalPos(0).SetTotalMax(static_cast<int64_t>(run.total));
    run.SyncFields();
    run.sampleTime = platform::QueryPerformanceCounter();
}

bool FetchAlone(TDownloaderThread& run)
{
    const File* requested = run.current;
    RunLog::Write("fetching alone: " + RunLog::Quote(requested->path) + ", " + std::to_string(requested->size) +
                  " bytes");
    if (!ResumeFromKept(run))
        return run.transfer->refusal ? RefusalEnding(run) : FailureEnding(run, requested->path);
    if (run.current != requested)
        return true;
    RequestAttempts attempts;
    int startsAgain = 0;
    for (;;) {
        CurlHandle handle(curl_easy_init(), &curl_easy_cleanup);
        if (!handle) {
            RunLog::Write("failed: libcurl could not make a transfer handle");
            return FailureEnding(run, requested->path);
        }
        const std::string url = SingleFileUrl(run, handle.get(), requested->path);
        curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &run);
        curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &TDownloaderThread::WriteCallback);
        run.SetTransferOptions(handle.get());
        curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
        AskForTheRest(run, handle.get());
        const CURLcode result = SettleReply(run, curl_easy_perform(handle.get()));
        const bool arrived = result == CURLE_OK && run.current != requested;
        if (!arrived && !run.transfer->refusal && !run.transfer->startAgain)
            LogFailedTransfer(run, handle.get(), result, requested->path);
        // A reply that ends "successfully" without the entry's whole stream was cut short.
        const FailureKind kind = arrived ? FailureKind::Lasting
                                         : TDownloaderThread::ClassifyFailure(handle.get(), result, result == CURLE_OK);
        const std::string cause = arrived ? std::string() : run.DescribeTransfer(handle.get(), result);
        handle.reset();
        RethrowCallbackError(run);
        if (run.transfer->refusal) {
            ForgetKept(run);
            return RefusalEnding(run);
        }
        // A connection that broke after the stream ended whole broke nothing of it.
        if (arrived || (run.current != requested && kind != FailureKind::Lasting)) {
            ForgetKept(run);
            return true;
        }
        if (StartedAgain(run, startsAgain))
            continue;
        if (!run.TryAgain(attempts, kind, cause)) {
            // Only a transfer that broke off for a passing cause leaves what it kept.
            if (kind != FailureKind::Transient && kind != FailureKind::NoConnection)
                ForgetKept(run);
            CloseTransferFile(run);
            return FailureEnding(run, requested->path);
        }
        GoOnOrRestart(run);
        run.ShowStatusWithName(kStatusDownloading, requested->path);
    }
}

void SetBatchOptions(TDownloaderThread& run, const std::string& url)
{
    run.transfer->single = false;
    curl_easy_reset(run.curl);
    curl_easy_setopt(run.curl, CURLOPT_WRITEDATA, &run);
    curl_easy_setopt(run.curl, CURLOPT_WRITEFUNCTION, &TDownloaderThread::WriteCallback);
    run.SetTransferOptions(run.curl);
    curl_easy_setopt(run.curl, CURLOPT_POST, 1L);
    curl_easy_setopt(run.curl, CURLOPT_URL, url.c_str());
}

// The list text travels bzip2-compressed and percent-encoded as the form field "files".
std::string BatchRequestBody(CURL* handle, const std::string& items)
{
    const std::string compressed = CompressBz2(items.data(), items.size(), 9, 0, 0);
    std::string value = Escape(handle, compressed);
    return "files=" + ReplaceAll(value, "%2F", "/");
}

bool FetchInBatches(TDownloaderThread& run, FileList& list)
{
    std::string url = platform::ToUtf8(run.BaseAddress()) + "download.php";
    SetBatchOptions(run, url);
    UnicodeString lastFailed;
    RequestAttempts attempts;
    std::string items;
    std::string body;
    int64_t sizeSum = 0;
    size_t itemCount = 0;
    const size_t n = list.size();
    size_t i = IndexOf(list, run.current);
    size_t batchStart = i;
    int batch = 0;
    while (i < n - 1) {
        // Sizes come from the manifest: a hostile one must not overflow the sum.
        if (__builtin_add_overflow(sizeSum, list[i].size, &sizeSum))
            sizeSum = list[i].size > 0 ? INT64_MAX : INT64_MIN;
        items += WideToUtf8(list[i].path) + ".bz2*";
        ++itemCount;
        const bool full = sizeSum > BatchLimit || itemCount >= kBatchItemLimit || items.size() >= kBatchListLimit;
        if (!full && i != n - 2) {
            ++i;
            continue;
        }
        items.pop_back();
        RunLog::Write("batch " + std::to_string(++batch) + ": entries " + std::to_string(batchStart + 1) + " to " +
                      std::to_string(i + 1) + " of " + std::to_string(n - 1) + ", " + std::to_string(sizeSum) +
                      " bytes");
        body = BatchRequestBody(run.curl, items);
        curl_easy_setopt(run.curl, CURLOPT_POSTFIELDS, body.c_str());
        url = platform::ToUtf8(run.BaseAddress()) + "download.php";
        curl_easy_setopt(run.curl, CURLOPT_URL, url.c_str());
        const File* first = run.current;
        const CURLcode result = SettleReply(run, curl_easy_perform(run.curl));
        const bool arrived = result == CURLE_OK && run.current == &list[i + 1];
        if (!arrived && !run.transfer->refusal)
            LogFailedTransfer(run, run.curl, result, run.current->path);
        // A reply that ends "successfully" before its last stream did was cut short.
        const FailureKind kind = arrived ? FailureKind::Lasting
                                         : TDownloaderThread::ClassifyFailure(run.curl, result, result == CURLE_OK);
        const std::string cause = arrived ? std::string() : run.DescribeTransfer(run.curl, result);
        items.clear();
        sizeSum = 0;
        itemCount = 0;
        RethrowCallbackError(run);
        if (run.transfer->refusal)
            return RefusalEnding(run);
        // Success means every requested stream arrived, not merely a clean end of reply.
        if (arrived) {
            attempts = RequestAttempts();
            batchStart = ++i;
            continue;
        }
        if (kind != FailureKind::Lasting) {
            // The streams that arrived are in place: a reply that got further than the
            // last one counts as a new request, with retries of its own.
            if (run.current != first)
                attempts.retries = 0;
            if (!run.TryAgain(attempts, kind, cause))
                return BatchFailureEnding(run);
            RestartEntry(run);
            batchStart = i = IndexOf(list, run.current);
            run.ShowStatusWithName(kStatusDownloading, run.current->path);
            continue;
        }
        // A text answer (a missing file) is tried once more from the entry it stopped at;
        // the entries before it are complete.
        if (result != CURLE_OK && run.decodeResult == BZ_DATA_ERROR_MAGIC && run.current->path != lastFailed) {
            lastFailed = run.current->path;
            batchStart = i = IndexOf(list, run.current);
            RunLog::Write("asking once more from " + RunLog::Quote(run.current->path));
            continue;
        }
        return BatchFailureEnding(run);
    }
    RunLog::Write("download complete");
    ForgetKept(run); // whatever an earlier run kept is of no use now
    run.ShowStatus(kStatusDownloadComplete);
    return true;
}

} // namespace

bool DownloadFiles(TDownloaderThread* run, FileList& list)
{
    CreateDirectories(list);
    if (list.empty()) {
        run->ShowStatus(kStatusUpToDate);
        return true;
    }
    {
        const size_t entries = list.size() - 1; // the end mark aside
        size_t alone = 0;
        while (alone < entries && list[alone].size > LargeFileThreshold)
            ++alone;
        RunLog::Write("download: " + std::to_string(entries) + " files, " + std::to_string(run->total) + " bytes; " +
                      std::to_string(alone) + " fetched alone, " + std::to_string(entries - alone) + " in batches from " +
                      RunLog::Address(run->BaseAddress()) + "download.php");
    }
    EnsureGameFolder(run->settings.gamePath);
    ShowTaskbarProgress(*run);
    BeginDownloadPhase(*run, list);
    while (run->current->size > LargeFileThreshold)
        if (!FetchAlone(*run))
            return false;
    return FetchInBatches(*run, list);
}

// Each distinct folder is made once, a component at a time, without following links;
// only the entries' own folders are kept, so memory follows the manifest's size.
void CreateDirectories(const FileList& list)
{
    std::set<UnicodeString> folders; // plain code-unit order: parents before children
    for (const File& entry : list) {
        // '/' separates folders in a manifest path as '\' does.
        const size_t separator = entry.path.find_last_of(u"\\/");
        if (separator != UnicodeString::npos)
            folders.insert(entry.path.substr(0, separator));
    }
    UnicodeString lastFailed;
    for (const UnicodeString& folder : folders) {
        UnicodeString failed;
        int error = 0;
        // The folders below one that cannot be made fail at that same one: one box for it.
        if (!platform::MakeFolders(folder, failed, error) && failed != lastFailed) {
            RunLog::Write("cannot make the folder " + RunLog::Quote(failed) + ": " + platform::ErrorText(error));
            RunLog::MessageBox(failed, platform::ToUnicode(error), platform::MB_OK);
            lastFailed = failed;
        }
    }
}

std::string CompressBz2(const char* bytes, size_t length, int blockSize100k, int verbosity, int workFactor)
{
    if (length > UINT_MAX / 2)
        platform::AssertionFatal("length <= UINT_MAX / 2", kUnit, __LINE__);
    std::string compressed(static_cast<size_t>(static_cast<double>(length) * 1.01 + 1) + 600, '\0');
    auto compressedLength = static_cast<unsigned>(compressed.size());
    const int result = BZ2_bzBuffToBuffCompress(compressed.data(), &compressedLength, const_cast<char*>(bytes),
                                                 static_cast<unsigned>(length), blockSize100k, verbosity, workFactor);
    if (result != BZ_OK)
        platform::AssertionFatal("BZ2_bzBuffToBuffCompress(...) == BZ_OK", kUnit, __LINE__);
    compressed.resize(compressedLength);
    return compressed;
}
