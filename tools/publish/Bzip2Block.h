#pragma once
// One bzip2 block, from its run-length coded bytes to its bits: the sort, move-to-front
// with runs of zeros, and the Huffman tables chosen for each group of 50 symbols.

#include "tools/publish/CyclicBwt.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace publish {

// Bits written most significant first: whole 32-bit words are kept in Bytes(), the
// rest waits for the next bits.
class BitWriter {
public:
    void Put(unsigned count, uint32_t value) // count <= 32, value < 2^count
    {
        pending_ = (pending_ << count) | value;
        pendingCount_ += count;
        if (pendingCount_ >= 32) {
            pendingCount_ -= 32;
            const auto word = static_cast<uint32_t>(pending_ >> pendingCount_);
            const size_t at = bytes_.size();
            bytes_.resize(at + 4);
            bytes_[at] = static_cast<uint8_t>(word >> 24);
            bytes_[at + 1] = static_cast<uint8_t>(word >> 16);
            bytes_[at + 2] = static_cast<uint8_t>(word >> 8);
            bytes_[at + 3] = static_cast<uint8_t>(word);
        }
    }
    // Writes every bit of other after these.
    void Append(const BitWriter& other);
    // Zero bits up to the next whole byte, and every whole byte into Bytes().
    void PadToByte();
    std::vector<uint8_t>& Bytes() { return bytes_; }
    void Clear();

private:
    std::vector<uint8_t> bytes_;
    uint64_t pending_ = 0;
    unsigned pendingCount_ = 0; // below 32
};

class Bzip2BlockCoder {
public:
    // Replaces out's content with the block of block[0, size) (size >= 1), whose input
    // bytes have the CRC crc.
    void Encode(const uint8_t* block, size_t size, uint32_t crc, BitWriter& out);

private:
    size_t MoveToFrontSymbols(size_t size, const bool* used, uint32_t* frequencies);

    CyclicBwt bwt_;
    std::vector<uint8_t> lastColumn_;
    std::vector<uint16_t> symbols_;
};

} // namespace publish
