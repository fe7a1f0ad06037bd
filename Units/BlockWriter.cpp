// The writer thread of decoded blocks: the digest first, then the file, strictly in
// the order the blocks were queued.

#include "Units/BlockWriter.h"
#include "platform/Exception.h"

#include <utility>

namespace {

constexpr char kUnit[] = "Units\\DownloaderThread";

} // namespace

BlockWriter::~BlockWriter()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

char* BlockWriter::Acquire()
{
    std::unique_lock lock(mutex_);
    handled_.wait(lock, [this] { return submitted_ - done_ < kBlocks; });
    return blocks_[submitted_ % kBlocks].bytes.data();
}

void BlockWriter::Submit(platform::FileHandle file, size_t length, int decodeResult)
{
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable())
            thread_ = std::thread([this] { Work(); });
        Block& block = blocks_[submitted_ % kBlocks];
        block.length = length;
        block.file = file;
        block.decodeResult = decodeResult;
        ++submitted_;
    }
    queued_.notify_one();
}

std::optional<BlockWriter::Failure> BlockWriter::Drain()
{
    std::unique_lock lock(mutex_);
    while (done_ != submitted_) {
        if (handling_)
            handled_.wait(lock); // the writer is at a block: it goes on to the last
        else
            HandleQueued(lock); // untaken blocks: handled here, with no hand-off
    }
    return std::exchange(failure_, std::nullopt);
}

bool BlockWriter::Failed() const
{
    std::lock_guard lock(mutex_);
    return failure_.has_value();
}

void BlockWriter::Work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        // Blocks a drain is handling are not the writer's.
        queued_.wait(lock, [this] { return stopping_ || (done_ != submitted_ && !handling_); });
        if (stopping_)
            return;
        HandleQueued(lock);
    }
}

void BlockWriter::HandleQueued(std::unique_lock<platform::Mutex>& lock)
{
    handling_ = true;
    while (done_ != submitted_) {
        const Block& block = blocks_[done_ % kBlocks];
        // After a failed write nothing more reaches the file until the run has seen it.
        const bool dropped = failure_.has_value();
        lock.unlock();
        std::optional<Failure> failure;
        if (!dropped)
            failure = Write(block.bytes.data(), block.length, block.file, block.decodeResult);
        lock.lock();
        if (failure)
            failure_ = failure;
        ++done_;
        handled_.notify_all(); // a block is free again, or the queue is empty
    }
    handling_ = false;
}

std::optional<BlockWriter::Failure> BlockWriter::Write(const char* bytes, size_t length, platform::FileHandle file, int decodeResult)
{
    if (!md5_.Update(bytes, length))
        platform::AssertionFatal("md5.Update(buffer, length)", kUnit, __LINE__);
    size_t written = 0;
    int error = 0;
    if (!platform::WriteAll(file, bytes, length, written, error))
        return Failure{error, written, length, decodeResult};
    return std::nullopt;
}
