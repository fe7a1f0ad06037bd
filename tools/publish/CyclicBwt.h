#pragma once
// The Burrows-Wheeler transform over a block's cyclic rotations, which is what a bzip2
// block carries: the last column of the sorted rotation matrix and the row holding the
// block itself.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace publish {

class CyclicBwt {
public:
    // Sorts the rotations of block[0, size) (size >= 1) and writes the last column to
    // lastColumn[0, size). Returns the row of the rotation that starts at block[0].
    uint32_t Transform(const uint8_t* block, size_t size, uint8_t* lastColumn);

private:
    std::vector<uint8_t> doubled_;    // the block twice: every rotation is a slice
    std::vector<int32_t> suffixes_;   // suffix array of the word's primitive root
};

} // namespace publish
