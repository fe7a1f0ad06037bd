#pragma once
// The digest and the write of decoded blocks, on a thread beside the decoder.

#include "platform/FileIo.h"
#include "platform/Lock.h"
#include "platform/Md5.h"

#include <array>
#include <cstddef>
#include <optional>
#include <thread>

// Digests and writes decoded blocks on a thread of its own, so that the decoder goes
// on with the next block meanwhile. Blocks are taken strictly in the order given, in
// a few fixed buffers. The run thread drains the queue before anything it does can be
// seen (a box, a file closed or opened, the end of a chunk), so between callbacks the
// queue is always empty and the digest context belongs to the run thread again.
//
// A drain waits only for a block the writer holds: blocks the writer has not taken
// yet (mostly a chunk's last, queued just before the drain) are handled by the
// draining thread itself, in order, instead of waking the writer and sleeping until
// it is done. One thread at a time handles blocks, so the order and a failure's stop
// are the same whichever thread it is.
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
    // Handles every queued block in order, the lock held between blocks; the caller
    // has checked that no other thread is handling blocks.
    void HandleQueued(std::unique_lock<platform::Mutex>& lock);
    std::optional<Failure> Write(const char* bytes, size_t length, platform::FileHandle file, int decodeResult);

    platform::Md5& md5_;
    struct Block {
        std::array<char, kBlockSize> bytes;
        size_t length = 0;
        platform::FileHandle file = platform::kNoFile;
        int decodeResult = 0;
    };
    std::array<Block, kBlocks> blocks_{};
    // A hand-off per block: the system's slim lock and condition (platform/Lock.h).
    mutable platform::Mutex mutex_;
    platform::ConditionVariable queued_;  // to the writer: a block or the stop
    platform::ConditionVariable handled_; // to the run thread: a block is free again
    size_t submitted_ = 0;            // blocks queued so far
    size_t done_ = 0;                 // blocks handled so far
    bool handling_ = false;           // a thread (the writer or a drain) is handling blocks
    bool stopping_ = false;
    std::optional<Failure> failure_;
    std::thread thread_; // started with the first block
};
