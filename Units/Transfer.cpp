// The write callback of every file transfer. The bzip2 streams of a reply are decoded
// as they arrive, hashed and written straight to their files, one list entry after
// another: no compressed copy and no whole file is ever held in memory. Decoding is
// the slow part: the blocks of the streams are decoded on every core, and the digest
// and the write of each decoded block run on a thread beside them.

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
#include <cstring>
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

void EndDecoder(TransferState& state)
{
    state.decoder.reset(); // joins its threads; nothing of it is wanted any more
}

// A new entry's stream begins: its digest and counts start afresh.
void StartEntryStream(TransferState& state)
{
    state.decoded = 0;
    state.resumed = false;
    state.streamsEnded = 0;
    state.lastStreamEnd = 0;
    if (!state.md5.Init())
        platform::AssertionFatal("md5.Init()", kUnit, __LINE__);
}

// Bytes the current decoder has taken: all those received since it began.
uint64_t Fed(const TDownloaderThread& run) { return run.received - run.transfer->decoderBase; }

// Takes the reply's bytes for the entries of the list, in order. The decoder decodes
// the blocks of its input on every core and hands their bytes out in order, through
// TakeDecoded, and each stream's end, through StreamEnded; the digest and the write of
// each block run on a thread of their own (BlockWriter). A reply carries the streams of
// its entries back to back; a single request's reply carries one entry's copy, which
// ends with the reply and may be made of several streams (as pbzip2 writes them).
class StreamReceiver {
public:
    explicit StreamReceiver(TDownloaderThread& run) : run_(run), state_(*run.transfer) {}

    // A chunk of a reply: its size when it was taken; 0 makes libcurl abort the transfer.
    size_t Receive(const char* data, size_t size)
    {
        if (state_.single && !state_.replaying && !state_.headTaken && !TakeReplyHead(run_))
            return 0;
        if ((run_.received == 0 || state_.reopen) && !BeginPhase())
            return 0;
        if (state_.replaying)
            state_.resumed = true;
        state_.lastChunk.assign(data, size);
        if (IsEndMark(*run_.current)) {
            // Past the last listed stream any further byte is an error.
            DecoderFailed(BZ_PARAM_ERROR);
            return 0;
        }
        if (!state_.decoder)
            StartDecoder();
        if (!Handled(state_.decoder->Feed(data, size)))
            return 0;
        KeepChunk(run_, data, size);
        ReportChunk(size);
        return size;
    }

    // The reply has ended (replyWhole: its transfer succeeded): what it carried is
    // handed out, and a single request's entry ends where its last stream did. False
    // after a failure, as a refused chunk's.
    bool Settle(bool replyWhole)
    {
        if (!state_.decoder)
            return true;
        bool going = true;
        if (!replyWhole) {
            going = Handled(state_.decoder->Settle());
            if (going && state_.single && CopyEnded()) {
                EndDecoder(state_);
                going = EndOfEntry();
            }
        } else if (const int result = state_.decoder->Finish(); result == BZ_UNEXPECTED_EOF) {
            // The reply ended inside a stream: cut short, though its transfer succeeded.
            // What arrived before the cut is in place; the caller asks again.
            state_.writer.Drain();
            state_.DropBlock(); // the cut entry starts again
            EndDecoder(state_);
        } else {
            going = Handled(result == BZ_STREAM_END ? BZ_OK : result);
            EndDecoder(state_);
            if (going && state_.single && !IsEndMark(*run_.current))
                going = EndOfEntry();
        }
        run_.SyncFields();
        return going;
    }

    // The decoder's sink: decoded bytes of the current entry, copied into the writer's
    // blocks. False stops the decoder; the cause is in stop_ for Handled.
    bool TakeDecoded(const char* data, size_t size)
    {
        if (IsEndMark(*run_.current)) {
            state_.stop = TransferState::Stop::AfterLastStream;
            return false;
        }
        if (RunsPastLength(size)) {
            state_.stop = TransferState::Stop::TooLong;
            return false;
        }
        BlockWriter& writer = state_.writer;
        while (size > 0) {
            if (writer.Failed()) {
                state_.stop = TransferState::Stop::Handled;
                return WritesDone();
            }
            if (state_.blockFill == kBlockSize)
                QueueBlock(BZ_OK);
            if (!state_.block)
                state_.block = writer.Acquire();
            const size_t taken = std::min(size, kBlockSize - state_.blockFill);
            std::memcpy(state_.block + state_.blockFill, data, taken);
            state_.blockFill += taken;
            data += taken;
            size -= taken;
        }
        return true;
    }

    // The decoder's stream end, next being its input's byte after the stream. In a
    // reply of many entries, the entry ends with it; a single request's copy may go on
    // with another stream, and ends with the reply (Settle).
    bool StreamEnded(uint64_t next)
    {
        if (IsEndMark(*run_.current)) {
            state_.stop = TransferState::Stop::AfterLastStream;
            return false;
        }
        ++state_.streamsEnded;
        state_.lastStreamEnd = next;
        if (state_.single)
            return true;
        if (!EndOfEntry()) {
            state_.stop = TransferState::Stop::Handled;
            return false;
        }
        state_.entryStart = state_.decoderBase + next;
        return true;
    }

private:
    bool BeginPhase()
    {
        const File& entry = *run_.current;
        // A text answer at the very first byte of a phase leaves the file open; the
        // repeated request opens it again.
        CloseTransferFile(run_);
        EndDecoder(state_);
        state_.refusal.reset();
        state_.reopen = false;
        state_.entryStart = run_.received;
        state_.walker.Forget(); // folders may have been made since the last phase
        int error = 0;
        if (!OpenDestination(run_, FirstDestination(entry.path), error)) {
            RunLog::MessageBox(run_.Text(kStatusFileInUse), ErrorNumber(error), platform::MB_ICONERROR);
            return false;
        }
        StartEntryStream(state_);
        run_.pending.SetFilePos(0).SetFileMax(entry.size).SetSpeedText(u"");
        run_.SetTransferLinesVisible(true);
        run_.ShowStatusWithName(kStatusDownloading, entry.path);
        run_.sampleReceived = run_.received;
        return true;
    }

    void StartDecoder()
    {
        TDownloaderThread& run = run_;
        state_.decoderBase = run.received;
        state_.stop = TransferState::Stop::None;
        state_.decoder = std::make_unique<Bzip2BlockDecoder>(
            [&run](const char* data, size_t size) { return StreamReceiver(run).TakeDecoded(data, size); }, 0,
            [&run](uint64_t next) { return StreamReceiver(run).StreamEnded(next); });
    }

    // After the decoder has taken a chunk or settled: true when it may go on. The blocks
    // it handed out are written first, so that a failed write stops the transfer just
    // where it would have, had it been written at once.
    bool Handled(int result)
    {
        if (result == BZ_OK) {
            run_.decodeResult = BZ_OK;
            QueueBlock(BZ_OK);
            return WritesDone();
        }
        const TransferState::Stop stop = std::exchange(state_.stop, TransferState::Stop::None);
        state_.DropBlock();
        if (result == Bzip2BlockDecoder::kStopped && stop == TransferState::Stop::TooLong)
            return RefuseTooLong();
        if (result == Bzip2BlockDecoder::kStopped && stop == TransferState::Stop::Handled) {
            state_.writer.Drain(); // its cause has been dealt with
            EndDecoder(state_);
            return false;
        }
        if (!WritesDone())
            return false;
        // Past the last listed stream any further byte is an error.
        if (stop == TransferState::Stop::AfterLastStream || IsEndMark(*run_.current)) {
            DecoderFailed(BZ_PARAM_ERROR);
            return false;
        }
        run_.decodeResult = result;
        // A text in place of an entry's first stream is the server's answer; in place of
        // a further stream of a single request's copy, the bytes are no stream.
        if (result == BZ_DATA_ERROR_MAGIC && state_.streamsEnded == 0)
            KeepTextReply();
        else
            DecoderFailed(result);
        return false;
    }

    // A single request's reply that broke off (or the kept bytes of one) holds the
    // whole copy when its last stream ended with it and the copy decoded to its whole
    // length, where the manifest gives one: a copy of several streams goes on after a
    // break right after one of them.
    bool CopyEnded() const
    {
        const int64_t length = run_.current->length;
        return state_.streamsEnded > 0 && state_.lastStreamEnd == Fed(run_) &&
               (length < 0 || state_.decoded >= length);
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

    // The block being filled goes to the digest and the file; an empty one changes neither.
    void QueueBlock(int result)
    {
        if (state_.block && state_.blockFill > 0)
            state_.writer.Submit(run_.file, state_.blockFill, result);
        state_.DropBlock();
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

    // The entry's stream (or a single request's streams) ended: the file goes in place
    // when its digest and length match, and the list moves on.
    bool EndOfEntry()
    {
        QueueBlock(BZ_STREAM_END);
        if (!WritesDone())
            return false;
        platform::Md5Digest digest{};
        if (!state_.md5.Final(digest))
            platform::AssertionFatal("md5.Final(digest)", kUnit, __LINE__);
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
        run_.pending.SetFilePos(entry.size);
        do
            ++run_.current;
        while (NeedsNoTransfer(*run_.current));
        state_.entryStart = run_.received;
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
        StartEntryStream(state_);
        run_.SetStatusWithName(kStatusDownloading, entry.path);
        run_.pending.SetFilePos(0).SetFileMax(entry.size);
        return true;
    }

    // The server answered with text (a missing file, an error page) where the entry's
    // stream was to begin: the caller decides. The entry keeps its open file, and a
    // repeated request continues into it with a decoder of its own.
    void KeepTextReply()
    {
        const std::string text = state_.decoder ? state_.decoder->Unread() : std::string();
        EndDecoder(state_);
        if (DropResumedStream("is not a bzip2 stream")) {
            CloseTransferFile(run_);
            return;
        }
        StartEntryStream(state_);
        run_.lastReply = platform::FromSystemCodePage(text);
        run_.received = state_.entryStart;
    }

    // The box shows the last chunk received as text: the fault lies in it or in one
    // shortly before it, still being decoded when it came.
    void DecoderFailed(int result)
    {
        EndDecoder(state_);
        if (DropResumedStream("does not decode (bzip2 error " + std::to_string(result) + ")")) {
            CloseTransferFile(run_);
            return;
        }
        run_.decodeResult = result;
        RunLog::Write("bzip2 error " + std::to_string(result) +
                      (run_.current->path.empty() ? " after the last stream of the reply"
                                                  : " in the stream of " + RunLog::Quote(run_.current->path)));
        CloseTransferFile(run_);
        RunLog::MessageBox(platform::FromSystemCodePage(state_.lastChunk), u"BZ_Error: " + platform::ToUnicode(result),
                           platform::MB_OK);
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

    void ReportChunk(size_t size)
    {
        run_.received += size;
        // The entry being decoded may lag the bytes received, which may hold later entries.
        if (!IsEndMark(*run_.current)) {
            const int64_t ofEntry = static_cast<int64_t>(run_.received - state_.entryStart);
            run_.pending.SetFilePos(std::min(ofEntry, std::max<int64_t>(run_.current->size, 0)));
        }
        run_.pending.SetTotalPos(static_cast<int64_t>(run_.received));
        // Bytes read back from the disk say nothing of the connection's speed.
        if (state_.replaying)
            run_.pending.SetDownloadText(DownloadText(run_.received, run_.total));
        else
            run_.ReportTransferProgress();
        run_.SyncFields();
    }

    TDownloaderThread& run_;
    TransferState& state_;
};

// A failure inside the decoding: libcurl must never see it; the caller raises it
// again after the perform.
void KeepCallbackError(TDownloaderThread& run)
{
    TransferState& state = *run.transfer;
    state.writer.Drain(); // no block may outlive the call that queued it
    state.DropBlock();
    state.stop = TransferState::Stop::None;
    EndDecoder(state);
    state.callbackError = std::current_exception();
}

} // namespace

size_t TDownloaderThread::WriteCallback(char* data, size_t size, size_t nmemb, void* thr)
{
    auto* run = static_cast<TDownloaderThread*>(thr);
    try {
        return StreamReceiver(*run).Receive(data, size * nmemb);
    } catch (...) {
        KeepCallbackError(*run);
        return 0;
    }
}

CURLcode SettleReply(TDownloaderThread& run, CURLcode result)
{
    try {
        if (StreamReceiver(run).Settle(result == CURLE_OK))
            return result;
    } catch (...) {
        KeepCallbackError(run);
    }
    return CURLE_WRITE_ERROR; // as though the callback had refused the reply's last chunk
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
    state.DropBlock();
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
