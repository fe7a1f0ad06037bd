#pragma once
// One update run: manifest, self-update, local verification, repair download,
// data.dat, and the window's end state. The run changes the window only through
// its pending-change record (Fields), applied on the window thread.

#include "Units/Progress.h"
#include "Units/file_utils.h"
#include "platform/Md5.h"
#include "platform/ControlInterfaces.h"
#include "platform/FileIo.h"
#include "platform/TaskbarEntry.h"
#include "platform/Thread.h"
#include "platform/Types.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef void CURL;

inline constexpr int64_t LargeFileThreshold = 9'437'184; // 9 MiB: larger entries are fetched alone
inline constexpr int64_t BatchLimit = 18'874'368;        // 18 MiB: a batch is sent once its sum exceeds this

// Status ids (index into the texts of the current language).
enum StatusId : int {
    kStatusChecking = 1,
    kStatusFailed = 3,
    kStatusDownloading = 4,
    kStatusDownloadComplete = 6,
    kStatusUpToDate = 7,
    kStatusDownloadingList = 8,
    kStatusFileInUse = 11,
    kStatusCaseSensitive = 12,
    kStatusRestarting = 13, // our own: the self-update restarts the launcher
    kTextSignatureRefused = 14, // our own: the manifest's signature is missing or wrong
    kTextOlderRelease = 15,     // our own: a signed manifest older than the one installed
    kTextRetrying = 16,         // our own: a failed request is made again after a wait ("%s" the seconds)
};

// Why a request failed, as far as making it again goes.
enum class FailureKind {
    Lasting,      // the same request would fail again anywhere: a refusal, a write, a stream
    NotServed,    // the address answered but will not serve it (HTTP 4xx, its TLS): not retried
    NoConnection, // nothing could be reached there (refused, host unknown)
    Transient,    // reset, time-out, a stall, HTTP 5xx, a reply cut short: worth waiting for
};

// One request's way through the run's addresses: how many it has been made on (the
// current one included) and how many retries the current one has had.
struct RequestAttempts {
    size_t addresses = 1;
    size_t retries = 0;
};

struct DownloadSettings {
    UnicodeString updateAddress;
    // Further addresses of the same release, tried in order when a request fails on the
    // one before (each ends with '/', as updateAddress).
    std::vector<UnicodeString> mirrors;
    // The release's minisign public key as its key file's second line (base64 of the
    // algorithm, key id and Ed25519 key); empty: manifests are taken unsigned.
    std::string publicKey;
    // A cap on the transfer speed in bytes a second; 0: none.
    int64_t maxBytesPerSecond = 0;
    // Why the launcher's update options could not be read (then publicKey holds one that
    // no signature matches); logged at the run's start. Empty when they were fine.
    std::string optionsProblem;
    UnicodeString gamePath;
    bool fullCheck = false;
    platform::ILabel* lblStatus = nullptr;
    platform::ILabel* downloadStatus = nullptr;
    platform::ILabel* speedStatus = nullptr;
    platform::IProgressBar* file_progress = nullptr;
    platform::IProgressBar* total_progress = nullptr;
    platform::IButton* StartBtn = nullptr;
    platform::IButton* FullCheckBtn = nullptr;
    const TStringList* texts = nullptr;
    bool skipPeerCheck = false;
    bool skipHostCheck = false;
    // Where the time left is shown (the taskbar entry's title); none: nowhere.
    platform::ITaskbarTitle* taskbarTitle = nullptr;
};

// Pending window changes; each setter stores its value and sets its mark.
struct Fields {
    int64_t filePos = 0;
    int64_t fileMax = 0;
    int64_t totalPos = 0;
    int64_t totalMax = 0;
    UnicodeString statusText;
    UnicodeString downloadText;
    UnicodeString speedText;
    UnicodeString timeLeftText; // the taskbar entry's note
    bool filePosChanged = false;
    bool totalPosChanged = false;
    bool fileMaxChanged = false;
    bool totalMaxChanged = false;
    bool statusTextChanged = false;
    bool downloadTextChanged = false;
    bool speedTextChanged = false;
    bool timeLeftTextChanged = false;

    Fields& SetFilePos(int64_t value);
    Fields& SetFileMax(int64_t value);
    Fields& SetTotalPos(int64_t value);
    Fields& SetTotalMax(int64_t value);
    Fields& SetStatusText(const UnicodeString& value);
    Fields& SetDownloadText(const UnicodeString& value);
    Fields& SetSpeedText(const UnicodeString& value);
    Fields& SetTimeLeftText(const UnicodeString& value);
};

// Decoder, digest and destination of the transfer in progress (Units/Transfer.cpp).
struct TransferState;

class TDownloaderThread : public platform::TThread {
public:
    TDownloaderThread(bool createSuspended, const DownloadSettings& settings,
                      platform::ITaskbarList3* const* taskbar, double& lastUpdate);
    ~TDownloaderThread() override;

    UnicodeString Text(int id) const;
    // The text, or the fallback where the language's texts stop before id.
    UnicodeString TextOr(int id, const UnicodeString& fallback) const;

    // Window thread only.
    void ApplyFields();
    void ApplyButtons();

    // Run thread: hand the pending changes (or the buttons) to the window thread and
    // wait until they are applied.
    void SyncFields();
    void SyncButtons();
    // Run thread: show status id (Tag id), or status id followed by a name (Tag -id).
    void ShowStatus(int id);
    void ShowStatusWithName(int id, const UnicodeString& name);
    // The same, left pending for the next SyncFields (the name as paths are shown here).
    void SetStatusWithName(int id, const UnicodeString& name);
    // Run thread: make the two transfer lines visible or hide them, on the window thread.
    void SetTransferLinesVisible(bool visible);
    // The TLS switches (and the stall limit) on a transfer handle, and transferError as
    // its error buffer.
    void SetTransferOptions(CURL* handle);
    // After a transfer on handle ended with result (a CURLcode): why it failed, where
    // cutShort says that it ended before the stream it was to carry did.
    static FailureKind ClassifyFailure(CURL* handle, int result, bool cutShort);
    // Run thread, after a request failed (kind, and cause for the log): true when it is to
    // be made again, after the wait of its next retry or on the next address; false when
    // it has failed for good (or the run is ending).
    bool TryAgain(RequestAttempts& attempts, FailureKind kind, const std::string& cause);
    // The base address (ending with '/') the run's requests go to now: the update
    // address, or a mirror once a request has moved on to it.
    const UnicodeString& BaseAddress() const;
    // For the log, after a transfer on handle ended with result (a CURLcode): libcurl's
    // code and text, the address, the HTTP status and the bytes received.
    std::string DescribeTransfer(CURL* handle, int result) const;
    // Run thread, end of a received chunk: the download text from received and total,
    // and the speed text when more than a second has passed since the last sample.
    void ReportTransferProgress();
    // Run thread: when more than a second has passed since the last sample, the speed
    // over it and the time left; true when a text was set.
    bool TakeSpeedSample();
    // Run thread, while a transfer waits for bytes: the speed texts as they stand now,
    // so that they fall while nothing arrives; true when a text was set.
    bool RefreshSpeed();

    // The libcurl callbacks; thr is the run.
    static size_t WriteCallback(char* data, size_t size, size_t nmemb, void* thr);
    static size_t HeaderCallback(char* line, size_t size, size_t nitems, void* thr);
    static size_t ManifestWriteCallback(char* data, size_t size, size_t nmemb, void* thr);
    // libcurl's progress callback: called while bytes flow and about once a second
    // while none do, which the write callbacks never are.
    static int ProgressCallback(void* thr, int64_t, int64_t, int64_t, int64_t);

    DownloadSettings settings;
    platform::ITaskbarList3* const* taskbar;
    double& lastUpdate;
    int64_t sampleTime = 0;
    int64_t sampleNow = 0;
    int64_t frequency = 0;
    bool finished = false;
    File* current = nullptr; // cursor into the current download list
    int32_t decodeResult = 0;
    bool hashMismatch = false;
    platform::FileHandle file = platform::kNoFile; // the file being written, or none
    std::string url;
    // The base address (ending with '/') that served the manifest: its signature is
    // fetched from the same one.
    UnicodeString manifestBase;
    std::unique_ptr<std::string> manifestBuffer;
    uint64_t received = 0;
    uint64_t total = 0;
    uint64_t sampleReceived = 0;
    TimeLeftEstimate timeLeft{1};
    Fields pending;

    CURL* curl = nullptr; // the run's transfer handle
    std::unique_ptr<TransferState> transfer;
    UnicodeString lastReply; // the last reply that was text rather than a stream
    std::array<char, 256> transferError{}; // libcurl's own text of the last transfer's failure

    // Headless runs without a launcher of their own leave the launcher's entry alone.
    bool selfUpdateEnabled = true;
    // A dry run changes nothing in the game folder (no log, journal, data.dat or record
    // there either): after the check it lists what a run would fetch and remove.
    bool dryRun = false;
    bool planComplete = false; // the dry run got as far as its lists
    std::vector<UnicodeString> plannedFetches;
    std::vector<UnicodeString> plannedRemovals;
    // A transfer whose average speed over stallSeconds stays below lowSpeedLimit bytes
    // a second fails (libcurl's low-speed limit): a dead server, or one that sends a
    // trickle that would never finish.
    long stallSeconds = 60;
    long lowSpeedLimit = 1024;
    // The waits before the retries of a request that failed for a transient cause, one
    // retry each (tests shorten them).
    std::vector<std::chrono::milliseconds> retryWaits{std::chrono::seconds(1), std::chrono::seconds(2),
                                                      std::chrono::seconds(4)};
    // Index into the update address and the mirrors (0: the update address) of the one
    // requests start from: where the last request was served.
    size_t addressIndex = 0;
    // Test seam: a CA bundle for TLS verification; empty keeps libcurl's default store.
    std::string caInfo;

    // Window thread: the run's end when the player closes the launcher while it runs,
    // which ends the process without the run's own last line.
    void LogClosedDuringRun();

protected:
    void Execute() override;

private:
    void RunStages();
    void LogRunStart();
    // The run start line's note of the mirrors, the key and the speed cap in force.
    std::string UpdateOptionsNote() const;
    // The run's last line; written once, also by a run that ends the process.
    void LogRunEnd(bool raised);
    std::string SecondsSinceStart() const;
    void EndOfRun();
    bool FetchManifest();
    // With a public key in the settings: the manifest's signature fetched from
    // manifestBase and checked, and a signed manifest older than the one last installed
    // refused (Units/ManifestSignature). False after the run's box.
    bool CheckManifestSignature();
    // After a run that ended complete: the time its manifest was signed, for the next
    // run's check.
    void RecordSignatureTime();
    void WriteDataDat(double newest);
    void ShowUnableToDownload(const UnicodeString& text);
    // The wait before a retry, the status line counting it down; false when the run is
    // told to end meanwhile.
    bool WaitBeforeRetry(std::chrono::milliseconds wait);

    std::chrono::steady_clock::time_point runStarted = std::chrono::steady_clock::now();
    double lastUpdateAtStart = 0.0;
    bool launcherReplaced = false;
    std::optional<int64_t> signatureTime; // the trusted time of this run's checked manifest
    std::atomic<bool> endLogged{false}; // by the run's thread, or the window's on a close
};

// The stages of the run (each in a unit of its own).
int UpdateSelf(TDownloaderThread* run, const File& self);
void CheckFiles(TDownloaderThread* run, FileList& list, bool quick, double lastUpdate);
bool DownloadFiles(TDownloaderThread* run, FileList& list);

// Local verification (Units/FileCheck): MD5 of a file read in 64 KiB blocks; false
// (after a box naming the path) when it cannot be opened.
bool FileMd5(const UnicodeString& path, platform::Md5Digest& digest);

// Repair download (Units/RepairDownload).
void CreateDirectories(const FileList& list);
std::string CompressBz2(const char* bytes, size_t length, int blockSize100k, int verbosity, int workFactor);

// Reorders the list so that entries above LargeFileThreshold come first, keeping
// their relative order; the end mark stays last.
void MoveBigFilesFirst(FileList& list);
// Timestamp of the first record with the largest timestamp (0.0 for an empty list).
double NewestTimestamp(const FileList& list);
