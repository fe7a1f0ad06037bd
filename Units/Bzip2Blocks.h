#pragma once
// A bzip2 decoder that decodes the blocks of a stream on several threads and hands the
// decoded bytes out in order, fed with the compressed bytes piece by piece as they arrive.
//
// bzip2 blocks are independent once their bounds are known: each begins with the 48-bit
// block magic (at any bit, not only at a byte) and its stored CRC, and the stream ends
// with the end magic and the combined CRC. A block is decoded by libbz2 alone, re-wrapped
// as a stream of its own (header, the block's bits, the end magic and the block's CRC as
// the combined one). The same 48 bits can occur inside compressed data, so a block is
// taken only when libbz2 decodes it whole and its CRC checks exactly up to the next
// candidate; when it does not, the decoder finds where the block really ends with libbz2
// itself. The output is libbz2's for the same input, streams following one another
// (multi-stream files, as pbzip2 writes them) included; a damaged or cut input ends in an
// error code, never in bytes libbz2 would not have given.
//
// Memory stays bounded whatever the input: at most threads + 1 blocks are in flight
// (their compressed bytes and up to kHeldOutput of decoded bytes each); a block that
// decodes to more is decoded again when its turn comes and handed out in pieces.
//
// Not thread-safe: Feed, Settle, Finish, the sink and the stream-end call run on the
// caller's thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Bzip2BlockDecoder {
public:
    // Receives the decoded bytes in order, on the caller's thread; false stops the decoder
    // (Feed and Finish then return kStopped).
    using Sink = std::function<bool(const char* data, size_t size)>;
    // Told of each stream's end once its bytes are handed out and its CRC checked, with
    // the input's byte just past it; false stops the decoder as the sink's false does.
    using StreamEnd = std::function<bool(uint64_t next)>;

    // Returned once the sink has refused bytes: not a libbz2 code.
    static constexpr int kStopped = 100;
    // Decoded bytes a block in flight may hold before it is decoded again in its turn.
    static constexpr size_t kHeldOutput = 2u << 20;

    // threads 0: one per processor, at least 1 and at most 4.
    explicit Bzip2BlockDecoder(Sink sink, unsigned threads = 0, StreamEnd streamEnd = nullptr);
    ~Bzip2BlockDecoder();
    Bzip2BlockDecoder(const Bzip2BlockDecoder&) = delete;
    Bzip2BlockDecoder& operator=(const Bzip2BlockDecoder&) = delete;

    // Takes the next compressed bytes; hands out whatever is decoded in order by now,
    // waiting for the oldest block only when too many are in flight. BZ_OK while the
    // input may go on; an error code (BZ_DATA_ERROR, BZ_DATA_ERROR_MAGIC, ...) or
    // kStopped once it has failed, and the same on every later call.
    int Feed(const void* data, size_t size);
    // Hands out all the input so far holds, waiting for the blocks in flight; the input
    // may go on after it. BZ_OK, or an error code as Feed's.
    int Settle();
    // The input has ended: hands out the rest. BZ_STREAM_END when the input was one or
    // more complete streams; otherwise an error code (BZ_UNEXPECTED_EOF for a cut one).
    int Finish();

    // After BZ_DATA_ERROR_MAGIC: the input held from where a stream was wanted (the text
    // a server may have sent in place of one).
    const std::string& Unread() const { return unread_; }

    unsigned Threads() const { return threads_; }
    static unsigned DefaultThreads();

    // Bit positions of both magics (block: true, end: false) in a buffer, in order,
    // seen the way the decoder looks for them; for tests.
    struct Magic {
        uint64_t bit;
        bool end;
    };
    static std::vector<Magic> FindMagics(const uint8_t* data, size_t size);

private:
    struct Job;
    struct Candidate {
        uint64_t bit;
        bool end;
        std::shared_ptr<Job> job; // the block from here to the next candidate
    };
    class Pool;
    struct Scratch;
    static void RunJob(Job& job, Scratch& scratch);

    enum class Phase { Header, Block, Locate, End, Done };
    enum class Step { Progress, Wait, NeedInput };

    void Scan(bool final);
    void AddCandidate(uint64_t bit, bool end);
    void CreateJobs();
    void DropFront(size_t count);
    enum class Until { Input, Settled, Final };
    int Pump(Until until);
    Step Resolve(bool final, int& error);
    Step ResolveHeader(bool final, int& error);
    Step ResolveBlock(bool final, int& error);
    Step ResolveLocate(bool final, int& error);
    bool Accept(Job& job, size_t index, int& error);
    std::shared_ptr<Job> MakeJob(uint64_t start, uint64_t end, int level) const;
    bool HaveBits(uint64_t bit, unsigned count) const;
    uint64_t Bits(uint64_t bit, unsigned count) const;
    uint8_t ByteAt(uint64_t index) const { return buffer_[index - bufferBase_]; }
    void Compact();
    int Fail(int error);

    Sink sink_;
    StreamEnd streamEnd_;
    std::string unread_;
    unsigned threads_;
    std::unique_ptr<Pool> pool_;
    std::unique_ptr<Scratch> scratch_; // the caller's thread's

    std::vector<uint8_t> buffer_; // the input from byte bufferBase_ on
    uint64_t bufferBase_ = 0;
    uint64_t total_ = 0;    // bytes fed
    uint64_t scanned_ = 0;  // bytes whose magics starting there are found
    std::deque<Candidate> candidates_;
    size_t considered_ = 0; // leading candidates whose job is decided
    size_t inFlight_ = 0;   // candidates holding a job
    int specLevel_ = 9;     // the level jobs are made with

    Phase phase_ = Phase::Header;
    uint64_t header_ = 0;   // Header: the stream's first byte
    uint64_t block_ = 0;    // Block, Locate: the block's first bit (candidates_.front());
                            // End: the stream's end magic is candidates_.front()
    int level_ = 9;
    uint64_t locateHeld_ = 0; // Locate: the bits held from block_ on at the last try
    uint32_t combined_ = 0;
    uint64_t streams_ = 0;
    int status_ = 0;        // BZ_OK, or how it ended
};
