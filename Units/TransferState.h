#pragma once
// The decoder and digest of the stream being received. Only one file transfer runs
// at a time, on the run's thread.

#include "platform/FileIo.h"
#include "platform/GameFolder.h"
#include "platform/Md5.h"
#include "platform/Types.h"

#include <bzlib.h>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class TDownloaderThread;

// Digests and writes decoded blocks on a thread of its own, so that the decoder goes
// on with the next block meanwhile. Blocks are taken strictly in the order given, in
// a few fixed buffers. The run thread drains the queue before anything it does can be
// seen (a box, a file closed or opened, the end of a chunk), so between callbacks the
// queue is always empty and the digest context belongs to the run thread again.
class BlockWriter {
public:
    static constexpr size_t kBlockSize = 65536;
    static constexpr size_t kBlocks = 4;

    // A write that failed or fell short: what the box reports, and the decoder result
    // of the step that produced the block.
    struct Failure {
        int error = 0;
        size_t written = 0;
        size_t length = 0;
        int decodeResult = 0;
    };

    explicit BlockWriter(platform::Md5& md5) : md5_(md5) {}
    ~BlockWriter();
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // The next free block to decode into; waits while every block is queued.
    char* Acquire();
    // Queues the block last acquired: its first length bytes go into the digest, then
    // to the file.
    void Submit(platform::FileHandle file, size_t length, int decodeResult);
    // Waits until every queued block has been handled; returns the first failed write
    // since the last drain (blocks queued after it were dropped).
    std::optional<Failure> Drain();
    // Whether a write has failed since the last drain (no wait).
    bool Failed() const;

private:
    void Work();
    std::optional<Failure> Write(const char* bytes, size_t length, platform::FileHandle file, int decodeResult);

    platform::Md5& md5_;
    struct Block {
        std::array<char, kBlockSize> bytes;
        size_t length = 0;
        platform::FileHandle file = platform::kNoFile;
        int decodeResult = 0;
    };
    std::array<Block, kBlocks> blocks_{};
    mutable std::mutex mutex_;
    std::condition_variable queued_;  // to the writer: a block or the stop
    std::condition_variable handled_; // to the run thread: a block is free again
    size_t submitted_ = 0;            // blocks queued so far
    size_t done_ = 0;                 // blocks handled so far
    bool stopping_ = false;
    std::optional<Failure> failure_;
    std::thread thread_; // started with the first block
};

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
