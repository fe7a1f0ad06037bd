#pragma once
// A bzip2 compressor (block size 9) whose output any bzip2 decoder reads. Blocks are
// sorted with a suffix sorter, which is markedly faster than libbz2's own sort on
// incompressible and machine-code-like data.

#include "tools/publish/CyclicBwt.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace publish {

class Bzip2Encoder {
public:
    // Receives the compressed stream in pieces, in order.
    using Sink = std::function<void(const uint8_t* data, size_t size)>;

    explicit Bzip2Encoder(Sink sink);

    void Write(const uint8_t* data, size_t size);
    // Ends the stream; the encoder takes no more input afterwards.
    void Finish();

    static constexpr size_t kBlockCapacity = 100000 * 9 - 19;

private:
    // Run-length coding of the input as bzip2 does it before sorting: runs of 4 to
    // 255 equal bytes become four bytes and a count.
    void AddByte(uint8_t byte);
    void CommitRun();
    void EncodeBlock();
    size_t MoveToFrontSymbols(const uint8_t* lastColumn, size_t size, const bool* used, uint32_t* frequencies);
    void PutBits(unsigned count, uint32_t value);
    void Drain();

    Sink sink_;
    std::vector<uint8_t> block_;
    size_t blockSize_ = 0;
    uint32_t runByte_ = 256; // 256: no run pending
    uint32_t runLength_ = 0;
    uint32_t blockCrc_ = 0xFFFFFFFFu;
    uint32_t streamCrc_ = 0;
    bool finished_ = false;

    CyclicBwt bwt_;
    std::vector<uint8_t> lastColumn_;
    std::vector<uint16_t> symbols_;
    std::vector<uint8_t> output_;
    uint64_t pendingBits_ = 0;
    unsigned pendingBitCount_ = 0;
};

// bzip2's CRC-32 (most significant bit first) of data, continuing from crc.
uint32_t Bzip2Crc(uint32_t crc, const uint8_t* data, size_t size);

} // namespace publish
