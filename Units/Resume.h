#pragma once
// Going on with a large transfer where it broke off. The compressed bytes of a file
// fetched alone (and of the launcher's own copy) are kept in the state folder as they
// arrive, with a record of the entry and of the copy that served them. A request made
// again in the same run asks only for the rest (HTTP Range); the next run decodes the
// kept bytes first, then asks for the rest. Whatever the server answers that is not the
// rest of the same copy (the whole copy, a copy of another size or date) starts the
// entry again from its first byte. Nothing goes in place before its digest matched.

#include "Units/file_utils.h"
#include "platform/FileIo.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

typedef void CURL;
class TDownloaderThread;

// What the head of a reply said about the bytes it carries.
struct ReplyHead {
    long status = 0;
    int64_t rangeStart = -1;  // Content-Range's first byte
    int64_t rangeTotal = -1;  // Content-Range's size of the whole copy
    int64_t length = -1;      // Content-Length
    std::string etag;
    std::string modified;     // Last-Modified
    bool acceptsRanges = false; // Accept-Ranges: bytes
};

// Reads "Content-Range: bytes 100-199/1000" into head; false when the line is not one.
bool ParseContentRange(std::string_view value, ReplyHead& head);

// The copy the kept bytes came from, as its server described it.
struct CopyIdentity {
    int64_t size = -1;    // of the whole copy; -1: not said
    std::string etag;     // empty: not said
    std::string modified; // empty: not said
};

// The record of what is kept: the entry (its path, digest and length) and the copy.
struct KeptRecord {
    std::string path; // UTF-8
    std::string hash; // hexadecimal
    int64_t length = -1;
    CopyIdentity copy;
};
std::string FormatKeptRecord(const KeptRecord& record);
// Nullopt for a record that is damaged or of another form.
std::optional<KeptRecord> ParseKeptRecord(std::string_view text);
KeptRecord RecordOf(const File& entry, const CopyIdentity& copy);
// Whether a reply continuing a copy is still that copy: each thing both name agrees.
bool SameCopy(const CopyIdentity& kept, const ReplyHead& reply);

// The kept bytes of the entry being fetched alone, in the state folder.
class KeptCopy {
public:
    ~KeptCopy();
    KeptCopy(const KeptCopy&) = delete;
    KeptCopy& operator=(const KeptCopy&) = delete;

    // What an earlier run kept of the entry; null when nothing is kept for it (what is
    // kept for another entry stays until keeping begins anew, or a download ends).
    static std::unique_ptr<KeptCopy> Find(const File& entry);
    // Keeping the entry's copy begins anew (what was kept goes); null where nothing can
    // be kept (a read-only game folder): the transfer goes on all the same.
    static std::unique_ptr<KeptCopy> Begin(const File& entry, const CopyIdentity& copy);
    // Removes what is kept, of whatever entry.
    static void Forget();

    const CopyIdentity& Copy() const { return record_.copy; }
    int64_t Size() const { return size_; }
    // Reads the kept bytes a piece at a time into take(bytes, n), which answers whether
    // to go on; false when they could not be read. The bytes go on being kept after.
    bool ReadAll(const std::function<bool(char*, size_t)>& take);
    // Adds bytes that followed the kept ones; a failed write stops the keeping (the
    // transfer goes on without it).
    void Append(const char* bytes, size_t size);

private:
    KeptCopy(KeptRecord record, platform::FileHandle file, int64_t size) : record_(std::move(record)), file_(file), size_(size) {}

    KeptRecord record_;
    platform::FileHandle file_; // appended to; kNoFile once keeping stopped
    int64_t size_;
};

// The run's side of it (Units/Resume.cpp).


// Before the first request for an entry fetched alone (run.current): what an earlier
// run kept of its copy is decoded as if it had just arrived. False after the box of a
// failure that ends the run (a write); the entry may be complete after it.
bool ResumeFromKept(TDownloaderThread& run);
// Sets a single request's head callback and, where the entry's stream has begun
// already, asks for the rest of it.
void AskForTheRest(TDownloaderThread& run, CURL* handle);
// After a single request broke off, before it is made again: the entry's stream goes on
// where it stopped when its decoder, digest and file are whole; else from its start.
void GoOnOrRestart(TDownloaderThread& run);
// After a single request: true when its reply was not the rest of the copy begun, and the
// entry has been started again from its first byte as a request of its own (startsAgain
// counts these; past a few, the request fails as any other).
bool StartedAgain(TDownloaderThread& run, int& startsAgain);
// What is kept of the entry goes (it is in place, or can never be).
void ForgetKept(TDownloaderThread& run);
// The first chunk of a single request's reply: whether it carries what was asked for.
// A whole copy in place of the rest starts the entry again at once; a reply that is
// neither leaves state.startAgain set for the caller. False: the transfer stops.
bool TakeReplyHead(TDownloaderThread& run);
// Every chunk of a reply decoded: kept for an entry fetched alone.
void KeepChunk(TDownloaderThread& run, const char* bytes, size_t size);
// libcurl's header callback of single requests.
size_t ReplyHeadCallback(char* line, size_t size, size_t nitems, void* thr);
