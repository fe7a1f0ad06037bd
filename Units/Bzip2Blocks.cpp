#include "Units/Bzip2Blocks.h"

#include <bzlib.h>

#include <algorithm>
#include <array>
#include "platform/Lock.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr uint64_t kBlockMagic = 0x314159265359ull;
constexpr uint64_t kEndMagic = 0x177245385090ull;
constexpr uint64_t kMagicMask = (1ull << 48) - 1;

// No block's bits reach this far past its magic: libbz2 takes at most 18002 selectors of
// 50 symbols, each of at most 20 bits, plus the block's header, tables and selectors.
constexpr uint64_t kMaxBlockBits = 18002ull * 50 * 20 + 400000;

// The two bytes after the first byte of a magic, at each of the 8 bit offsets it can
// start at within that byte: a cheap test before the full one.
const std::array<uint8_t, 65536>& MagicFilter()
{
    static const std::array<uint8_t, 65536> filter = [] {
        std::array<uint8_t, 65536> table{};
        for (const uint64_t magic : {kBlockMagic, kEndMagic})
            for (unsigned shift = 0; shift < 8; ++shift)
                table[(magic >> (24 + shift)) & 0xFFFF] = 1;
        return table;
    }();
    return filter;
}

// Looks for magics starting in bytes [from, to) of data (size bytes held; bytes past it
// read as zero, and a magic must end within them). Calls found(bit, end) in order.
template <typename Found>
void ScanMagics(const uint8_t* data, size_t size, size_t from, size_t to, Found&& found)
{
    const std::array<uint8_t, 65536>& filter = MagicFilter();
    auto byte = [&](size_t index) -> uint64_t { return index < size ? data[index] : 0; };
    for (size_t i = from; i < to; ++i) {
        if (i + 6 < size) {
            if (!filter[(static_cast<unsigned>(data[i + 1]) << 8) | data[i + 2]])
                continue;
        } else if (!filter[(byte(i + 1) << 8) | byte(i + 2)]) {
            continue;
        }
        uint64_t window = 0;
        for (size_t k = 0; k < 7; ++k)
            window = (window << 8) | byte(i + k);
        for (unsigned shift = 0; shift < 8; ++shift) {
            const uint64_t value = (window >> (8 - shift)) & kMagicMask;
            if (value != kBlockMagic && value != kEndMagic)
                continue;
            const uint64_t bit = uint64_t{i} * 8 + shift;
            if (bit + 48 <= uint64_t{size} * 8)
                found(bit, value == kEndMagic);
        }
    }
}

// Reads count (<= 32) bits at bit of a byte array, most significant first.
uint32_t ReadBits(const uint8_t* data, uint64_t bit, unsigned count)
{
    uint64_t value = 0;
    const uint64_t first = bit / 8;
    const unsigned offset = bit % 8;
    const unsigned bytes = (offset + count + 7) / 8;
    for (unsigned k = 0; k < bytes; ++k)
        value = (value << 8) | data[first + k];
    return static_cast<uint32_t>((value >> (bytes * 8 - offset - count)) & ((1ull << count) - 1));
}

void WriteBits(std::vector<uint8_t>& out, uint64_t bit, uint64_t value, unsigned count)
{
    for (unsigned k = 0; k < count; ++k, ++bit)
        if ((value >> (count - 1 - k)) & 1)
            out[bit / 8] |= static_cast<uint8_t>(0x80u >> (bit % 8));
}

} // namespace

// One block to decode: the bits [start, end) of the input, re-wrapped as a stream.
struct Bzip2BlockDecoder::Job {
    uint64_t start = 0;
    uint64_t end = 0;
    int level = 9;
    std::vector<uint8_t> raw; // the input's bytes start / 8 up to the one holding end - 1

    // Set by whoever decodes it, before done.
    bool done = false;      // under the pool's lock
    bool cancelled = false; // under the pool's lock
    bool ok = false;        // decoded whole, its CRC good, ending exactly at end
    bool intrinsic = false; // failed within the block's own bits: the input is damaged
    bool oversized = false; // decoded to more than kHeldOutput: out is empty
    uint32_t crc = 0;
    std::string out;
};

namespace {

struct DecodeOutcome {
    bool ok = false;
    bool intrinsic = false;
    bool oversized = false;
    bool stopped = false;
};

// The stream "BZh<level>", the bits [start, end) of the job's input and, with trailer,
// the end magic and the block's own CRC as the combined one, padded to a byte.
const std::vector<uint8_t>& Wrap(const std::vector<uint8_t>& raw, uint64_t start, uint64_t end, int level, bool trailer,
                                 uint32_t* crc, std::vector<uint8_t>& out)
{
    const uint64_t bits = end - start;
    const unsigned shift = start % 8;
    out.assign(4 + (bits + (trailer ? 80 : 0) + 7) / 8, 0);
    out[0] = 'B';
    out[1] = 'Z';
    out[2] = 'h';
    out[3] = static_cast<uint8_t>('0' + level);
    const size_t whole = (bits + 7) / 8;
    for (size_t j = 0; j < whole; ++j) {
        const unsigned high = raw[j];
        const unsigned low = shift != 0 && j + 1 < raw.size() ? raw[j + 1] : 0;
        out[4 + j] = static_cast<uint8_t>((high << shift) | (shift != 0 ? low >> (8 - shift) : 0));
    }
    if (bits % 8 != 0)
        out[4 + whole - 1] &= static_cast<uint8_t>(0xFF00u >> (bits % 8));
    if (trailer) {
        const uint32_t blockCrc = bits >= 80 ? ReadBits(out.data() + 4, 48, 32) : 0;
        if (crc)
            *crc = blockCrc;
        WriteBits(out, 32 + bits, kEndMagic, 48);
        WriteBits(out, 32 + bits + 48, blockCrc, 32);
    }
    return out;
}

// The large buffers of a block are made once and kept for the next block. libbz2's own
// (a table of 4 bytes per byte of the block, 3.6 MB at level 9) on every system: each
// worker needs it for every block anyway, and freed it is given back to the system and
// faulted in again. The block's bits, re-wrapped, and its decoded bytes on Windows only:
// its heap gives every allocation that large a mapping of its own and unmaps it when
// freed, so each block would map, fault in and zero megabytes of new pages (under Wine,
// through its server: a fifth of an install's time), while the C library of Linux serves
// these sizes from memory it holds already, and keeping them as well only adds to the peak.
#ifdef _WIN32
constexpr bool kKeepBuffers = true;
#else
constexpr bool kKeepBuffers = false;
#endif

// libbz2's own memory, kept by each thread for its next block.
class KeptMemory {
public:
    ~KeptMemory()
    {
        for (void* block : kept_)
            std::free(block);
    }

    void Use(bz_stream& stream)
    {
        stream.bzalloc = &Allocate;
        stream.bzfree = &Release;
        stream.opaque = this;
    }

private:
    static constexpr size_t kHeader = 16; // the size, before the bytes (keeps malloc's alignment)
    static constexpr size_t kKept = 4;

    static size_t SizeOf(void* block) { return *static_cast<size_t*>(block); }

    static void* Allocate(void* opaque, int items, int size)
    {
        auto& kept = static_cast<KeptMemory*>(opaque)->kept_;
        const size_t wanted = static_cast<size_t>(items) * static_cast<size_t>(size);
        for (size_t k = 0; k < kept.size(); ++k) {
            if (SizeOf(kept[k]) == wanted) {
                void* block = kept[k];
                kept.erase(kept.begin() + static_cast<ptrdiff_t>(k));
                return static_cast<char*>(block) + kHeader;
            }
        }
        void* block = std::malloc(wanted + kHeader);
        if (!block)
            return nullptr;
        *static_cast<size_t*>(block) = wanted;
        return static_cast<char*>(block) + kHeader;
    }

    static void Release(void* opaque, void* address)
    {
        if (!address)
            return;
        auto& kept = static_cast<KeptMemory*>(opaque)->kept_;
        void* block = static_cast<char*>(address) - kHeader;
        if (kept.size() < kKept)
            kept.push_back(block);
        else
            std::free(block);
    }

    std::vector<void*> kept_;
};

// Buffers of blocks done with, for the next blocks (kKeepBuffers): the compressed bits a
// block is cut from and its decoded bytes, each near a megabyte, taken on one thread and
// given back on another.
class SpareBuffers {
public:
    static SpareBuffers& Shared()
    {
        static SpareBuffers spares;
        return spares;
    }
    std::string TakeText()
    {
        std::lock_guard<platform::Mutex> lock(mutex_);
        return Take(texts_);
    }
    std::vector<uint8_t> TakeBytes()
    {
        std::lock_guard<platform::Mutex> lock(mutex_);
        return Take(bytes_);
    }
    void Give(std::string&& text)
    {
        text.clear();
        std::lock_guard<platform::Mutex> lock(mutex_);
        Keep(texts_, std::move(text));
    }
    void Give(std::vector<uint8_t>&& bytes)
    {
        bytes.clear();
        std::lock_guard<platform::Mutex> lock(mutex_);
        Keep(bytes_, std::move(bytes));
    }

private:
    static constexpr size_t kKept = kKeepBuffers ? 4 : 0; // the blocks in flight on two cores

    template <typename Buffer>
    static Buffer Take(std::vector<Buffer>& spares)
    {
        if (spares.empty())
            return Buffer();
        Buffer buffer = std::move(spares.back());
        spares.pop_back();
        return buffer;
    }
    template <typename Buffer>
    static void Keep(std::vector<Buffer>& spares, Buffer&& buffer)
    {
        if (spares.size() < kKept && buffer.capacity() > 0)
            spares.push_back(std::move(buffer));
    }

    platform::Mutex mutex_;
    std::vector<std::string> texts_;
    std::vector<std::vector<uint8_t>> bytes_;
};

constexpr size_t kPiece = 256 << 10;

} // namespace

// What a thread keeps from one block to the next. (Not thread_local: MinGW's runs the
// destructors of those after the thread's storage is gone.)
struct Bzip2BlockDecoder::Scratch {
    std::vector<uint8_t> wrapped;
    std::unique_ptr<char[]> piece{new char[kPiece]};
    KeptMemory memory;
};

namespace {

// Decodes a wrapped block. Keeps up to cap bytes in kept (more: oversized, kept emptied),
// or hands everything to sink as it comes.
template <typename Scratch>
DecodeOutcome DecodeWrapped(const std::vector<uint8_t>& wrapped, uint64_t realBits, size_t cap, std::string* kept,
                            const Bzip2BlockDecoder::Sink* sink, Scratch& scratch)
{
    DecodeOutcome outcome;
    bz_stream stream{};
    scratch.memory.Use(stream);
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
        return outcome;
    stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(wrapped.data()));
    stream.avail_in = static_cast<unsigned>(wrapped.size());
    const std::unique_ptr<char[]>& piece = scratch.piece;
    int result = BZ_OK;
    for (;;) {
        stream.next_out = piece.get();
        stream.avail_out = kPiece;
        const unsigned before = stream.avail_in;
        result = BZ2_bzDecompress(&stream);
        const size_t produced = kPiece - stream.avail_out;
        if (produced > 0) {
            if (sink) {
                if (!(*sink)(piece.get(), produced)) {
                    outcome.stopped = true;
                    break;
                }
            } else if (kept && !outcome.oversized) {
                if (kept->size() + produced > cap) {
                    outcome.oversized = true;
                    std::string().swap(*kept);
                } else {
                    kept->append(piece.get(), produced);
                }
            }
        }
        if (result != BZ_OK || (produced == 0 && (stream.avail_in == 0 || stream.avail_in == before)))
            break;
    }
    const uint64_t consumed = wrapped.size() - stream.avail_in;
    BZ2_bzDecompressEnd(&stream);
    outcome.ok = result == BZ_STREAM_END && stream.avail_in == 0;
    // Every bit libbz2 looked at was the input's own: the input itself fails there.
    outcome.intrinsic = !outcome.ok && result < 0 && consumed * 8 <= realBits;
    return outcome;
}

} // namespace

// Worker threads that decode submitted jobs in order of submission.
class Bzip2BlockDecoder::Pool {
public:
    explicit Pool(unsigned threads)
    {
        for (unsigned k = 0; k < threads; ++k)
            workers_.emplace_back([this] { Work(); });
    }

    ~Pool()
    {
        {
            std::lock_guard<platform::Mutex> lock(mutex_);
            stop_ = true;
        }
        work_.notify_all();
        for (std::thread& worker : workers_)
            worker.join();
    }

    void Submit(std::shared_ptr<Job> job)
    {
        {
            std::lock_guard<platform::Mutex> lock(mutex_);
            queue_.push_back(std::move(job));
        }
        work_.notify_one();
    }

    bool Done(const Job& job)
    {
        std::lock_guard<platform::Mutex> lock(mutex_);
        return job.done;
    }

    void Wait(const Job& job)
    {
        std::unique_lock<platform::Mutex> lock(mutex_);
        done_.wait(lock, [&] { return job.done; });
    }

    // A job no longer wanted: dropped if not started (a started one ends by itself).
    void Cancel(const std::shared_ptr<Job>& job)
    {
        std::lock_guard<platform::Mutex> lock(mutex_);
        job->cancelled = true;
        const auto found = std::find(queue_.begin(), queue_.end(), job);
        if (found != queue_.end())
            queue_.erase(found);
    }

private:
    void Work()
    {
        Scratch scratch;
        std::unique_lock<platform::Mutex> lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (stop_)
                return;
            std::shared_ptr<Job> job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            RunJob(*job, scratch);
            lock.lock();
            job->done = true;
            if (!job->cancelled)
                done_.notify_all();
        }
    }

    // A hand-off per block: the system's slim lock and condition (platform/Lock.h).
    platform::Mutex mutex_;
    platform::ConditionVariable work_;
    platform::ConditionVariable done_;
    std::deque<std::shared_ptr<Job>> queue_;
    std::vector<std::thread> workers_;
    bool stop_ = false;
};

void Bzip2BlockDecoder::RunJob(Job& job, Scratch& scratch)
{
    if (job.end - job.start < 80 || job.end - job.start > kMaxBlockBits || job.raw.empty())
        return; // not a block: ok stays false, decided by the bits around it
    const std::vector<uint8_t>& wrapped = Wrap(job.raw, job.start, job.end, job.level, true, &job.crc, scratch.wrapped);
    job.out = SpareBuffers::Shared().TakeText();
    const DecodeOutcome outcome = DecodeWrapped(wrapped, 32 + (job.end - job.start), Bzip2BlockDecoder::kHeldOutput,
                                                &job.out, nullptr, scratch);
    if (!kKeepBuffers)
        std::vector<uint8_t>().swap(scratch.wrapped);
    job.ok = outcome.ok;
    job.intrinsic = outcome.intrinsic;
    job.oversized = outcome.oversized;
    if (!job.ok)
        std::string().swap(job.out);
}

unsigned Bzip2BlockDecoder::DefaultThreads()
{
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

Bzip2BlockDecoder::Bzip2BlockDecoder(Sink sink, unsigned threads, StreamEnd streamEnd)
    : sink_(std::move(sink)), streamEnd_(std::move(streamEnd)), threads_(threads == 0 ? DefaultThreads() : threads),
      pool_(std::make_unique<Pool>(threads_)), scratch_(std::make_unique<Scratch>())
{
}

Bzip2BlockDecoder::~Bzip2BlockDecoder()
{
    pool_.reset(); // joins the workers before the jobs they hold go
}

std::vector<Bzip2BlockDecoder::Magic> Bzip2BlockDecoder::FindMagics(const uint8_t* data, size_t size)
{
    std::vector<Magic> magics;
    ScanMagics(data, size, 0, size, [&](uint64_t bit, bool end) { magics.push_back({bit, end}); });
    return magics;
}

int Bzip2BlockDecoder::Feed(const void* data, size_t size)
{
    if (status_ != BZ_OK)
        return status_;
    const auto* bytes = static_cast<const uint8_t*>(data);
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    total_ += size;
    Scan(false);
    return Pump(Until::Input);
}

int Bzip2BlockDecoder::Settle()
{
    if (status_ != BZ_OK)
        return status_;
    return Pump(Until::Settled);
}

int Bzip2BlockDecoder::Finish()
{
    if (status_ != BZ_OK)
        return status_;
    Scan(true);
    const int result = Pump(Until::Final);
    if (result == BZ_OK)
        return Fail(BZ_UNEXPECTED_EOF); // not reached: a final pump always decides
    return result;
}

int Bzip2BlockDecoder::Fail(int error)
{
    status_ = error;
    for (Candidate& candidate : candidates_)
        if (candidate.job)
            pool_->Cancel(candidate.job);
    candidates_.clear();
    considered_ = inFlight_ = 0;
    std::vector<uint8_t>().swap(buffer_);
    return status_;
}

void Bzip2BlockDecoder::Scan(bool final)
{
    // A magic starting at byte i is read once bytes up to i + 6 are in (the last ones,
    // at the end, from what there is).
    const uint64_t to = final ? total_ : (total_ > 6 ? total_ - 6 : 0);
    if (to <= scanned_)
        return;
    const size_t offset = scanned_ - bufferBase_;
    ScanMagics(buffer_.data(), buffer_.size(), offset, offset + (to - scanned_),
               [&](uint64_t bit, bool end) { AddCandidate(bit + bufferBase_ * 8, end); });
    scanned_ = to;
}

void Bzip2BlockDecoder::AddCandidate(uint64_t bit, bool end)
{
    candidates_.push_back(Candidate{bit, end, nullptr});
}

std::shared_ptr<Bzip2BlockDecoder::Job> Bzip2BlockDecoder::MakeJob(uint64_t start, uint64_t end, int level) const
{
    auto job = std::make_shared<Job>();
    job->start = start;
    job->end = end;
    job->level = level;
    if (end > start && end - start <= kMaxBlockBits) {
        const uint64_t first = start / 8;
        const uint64_t last = (end + 7) / 8;
        job->raw = SpareBuffers::Shared().TakeBytes();
        job->raw.assign(buffer_.begin() + static_cast<ptrdiff_t>(first - bufferBase_),
                        buffer_.begin() + static_cast<ptrdiff_t>(last - bufferBase_));
    }
    return job;
}

// Gives the candidates that have a successor a job each, in order, while fewer than
// threads + 1 are in flight. An end magic's successor is the next stream's first block:
// its level is read from that stream's header when one stands right before it.
void Bzip2BlockDecoder::CreateJobs()
{
    while (considered_ + 1 < candidates_.size()) {
        Candidate& candidate = candidates_[considered_];
        if (!candidate.end) {
            if (inFlight_ >= threads_ + 1)
                return;
            if (considered_ == 0 && (phase_ == Phase::Block || phase_ == Phase::Locate)) {
                specLevel_ = level_;
            } else if (considered_ > 0 && candidates_[considered_ - 1].end) {
                const uint64_t header = (candidates_[considered_ - 1].bit + 80 + 7) / 8;
                if (candidate.bit == header * 8 + 32 && ByteAt(header) == 'B' && ByteAt(header + 1) == 'Z' &&
                    ByteAt(header + 2) == 'h' && ByteAt(header + 3) >= '1' && ByteAt(header + 3) <= '9')
                    specLevel_ = ByteAt(header + 3) - '0';
            }
            candidate.job = MakeJob(candidate.bit, candidates_[considered_ + 1].bit, specLevel_);
            pool_->Submit(candidate.job);
            ++inFlight_;
        }
        ++considered_;
    }
}

void Bzip2BlockDecoder::DropFront(size_t count)
{
    for (size_t k = 0; k < count && !candidates_.empty(); ++k) {
        if (candidates_.front().job) {
            pool_->Cancel(candidates_.front().job);
            --inFlight_;
        }
        candidates_.pop_front();
    }
    considered_ = considered_ > count ? considered_ - count : 0;
}

bool Bzip2BlockDecoder::HaveBits(uint64_t bit, unsigned count) const
{
    return (bit + count + 7) / 8 <= total_;
}

uint64_t Bzip2BlockDecoder::Bits(uint64_t bit, unsigned count) const
{
    if (count > 32)
        return (uint64_t{Bits(bit, count - 32)} << 32) | Bits(bit + count - 32, 32);
    const uint64_t base = bufferBase_ * 8;
    return ReadBits(buffer_.data(), bit - base, count);
}

int Bzip2BlockDecoder::Pump(Until until)
{
    const bool final = until == Until::Final;
    for (;;) {
        CreateJobs();
        int error = BZ_OK;
        const Step step = Resolve(final, error);
        if (error != BZ_OK)
            return Fail(error);
        if (phase_ == Phase::Done) {
            status_ = BZ_STREAM_END;
            return status_;
        }
        if (step == Step::Progress)
            continue;
        if (step == Step::Wait && (until != Until::Input || considered_ + 1 < candidates_.size())) {
            // The oldest block is still being decoded and more wait for a place (or all
            // there is is wanted): its end is the next thing to hand out.
            pool_->Wait(*candidates_.front().job);
            continue;
        }
        break;
    }
    Compact();
    return BZ_OK;
}

Bzip2BlockDecoder::Step Bzip2BlockDecoder::Resolve(bool final, int& error)
{
    switch (phase_) {
    case Phase::Header:
        return ResolveHeader(final, error);
    case Phase::Block:
        return ResolveBlock(final, error);
    case Phase::Locate:
        return ResolveLocate(final, error);
    case Phase::End: {
        const uint64_t end = candidates_.front().bit;
        if (!HaveBits(end + 48, 32)) {
            if (final)
                error = BZ_UNEXPECTED_EOF;
            return Step::NeedInput;
        }
        if (Bits(end + 48, 32) != combined_) {
            error = BZ_DATA_ERROR;
            return Step::NeedInput;
        }
        ++streams_;
        header_ = (end + 80 + 7) / 8;
        phase_ = Phase::Header;
        if (streamEnd_ && !streamEnd_(header_)) {
            error = kStopped;
            return Step::NeedInput;
        }
        size_t stale = 0;
        while (stale < candidates_.size() && candidates_[stale].bit < header_ * 8)
            ++stale;
        DropFront(stale);
        return Step::Progress;
    }
    case Phase::Done:
        break;
    }
    return Step::NeedInput;
}

// A stream starts here (or the input ends, after at least one stream).
Bzip2BlockDecoder::Step Bzip2BlockDecoder::ResolveHeader(bool final, int& error)
{
    const uint64_t held = total_ - header_;
    if (held == 0) {
        if (final) {
            if (streams_ > 0)
                phase_ = Phase::Done;
            else
                error = BZ_UNEXPECTED_EOF;
        }
        return Step::NeedInput;
    }
    static const char kHeader[] = "BZh";
    for (uint64_t k = 0; k < std::min<uint64_t>(held, 4); ++k) {
        const uint8_t byte = ByteAt(header_ + k);
        if (k < 3 ? byte != static_cast<uint8_t>(kHeader[k]) : byte < '1' || byte > '9') {
            unread_.assign(buffer_.begin() + static_cast<ptrdiff_t>(header_ - bufferBase_), buffer_.end());
            error = BZ_DATA_ERROR_MAGIC;
            return Step::NeedInput;
        }
    }
    const uint64_t first = (header_ + 4) * 8;
    if (!HaveBits(first, 48) || scanned_ <= header_ + 4) {
        if (final)
            error = BZ_UNEXPECTED_EOF;
        return Step::NeedInput;
    }
    const int level = ByteAt(header_ + 3) - '0';
    const uint64_t magic = Bits(first, 48);
    size_t stale = 0;
    while (stale < candidates_.size() && candidates_[stale].bit < first)
        ++stale;
    DropFront(stale);
    if (magic == kEndMagic) {
        // A stream without blocks: its combined CRC is that of nothing.
        if (!HaveBits(first + 48, 32)) {
            if (final)
                error = BZ_UNEXPECTED_EOF;
            return Step::NeedInput;
        }
        if (Bits(first + 48, 32) != 0) {
            error = BZ_DATA_ERROR;
            return Step::NeedInput;
        }
        ++streams_;
        header_ += 14;
        if (streamEnd_ && !streamEnd_(header_)) {
            error = kStopped;
            return Step::NeedInput;
        }
        stale = 0;
        while (stale < candidates_.size() && candidates_[stale].bit < header_ * 8)
            ++stale;
        DropFront(stale);
        return Step::Progress;
    }
    if (magic != kBlockMagic || candidates_.empty() || candidates_.front().bit != first) {
        error = BZ_DATA_ERROR;
        return Step::NeedInput;
    }
    phase_ = Phase::Block;
    block_ = first;
    level_ = level;
    combined_ = 0;
    // A job made for this block with another stream's level is made again when needed.
    specLevel_ = level;
    return Step::Progress;
}

// The block at block_ ends at the next candidate when its job says so; otherwise the
// job's failure tells whether the input is damaged or the candidate was a false one.
Bzip2BlockDecoder::Step Bzip2BlockDecoder::ResolveBlock(bool final, int& error)
{
    if (candidates_.size() < 2) {
        if (total_ * 8 - block_ > kMaxBlockBits + 128)
            error = BZ_DATA_ERROR; // no magic where the block must have ended
        else if (final)
            error = BZ_UNEXPECTED_EOF;
        return Step::NeedInput;
    }
    std::shared_ptr<Job> job = candidates_.front().job;
    if (job && job->level == level_) {
        if (!pool_->Done(*job))
            return Step::Wait;
    } else {
        job = MakeJob(block_, candidates_[1].bit, level_);
        RunJob(*job, *scratch_);
    }
    if (job->ok)
        return Accept(*job, 1, error) ? Step::Progress : Step::NeedInput;
    if (job->intrinsic) {
        error = BZ_DATA_ERROR;
        return Step::NeedInput;
    }
    phase_ = Phase::Locate;
    locateHeld_ = 0;
    return Step::Progress;
}

// The next candidate was inside the block. libbz2 itself, given the bits from the block
// on, reads the whole block before it writes its first byte: where it stopped reading
// then is where the block ends, to within the last byte read.
Bzip2BlockDecoder::Step Bzip2BlockDecoder::ResolveLocate(bool final, int& error)
{
    // Tried again each time the bits held since the block's start have grown by half
    // (at least 64 KiB), so that a block fed a few bytes at a time is not read over and over.
    const uint64_t reach = block_ + kMaxBlockBits + 128;
    const uint64_t held = total_ * 8 - block_;
    if (!final && total_ * 8 < reach && held < locateHeld_ + std::max<uint64_t>(locateHeld_ / 2, 64 << 13))
        return Step::NeedInput;
    locateHeld_ = held;
    const uint64_t upto = std::min(total_ * 8, reach);
    const std::shared_ptr<Job> part = MakeJob(block_, upto, level_);
    const std::vector<uint8_t>& wrapped = Wrap(part->raw, block_, upto, level_, false, nullptr, scratch_->wrapped);
    bz_stream stream{};
    scratch_->memory.Use(stream);
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) {
        error = BZ_MEM_ERROR;
        return Step::NeedInput;
    }
    char none = 0;
    stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(wrapped.data()));
    stream.avail_in = static_cast<unsigned>(wrapped.size());
    stream.next_out = &none;
    stream.avail_out = 0; // stops as soon as the block is read, before any output
    const int result = BZ2_bzDecompress(&stream);
    const uint64_t consumed = wrapped.size() - stream.avail_in;
    const bool read = result == BZ_OK && stream.avail_in > 0;
    BZ2_bzDecompressEnd(&stream);
    if (!read) {
        if (result >= 0 && !final && upto < reach)
            return Step::NeedInput; // the block goes on past what is here
        error = result < 0 ? BZ_DATA_ERROR : final && upto < reach ? BZ_UNEXPECTED_EOF : BZ_DATA_ERROR;
        return Step::NeedInput;
    }
    // The block's last bit is in the last byte read: its end is within these 8 bits.
    const uint64_t low = block_ + consumed * 8 - 40;
    const uint64_t high = block_ + consumed * 8 - 32;
    for (size_t index = 1; index < candidates_.size() && candidates_[index].bit <= high; ++index) {
        if (candidates_[index].bit <= low)
            continue;
        const std::shared_ptr<Job> job = MakeJob(block_, candidates_[index].bit, level_);
        RunJob(*job, *scratch_);
        if (job->ok) {
            phase_ = Phase::Block;
            return Accept(*job, index, error) ? Step::Progress : Step::NeedInput;
        }
    }
    error = BZ_DATA_ERROR; // what follows the block is no magic
    return Step::NeedInput;
}

// Hands out a decoded block and moves to the candidate at index, its end.
bool Bzip2BlockDecoder::Accept(Job& job, size_t index, int& error)
{
    if (job.oversized) {
        const std::vector<uint8_t>& wrapped = Wrap(job.raw, job.start, job.end, job.level, true, nullptr, scratch_->wrapped);
        const DecodeOutcome outcome = DecodeWrapped(wrapped, 32 + (job.end - job.start), 0, nullptr, &sink_, *scratch_);
        if (outcome.stopped || !outcome.ok) {
            error = outcome.stopped ? kStopped : BZ_DATA_ERROR;
            return false;
        }
    } else if (!job.out.empty() && !sink_(job.out.data(), job.out.size())) {
        error = kStopped;
        return false;
    }
    combined_ = ((combined_ << 1) | (combined_ >> 31)) ^ job.crc;
    SpareBuffers::Shared().Give(std::move(job.out));
    SpareBuffers::Shared().Give(std::move(job.raw));
    DropFront(index);
    if (candidates_.front().end) {
        phase_ = Phase::End;
    } else {
        phase_ = Phase::Block;
        block_ = candidates_.front().bit;
    }
    return true;
}

// Drops the input no longer needed: before the current stream's header or block, and
// before the oldest candidate.
void Bzip2BlockDecoder::Compact()
{
    uint64_t keep = phase_ == Phase::Header ? header_ : block_ / 8;
    if (!candidates_.empty())
        keep = std::min(keep, candidates_.front().bit / 8);
    keep = std::min(keep, scanned_);
    const uint64_t drop = keep - bufferBase_;
    if (drop < (1u << 20) && drop * 2 < buffer_.size())
        return;
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(drop));
    bufferBase_ = keep;
}
