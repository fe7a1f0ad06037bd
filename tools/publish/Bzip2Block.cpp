/*
 * Turns one run-length coded block into the bits of a bzip2 block. Encode drives it: the cyclic
 * sort gives the last column, MoveToFrontSymbols turns that into counted symbols, SeedTables and
 * ChooseTables settle the Huffman tables and a selector per group, and the rest writes header,
 * byte map, selectors, tables and codes in the order a decoder reads them. The column and symbol
 * buffers are reused from block to block, so a coder serves one thread at a time. The result is
 * left unpadded, since the next block may begin in the middle of a byte.
 */
#include "tools/publish/Bzip2Block.h"

#include "tools/publish/HuffmanLengths.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace publish {

namespace {

constexpr unsigned kMaxCodeLength = 17;
constexpr size_t kGroupSize = 50;
constexpr size_t kMaxTables = 6;
constexpr size_t kMaxAlphabet = 258;
constexpr unsigned kRefinements = 4;
constexpr uint16_t kRunA = 0;
constexpr uint16_t kRunB = 1;

size_t TableCountFor(size_t symbolCount)
{
    if (symbolCount < 200)
        return 2;
    if (symbolCount < 600)
        return 3;
    if (symbolCount < 1200)
        return 4;
    if (symbolCount < 2400)
        return 5;
    return 6;
}

using Lengths = std::array<std::array<uint8_t, kMaxAlphabet>, kMaxTables>;

// First guess of the tables: each covers a band of symbol values holding about an equal
// share of the symbols, cheap inside its band and dear outside it.
void SeedTables(const uint32_t* frequencies, size_t alphabet, size_t symbolCount, size_t tables, Lengths& lengths)
{
    const int lastSymbol = static_cast<int>(alphabet) - 1;
    size_t remaining = symbolCount;
    int first = 0;
    for (size_t left = tables; left > 0; --left) {
        // Sharing what is left, not the original total, evens out bands that overshoot. With 900
        // symbols and 4 tables the share is 225; if the first band takes 300, the next aims at 600
        // / 3 = 200.
        const size_t share = remaining / left;
        int last = first - 1;
        size_t taken = 0;
        while (taken < share && last < lastSymbol)
            taken += frequencies[++last];
        // Alternate bands give their last symbol back, so the bands do not all lean
        // the same way.
        if (last > first && left != tables && left != 1 && (tables - left) % 2 == 1)
            taken -= frequencies[last--];
        // Bands fill the tables from the last one down, so the lowest symbols get the highest
        // table index. The values 0 and 15 are only costs for the first pass; ChooseTables
        // replaces them with real lengths.
        for (int v = 0; v <= lastSymbol; ++v)
            lengths[left - 1][static_cast<size_t>(v)] = (v >= first && v <= last) ? 0 : 15;
        remaining -= std::min(remaining, taken);
        first = last + 1;
    }
}

// Chooses a table for each group of 50 symbols, refining the tables on what they were
// chosen for; returns the final code lengths and the choices.
void ChooseTables(const uint16_t* symbols, size_t symbolCount, size_t alphabet, size_t tables, Lengths& lengths,
                  std::vector<uint8_t>& selectors)
{
    std::array<std::array<uint32_t, kMaxAlphabet>, kMaxTables> counts{};
    std::array<uint64_t, kMaxAlphabet> packedLow{};  // lengths of tables 0-3, 16 bits each
    std::array<uint64_t, kMaxAlphabet> packedHigh{}; // tables 4-5
    selectors.clear();
    for (unsigned pass = 0; pass < kRefinements; ++pass) {
        for (auto& row : counts)
            row.fill(0);
        for (size_t v = 0; v < alphabet; ++v) {
            uint64_t low = 0;
            uint64_t high = 0;
            for (size_t t = 0; t < tables; ++t) {
                if (t < 4)
                    low |= uint64_t(lengths[t][v]) << (16 * t);
                else
                    high |= uint64_t(lengths[t][v]) << (16 * (t - 4));
            }
            packedLow[v] = low;
            packedHigh[v] = high;
        }
        selectors.clear();
        for (size_t start = 0; start < symbolCount; start += kGroupSize) {
            const size_t end = std::min(start + kGroupSize, symbolCount);
            // One addition per symbol sums its length under up to four tables. A 16-bit lane
            // reaches at most 50 * 17 = 850, so no carry spills into the next table's lane.
            uint64_t low = 0;
            uint64_t high = 0;
            for (size_t i = start; i < end; ++i) {
                low += packedLow[symbols[i]];
                high += packedHigh[symbols[i]];
            }
            size_t best = 0;
            uint32_t bestCost = UINT32_MAX;
            for (size_t t = 0; t < tables; ++t) {
                const uint32_t cost = static_cast<uint32_t>(((t < 4 ? low : high) >> (16 * (t % 4))) & 0xFFFF);
                // Strictly less, so a tie goes to the lowest table index.
                if (cost < bestCost) {
                    bestCost = cost;
                    best = t;
                }
            }
            selectors.push_back(static_cast<uint8_t>(best));
            for (size_t i = start; i < end; ++i)
                ++counts[best][symbols[i]];
        }
        // Rebuilt after the choice, so the lengths returned are fitted to the groups as the last
        // pass assigned them.
        for (size_t t = 0; t < tables; ++t)
            MakeCodeLengths(counts[t].data(), alphabet, kMaxCodeLength, lengths[t].data());
    }
}

// Moves value (present in order, 16-byte aligned) to the front; returns where it was.
// Incompressible data finds its bytes far down the list, so the search and the shift go
// 16 at a time.
inline size_t MoveToFront(uint8_t* order, uint8_t value)
{
    if (order[1] == value) {
        order[1] = order[0];
        order[0] = value;
        return 1;
    }
#if defined(__SSE2__)
    // Each 16-byte slice up to value's is shifted by one byte in registers and stored
    // back whole, in place, so the next search reads exactly what was stored.
    const __m128i needle = _mm_set1_epi8(static_cast<char>(value));
    const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m128i previous = needle; // its last byte moves into the front slot
    for (size_t base = 0;; base += 16) {
        auto* slot = reinterpret_cast<__m128i*>(order + base);
        const __m128i chunk = _mm_load_si128(slot);
        // Moves the slice up by one byte and fills its first lane with the last byte of the slice
        // before. For a value at 20, slice 0 is stored shifted with the value in front, then slice
        // 16 matches in lane 4.
        const __m128i shifted = _mm_or_si128(_mm_slli_si128(chunk, 1), _mm_srli_si128(previous, 15));
        const unsigned found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, needle)));
        if (found == 0) {
            _mm_store_si128(slot, shifted);
            previous = chunk;
            continue;
        }
        // The lowest match counts: when value is 0, the zero padding after the real entries can
        // match too. Lanes past it keep their bytes, because only the entries before value move
        // up.
        const int lane = std::countr_zero(found);
        const __m128i untouched = _mm_cmpgt_epi8(lanes, _mm_set1_epi8(static_cast<char>(lane)));
        _mm_store_si128(slot, _mm_or_si128(_mm_and_si128(untouched, chunk), _mm_andnot_si128(untouched, shifted)));
        return base + static_cast<size_t>(lane);
    }
#else
    const size_t position = static_cast<size_t>(static_cast<const uint8_t*>(std::memchr(order, value, 256)) - order);
    std::memmove(order + 1, order, position);
    order[0] = value;
    return position;
#endif
}

} // namespace

void BitWriter::Append(const BitWriter& other)
{
    if (pendingCount_ == 0)
        bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end());
    else
        for (const uint8_t byte : other.bytes_)
            Put(8, byte);
    // Put leaves bits it has already stored above pendingCount_ in pending_, so they must be
    // masked off here. With 5 bits pending the mask is 31.
    if (other.pendingCount_ > 0)
        Put(other.pendingCount_, static_cast<uint32_t>(other.pending_ & ((uint64_t{1} << other.pendingCount_) - 1)));
}

void BitWriter::PadToByte()
{
    if (pendingCount_ % 8 != 0)
        Put(8 - pendingCount_ % 8, 0);
    while (pendingCount_ >= 8) {
        pendingCount_ -= 8;
        bytes_.push_back(static_cast<uint8_t>(pending_ >> pendingCount_));
    }
}

void BitWriter::Clear()
{
    bytes_.clear();
    pending_ = 0;
    pendingCount_ = 0;
}

// Turns lastColumn_ into symbols_ and returns their number; frequencies must arrive zeroed. Bytes
// are handled as ranks among the used ones: with just 'a', 'c' and 'x' in use they are 0, 1 and 2.
// The list starts in that ascending order, which a decoder can rebuild from the byte map.
size_t Bzip2BlockCoder::MoveToFrontSymbols(size_t size, const bool* used, uint32_t* frequencies)
{
    const uint8_t* lastColumn = lastColumn_.data();
    std::array<uint8_t, 256> rank{};
    alignas(16) std::array<uint8_t, 256 + 16> order{}; // padded for whole-vector reads
    unsigned inUse = 0;
    for (unsigned c = 0; c < 256; ++c) {
        if (used[c]) {
            rank[c] = static_cast<uint8_t>(inUse);
            order[inUse] = static_cast<uint8_t>(inUse);
            ++inUse;
        }
    }
    const uint16_t endOfBlock = static_cast<uint16_t>(inUse + 1);
    // Enough room for any input: a run of n zeros takes at most n digits, another byte takes one
    // symbol, and the end marker takes the extra one.
    symbols_.resize(size + 1);
    uint16_t* out = symbols_.data();
    size_t zeros = 0;
    // A run of zeros is written as its length in bijective base 2, RUNA and RUNB digits.
    const auto flushZeros = [&] {
        if (zeros == 0)
            return;
        // Five zeros: 4 is even and gives RUNA, then (4 - 2) / 2 = 1 gives RUNB. Read back, that
        // is 1 * 1 + 2 * 2 = 5.
        --zeros;
        for (;;) {
            const uint16_t digit = (zeros & 1) ? kRunB : kRunA;
            *out++ = digit;
            ++frequencies[digit];
            if (zeros < 2)
                break;
            zeros = (zeros - 2) / 2;
        }
        zeros = 0;
    };
    for (size_t i = 0; i < size; ++i) {
        const uint8_t value = rank[lastColumn[i]];
        if (order[0] == value) {
            ++zeros;
            continue;
        }
        flushZeros();
        const size_t position = MoveToFront(order.data(), value);
        // The position is at least 1 here, so these symbols start at 2 and leave 0 and 1 to the
        // run digits. The highest possible one, inUse, stays just below endOfBlock.
        const uint16_t symbol = static_cast<uint16_t>(position + 1);
        *out++ = symbol;
        ++frequencies[symbol];
    }
    flushZeros();
    *out++ = endOfBlock;
    ++frequencies[endOfBlock];
    return static_cast<size_t>(out - symbols_.data());
}

void Bzip2BlockCoder::Encode(const uint8_t* block, size_t size, uint32_t crc, BitWriter& out)
{
    out.Clear();
    lastColumn_.resize(size);
    const uint32_t primaryRow = bwt_.Transform(block, size, lastColumn_.data());

    std::array<bool, 256> used{};
    for (size_t i = 0; i < size; ++i)
        used[block[i]] = true;
    const size_t inUse = static_cast<size_t>(std::count(used.begin(), used.end(), true));
    // Two run digits, positions 1 to inUse - 1, and the end marker. With all 256 byte values in
    // use that makes 258, which is kMaxAlphabet.
    const size_t alphabet = inUse + 2;
    std::array<uint32_t, kMaxAlphabet> frequencies{};
    const size_t symbolCount = MoveToFrontSymbols(size, used.data(), frequencies.data());

    const size_t tables = TableCountFor(symbolCount);
    Lengths lengths{};
    SeedTables(frequencies.data(), alphabet, symbolCount, tables, lengths);
    std::vector<uint8_t> selectors;
    ChooseTables(symbols_.data(), symbolCount, alphabet, tables, lengths, selectors);
    std::array<std::array<uint32_t, kMaxAlphabet>, kMaxTables> codes{};
    for (size_t t = 0; t < tables; ++t)
        AssignCanonicalCodes(lengths[t].data(), alphabet, codes[t].data());

    out.Put(24, 0x314159);
    out.Put(24, 0x265359);
    out.Put(32, crc);
    out.Put(1, 0); // not randomised
    out.Put(24, primaryRow);

    // The byte map has two levels, and a group without used bytes gets no map of its own. 'A' is
    // 65 = 4 * 16 + 1, so it sets 0x0800 in usedGroups and 0x4000 in the map of group 4.
    uint32_t usedGroups = 0;
    for (unsigned group = 0; group < 16; ++group) {
        if (std::any_of(used.begin() + 16 * group, used.begin() + 16 * (group + 1), [](bool u) { return u; }))
            usedGroups |= 0x8000u >> group;
    }
    out.Put(16, usedGroups);
    for (unsigned group = 0; group < 16; ++group) {
        if (!(usedGroups & (0x8000u >> group)))
            continue;
        uint32_t bits = 0;
        for (unsigned j = 0; j < 16; ++j) {
            if (used[16 * group + j])
                bits |= 0x8000u >> j;
        }
        out.Put(16, bits);
    }

    out.Put(3, static_cast<uint32_t>(tables));
    // Bzip2Encoder's blocks reach at most 899986 bytes, so 899987 symbols make 18000 selectors,
    // which fit in 15 bits.
    out.Put(15, static_cast<uint32_t>(selectors.size()));
    std::array<uint8_t, kMaxTables> recent{0, 1, 2, 3, 4, 5};
    for (const uint8_t selector : selectors) {
        // The selector's place in the recently used list goes out in unary, so repeating a table
        // costs one bit. From the initial list, selector 2 is written as 110 and the list becomes
        // 2, 0, 1, 3, 4, 5.
        unsigned position = 0;
        while (recent[position] != selector)
            ++position;
        std::rotate(recent.begin(), recent.begin() + position, recent.begin() + position + 1);
        for (unsigned i = 0; i < position; ++i)
            out.Put(1, 1);
        out.Put(1, 0);
    }

    for (size_t t = 0; t < tables; ++t) {
        unsigned current = lengths[t][0];
        out.Put(5, current);
        // Lengths are sent as steps from the one before: 10 adds one, 11 takes one off, 0 accepts.
        // Going from 5 to 7 is 10 10 0.
        for (size_t v = 0; v < alphabet; ++v) {
            for (; current < lengths[t][v]; ++current)
                out.Put(2, 2);
            for (; current > lengths[t][v]; --current)
                out.Put(2, 3);
            out.Put(1, 0);
        }
    }

    for (size_t group = 0; group < selectors.size(); ++group) {
        const size_t t = selectors[group];
        const size_t end = std::min(symbolCount, (group + 1) * kGroupSize);
        for (size_t i = group * kGroupSize; i < end; ++i)
            out.Put(lengths[t][symbols_[i]], codes[t][symbols_[i]]);
    }
}

} // namespace publish
