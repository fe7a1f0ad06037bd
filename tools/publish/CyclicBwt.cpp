#include "tools/publish/CyclicBwt.h"

#include <divsufsort.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

// Suffix sorting gives the order of rotations once the block is rotated to its least
// rotation: that rotation's primitive root u is a Lyndon word, and the suffixes of a
// Lyndon word sort exactly as its rotations do. A block u^k has every rotation of u k
// times over, so u's order, each row repeated k times, is the block's; sorting u alone
// keeps periodic blocks (long runs of zeros become one) cheap.

namespace publish {

namespace {

// Start of the lexicographically least rotation of s[0, size); s holds the block twice.
size_t LeastRotation(const uint8_t* s, size_t size)
{
    // Duval's factorisation run over the block written twice (s holds 2 * size bytes).
    // A Lyndon factor starts with its smallest byte, so factors that start above the
    // block's smallest byte end before its next occurrence, and none of them can start
    // the least rotation: the search jumps from one occurrence to the next.
    const uint8_t smallest = *std::min_element(s, s + size);
    size_t i = 0;
    size_t least = 0;
    while (i < size) {
        if (s[i] != smallest) {
            const void* next = std::memchr(s + i, smallest, size - i);
            if (next == nullptr)
                break;
            i = static_cast<size_t>(static_cast<const uint8_t*>(next) - s);
        }
        least = i;
        size_t j = i + 1;
        size_t k = i;
        while (j < 2 * size) {
            if (k == i) {
                // Against the factor's first byte, the smallest, every larger byte only
                // restarts the period: go straight to the next smallest byte.
                const void* next = std::memchr(s + j, smallest, 2 * size - j);
                if (next == nullptr) {
                    j = 2 * size;
                    break;
                }
                j = static_cast<size_t>(static_cast<const uint8_t*>(next) - s);
            }
            if (s[k] > s[j])
                break;
            k = s[k] < s[j] ? i : k + 1;
            ++j;
        }
        while (i <= k)
            i += j - k;
    }
    return least;
}

// Length of the shortest u with s = u^k (size itself when s is primitive).
size_t PrimitiveRootLength(const uint8_t* s, size_t size, std::vector<int32_t>& scratch)
{
    // The shortest period from the longest proper border (prefix function).
    scratch.resize(size);
    scratch[0] = 0;
    for (size_t i = 1; i < size; ++i) {
        int32_t k = scratch[i - 1];
        while (k > 0 && s[i] != s[k])
            k = scratch[k - 1];
        if (s[i] == s[k])
            ++k;
        scratch[i] = k;
    }
    const size_t period = size - static_cast<size_t>(scratch[size - 1]);
    return size % period == 0 ? period : size;
}

} // namespace

uint32_t CyclicBwt::Transform(const uint8_t* block, size_t size, uint8_t* lastColumn)
{
    doubled_.resize(2 * size);
    std::copy(block, block + size, doubled_.begin());
    std::copy(block, block + size, doubled_.begin() + static_cast<std::ptrdiff_t>(size));
    const size_t start = LeastRotation(doubled_.data(), size);
    const uint8_t* word = doubled_.data() + start;

    const size_t root = PrimitiveRootLength(word, size, suffixes_);
    const size_t repeats = size / root;
    suffixes_.resize(root);
    if (divsufsort(word, suffixes_.data(), static_cast<saidx_t>(root)) != 0)
        throw std::runtime_error("suffix sorting failed");

    // The block itself is the rotation of the word at (size - start), which is the
    // rotation of the root at that offset modulo the root's length.
    const size_t blockOffset = ((size - start) % size) % root;
    uint32_t primaryRow = 0;
    for (size_t row = 0; row < root; ++row) {
        const size_t offset = static_cast<size_t>(suffixes_[row]);
        lastColumn[row] = word[offset == 0 ? root - 1 : offset - 1];
        if (offset == blockOffset)
            primaryRow = static_cast<uint32_t>(row * repeats);
    }
    if (repeats > 1) {
        // Spread the root's column out, each byte repeated, from the back so that
        // nothing is overwritten before it is read.
        for (size_t row = root; row-- > 0;)
            std::fill_n(lastColumn + row * repeats, repeats, lastColumn[row]);
    }
    return primaryRow;
}

} // namespace publish
