// The write callback of every file transfer. The bzip2 streams of a reply are decoded
// as they arrive, hashed and written straight to their files, one list entry after
// another: no compressed copy and no whole file is ever held in memory. Decoding is
// the slow part, so the digest and the write of each block run on a thread beside it.

#include "Units/DownloaderThread.h"
#include "Units/RunLog.h"
#include "Units/SelfUpdate.h"
#include "Units/TransferState.h"
#include "platform/Exception.h"
#include "platform/GameFolder.h"
#include "platform/MessageBox.h"
#include "platform/PerfCounter.h"
#include "platform/Text.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <climits>
#include <string_view>
#include <thread>
#include <utility>

namespace {

constexpr char kUnit[] = "Units\\DownloaderThread";
constexpr size_t kBlockSize = BlockWriter::kBlockSize;
// The status while a failed request waits to be made again, where the language's texts
// stop before their own.
constexpr char16_t kRetryingText[] = u"Connection lost, trying again in %s s...";

bool NeedsNoTransfer(const File& entry) { return entry.size == 0 && !entry.path.empty(); }
bool IsEndMark(const File& entry) { return entry.size == 0 && entry.path.empty(); }

UnicodeString ErrorNumber(int error) { return platform::ToUnicode(error); }

// The self-update receives the launcher's copy under a name of its own (beside the
// running launcher, which cannot be written while it runs); every other entry goes to
// its own path, so that no copy is left where no script will pick it up.
UnicodeString FirstDestination(const UnicodeString& path)
{
    const UnicodeString* selfCopy = SelfCopyDestination();
    return selfCopy ? *selfCopy : path;
}

// Creates the temporary file of a destination; false with the error number.
bool OpenDestination(TDownloaderThread& run, const UnicodeString& path, int& error)
{
    TransferState& state = *run.transfer;
    state.staged = platform::StagedFile::Create(state.walker, state.journal, path, error);
    run.file = state.staged ? state.staged->Handle() : platform::kNoFile;
    if (!state.staged)
        RunLog::Write("cannot create the file of " + RunLog::Quote(path) + ": " + platform::ErrorText(error));
    return state.staged != nullptr;
}

uint64_t ConsumedOfStream(const bz_stream& strm)
{
    return (static_cast<uint64_t>(strm.total_in_hi32) << 32) | strm.total_in_lo32;
}

void EndDecoder(TransferState& state)
{
    if (state.decoderActive) {
        BZ2_bzDecompressEnd(&state.strm);
        state.decoderActive = false;
    }
}

void StartDigestAndDecoder(TransferState& state)
{
    EndDecoder(state); // one left by an earlier request for the same entry
    state.decoded = 0;
    state.resumed = false;
    state.decoderActive = BZ2_bzDecompressInit(&state.strm, 0, 0) == BZ_OK;
    if (!state.decoderActive)
        platform::AssertionFatal("BZ2_bzDecompressInit(&strm, 0, 0) == BZ_OK", kUnit, __LINE__);
    if (!state.md5.Init())
        platform::AssertionFatal("md5.Init()", kUnit, __LINE__);
}

// Takes one chunk of a reply: step by step through the decoder, each decoded block
// into the digest and the file of the current entry.
class ChunkReceiver {
public:
    ChunkReceiver(TDownloaderThread& run, const char* data, size_t size)
        : run_(run), state_(*run.transfer), data_(data), size_(size) {}

    // The chunk's size when it was taken; 0 makes libcurl abort the transfer.
    size_t Receive()
    {
        if (state_.single && !state_.replaying && !state_.headTaken && !TakeReplyHead(run_))
            return 0;
        if ((run_.received == 0 || state_.reopen) && !BeginPhase())
            return 0;
        if (state_.replaying)
            state_.resumed = true;
        if (!Decode())
            return 0;
        KeepChunk(run_, data_, size_);
        ReportChunk();
        return size_;
    }

private:
    bool BeginPhase()
    {
        const File& entry = *run_.current;
        // A text answer at the very first byte of a phase leaves the file open; the
        // repeated request opens it again.
        CloseTransferFile(run_);
        state_.refusal.reset();
        state_.reopen = false;
        state_.entryStart = run_.received;
        state_.walker.Forget(); // folders may have been made since the last phase
        int error = 0;
        if (!OpenDestination(run_, FirstDestination(entry.path), error)) {
            RunLog::MessageBox(run_.Text(kStatusFileInUse), ErrorNumber(error), platform::MB_ICONERROR);
            return false;
        }
        StartDigestAndDecoder(state_);
        run_.pending.SetFilePos(0).SetFileMax(entry.size).SetSpeedText(u"");
        run_.SetTransferLinesVisible(true);
        run_.ShowStatusWithName(kStatusDownloading, entry.path);
        run_.sampleReceived = run_.received;
        return true;
    }

    // Each decoded block is queued for the digest and the file while the decoder goes
    // on; the queue is drained before every step whose effect can be seen, so a failed
    // write stops the chunk just where it would have stopped had it been written at once.
    bool Decode()
    {
        bz_stream& strm = state_.strm;
        BlockWriter& writer = state_.writer;
        size_t& offset = offset_;
        while (offset < size_) {
            if (writer.Failed())
                return WritesDone();
            char* block = writer.Acquire();
            const auto offered = static_cast<unsigned>(std::min<size_t>(size_ - offset, UINT_MAX));
            strm.next_in = const_cast<char*>(data_ + offset);
            strm.avail_in = offered;
            strm.next_out = block;
            strm.avail_out = static_cast<unsigned>(kBlockSize);
            // Past the last listed stream the decoder has been ended: any further byte is an error.
            const int result = state_.decoderActive ? BZ2_bzDecompress(&strm) : BZ_PARAM_ERROR;
            run_.decodeResult = result;
            const size_t produced = kBlockSize - strm.avail_out;
            const size_t consumedBefore = offset;
            offset += offered - strm.avail_in;
            switch (result) {
            case BZ_OK:
                if (RunsPastLength(produced))
                    return RefuseTooLong();
                QueueBlock(produced, result);
                break;
            case BZ_STREAM_END:
                if (!EndOfStream(produced))
                    return false;
                break;
            case BZ_DATA_ERROR_MAGIC:
                if (WritesDone())
                    KeepTextReply(consumedBefore);
                return false;
            default:
                if (WritesDone())
                    DecoderFailed(result);
                return false;
            }
        }
        return WritesDone();
    }

    // The manifest's length, where given, bounds what an entry may write: a small copy
    // that decodes to far more stops here instead of filling the disk.
    bool RunsPastLength(size_t produced)
    {
        state_.decoded += static_cast<int64_t>(produced);
        const int64_t length = run_.current->length;
        return length >= 0 && state_.decoded > length;
    }

    bool RefuseTooLong()
    {
        WritesDone();
        CloseTransferFile(run_);
        EndDecoder(state_);
        if (DropResumedStream("decodes to more than its length"))
            return false;
        state_.refusal = TransferState::Refusal{run_.current->path, std::nullopt};
        RunLog::Write("refused: " + RunLog::Quote(run_.current->path) + " decodes to more than its length of " +
                      std::to_string(run_.current->length) + " bytes");
        return false;
    }

    // An empty block changes neither the digest nor the file.
    void QueueBlock(size_t length, int result)
    {
        if (length > 0)
            state_.writer.Submit(run_.file, length, result);
    }

    // Waits for the queued blocks; false after the box of a write that failed or fell
    // short, with the decoder result of the step whose block it was.
    bool WritesDone()
    {
        const std::optional<BlockWriter::Failure> failure = state_.writer.Drain();
        if (!failure)
            return true;
        run_.decodeResult = failure->decodeResult;
        RunLog::Write("cannot write " + RunLog::Quote(run_.current->path) + ": " + platform::ErrorText(failure->error) +
                      ", " + std::to_string(failure->written) + " of " + std::to_string(failure->length) +
                      " bytes written");
        RunLog::MessageBox(u"n = " + platform::ToUnicode(static_cast<long long>(failure->written)) +
                       u", sizeof(buffer) - strm.avail_out = " +
                       platform::ToUnicode(static_cast<long long>(failure->length)),
                   ErrorNumber(failure->error), platform::MB_ICONERROR);
        return false;
    }

    bool EndOfStream(size_t length)
    {
        if (RunsPastLength(length))
            return RefuseTooLong();
        QueueBlock(length, BZ_STREAM_END);
        if (!WritesDone())
            return false;
        platform::Md5Digest digest{};
        if (!state_.md5.Final(digest))
            platform::AssertionFatal("md5.Final(digest)", kUnit, __LINE__);
        EndDecoder(state_);
        const File& entry = *run_.current;
        const bool whole = digest == entry.hash && (entry.length < 0 || state_.decoded == entry.length);
        if (!whole && DropResumedStream("does not match its digest and length")) {
            CloseTransferFile(run_);
            return false;
        }
        if (!whole) {
            RunLog::Write(digest != entry.hash
                              ? "digest mismatch: " + RunLog::Quote(entry.path) + " (" +
                                    std::to_string(state_.decoded) + " bytes decoded)"
                              : "length mismatch: " + RunLog::Quote(entry.path) + " (" +
                                    std::to_string(state_.decoded) + " bytes decoded, " +
                                    std::to_string(entry.length) + " in the manifest)");
            CloseTransferFile(run_); // what stood there stays: a wrong copy is never put in place
            RunLog::MessageBox(u"Hashes mismatch!", entry.path, platform::MB_ICONERROR);
            run_.hashMismatch = true;
        } else if (!PutInPlace(entry)) {
            return false;
        }
        do
            ++run_.current;
        while (NeedsNoTransfer(*run_.current));
        state_.entryStart = run_.received + offset_;
        if (IsEndMark(*run_.current))
            return true;
        return OpenNextEntry();
    }

    // The verified file takes its destination's place.
    bool PutInPlace(const File& entry)
    {
        int error = 0;
        const platform::StagedFile::Commit result = state_.staged->Put(error, entry.executable);
        state_.staged.reset();
        run_.file = platform::kNoFile;
        if (result == platform::StagedFile::Commit::Done)
            return true;
        if (result == platform::StagedFile::Commit::FolderInTheWay) {
            RunLog::Write("refused: a folder with something in it stands at " + RunLog::Quote(entry.path));
            state_.refusal = TransferState::Refusal{FolderInTheWayText(entry.path), std::nullopt};
        } else if (result == platform::StagedFile::Commit::InUse) {
            // The game still running: the box that tells the player to close it, and
            // what stood there stays.
            RunLog::Write("cannot put " + RunLog::Quote(entry.path) + " in place, another program holds it open: " +
                          platform::ErrorText(error));
            state_.refusal = TransferState::Refusal{run_.Text(kStatusFileInUse), error};
        } else {
            RunLog::Write("cannot put " + RunLog::Quote(entry.path) + " in place: " + platform::ErrorText(error));
            RunLog::MessageBox(entry.path, ErrorNumber(error), platform::MB_OK);
        }
        return false;
    }

    // The next stream of the reply belongs to the next entry; its file is opened (and
    // truncated) before any of its bytes arrive.
    bool OpenNextEntry()
    {
        const File& entry = *run_.current;
        int error = 0;
        if (!OpenDestination(run_, entry.path, error)) {
            RunLog::MessageBox(entry.path, ErrorNumber(error), platform::MB_OK);
            return false;
        }
        StartDigestAndDecoder(state_);
        run_.SetStatusWithName(kStatusDownloading, entry.path);
        run_.pending.SetFilePos(0).SetFileMax(entry.size);
        return true;
    }

    // The server answered with text (a missing file, an error page): the caller decides.
    // The entry keeps its open file and gets a fresh decoder, so that a repeated request
    // continues into it.
    void KeepTextReply(size_t consumedBefore)
    {
        if (DropResumedStream("is not a bzip2 stream")) {
            CloseTransferFile(run_);
            EndDecoder(state_);
            return;
        }
        StartDigestAndDecoder(state_);
        run_.lastReply = platform::FromSystemCodePage(std::string_view(data_, size_));
        run_.received += consumedBefore;
    }

    void DecoderFailed(int result)
    {
        if (DropResumedStream("does not decode (bzip2 error " + std::to_string(result) + ")")) {
            CloseTransferFile(run_);
            EndDecoder(state_);
            return;
        }
        RunLog::Write("bzip2 error " + std::to_string(result) +
                      (run_.current->path.empty() ? " after the last stream of the reply"
                                                  : " in the stream of " + RunLog::Quote(run_.current->path)));
        CloseTransferFile(run_);
        EndDecoder(state_);
        RunLog::MessageBox(platform::FromSystemCodePage(std::string_view(data_, size_)),
                   u"BZ_Error: " + platform::ToUnicode(result), platform::MB_OK);
    }

    // A stream put together from kept bytes or from the rest of a copy that fails is
    // fetched again from its start rather than reported: the fault may lie in the
    // joining (bytes kept from another copy). True when that is so.
    bool DropResumedStream(const std::string& fault)
    {
        if (!state_.resumed && !state_.replaying)
            return false;
        RunLog::Write("the resumed stream of " + RunLog::Quote(run_.current->path) + " " + fault +
                      "; fetched again from the start");
        state_.startAgain = true;
        return true;
    }

    void ReportChunk()
    {
        run_.received += size_;
        run_.pending.SetFilePos(static_cast<int64_t>(ConsumedOfStream(state_.strm)))
            .SetTotalPos(static_cast<int64_t>(run_.received));
        // Bytes read back from the disk say nothing of the connection's speed.
        if (state_.replaying)
            run_.pending.SetDownloadText(DownloadText(run_.received, run_.total));
        else
            run_.ReportTransferProgress();
        run_.SyncFields();
    }

    TDownloaderThread& run_;
    TransferState& state_;
    const char* data_;
    size_t size_;
    size_t offset_ = 0; // bytes of the chunk the decoder has taken so far
};

} // namespace

size_t TDownloaderThread::WriteCallback(char* data, size_t size, size_t nmemb, void* thr)
{
    auto* run = static_cast<TDownloaderThread*>(thr);
    try {
        return ChunkReceiver(*run, data, size * nmemb).Receive();
    } catch (...) {
        run->transfer->writer.Drain(); // no block may outlive the call that queued it
        run->transfer->callbackError = std::current_exception();
        return 0;
    }
}

void RethrowCallbackError(TDownloaderThread& run)
{
    if (std::exception_ptr error = std::exchange(run.transfer->callbackError, nullptr)) {
        CloseTransferFile(run);
        std::rethrow_exception(error);
    }
}

void CloseTransferFile(TDownloaderThread& run)
{
    run.transfer->staged.reset();
    run.file = platform::kNoFile;
}

void RestartEntry(TDownloaderThread& run)
{
    TransferState& state = *run.transfer;
    state.writer.Drain();
    CloseTransferFile(run);
    EndDecoder(state);
    state.reopen = true;
    run.decodeResult = BZ_OK;
    // A phase that took no chunk yet starts at 0 and opens its first entry anyway.
    if (run.received != 0)
        run.received = state.entryStart;
    run.sampleReceived = run.received;
    run.sampleTime = platform::QueryPerformanceCounter();
    run.pending.SetFilePos(0)
        .SetTotalPos(static_cast<int64_t>(run.received))
        .SetDownloadText(DownloadText(run.received, run.total))
        .SetSpeedText(u"");
    run.SyncFields();
}

FailureKind TDownloaderThread::ClassifyFailure(CURL* handle, int result, bool cutShort)
{
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // The server's own word first: an error page is read as text by the callbacks.
    if (status >= 500 || status == 408 || status == 429)
        return FailureKind::Transient;
    if (status >= 400)
        return FailureKind::NotServed;
    switch (static_cast<CURLcode>(result)) {
    case CURLE_OK:
        return cutShort ? FailureKind::Transient : FailureKind::Lasting;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return FailureKind::NoConnection;
    case CURLE_OPERATION_TIMEDOUT: // a time-out, or the low-speed limit
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return FailureKind::Transient;
    case CURLE_WRITE_ERROR: // the callbacks stopped it: a refusal, a write, a stream that is wrong
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_OUT_OF_MEMORY:
        return FailureKind::Lasting;
    default: // the address's TLS, a protocol it does not speak
        return FailureKind::NotServed;
    }
}

const UnicodeString& TDownloaderThread::BaseAddress() const
{
    return addressIndex == 0 || addressIndex > settings.mirrors.size() ? settings.updateAddress
                                                                       : settings.mirrors[addressIndex - 1];
}

namespace {

std::string SecondsText(std::chrono::milliseconds wait)
{
    char text[32];
    const double seconds = static_cast<double>(wait.count()) / 1000.0;
    return std::string(text, std::to_chars(text, text + sizeof text, seconds).ptr);
}

} // namespace

bool TDownloaderThread::TryAgain(RequestAttempts& attempts, FailureKind kind, const std::string& cause)
{
    if (kind == FailureKind::Lasting || Terminated())
        return false;
    const size_t addresses = 1 + settings.mirrors.size();
    const bool another = attempts.addresses < addresses;
    // Where nothing could be reached at all, another address is tried at once; the last
    // one (or the only one) gets the retries, in case it is only restarting.
    const bool retry = attempts.retries < retryWaits.size() &&
                       (kind == FailureKind::Transient || (kind == FailureKind::NoConnection && !another));
    if (retry) {
        const std::chrono::milliseconds wait = retryWaits[attempts.retries++];
        RunLog::Write("retry " + std::to_string(attempts.retries) + " of " + std::to_string(retryWaits.size()) +
                      " in " + SecondsText(wait) + " s: " + cause);
        return WaitBeforeRetry(wait);
    }
    if (!another)
        return false;
    const UnicodeString failed = BaseAddress();
    addressIndex = (addressIndex + 1) % addresses;
    ++attempts.addresses;
    attempts.retries = 0;
    RunLog::Write("next address: " + RunLog::Address(BaseAddress()) + " in place of " + RunLog::Address(failed) +
                  " (" + std::to_string(attempts.addresses) + " of " + std::to_string(addresses) + " tried): " + cause);
    return true;
}

bool TDownloaderThread::WaitBeforeRetry(std::chrono::milliseconds wait)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + wait;
    long long shown = -1;
    for (;;) {
        if (Terminated())
            return false;
        const Clock::duration left = end - Clock::now();
        if (left <= Clock::duration::zero())
            return true;
        // Whole seconds, rounded up: "1 s" until the wait is over.
        const long long seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
        if (seconds != shown) {
            shown = seconds;
            UnicodeString text;
            bool listed = false;
            Synchronize([&] {
                listed = settings.texts->size() > static_cast<size_t>(kTextRetrying);
                text = listed ? (*settings.texts)[kTextRetrying] : UnicodeString(kRetryingText);
            });
            // Tagged only where the language has the text, so that a switch of language
            // can compose it again.
            settings.lblStatus->SetTag(listed ? -kTextRetrying : 0);
            pending.SetStatusText(ComposeStatus(text, platform::ToUnicode(seconds))).SetSpeedText(u"");
            SyncFields();
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(50)));
    }
}

UnicodeString FolderInTheWayText(const UnicodeString& path)
{
    return u"\"" + path + u"\" is a folder, but the update puts a file there. Move the folder out of the game "
                            u"folder and start the launcher again.";
}
