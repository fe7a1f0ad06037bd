#include "Units/DownloaderThread.h"

#include "Units/BuildInfo.h"
#include "Units/FileCheck.h"
#include "Units/Progress.h"
#include "Units/ReleaseRecord.h"
#include "Units/RunLog.h"
#include "Units/Settings.h"
#include "Units/TransferState.h"
#include "platform/Exception.h"
#include "platform/GameFolder.h"
#include "platform/MessageBox.h"
#include "platform/PerfCounter.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>

namespace {
constexpr char16_t kUnableToDownload[] = u"Unable to download...";
constexpr long kReceiveBuffer = 512L * 1024; // libcurl's largest before 7.88
static_assert(CURL_ERROR_SIZE <= std::tuple_size_v<decltype(TDownloaderThread::transferError)>);

// The text of the error being handled; call only inside a catch block.
std::string CurrentErrorText()
{
    try {
        throw;
    } catch (const platform::Exception& error) {
        return platform::ToUtf8(error.Message());
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an unknown error";
    }
}

// The set's records in its order, each moved out and its node freed as it goes, so that
// a large manifest's records are never held twice; with room for the end mark.
FileList TakeRecords(FileSet& set)
{
    FileList list;
    list.reserve(set.size() + 1);
    while (!set.empty())
        list.push_back(std::move(set.extract(set.begin()).value()));
    return list;
}

const char* EndName(int status)
{
    switch (status) {
    case kStatusDownloadComplete:
        return "done";
    case kStatusUpToDate:
        return "up to date";
    default:
        return "failed";
    }
}
} // namespace

Fields& Fields::SetFilePos(int64_t value) { filePos = value; filePosChanged = true; return *this; }
Fields& Fields::SetFileMax(int64_t value) { fileMax = value; fileMaxChanged = true; return *this; }
Fields& Fields::SetTotalPos(int64_t value) { totalPos = value; totalPosChanged = true; return *this; }
Fields& Fields::SetTotalMax(int64_t value) { totalMax = value; totalMaxChanged = true; return *this; }
Fields& Fields::SetStatusText(const UnicodeString& value) { statusText = value; statusTextChanged = true; return *this; }
Fields& Fields::SetDownloadText(const UnicodeString& value) { downloadText = value; downloadTextChanged = true; return *this; }
Fields& Fields::SetSpeedText(const UnicodeString& value) { speedText = value; speedTextChanged = true; return *this; }
Fields& Fields::SetTimeLeftText(const UnicodeString& value) { timeLeftText = value; timeLeftTextChanged = true; return *this; }

TDownloaderThread::TDownloaderThread(bool createSuspended, const DownloadSettings& settings_,
                                     platform::ITaskbarList3* const* taskbar_, double& lastUpdate_)
    : TThread(true), settings(settings_), taskbar(taskbar_), lastUpdate(lastUpdate_),
      transfer(std::make_unique<TransferState>())
{
    if (settings.updateAddress.empty() || settings.updateAddress.back() != u'/') {
        const RunLog::Session log;
        RunLog::Write("refused: the update address " + RunLog::Quote(RunLog::Address(settings.updateAddress)) +
                      " does not end with \"/\"");
        RunLog::MessageBox(u"Address is not ending with \"/\"! (Did you use Confector?)", u"Error", platform::MB_ICONERROR);
        platform::ExitProcess(1);
    }
    manifestBase = settings.updateAddress;
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != 0)
        platform::AssertionFatal("curl_global_init(CURL_GLOBAL_DEFAULT) == 0", "Units\\DownloaderThread", __LINE__);
    frequency = platform::QueryPerformanceFrequency();
    timeLeft = TimeLeftEstimate(frequency);
    if (!createSuspended)
        Start();
}

TDownloaderThread::~TDownloaderThread()
{
    StopAndWait();
    if (curl)
        curl_easy_cleanup(curl);
    curl_global_cleanup();
}

UnicodeString TDownloaderThread::Text(int id) const
{
    // The window refills the list on a change of language; reading it on the window
    // thread keeps the two apart and lets later captions follow the new language.
    UnicodeString text;
    Synchronize([&] { text = settings.texts->at(static_cast<size_t>(id)); });
    return text;
}

void TDownloaderThread::ApplyFields()
{
    Fields& p = pending;
    if (p.filePosChanged) {
        settings.file_progress->SetPosition(p.filePos);
        p.filePosChanged = false;
    }
    if (p.fileMaxChanged) {
        settings.file_progress->SetMax(p.fileMax);
        p.fileMaxChanged = false;
    }
    if (p.totalPosChanged) {
        settings.total_progress->SetPosition(p.totalPos);
        if (taskbar && *taskbar)
            (*taskbar)->SetProgressValue(static_cast<uint64_t>(settings.total_progress->Position()),
                                         static_cast<uint64_t>(settings.total_progress->Max()));
        p.totalPosChanged = false;
    }
    if (p.totalMaxChanged) {
        settings.total_progress->SetMax(p.totalMax);
        p.totalMaxChanged = false;
    }
    if (p.statusTextChanged) {
        settings.lblStatus->SetCaption(p.statusText);
        p.statusTextChanged = false;
    }
    if (p.downloadTextChanged) {
        settings.downloadStatus->SetCaption(p.downloadText);
        p.downloadTextChanged = false;
    }
    if (p.speedTextChanged) {
        settings.speedStatus->SetCaption(p.speedText);
        p.speedTextChanged = false;
    }
    if (p.timeLeftTextChanged) {
        if (settings.taskbarTitle)
            settings.taskbarTitle->SetNote(p.timeLeftText);
        p.timeLeftTextChanged = false;
    }
}

void TDownloaderThread::ApplyButtons()
{
    settings.StartBtn->SetEnabled(finished);
    settings.FullCheckBtn->SetEnabled(finished);
}

void TDownloaderThread::SyncFields()
{
    Synchronize([this] { ApplyFields(); });
}

void TDownloaderThread::SyncButtons()
{
    Synchronize([this] { ApplyButtons(); });
}

UnicodeString TDownloaderThread::TextOr(int id, const UnicodeString& fallback) const
{
    UnicodeString text = fallback;
    Synchronize([&] {
        if (static_cast<size_t>(id) < settings.texts->size())
            text = (*settings.texts)[static_cast<size_t>(id)];
    });
    return text;
}

void TDownloaderThread::ShowStatus(int id)
{
    settings.lblStatus->SetTag(id);
    pending.SetStatusText(Text(id));
    SyncFields();
}

void TDownloaderThread::SetStatusWithName(int id, const UnicodeString& name)
{
    settings.lblStatus->SetTag(-id);
    pending.SetStatusText(ComposeStatus(Text(id), platform::ShownPath(name)));
}

void TDownloaderThread::ShowStatusWithName(int id, const UnicodeString& name)
{
    SetStatusWithName(id, name);
    SyncFields();
}

void TDownloaderThread::SetTransferLinesVisible(bool visible)
{
    Synchronize([this, visible] {
        settings.downloadStatus->SetVisible(visible);
        settings.speedStatus->SetVisible(visible);
    });
}

void TDownloaderThread::SetTransferOptions(CURL* handle)
{
    transferError.fill('\0');
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, transferError.data());
    const std::string userAgent = BuildInfo::UserAgent(); // libcurl keeps its own copy
    curl_easy_setopt(handle, CURLOPT_USERAGENT, userAgent.c_str());
    if (settings.skipPeerCheck)
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
    if (settings.skipHostCheck)
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    // A dead or crawling connection must not hang the launcher: a transfer whose
    // average over stallSeconds stays below lowSpeedLimit fails (no byte at all included).
    // Under a speed cap the limit is at most half the cap, so that the cap never counts
    // as a stall.
    long speedFloor = lowSpeedLimit;
    if (settings.maxBytesPerSecond > 0) {
        speedFloor = static_cast<long>(std::min<int64_t>(lowSpeedLimit, std::max<int64_t>(settings.maxBytesPerSecond / 2, 1)));
        curl_easy_setopt(handle, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(settings.maxBytesPerSecond));
    } else {
        // Larger receives where the data comes fast: each one costs the write callback's
        // hand-offs, and under Wine a round trip to its server as well.
        curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    }
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, speedFloor);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, stallSeconds);
    static_assert(std::is_same_v<curl_off_t, int64_t>, "the progress callback's parameters");
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &TDownloaderThread::ProgressCallback);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    if (!caInfo.empty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, caInfo.c_str());
}

std::string TDownloaderThread::DescribeTransfer(CURL* handle, int result) const
{
    const auto code = static_cast<CURLcode>(result);
    char* address = nullptr;
    long status = 0;
    curl_off_t bytes = 0;
    curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &address);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &bytes);
    // The server's answer first, where there was one: it is what an admin acts on.
    const std::string shown = RunLog::Address(address ? std::string_view(address) : std::string_view());
    std::string text = status != 0 ? "HTTP " + std::to_string(status) + " for " + shown : "no answer from " + shown;
    if (code != CURLE_OK) {
        text += ": libcurl error " + std::to_string(result) + " (" + curl_easy_strerror(code) + ")";
        const std::string_view own(transferError.data(), ::strnlen(transferError.data(), transferError.size()));
        if (!own.empty()) {
            text += ' ';
            text += RunLog::Quote(own);
        }
    }
    return text + ", " + std::to_string(bytes) + " bytes received";
}

void TDownloaderThread::ReportTransferProgress()
{
    pending.SetDownloadText(DownloadText(received, total));
    TakeSpeedSample();
}

bool TDownloaderThread::TakeSpeedSample()
{
    sampleNow = platform::QueryPerformanceCounter();
    if (sampleNow - sampleTime <= frequency)
        return false;
    const double seconds = static_cast<double>(sampleNow - sampleTime) / static_cast<double>(frequency);
    pending.SetSpeedText(SpeedText(static_cast<double>(received - sampleReceived) / seconds));
    sampleTime = sampleNow;
    sampleReceived = received;
    timeLeft.Sample(sampleNow, received, total);
    const UnicodeString left = TimeLeftText(timeLeft.SecondsLeft());
    if (left != pending.timeLeftText)
        pending.SetTimeLeftText(left);
    return true;
}

bool TDownloaderThread::RefreshSpeed()
{
    if (manifestBuffer) {
        // The manifest's figure is the average since its transfer began: it falls as
        // the silence grows, recomputed once a second.
        if (manifestBuffer->empty())
            return false;
        const int64_t now = platform::QueryPerformanceCounter();
        if (now - sampleNow <= frequency)
            return false;
        sampleNow = now;
        const double seconds = static_cast<double>(now - sampleTime) / static_cast<double>(frequency);
        pending.SetSpeedText(SpeedText(static_cast<double>(manifestBuffer->size()) / seconds));
        return true;
    }
    // Before a phase's first chunk the phase's lines are not set up yet.
    if (received == 0)
        return false;
    return TakeSpeedSample();
}

int TDownloaderThread::ProgressCallback(void* thr, int64_t, int64_t, int64_t, int64_t)
{
    auto* run = static_cast<TDownloaderThread*>(thr);
    try {
        if (run->RefreshSpeed())
            run->SyncFields();
    } catch (...) {
        // libcurl must never see it: the transfer is aborted and the caller raises it.
        run->transfer->callbackError = std::current_exception();
        return 1;
    }
    return 0;
}

void TDownloaderThread::ShowUnableToDownload(const UnicodeString& text)
{
    settings.lblStatus->SetTag(kStatusFailed);
    RunLog::MessageBox(text, kUnableToDownload, platform::MB_ICONERROR);
    pending.SetStatusText(Text(kStatusFailed));
    SyncFields();
}

void TDownloaderThread::Execute()
{
    // The game folder's log, open for the run; a dry run writes nothing there.
    std::optional<RunLog::Session> log;
    if (!dryRun)
        log.emplace();
    LogRunStart();
    bool raised = false;
    try {
        RunStages();
    } catch (...) {
        raised = true;
        RunLog::Write("error: " + CurrentErrorText());
        platform::ShowCurrentException();
        if (!pending.timeLeftText.empty()) { // the title keeps no figure of an ended run
            pending.SetTimeLeftText(u"");
            SyncFields();
        }
    }
    LogRunEnd(raised);
}

void TDownloaderThread::LogRunStart()
{
    lastUpdateAtStart = lastUpdate;
    const bool quick = !settings.fullCheck && lastUpdate != 0.0;
    RunLog::Write(std::string("run start: ") + (quick ? "quick" : "full") + " check" +
                  (settings.fullCheck ? " (asked for)" : lastUpdate == 0.0 ? " (no update recorded)" : "") +
                  ", update address " + RunLog::Address(settings.updateAddress) + ", game " +
                  RunLog::Quote(settings.gamePath) + ", last update " + RunLog::DateTime(lastUpdate) +
                  UpdateOptionsNote());
    if (!settings.optionsProblem.empty())
        RunLog::Write(
            std::string(settings.optionsProblem).append(": every manifest is refused until confector sets them again"));
}

std::string TDownloaderThread::UpdateOptionsNote() const
{
    // Appended piece by piece: MinGW's GCC misreads chained sums of strings as overlaps.
    std::string note;
    if (!settings.mirrors.empty())
        note.append(", ")
            .append(std::to_string(settings.mirrors.size()))
            .append(settings.mirrors.size() == 1 ? " mirror" : " mirrors");
    if (!settings.publicKey.empty())
        note.append(", signed releases only");
    if (settings.maxBytesPerSecond > 0)
        note.append(", at most ").append(std::to_string(settings.maxBytesPerSecond)).append(" bytes a second");
    return note;
}

void TDownloaderThread::LogRunEnd(bool raised)
{
    if (endLogged.exchange(true))
        return;
    std::string end = "run end: ";
    if (dryRun && planComplete)
        end += "dry run, " + std::to_string(plannedFetches.size()) + " to fetch, " +
               std::to_string(plannedRemovals.size()) + " to remove";
    else if (launcherReplaced)
        end += "the launcher is replaced by its new copy";
    else if (raised)
        end += "failed (error)";
    else
        end += EndName(settings.lblStatus->Tag());
    end += " after " + SecondsSinceStart() + " s; data.dat " + (lastUpdate != lastUpdateAtStart ? "written" : "unchanged");
    RunLog::Write(end);
    const int status = settings.lblStatus->Tag();
    if (!launcherReplaced && (raised || (status != kStatusDownloadComplete && status != kStatusUpToDate)))
        RunLog::TellWhereIfElsewhere();
}

void TDownloaderThread::LogClosedDuringRun()
{
    if (!endLogged.exchange(true))
        RunLog::Write("run end: closed by the player during the run after " + SecondsSinceStart() + " s");
}

std::string TDownloaderThread::SecondsSinceStart() const
{
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - runStarted).count();
    char seconds[32];
    return std::string(seconds, std::to_chars(seconds, seconds + sizeof seconds, elapsed, std::chars_format::fixed, 1).ptr);
}

bool TDownloaderThread::FetchManifest()
{
    manifestBuffer = std::make_unique<std::string>();
    SetTransferLinesVisible(true);
    pending.SetSpeedText(u"");
    SyncFields();
    // Without a length header the download text names the bar's maximum as it stands.
    Synchronize([this] { pending.totalMax = settings.total_progress->Max(); });

    RequestAttempts attempts;
    for (;;) {
        url = platform::ToUtf8(BaseAddress() + u"files.xml");
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TDownloaderThread::ManifestWriteCallback);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &TDownloaderThread::HeaderCallback);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
        SetTransferOptions(curl);

        sampleTime = platform::QueryPerformanceCounter();
        const CURLcode result = curl_easy_perform(curl);
        const std::string described = DescribeTransfer(curl, result);
        RunLog::Write((result == CURLE_OK ? "manifest: " : "manifest failed: ") + described);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        const bool served = result == CURLE_OK && status < 400;
        const FailureKind kind = served ? FailureKind::Lasting : ClassifyFailure(curl, result, false);
        curl_easy_reset(curl);
        if (served)
            break;
        if (!TryAgain(attempts, kind, described)) {
            // The reply of an HTTP error (404, 500) is read as the manifest all the same:
            // the box is then the parser's, and the status in the log says why.
            if (result == CURLE_OK)
                break;
            ShowUnableToDownload(u""); // no file record is current
            return false;
        }
        manifestBuffer->clear();
        pending.SetFilePos(0).SetTotalPos(0);
        ShowStatus(kStatusDownloadingList);
    }
    manifestBase = BaseAddress();
    pending.SetStatusText(u"").SetSpeedText(u"");
    SetTransferLinesVisible(false);
    SyncFields();
    return true;
}

void TDownloaderThread::RunStages()
{
    if (!dryRun)
        platform::RemoveStaleTemporaries(); // what a killed run left half-written
    for (const std::string& note : platform::TakeStateFileNotes())
        RunLog::Write(note);
    curl = curl_easy_init();
    if (!curl) {
        RunLog::Write("failed: libcurl could not make a transfer handle");
        ShowUnableToDownload(u"");
        EndOfRun();
        return;
    }
    SetTransferLinesVisible(true);
    finished = false;
    SyncButtons();
    ShowStatus(kStatusDownloadingList);

    if (!FetchManifest() || !CheckManifestSignature()) {
        EndOfRun();
        return;
    }

    FileSet set = MakeFileSet();
    File self;
    const size_t manifestBytes = manifestBuffer->size();
    // The fetched bytes go to the parser, which releases them once read.
    const bool parsed = ParseManifest(std::move(*std::exchange(manifestBuffer, nullptr)), set, self);
    if (!parsed) {
        RunLog::Write("manifest rejected (" + std::to_string(manifestBytes) + " bytes)");
        EndOfRun();
        return;
    }
    RunLog::Write("manifest: " + std::to_string(set.size()) + " entries, " +
                  (self.path.empty() ? std::string("no launcher entry")
                                     : "launcher entry " + RunLog::Quote(self.path) +
                                           (selfUpdateEnabled ? "" : " (not compared here)")));
    if (!self.path.empty() && selfUpdateEnabled && dryRun) {
        platform::Md5Digest digest{};
        const std::filesystem::path launcher = platform::ExecutablePath();
        if (!FileMd5(launcher, platform::FromFsPath(launcher), digest) || digest != self.hash)
            plannedFetches.push_back(self.path);
    } else if (!self.path.empty() && selfUpdateEnabled) {
        const int selfResult = UpdateSelf(this, self);
        if (selfResult == 1) {
            launcherReplaced = true;
            return; // the application is ending; the new launcher takes over
        }
        if (selfResult == -1) {
            EndOfRun();
            return;
        }
    }

    // The manifest is accepted: what the previous release listed and this one no longer
    // does goes before the check, so that a folder the release turned into a file is gone
    // by the time the file is fetched.
    ReleaseChanges release = CompareWithPreviousRelease(set, self);
    FileList list = TakeRecords(set);
    RemoveDroppedFiles(this, release);
    // A recorded time newer than every file of the manifest was written by no release of
    // it (a slip since republished, or a value that was never a time): the quick check
    // cannot judge by it, so every file is checked by its digest and the manifest's
    // newest time is recorded in its place.
    const double manifestNewest = NewestTimestamp(list);
    const bool recordedTimeUnfit = !list.empty() && lastUpdate != 0.0 && !(lastUpdate <= manifestNewest);
    if (recordedTimeUnfit)
        RunLog::Write("the last update recorded (" + RunLog::DateTime(lastUpdate) +
                      ") is newer than every file of the manifest (" + RunLog::DateTime(manifestNewest) +
                      "): every file is checked by its digest");
    const bool quick = !settings.fullCheck && lastUpdate != 0.0 && !recordedTimeUnfit;
    CheckFiles(this, list, quick, lastUpdate);
    if (dryRun) {
        for (const File& entry : list)
            if (!entry.path.empty()) // the end mark aside
                plannedFetches.push_back(entry.path);
        planComplete = true;
        list = FileList();
        EndOfRun();
        return;
    }
    MoveBigFilesFirst(list);
    const double newest = recordedTimeUnfit ? manifestNewest : NewestTimestamp(list);
    if (DownloadFiles(this, list)) {
        // A copy that failed its digest is no update: say so, and keep data.dat as it
        // was so that the next start checks the file again.
        if (hashMismatch) {
            RunLog::Write("a copy failed its digest: data.dat is kept, the next start checks again");
            ShowStatus(kStatusFailed);
        } else {
            if (newest > lastUpdate || recordedTimeUnfit)
                WriteDataDat(newest);
            WriteReleaseRecord(release); // the release is installed whole
            RecordSignatureTime();
        }
    } else {
        LogRunEnd(false); // closing may end the process here
        platform::CloseApplication();
    }
    list = FileList(); // released before the end of the run returns free memory
    EndOfRun();
}

void TDownloaderThread::WriteDataDat(double newest)
{
    const UnicodeString path = platform::FromFsPath(DataDatPath(settings.gamePath));
    uint64_t bits;
    std::memcpy(&bits, &newest, sizeof bits);
    char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<char>(bits >> (8 * i));
    // Written beside and put in place whole: a kill never leaves a half record, and a
    // link standing there is replaced, not written through.
    int error = 0;
    auto staged = platform::StagedFile::Create(transfer->walker, transfer->journal, path, error);
    size_t count = 0;
    const bool written = staged && platform::WriteAll(staged->Handle(), bytes, sizeof bytes, count, error) &&
                         staged->Put(error) == platform::StagedFile::Commit::Done;
    if (!written) {
        RunLog::Write("cannot write " + RunLog::Quote(path) + ": " + platform::ErrorText(error));
        throw platform::Exception(u"Cannot create file \"" + path + u"\".");
    }
    RunLog::Write("data.dat written: " + RunLog::Quote(path) + ", last update " + RunLog::DateTime(newest));
    lastUpdate = newest;
}

void TDownloaderThread::EndOfRun()
{
    if (curl) {
        curl_easy_cleanup(curl);
        curl = nullptr;
    }
    SetTransferLinesVisible(false);
    pending.SetFileMax(1).SetFilePos(1).SetTotalMax(1).SetTotalPos(1).SetDownloadText(u"").SetSpeedText(u"");
    pending.SetTimeLeftText(u"");
    SyncFields();
    if (taskbar && *taskbar)
        Synchronize([this] {
            if (*taskbar)
                (*taskbar)->SetProgressState(platform::TBPF_NOPROGRESS);
        });
    finished = true;
    SyncButtons();
    platform::ReturnFreeMemory(); // the run's buffers, decoders and lists are gone
}

void MoveBigFilesFirst(FileList& list)
{
    size_t k = 0;
    while (k < list.size() && list[k].size > LargeFileThreshold)
        ++k;
    for (size_t j = k + 1; j < list.size(); ++j) {
        if (list[j].size > LargeFileThreshold) {
            std::swap(list[k], list[j]);
            ++k;
        }
    }
}

double NewestTimestamp(const FileList& list)
{
    double newest = 0.0;
    bool first = true;
    for (const File& record : list) {
        if (first || record.timestamp > newest) {
            newest = record.timestamp;
            first = false;
        }
    }
    return newest;
}
