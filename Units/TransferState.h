#pragma once
// The decoder and digest of the stream being received. Only one file transfer runs
// at a time, on the run's thread.

#include "Units/BlockWriter.h"
#include "Units/Resume.h"
#include "platform/FileIo.h"
#include "platform/GameFolder.h"
#include "platform/Md5.h"
#include "platform/Types.h"

#include <bzlib.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

class TDownloaderThread;
struct curl_slist;

struct TransferState {
    TransferState()
    {
        // Default allocators, no user data.
        strm.bzalloc = nullptr;
        strm.bzfree = nullptr;
        strm.opaque = nullptr;
    }
    ~TransferState()
    {
        if (decoderActive)
            BZ2_bzDecompressEnd(&strm);
    }
    TransferState(const TransferState&) = delete;
    TransferState& operator=(const TransferState&) = delete;

    bz_stream strm{};
    bool decoderActive = false;
    platform::Md5 md5;
    BlockWriter writer{md5};
    // The file being received, under its temporary name until its stream has ended
    // and matched; the run's file is its descriptor.
    std::unique_ptr<platform::StagedFile> staged;
    platform::FolderWalker walker;
    platform::StagingJournal journal;
    // Bytes the decoder has produced for the current entry.
    int64_t decoded = 0;
    // The run's received count where the current entry's stream began: a retry counts
    // the bytes from there again.
    uint64_t entryStart = 0;
    // The next chunk opens the current entry's file afresh (a retry after a failed request).
    bool reopen = false;
    // An entry the transfer refused or could not put in place (its output ran past its
    // length, a folder stands where it goes, another program holds it open): the run's
    // one failure box. Cleared when a phase begins.
    struct Refusal {
        UnicodeString text;
        // The system's error number, the box's caption where a call failed.
        std::optional<int> error;
    };
    std::optional<Refusal> refusal;
    // Single requests (an entry fetched alone, the launcher's copy; Units/Resume): the
    // reply's head, where the entry's stream was asked from, and what is kept of it.
    bool single = false;
    ReplyHead head;
    bool headTaken = false;
    int64_t rangeFrom = 0;
    CopyIdentity copy; // of the copy the entry's stream comes from, as its reply's head said
    std::unique_ptr<KeptCopy> kept;
    using Headers = std::unique_ptr<curl_slist, void (*)(curl_slist*)>;
    Headers rangeHeaders{nullptr, nullptr};
    // The kept bytes are being decoded: a fault of theirs shows no box (startAgain).
    bool replaying = false;
    // Some of the entry's stream came from an earlier request or run.
    bool resumed = false;
    // The entry starts again from its first byte: the reply was not the rest of the copy
    // asked for, or a resumed stream did not match its digest.
    bool startAgain = false;
    // An error raised inside the write callback; libcurl must never see it, so the
    // callback aborts the transfer and the caller raises it again after the perform.
    std::exception_ptr callbackError;
};

// After a perform: raises the error the write callback caught, if any.
void RethrowCallbackError(TDownloaderThread& run);
// Before a failed request is made again: the entry its reply stopped in (run.current)
// is received again from its start. What was staged for it goes, the bytes counted
// for it come off the total, both bars go back, and its next chunk opens it afresh.
// The entries before it are in place already.
void RestartEntry(TDownloaderThread& run);
// Drops the file left open by a failed transfer, if any: its temporary file goes and
// whatever stood at its destination stays.
void CloseTransferFile(TDownloaderThread& run);
// The box of a file that cannot be put in place because a folder with something in
// it stands there.
UnicodeString FolderInTheWayText(const UnicodeString& path);
