#pragma once
// The decoder and digest of the stream being received. Only one file transfer runs
// at a time, on the run's thread.

#include "Units/BlockWriter.h"
#include "Units/Resume.h"
#include "platform/FileIo.h"
#include "platform/GameFolder.h"
#include "platform/Md5.h"
#include "platform/Types.h"

#include "Units/Bzip2Blocks.h"

#include <bzlib.h>
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

class TDownloaderThread;

struct TransferState {
    TransferState() = default;
    TransferState(const TransferState&) = delete;
    TransferState& operator=(const TransferState&) = delete;

    platform::Md5 md5;
    BlockWriter writer{md5};
    // The decoder of the reply's streams, made at the reply's first byte and dropped
    // when it fails, when the entry starts again, and when a single request's copy
    // has ended; decoderBase is the received count where its input began.
    std::unique_ptr<Bzip2BlockDecoder> decoder;
    uint64_t decoderBase = 0;
    // The writer's block being filled with decoded bytes, and how far.
    char* block = nullptr;
    size_t blockFill = 0;
    // The block being filled is let go: queued already, or its bytes are not wanted.
    void DropBlock()
    {
        block = nullptr;
        blockFill = 0;
    }
    // Why the decoder's sink or stream end stopped it, for the step after.
    enum class Stop { None, TooLong, AfterLastStream, Handled };
    Stop stop = Stop::None;
    // The streams of the current entry that have ended, and the decoder's input byte
    // after the last of them (a single request's copy may hold several).
    int streamsEnded = 0;
    uint64_t lastStreamEnd = 0;
    // The reply's last chunk, the text of a decoder error's box.
    std::string lastChunk;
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

    // The decoder is whole and may take more of the entry's stream.
    bool Decoding() const { return decoder != nullptr; }
};

// After every perform of a file transfer, with its result: what the reply carried and
// the decoder still holds is decoded, written and, where a stream ended, put in place.
// CURLE_WRITE_ERROR where that failed (as a refused chunk would have made it), else
// the result.
CURLcode SettleReply(TDownloaderThread& run, CURLcode result);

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
