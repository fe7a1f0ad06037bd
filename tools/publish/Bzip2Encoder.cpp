/*
 * Builds a bzip2 stream from input written in pieces of any size. Write feeds AddByte, which
 * collects runs and commits them to the current block; EndBlock has a full block encoded, either
 * at once by the encoder's own coder or on a worker thread, and the bits join stream_ in input
 * order in both cases. Drain hands the stored bytes to the sink on the caller's thread. Finish
 * must come last, since it commits the pending run, waits for the workers and writes the trailer.
 */
#include "tools/publish/Bzip2Encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace publish {

namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// bzip2's CRC-32, most significant bit first.
inline uint32_t CrcByte(uint32_t crc, uint8_t byte) { return (crc << 8) ^ kCrcTable[(crc >> 24) ^ byte]; }

} // namespace

// Encodes submitted blocks on its threads and hands them back in submission order.
class Bzip2Encoder::WorkerPool {
public:
    explicit WorkerPool(unsigned threads)
    {
        for (unsigned i = 0; i < threads; ++i)
            threads_.emplace_back([this] { Work(); });
    }

    // Workers finish the block they are on and leave; blocks not yet started are dropped. The
    // joins have to come before the members the threads use are destroyed.
    ~WorkerPool()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }

    size_t Threads() const { return threads_.size(); }

    size_t InFlight()
    {
        std::lock_guard lock(mutex_);
        return jobs_.size();
    }

    bool OldestIsDone()
    {
        std::lock_guard lock(mutex_);
        return !jobs_.empty() && jobs_.front()->done;
    }

    void Submit(std::unique_ptr<uint8_t[]>&& block, size_t size, uint32_t crc)
    {
        auto job = std::make_unique<Job>();
        job->block = std::move(block);
        job->size = size;
        job->crc = crc;
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

    // Waits for the oldest block and moves its bits into out; false when none is left.
    // A failure on a worker is raised here.
    bool TakeOldest(BitWriter& out)
    {
        std::unique_lock lock(mutex_);
        if (jobs_.empty())
            return false;
        // A job is popped only once it is done, so the raw pointer a worker holds stays valid
        // while it encodes.
        done_.wait(lock, [&] { return jobs_.front()->done; });
        std::unique_ptr<Job> job = std::move(jobs_.front());
        jobs_.pop_front();
        if (job->error)
            std::rethrow_exception(job->error);
        std::swap(out, job->out);
        spare_.push_back(std::move(job->block));
        return true;
    }

    // A block buffer of a finished job, or a new one.
    std::unique_ptr<uint8_t[]> SpareBlock(size_t capacity)
    {
        std::lock_guard lock(mutex_);
        if (spare_.empty())
            return std::make_unique_for_overwrite<uint8_t[]>(capacity);
        std::unique_ptr<uint8_t[]> block = std::move(spare_.back());
        spare_.pop_back();
        return block;
    }

private:
    struct Job {
        std::unique_ptr<uint8_t[]> block;
        size_t size = 0;
        uint32_t crc = 0;
        BitWriter out;
        bool started = false;
        bool done = false;
        std::exception_ptr error;
    };

    Job* NextUnstarted()
    {
        for (const std::unique_ptr<Job>& job : jobs_) {
            if (!job->started)
                return job.get();
        }
        return nullptr;
    }

    void Work()
    {
        Bzip2BlockCoder coder;
        std::unique_lock lock(mutex_);
        for (;;) {
            Job* job = nullptr;
            // The condition is tested before sleeping, so a block submitted while all workers were
            // busy is picked up without another notification.
            wake_.wait(lock, [&] { return stopping_ || (job = NextUnstarted()) != nullptr; });
            if (stopping_)
                return;
            // Set under the lock, so no second worker takes this job. From here until done is set,
            // only this worker touches its out and error.
            job->started = true;
            lock.unlock();
            try {
                coder.Encode(job->block.get(), job->size, job->crc, job->out);
            } catch (...) {
                // Kept instead of escaping the thread, so that done is still set; otherwise
                // TakeOldest would wait forever.
                job->error = std::current_exception();
            }
            lock.lock();
            job->done = true;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<std::unique_ptr<Job>> jobs_; // in submission order
    std::vector<std::unique_ptr<uint8_t[]>> spare_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

Bzip2Encoder::Bzip2Encoder(Sink sink, unsigned threads)
    : sink_(std::move(sink)), block_(std::make_unique_for_overwrite<uint8_t[]>(kBlockCapacity + 8))
{
    if (threads > 1)
        pool_ = std::make_unique<WorkerPool>(threads);
    for (const char c : {'B', 'Z', 'h', '9'})
        stream_.Put(8, static_cast<uint8_t>(c));
}

// Defined here, where WorkerPool is complete, as destroying pool_ requires. It does not call
// Finish, so a stream dropped early has no trailer.
Bzip2Encoder::~Bzip2Encoder() = default;

void Bzip2Encoder::Write(const uint8_t* data, size_t size)
{
    if (finished_)
        throw std::logic_error("bzip2 stream already finished");
    for (size_t i = 0; i < size; ++i) {
        // The limit is tested before a byte is added, and the 8 spare bytes of the buffer take
        // what lands after that. From 899980 bytes, a run can add 5 and Finish one more: 899986,
        // against room for 899989.
        if (blockSize_ >= kBlockCapacity)
            EndBlock();
        AddByte(data[i]);
    }
    Drain();
}

void Bzip2Encoder::AddByte(uint8_t byte)
{
    // Does CommitRun's work directly for a run of one. The initial state has length 0, so the
    // marker 256 is not written as a byte.
    if (byte != runByte_ && runLength_ == 1) {
        blockCrc_ = CrcByte(blockCrc_, static_cast<uint8_t>(runByte_));
        block_[blockSize_++] = static_cast<uint8_t>(runByte_);
        runByte_ = byte;
        return;
    }
    // A run is cut at 255: 300 equal bytes become runs of 255 and 45, with counts 251 and 41.
    if (byte != runByte_ || runLength_ == 255) {
        if (runByte_ < 256)
            CommitRun();
        runByte_ = byte;
        runLength_ = 1;
        return;
    }
    ++runLength_;
}

void Bzip2Encoder::CommitRun()
{
    const uint8_t byte = static_cast<uint8_t>(runByte_);
    // The CRC covers the input bytes, not the coded ones. It takes them only on commit, so a run
    // carried into the next block counts there.
    for (uint32_t i = 0; i < runLength_; ++i)
        blockCrc_ = CrcByte(blockCrc_, byte);
    const uint32_t written = std::min<uint32_t>(runLength_, 4);
    std::fill_n(block_.get() + blockSize_, written, byte);
    blockSize_ += written;
    // A run of exactly 4 still needs its count of 0, because a decoder reads the byte after four
    // equal ones as a count.
    if (runLength_ >= 4)
        block_[blockSize_++] = static_cast<uint8_t>(runLength_ - 4);
}

void Bzip2Encoder::EndBlock()
{
    const uint32_t crc = ~blockCrc_;
    // The combined CRC depends on block order, so it is updated here in input order and not as
    // workers finish.
    streamCrc_ = std::rotl(streamCrc_, 1) ^ crc;
    if (pool_) {
        pool_->Submit(std::move(block_), blockSize_, crc);
        block_ = pool_->SpareBlock(kBlockCapacity + 8);
        // Two blocks per thread in flight keep every thread busy in fixed memory.
        while (pool_->InFlight() >= 2 * pool_->Threads() || pool_->OldestIsDone())
            AppendOldestFromPool();
    } else {
        coder_.Encode(block_.get(), blockSize_, crc, encoded_);
        stream_.Append(encoded_);
    }
    blockSize_ = 0;
    blockCrc_ = 0xFFFFFFFFu;
}

void Bzip2Encoder::AppendOldestFromPool()
{
    if (pool_->TakeOldest(encoded_))
        stream_.Append(encoded_);
}

void Bzip2Encoder::Finish()
{
    if (finished_)
        return;
    finished_ = true;
    if (runByte_ < 256)
        CommitRun();
    runByte_ = 256;
    runLength_ = 0;
    // Without any input no block is written, and the stream is just the header and trailer, 14
    // bytes with a CRC of 0.
    if (blockSize_ > 0)
        EndBlock();
    if (pool_) {
        while (pool_->InFlight() > 0)
            AppendOldestFromPool();
    }
    stream_.Put(24, 0x177245);
    stream_.Put(24, 0x385090);
    stream_.Put(32, streamCrc_);
    stream_.PadToByte();
    Drain();
}

void Bzip2Encoder::Drain()
{
    std::vector<uint8_t>& bytes = stream_.Bytes();
    if (bytes.empty())
        return;
    sink_(bytes.data(), bytes.size());
    bytes.clear();
}

} // namespace publish
