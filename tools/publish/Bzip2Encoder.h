#pragma once
// A bzip2 compressor (block size 9) whose output any bzip2 decoder reads. Blocks are
// sorted with a suffix sorter, which is markedly faster than libbz2's own sort on
// incompressible and machine-code-like data, and can be encoded on several threads.

#include "tools/publish/Bzip2Block.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace publish {

class Bzip2Encoder {
public:
    // Receives the compressed stream in pieces, in order.
    using Sink = std::function<void(const uint8_t* data, size_t size)>;

    // With threads > 1, that many blocks are encoded at once on threads of the
    // encoder's own; the stream is the same either way.
    explicit Bzip2Encoder(Sink sink, unsigned threads = 1);
    ~Bzip2Encoder();
    Bzip2Encoder(const Bzip2Encoder&) = delete;
    Bzip2Encoder& operator=(const Bzip2Encoder&) = delete;

    void Write(const uint8_t* data, size_t size);
    // Ends the stream; the encoder takes no more input afterwards.
    void Finish();

    static constexpr size_t kBlockCapacity = 100000 * 9 - 19;

private:
    class WorkerPool;

    // Run-length coding of the input as bzip2 does it before sorting: runs of 4 to
    // 255 equal bytes become four bytes and a count. A pending run may carry over
    // into the next block.
    void AddByte(uint8_t byte);
    void CommitRun();
    void EndBlock();
    void AppendOldestFromPool();
    void Drain();

    Sink sink_;
    // Never zero-filled: a new encoder per file would otherwise clear 900 KB each time.
    std::unique_ptr<uint8_t[]> block_;
    size_t blockSize_ = 0;
    uint32_t runByte_ = 256; // 256: no run pending
    uint32_t runLength_ = 0;
    uint32_t blockCrc_ = 0xFFFFFFFFu;
    uint32_t streamCrc_ = 0;
    bool finished_ = false;

    BitWriter stream_;
    Bzip2BlockCoder coder_; // without a pool
    BitWriter encoded_;
    std::unique_ptr<WorkerPool> pool_;
};

} // namespace publish
