// The publisher's own bzip2 compressor: its sort against a plain one, its codes, and
// everything it writes read back by libbz2, the decoder the launcher uses.

#include "tools/publish/Bzip2Encoder.h"
#include "tools/publish/CyclicBwt.h"
#include "tools/publish/HuffmanLengths.h"

#include <gtest/gtest.h>

#include <bzlib.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

using namespace publish;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Last column by sorting every rotation outright.
Bytes PlainBwt(const Bytes& block)
{
    const size_t n = block.size();
    std::vector<size_t> rows(n);
    std::iota(rows.begin(), rows.end(), 0);
    const auto rotation = [&](size_t start) {
        Bytes r(block.begin() + static_cast<std::ptrdiff_t>(start), block.end());
        r.insert(r.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(start));
        return r;
    };
    // Each comparison builds two full rotations, which is affordable only for short blocks.
    std::stable_sort(rows.begin(), rows.end(), [&](size_t a, size_t b) { return rotation(a) < rotation(b); });
    Bytes last(n);
    // A rotation ends with the byte before its start. Adding n - 1 instead of subtracting 1 keeps
    // the unsigned index from wrapping at start 0. For "banana" the column is "nnbaaa".
    for (size_t row = 0; row < n; ++row)
        last[row] = block[(rows[row] + n - 1) % n];
    return last;
}

// Compares one block's transform with PlainBwt, then inverts it from the primary row. The block
// must not be empty, since no primary row could be below its size. A failed ASSERT leaves only
// this helper, so the caller goes on unless it checks HasFatalFailure.
void ExpectSameAsPlainSort(const Bytes& block)
{
    CyclicBwt bwt;
    Bytes last(block.size());
    const uint32_t primary = bwt.Transform(block.data(), block.size(), last.data());
    const Bytes expectedLast = PlainBwt(block);
    const std::string shown(block.begin(), block.end());
    ASSERT_EQ(last, expectedLast) << shown;
    ASSERT_LT(primary, block.size()) << shown;
    // Equal rotations may come in any order, so the primary row is checked the way
    // bzip2's decoder uses it: walking from it must give the block back.
    std::vector<size_t> counts(257, 0);
    // Counting one slot higher makes the running sum below give, for each byte value, the number
    // of smaller bytes, which is the first sorted row that begins with it. For "nnbaaa" that is a
    // 0, b 3, n 4.
    for (uint8_t c : last)
        ++counts[c + 1u];
    std::partial_sum(counts.begin(), counts.end(), counts.begin());
    std::vector<size_t> next(block.size());
    // Links each sorted row to the place in the last column where its first byte stands. "nnbaaa"
    // gives 3, 4, 5, 2, 0, 1.
    for (size_t i = 0; i < block.size(); ++i)
        next[counts[last[i]]++] = i;
    Bytes rowAtPrimary;
    // The last byte of the primary row is the block's final byte, so the walk starts one link
    // further on. For "banana" the primary row is 3, and the walk visits rows 2, 5, 1, 4, 0, 3,
    // reading b, a, n, a, n, a.
    for (size_t i = 0, row = next[primary]; i < block.size(); ++i, row = next[row])
        rowAtPrimary.push_back(last[row]);
    EXPECT_EQ(rowAtPrimary, block) << shown;
}

Bytes Decompress(const Bytes& compressed, size_t expectedSize)
{
    // The spare byte lets output that is one byte too long show up as a wrong size, and keeps the
    // buffer from being empty when nothing is expected.
    Bytes out(expectedSize + 1);
    unsigned int outSize = static_cast<unsigned int>(out.size());
    // libbz2 takes its source as a non-const pointer, hence the copy.
    Bytes input = compressed;
    const int result = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &outSize,
                                                  reinterpret_cast<char*>(input.data()),
                                                  static_cast<unsigned int>(input.size()), 0, 0);
    EXPECT_EQ(result, BZ_OK);
    out.resize(outSize);
    return out;
}

// Compresses in pieces of the given size (0: all at once).
Bytes Compress(const Bytes& input, size_t piece = 0, unsigned threads = 1)
{
    Bytes out;
    Bzip2Encoder encoder([&](const uint8_t* data, size_t size) { out.insert(out.end(), data, data + size); }, threads);
    const size_t step = piece == 0 ? std::max<size_t>(input.size(), 1) : piece;
    // Empty input makes no Write call at all, so Finish alone has to produce a valid stream.
    for (size_t at = 0; at < input.size(); at += step)
        encoder.Write(input.data() + at, std::min(step, input.size() - at));
    encoder.Finish();
    return out;
}

Bytes Random(size_t size, uint32_t seed, unsigned alphabet = 256)
{
    // The standard fixes the output of mt19937 for a given seed, so a failing block can be
    // reproduced.
    std::mt19937 random(seed);
    Bytes out(size);
    for (uint8_t& b : out)
        b = static_cast<uint8_t>(random() % alphabet);
    return out;
}

Bytes Repeat(uint8_t byte, size_t count) { return Bytes(count, byte); }

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

} // namespace

TEST(CyclicBwtTest, EveryShortBinaryBlockSortsLikeThePlainSort)
{
    // All blocks over {a, b} up to 12 bytes: primitive, periodic, and least rotations
    // anywhere in the block.
    for (size_t length = 1; length <= 12; ++length) {
        // Bit i chooses byte i: length 3 with bits 5 gives "bab". All lengths together make 8190
        // blocks.
        for (uint32_t bits = 0; bits < (1u << length); ++bits) {
            Bytes block;
            for (size_t i = 0; i < length; ++i)
                block.push_back((bits >> i) & 1 ? 'b' : 'a');
            ExpectSameAsPlainSort(block);
            // Stops at the first bad block instead of reporting thousands.
            if (HasFatalFailure())
                return;
        }
    }
}

TEST(CyclicBwtTest, LongerAndPeriodicBlocksSortLikeThePlainSort)
{
    // The 500 zeros make all rotations equal, and the lone y between long runs of x makes
    // rotations that differ only after many bytes.
    std::vector<Bytes> blocks = {
        FromText("banana"), FromText("mississippi"), FromText("abracadabra"),
        Repeat(0, 500), FromText(std::string(40, 'x') + "y" + std::string(40, 'x')),
    };
    // Sixty copies of five bytes: rotations whose starts lie a multiple of five apart are equal.
    Bytes periodic;
    for (int i = 0; i < 60; ++i)
        periodic.insert(periodic.end(), {0, 0, 0, 0, 251});
    blocks.push_back(periodic);
    // Sizes run from 8 to 281 bytes. Odd seeds draw from three values, which gives many repeats;
    // even seeds draw from all 256.
    for (uint32_t seed = 1; seed <= 40; ++seed)
        blocks.push_back(Random(1 + seed * 7, seed, seed % 2 ? 3 : 256));
    for (const Bytes& block : blocks)
        ExpectSameAsPlainSort(block);
}

TEST(HuffmanLengthsTest, SkewedFrequenciesStayWithinTheLimitAndFormACompleteCode)
{
    // Fibonacci frequencies make the deepest possible Huffman tree.
    std::vector<uint32_t> fibonacci(40);
    // Forty terms without a limit would need codes up to 39 bits long, far over the 17 allowed
    // here. The largest, 102334155, still fits in 32 bits.
    fibonacci[0] = fibonacci[1] = 1;
    for (size_t i = 2; i < fibonacci.size(); ++i)
        fibonacci[i] = fibonacci[i - 1] + fibonacci[i - 2];
    // Symbols with frequency zero must get a code too, as the check for a length of at least 1
    // demands.
    const std::vector<std::vector<uint32_t>> cases = {
        fibonacci,
        std::vector<uint32_t>(258, 0),
        {5, 0, 0, 900000},
        {1, 1},
    };
    for (const auto& frequencies : cases) {
        std::vector<uint8_t> lengths(frequencies.size());
        MakeCodeLengths(frequencies.data(), frequencies.size(), 17, lengths.data());
        // A code of length L takes up 1/2^L of the code space, and a sum of exactly 1 means the
        // space is full with none left over. Two symbols of length 1 give 0.5 + 0.5. The terms are
        // powers of two, so the sum has no rounding error.
        double kraft = 0;
        for (uint8_t length : lengths) {
            EXPECT_GE(length, 1);
            EXPECT_LE(length, 17);
            kraft += 1.0 / double(1u << length);
        }
        EXPECT_DOUBLE_EQ(kraft, 1.0) << frequencies.size() << " symbols";
        std::vector<uint32_t> codes(frequencies.size());
        AssignCanonicalCodes(lengths.data(), lengths.size(), codes.data());
        for (size_t i = 0; i < codes.size(); ++i) {
            for (size_t j = 0; j < codes.size(); ++j) {
                // Only a code that is no longer than the other can be its prefix. The shift below
                // keeps the first lengths[i] bits of code j: 101 shifted by one is 10, so 10 and
                // 101 would clash. Codes of equal length are simply compared.
                if (i == j || lengths[i] > lengths[j])
                    continue;
                // No code is a prefix of another.
                EXPECT_NE(codes[j] >> (lengths[j] - lengths[i]), codes[i]) << i << " and " << j;
            }
        }
    }
}

TEST(Bzip2EncoderTest, LibbzipReadsBackEveryKindOfInput)
{
    constexpr size_t kBlock = Bzip2Encoder::kBlockCapacity;
    const Bytes text = [] {
        std::string words;
        for (int i = 0; words.size() < 1'500'000; ++i)
            words += "launcher update " + std::to_string(i * 7919 % 1000) + (i % 9 ? " " : "\n");
        return FromText(words);
    }();
    // 131 is odd, so each stretch of 256 positions holds every byte value once, in scrambled
    // order.
    Bytes allBytes(256 * 40);
    for (size_t i = 0; i < allBytes.size(); ++i)
        allBytes[i] = static_cast<uint8_t>(i * 131 % 256);
    struct Case {
        const char* name;
        Bytes input;
        size_t piece;
    };
    // The format's first stage writes a run as four bytes and a count of at most 251, so runs of
    // 3, 4, 255 and 256 lie on its edges. Small pieces split runs between Write calls. In the
    // boundary case the random part stays below 200, so the run of 250 starts exactly two bytes
    // before the capacity.
    const std::vector<Case> cases = {
        {"empty", {}, 0},
        {"one byte", {42}, 0},
        {"runs of 1 to 6 and 250 to 260", Join({Repeat('a', 1), Repeat('b', 2), Repeat('c', 3), Repeat('d', 4),
                                               Repeat('e', 5), Repeat('f', 6), Repeat('g', 250), Repeat('h', 255),
                                               Repeat('i', 256), Repeat('j', 259), Repeat('k', 260)}),
         3},
        {"every byte value", allBytes, 0},
        {"zeros over several blocks", Repeat(0, 3 * kBlock + 12345), 65536},
        {"incompressible over two blocks", Random(kBlock + 70000, 7), 16384},
        {"text over two blocks", text, 0},
        {"a run across the block boundary", Join({Random(kBlock - 2, 3, 200), Repeat(250, 1000), Random(5000, 4)}), 1},
        {"just fills a block", Random(kBlock, 5), 0},
        {"one byte past a block", Random(kBlock + 1, 6), 0},
    };
    for (const Case& c : cases) {
        const Bytes compressed = Compress(c.input, c.piece);
        // An empty stream already takes 14 bytes: 4 of header, 6 of end mark and 4 of checksum.
        // Stopping here also protects the read of the first four bytes below.
        ASSERT_GE(compressed.size(), 14u) << c.name;
        EXPECT_EQ(std::string(compressed.begin(), compressed.begin() + 4), "BZh9") << c.name;
        // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of bytes.
        EXPECT_TRUE(Decompress(compressed, c.input.size()) == c.input) << c.name;
        // Blocks encoded on several threads make the very same stream.
        EXPECT_TRUE(Compress(c.input, c.piece, 3) == compressed) << c.name << " on three threads";
    }
}

TEST(Bzip2EncoderTest, CompressesAboutAsWellAsLibbzip)
{
    Bytes input;
    for (int i = 0; input.size() < 2'000'000; ++i) {
        const std::string line = "entry " + std::to_string(i % 977) + " of the manifest, size " +
                                 std::to_string(i * 31 % 5000) + "\n";
        input.insert(input.end(), line.begin(), line.end());
    }
    const Bytes ours = Compress(input);
    // libbz2 asks for room of one percent more than the input plus 600 bytes, which is enough for
    // any data.
    Bytes theirs(input.size() + input.size() / 100 + 600);
    unsigned int theirSize = static_cast<unsigned int>(theirs.size());
    Bytes copy = input;
    ASSERT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(theirs.data()), &theirSize,
                                       reinterpret_cast<char*>(copy.data()), static_cast<unsigned int>(copy.size()),
                                       9, 0, 0),
              BZ_OK);
    // Our output may be at most two percent larger than libbz2's at level 9, the level that our
    // own "BZh9" header names.
    EXPECT_LE(double(ours.size()), 1.02 * double(theirSize));
}

TEST(Bzip2EncoderTest, WritingAfterTheEndIsRefusedAndASinkFailureEndsCleanly)
{
    Bytes out;
    Bzip2Encoder encoder([&](const uint8_t* data, size_t size) { out.insert(out.end(), data, data + size); });
    encoder.Finish();
    const uint8_t byte = 1;
    // logic_error marks misuse by the caller, apart from the runtime_error that the sink below
    // throws.
    EXPECT_THROW(encoder.Write(&byte, 1), std::logic_error);

    // A sink that fails (a full disk) while blocks are still being encoded on threads.
    const Bytes input = Random(5 * Bzip2Encoder::kBlockCapacity, 9);
    // The sink's exception may come out of Write or of Finish, so both stand inside the check. The
    // encoder is declared there too, so its destructor runs during the unwinding while blocks may
    // still be in work.
    EXPECT_THROW(
        {
            Bzip2Encoder failing([](const uint8_t*, size_t) { throw std::runtime_error("disk full"); }, 2);
            failing.Write(input.data(), input.size());
            failing.Finish();
        },
        std::runtime_error);
}
