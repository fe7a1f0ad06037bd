// Going on with a large transfer where it broke off (see Units/Resume.h).

#include "Units/Resume.h"

#include "Units/DownloaderThread.h"
#include "Units/KeyValueLines.h"
#include "Units/RunLog.h"
#include "Units/TextFields.h"
#include "Units/TransferState.h"
#include "platform/GameFolder.h"
#include "platform/PerfCounter.h"
#include "platform/Text.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <vector>

namespace {

// In the state folder: the record of what is kept, and the kept bytes.
constexpr char kRecordName[] = "kept";
constexpr char kBytesName[] = "kept.bz2";
constexpr int64_t kRecordLimit = 64 * 1024;
constexpr size_t kReadPiece = 1 << 20;
// A single request whose reply was not the rest of the copy begun starts again from the
// copy's first byte at most this many times before it counts as a failed request.
constexpr int kStartsAgain = 2;

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

int64_t ConsumedOfEntry(const TDownloaderThread& run)
{
    return static_cast<int64_t>(run.received - run.transfer->entryStart);
}

std::string EntryName(const TDownloaderThread& run)
{
    return RunLog::Quote(run.current->path);
}

void FreeHeaders(curl_slist* headers) { curl_slist_free_all(headers); }

} // namespace

bool ParseContentRange(std::string_view value, ReplyHead& head)
{
    value = TrimBlanks(value);
    if (!StartsWithNoCase(value, "bytes "))
        return false;
    value.remove_prefix(6);
    const size_t dash = value.find('-');
    const size_t slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash)
        return false;
    const std::optional<int64_t> first = WholeNumber(value.substr(0, dash));
    const std::optional<int64_t> last = WholeNumber(value.substr(dash + 1, slash - dash - 1));
    const std::string_view totalText = value.substr(slash + 1);
    const std::optional<int64_t> total = totalText == "*" ? std::optional<int64_t>(-1) : WholeNumber(totalText);
    if (!first || !last || !total || *first < 0 || *last < *first || (*total >= 0 && *last >= *total))
        return false;
    head.rangeStart = *first;
    head.rangeTotal = *total;
    return true;
}

std::string FormatKeptRecord(const KeptRecord& record)
{
    return "path=" + record.path + "\nhash=" + record.hash + "\nlength=" + std::to_string(record.length) +
           "\nsize=" + std::to_string(record.copy.size) + "\netag=" + record.copy.etag + "\nmodified=" +
           record.copy.modified + "\n";
}

std::optional<KeptRecord> ParseKeptRecord(std::string_view text)
{
    KeptRecord record;
    bool hasPath = false;
    bool hasHash = false;
    const std::optional<std::string> problem = ReadKeyValueLines(text, "no '='", [&](std::string_view key, std::string_view value) -> std::string {
        if (key == "path") {
            record.path = value;
            hasPath = true;
        } else if (key == "hash") {
            record.hash = value;
            hasHash = true;
        } else if (key == "length" || key == "size") {
            const std::optional<int64_t> number = WholeNumber(value);
            if (!number)
                return "not a number";
            (key == "length" ? record.length : record.copy.size) = *number;
        } else if (key == "etag") {
            record.copy.etag = value;
        } else if (key == "modified") {
            record.copy.modified = value;
        }
        return {};
    });
    if (problem || !hasPath || !hasHash)
        return std::nullopt;
    return record;
}

KeptRecord RecordOf(const File& entry, const CopyIdentity& copy)
{
    return KeptRecord{platform::ToUtf8(entry.path), platform::HexOf(entry.hash), entry.length, copy};
}

bool SameCopy(const CopyIdentity& kept, const ReplyHead& reply)
{
    const bool sizeAgrees = kept.size < 0 || reply.rangeTotal < 0 || kept.size == reply.rangeTotal;
    const bool etagAgrees = kept.etag.empty() || reply.etag.empty() || kept.etag == reply.etag;
    const bool dateAgrees = kept.modified.empty() || reply.modified.empty() || kept.modified == reply.modified;
    return sizeAgrees && etagAgrees && dateAgrees;
}

KeptCopy::~KeptCopy()
{
    if (file_ != platform::kNoFile)
        platform::CloseFile(file_);
}

std::unique_ptr<KeptCopy> KeptCopy::Find(const File& entry)
{
    std::string text;
    int error = 0;
    if (platform::ReadStateFile(kRecordName, kRecordLimit, text, error) != platform::StateRead::Read)
        return nullptr;
    const std::optional<KeptRecord> record = ParseKeptRecord(text);
    const KeptRecord wanted = RecordOf(entry, {});
    if (!record || record->path != wanted.path || record->hash != wanted.hash || record->length != wanted.length)
        return nullptr;
    int64_t size = 0;
    const platform::FileHandle file = platform::OpenStateFileForAppending(kBytesName, size, error);
    if (file == platform::kNoFile)
        return nullptr;
    return std::unique_ptr<KeptCopy>(new KeptCopy(*record, file, size));
}

std::unique_ptr<KeptCopy> KeptCopy::Begin(const File& entry, const CopyIdentity& copy)
{
    Forget();
    const KeptRecord record = RecordOf(entry, copy);
    int error = 0;
    // The record first: bytes without one would never be used.
    if (!platform::WriteStateFile(kRecordName, FormatKeptRecord(record), error)) {
        RunLog::Write("nothing of " + RunLog::Quote(entry.path) + " is kept: " + platform::ErrorText(error));
        return nullptr;
    }
    int64_t size = 0;
    const platform::FileHandle file = platform::OpenStateFileForAppending(kBytesName, size, error);
    if (file == platform::kNoFile) {
        RunLog::Write("nothing of " + RunLog::Quote(entry.path) + " is kept: " + platform::ErrorText(error));
        platform::RemoveStateFile(kRecordName);
        return nullptr;
    }
    return std::unique_ptr<KeptCopy>(new KeptCopy(record, file, size));
}

void KeptCopy::Forget()
{
    platform::RemoveStateFile(kBytesName);
    platform::RemoveStateFile(kRecordName);
}

void KeptCopy::Append(const char* bytes, size_t size)
{
    if (file_ == platform::kNoFile)
        return;
    size_t written = 0;
    int error = 0;
    if (platform::WriteAll(file_, bytes, size, written, error)) {
        size_ += static_cast<int64_t>(size);
        return;
    }
    RunLog::Write("keeping the bytes of " + RunLog::Quote(platform::FromUtf8(record_.path)) +
                  " stopped: " + platform::ErrorText(error));
    platform::CloseFile(file_);
    file_ = platform::kNoFile;
    Forget(); // a part that stops short of what was written is of no use
}

bool KeptCopy::ReadAll(const std::function<bool(char*, size_t)>& take)
{
    int64_t size = 0;
    int error = 0;
    const platform::File file(platform::OpenStateFileForReading(kBytesName, size, error));
    if (!file.IsOpen())
        return false;
    std::vector<char> piece(kReadPiece);
    int64_t left = std::min(size, size_);
    while (left > 0) {
        const int64_t n = platform::ReadSome(file.Handle(), piece.data(), static_cast<size_t>(std::min<int64_t>(left, kReadPiece)), error);
        if (n <= 0)
            return false;
        left -= n;
        if (!take(piece.data(), static_cast<size_t>(n)))
            return true;
    }
    return true;
}

bool ResumeFromKept(TDownloaderThread& run)
{
    TransferState& state = *run.transfer;
    const File& entry = *run.current;
    state.single = true; // the kept bytes are decoded as the reply's would be
    state.kept = KeptCopy::Find(entry);
    if (!state.kept)
        return true;
    state.copy = state.kept->Copy();
    if (state.kept->Size() == 0)
        return true;
    const File* requested = run.current;
    RunLog::Write("resuming " + RunLog::Quote(entry.path) + ": decoding the " + std::to_string(state.kept->Size()) +
                  " bytes kept by an earlier run");
    state.replaying = true;
    bool stopped = false;
    const bool read = state.kept->ReadAll([&](char* bytes, size_t size) {
        stopped = TDownloaderThread::WriteCallback(bytes, 1, size, &run) != size;
        return !stopped && run.current == requested;
    });
    state.replaying = false;
    // The kept bytes are all there is of the copy for now: what they hold is decoded
    // before the request for the rest is made.
    if (!stopped && read)
        stopped = SettleReply(run, CURLE_PARTIAL_FILE) != CURLE_PARTIAL_FILE;
    RethrowCallbackError(run);
    if (state.refusal || (stopped && !state.startAgain))
        return false; // a write failed or a refusal: the run's box has been shown or is the caller's
    if (!read || state.startAgain) {
        RunLog::Write("the kept bytes of " + RunLog::Quote(entry.path) + " are of no use; fetched from the start");
        ForgetKept(run);
        state.startAgain = false;
        if (run.current == requested)
            RestartEntry(run);
        return true;
    }
    // The speed shown is the network's: the kept bytes came from the disk.
    run.sampleReceived = run.received;
    run.sampleTime = platform::QueryPerformanceCounter();
    if (run.current != requested) {
        RunLog::Write("resumed " + RunLog::Quote(entry.path) + ": the kept bytes held the whole copy");
        ForgetKept(run);
    }
    return true;
}

void AskForTheRest(TDownloaderThread& run, CURL* handle)
{
    TransferState& state = *run.transfer;
    state.single = true;
    state.headTaken = false;
    state.head = ReplyHead{};
    state.startAgain = false;
    state.rangeFrom = state.Decoding() && state.staged ? ConsumedOfEntry(run) : 0;
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &ReplyHeadCallback);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &run);
    state.rangeHeaders.reset();
    if (state.rangeFrom <= 0) {
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
        return;
    }
    curl_slist* headers = curl_slist_append(nullptr, ("Range: bytes=" + std::to_string(state.rangeFrom) + "-").c_str());
    // The rest only of the same copy; another is sent whole.
    const CopyIdentity& copy = state.copy;
    if (!copy.etag.empty() && !copy.etag.starts_with("W/"))
        headers = curl_slist_append(headers, ("If-Range: " + copy.etag).c_str());
    else if (!copy.modified.empty())
        headers = curl_slist_append(headers, ("If-Range: " + copy.modified).c_str());
    state.rangeHeaders = TransferState::Headers(headers, &FreeHeaders);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    RunLog::Write("asking for the rest of " + EntryName(run) + " from byte " + std::to_string(state.rangeFrom));
}

void GoOnOrRestart(TDownloaderThread& run)
{
    const TransferState& state = *run.transfer;
    if (!state.Decoding() || !state.staged || state.refusal || ConsumedOfEntry(run) <= 0)
        RestartEntry(run);
}

bool StartedAgain(TDownloaderThread& run, int& startsAgain)
{
    if (!std::exchange(run.transfer->startAgain, false) || ++startsAgain > kStartsAgain)
        return false;
    ForgetKept(run);
    RestartEntry(run);
    return true;
}

void ForgetKept(TDownloaderThread& run)
{
    run.transfer->kept.reset(); // closed before its file goes: Windows keeps an open file's name
    KeptCopy::Forget();
}

namespace {

CopyIdentity IdentityOf(const ReplyHead& head)
{
    return CopyIdentity{head.rangeTotal >= 0 ? head.rangeTotal : head.length, head.etag, head.modified};
}

// A whole copy at the first byte: kept from here for an entry fetched alone, where the
// server says it takes ranges (a server that does not would send the whole copy again,
// and the kept bytes would be decoded for nothing).
void BeginKeeping(TDownloaderThread& run)
{
    TransferState& state = *run.transfer;
    state.copy = IdentityOf(state.head);
    state.kept.reset(); // closed before its file goes: Windows keeps an open file's name
    if (state.head.acceptsRanges) {
        state.kept = KeptCopy::Begin(*run.current, state.copy); // what was kept goes first
        return;
    }
    KeptCopy::Forget();
    RunLog::Write("the server does not say it takes ranges: nothing of " + EntryName(run) + " is kept");
}

} // namespace

bool TakeReplyHead(TDownloaderThread& run)
{
    TransferState& state = *run.transfer;
    state.headTaken = true;
    const ReplyHead& head = state.head;
    if (state.rangeFrom <= 0) {
        // An error page goes to the decoder, which reads it as the server's text.
        if (head.status == 200)
            BeginKeeping(run);
        return true;
    }
    if (head.status == 206 && head.rangeStart == state.rangeFrom &&
        SameCopy(state.copy, head)) {
        state.resumed = true;
        return true;
    }
    if (head.status == 200) {
        RunLog::Write("the server sent the whole copy of " + EntryName(run) + " in place of its rest: from the start");
        run.received = state.entryStart;
        state.reopen = true; // the chunk opens the entry afresh
        state.resumed = false;
        BeginKeeping(run);
        return true;
    }
    if (head.status == 206 || head.status == 416) {
        RunLog::Write("the rest of " + EntryName(run) + " is not of the copy begun (HTTP " +
                      std::to_string(head.status) + "): from the start");
        state.startAgain = true;
    }
    return false; // an error page in place of the rest: its status says what to do
}

void KeepChunk(TDownloaderThread& run, const char* bytes, size_t size)
{
    TransferState& state = *run.transfer;
    if (!state.kept || state.replaying)
        return;
    // Only a kept part that is exactly the stream's beginning is of use: the chunk is
    // added where the kept bytes end just before it (the entry's stream went on past an
    // end in it otherwise).
    if (state.kept->Size() != ConsumedOfEntry(run))
        return;
    state.kept->Append(bytes, size);
}

size_t ReplyHeadCallback(char* line, size_t size, size_t nitems, void* thr)
{
    auto* run = static_cast<TDownloaderThread*>(thr);
    const size_t n = size * nitems;
    const std::string_view header(line, n);
    ReplyHead& head = run->transfer->head;
    if (header.starts_with("HTTP/")) {
        // Each reply's head begins again (an interim 100, a redirect).
        head = ReplyHead{};
        const size_t space = header.find(' ');
        if (space != std::string_view::npos)
            head.status = static_cast<long>(WholeNumber(header.substr(space + 1, 3)).value_or(0));
        return n;
    }
    const size_t colon = header.find(':');
    if (colon == std::string_view::npos)
        return n;
    const std::string_view name = header.substr(0, colon);
    const std::string_view value = TrimBlanks(header.substr(colon + 1));
    auto is = [&](std::string_view wanted) { return name.size() == wanted.size() && StartsWithNoCase(name, wanted); };
    if (is("Content-Range"))
        ParseContentRange(value, head);
    else if (is("Content-Length"))
        head.length = WholeNumber(value).value_or(-1);
    else if (is("ETag"))
        head.etag = value;
    else if (is("Last-Modified"))
        head.modified = value;
    else if (is("Accept-Ranges"))
        head.acceptsRanges = StartsWithNoCase(value, "bytes");
    return n;
}
