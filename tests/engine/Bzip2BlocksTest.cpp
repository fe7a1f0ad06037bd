// The parallel bzip2 decoder: for every encoder's output, fed in pieces of any size, the
// bytes libbz2 gives for the same input; damaged input an error; false magics inside a
// block's bits (planted through the block's table of byte values) told from real ones.

#include "Units/Bzip2Blocks.h"
#include "tests/support/Bz2Streams.h"
#include "tests/support/TempDir.h"
#include "tools/publish/Bzip2Encoder.h"

#include <gtest/gtest.h>

#include <bzlib.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace testing_support;

namespace {

// libbz2 over the whole input, one stream after another: what the decoder must match.
std::optional<std::string> Reference(const std::string& input)
{
    std::string out;
    size_t offset = 0;
    do {
        bz_stream stream{};
        if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
            return std::nullopt;
        stream.next_in = const_cast<char*>(input.data() + offset);
        stream.avail_in = static_cast<unsigned>(input.size() - offset);
        std::string piece(1 << 20, '\0');
        int result = BZ_OK;
        while (result == BZ_OK) {
            stream.next_out = piece.data();
            stream.avail_out = static_cast<unsigned>(piece.size());
            result = BZ2_bzDecompress(&stream);
            out.append(piece.data(), piece.size() - stream.avail_out);
            if (result == BZ_OK && stream.avail_in == 0 && stream.avail_out != 0)
                result = BZ_UNEXPECTED_EOF;
        }
        offset = input.size() - stream.avail_in;
        BZ2_bzDecompressEnd(&stream);
        if (result != BZ_STREAM_END)
            return std::nullopt;
    } while (offset < input.size());
    return out;
}

struct Decoded {
    int result;
    std::string bytes;
};

// Feeds the input in pieces of 1 byte up to maxPiece, drawn from seed.
Decoded Decode(const std::string& input, unsigned seed, size_t maxPiece = 1 << 20, unsigned threads = 0)
{
    Decoded decoded{BZ_OK, {}};
    Bzip2BlockDecoder decoder(
        [&](const char* data, size_t size) {
            decoded.bytes.append(data, size);
            return true;
        },
        threads);
    std::mt19937 random(seed);
    size_t offset = 0;
    while (offset < input.size() && decoded.result == BZ_OK) {
        const size_t piece = std::min<size_t>(input.size() - offset,
                                              std::uniform_int_distribution<size_t>(1, maxPiece)(random));
        decoded.result = decoder.Feed(input.data() + offset, piece);
        offset += piece;
    }
    if (decoded.result == BZ_OK)
        decoded.result = decoder.Finish();
    return decoded;
}

std::string Compress(const std::string& bytes, int level)
{
    std::string out(bytes.size() + bytes.size() / 100 + 600, '\0');
    auto length = static_cast<unsigned>(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(bytes.data()),
                                 static_cast<unsigned>(bytes.size()), level, 0, 0) != BZ_OK)
        throw std::runtime_error("BZ2_bzBuffToBuffCompress failed");
    out.resize(length);
    return out;
}

std::string PublisherCompress(const std::string& bytes)
{
    std::string out;
    publish::Bzip2Encoder encoder([&](const uint8_t* data, size_t size) { out.append(data, data + size); }, 2);
    encoder.Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    encoder.Finish();
    return out;
}

// One stream per 900k piece, as pbzip2 writes them.
std::string StreamPerBlock(const std::string& bytes)
{
    std::string out;
    for (size_t offset = 0; offset < bytes.size(); offset += 900000)
        out += Compress(bytes.substr(offset, 900000), 9);
    return out;
}

// Text of words, the kind of data a game's scripts and configs hold.
std::string Text(size_t size, unsigned seed)
{
    static const char* const kWords[] = {"orvane ", "sword ", "=", "1\n", "the ", "quest_", "0.25", "{", "}\n",
                                         "ability", "\t", "mana ", "zone", "npc_", "42 "};
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size)
        text += kWords[random() % std::size(kWords)];
    text.resize(size);
    return text;
}

// Bytes drawn from the alphabet whose table of used byte values, written near each block's
// start, spells the given magic: every block then holds a false magic.
std::string PlantedMagicBytes(size_t size, uint64_t magic, unsigned seed)
{
    const std::vector<char> alphabet = testing_support::PlantingAlphabet(magic);
    std::mt19937 random(seed);
    // No byte repeats the one before it: a run of four would add its count byte, a value
    // outside the alphabet, to the table.
    std::string bytes(size, '\0');
    char previous = 0;
    for (char& byte : bytes) {
        do
            byte = alphabet[random() % alphabet.size()];
        while (byte == previous);
        previous = byte;
    }
    return bytes;
}

#ifndef _WIN32
// The output of a compressing program (bzip2, lbzip2, pbzip2) when it is installed.
std::optional<std::string> ProgramCompress(const std::string& program, const std::string& bytes)
{
    if (std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) != 0)
        return std::nullopt;
    TempDir dir;
    WriteFile(dir.path() / "in", bytes);
    const std::string command =
        program + " -9 -c < '" + (dir.path() / "in").string() + "' > '" + (dir.path() / "out").string() + "'";
    if (std::system(command.c_str()) != 0)
        return std::nullopt;
    return ReadFile(dir.path() / "out");
}
#endif

struct Case {
    const char* name;
    std::string compressed;
};

std::vector<Case> Cases()
{
    const std::string text = Text(3 << 20, 1);
    const std::string binary = RandomBytes(1500000, 2);
    std::vector<Case> cases = {
        {"empty stream", Compress("", 9)},
        {"one byte", Compress("x", 9)},
        {"one block of text", Compress(Text(50000, 3), 9)},
        {"level 1, many blocks", Compress(text, 1)},
        {"level 9, text", Compress(text, 9)},
        {"level 9, incompressible", Compress(binary, 9)},
        {"publisher's encoder", PublisherCompress(text + binary)},
        {"a stream per block", StreamPerBlock(text)},
        {"streams of different levels", Compress(Text(300000, 4), 1) + Compress("", 5) + Compress(binary, 9)},
        {"false block magics", Compress(PlantedMagicBytes(700000, 0x314159265359ull, 5), 1)},
        {"false end magics", Compress(PlantedMagicBytes(700000, 0x177245385090ull, 6), 1)},
        {"false magics, a stream per block", StreamPerBlock(PlantedMagicBytes(2000000, 0x314159265359ull, 7))},
        {"runs decoding far past the held output", Bz2CompressRepeated('\0', 120 << 20)},
    };
#ifndef _WIN32
    for (const char* program : {"bzip2", "lbzip2", "pbzip2"})
        if (std::optional<std::string> out = ProgramCompress(program, text + binary))
            cases.push_back({program, *out});
#endif
    return cases;
}

TEST(Bzip2Blocks, DecodesEveryEncodersStreamsAsLibbz2DoesInPiecesOfAnySize)
{
    const std::vector<Case> cases = Cases();
    unsigned seed = 10;
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const std::optional<std::string> expected = Reference(item.compressed);
        ASSERT_TRUE(expected);
        for (const size_t maxPiece : {size_t{1} << 20, size_t{4096}, size_t{7}}) {
            if (maxPiece < 4096 && item.compressed.size() > (1 << 20))
                continue; // a few bytes at a time: the small inputs only
            SCOPED_TRACE(maxPiece);
            const Decoded decoded = Decode(item.compressed, ++seed, maxPiece);
            EXPECT_EQ(decoded.result, BZ_STREAM_END);
            EXPECT_TRUE(decoded.bytes == *expected) << decoded.bytes.size() << " bytes, " << expected->size()
                                                    << " expected";
        }
    }
}

TEST(Bzip2Blocks, OneThreadOrManyGiveTheSameBytes)
{
    const std::string compressed = Compress(Text(2 << 20, 8), 1) + Compress(RandomBytes(300000, 9), 2);
    const std::optional<std::string> expected = Reference(compressed);
    ASSERT_TRUE(expected);
    for (const unsigned threads : {1u, 3u, 4u}) {
        const Decoded decoded = Decode(compressed, threads, 65536, threads);
        EXPECT_EQ(decoded.result, BZ_STREAM_END) << threads;
        EXPECT_TRUE(decoded.bytes == *expected) << threads;
    }
}

TEST(Bzip2Blocks, DamagedOrCutInputEndsInAnError)
{
    const std::string good = Compress(Text(1 << 20, 11), 1);
    const std::string twoStreams = good + Compress("tail", 9);
    std::mt19937 random(12);
    struct Damage {
        const char* name;
        std::string input;
    };
    std::vector<Damage> damages = {
        {"no input at all", ""},
        {"cut in the header", good.substr(0, 3)},
        {"cut in a block", good.substr(0, good.size() / 2)},
        {"cut in the combined CRC", good.substr(0, good.size() - 2)},
        {"cut in the second stream", twoStreams.substr(0, twoStreams.size() - 5)},
        {"not bzip2", "hello, world"},
        {"bytes after the last stream", good + "x"},
        {"wrong level digit", "BZh0" + good.substr(4)},
    };
    for (int k = 0; k < 6; ++k) {
        std::string flipped = good;
        const size_t at = 20 + random() % (flipped.size() - 30);
        flipped[at] = static_cast<char>(flipped[at] ^ (1 << (random() % 8)));
        damages.push_back({"a flipped bit", flipped});
    }
    std::string crc = good;
    crc[crc.size() - 3] = static_cast<char>(crc[crc.size() - 3] ^ 0x10);
    damages.push_back({"a wrong combined CRC", crc});
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        const Decoded decoded = Decode(damage.input, 13, 30000);
        const std::optional<std::string> expected = Reference(damage.input);
        if (expected) { // a flipped bit libbz2 does not notice either
            EXPECT_EQ(decoded.result, BZ_STREAM_END);
            EXPECT_TRUE(decoded.bytes == *expected);
        } else {
            EXPECT_NE(decoded.result, BZ_OK);
            EXPECT_NE(decoded.result, BZ_STREAM_END);
        }
    }
}

TEST(Bzip2Blocks, ASinkThatRefusesStopsTheDecoder)
{
    const std::string compressed = Compress(Text(3 << 20, 14), 1);
    size_t calls = 0;
    Bzip2BlockDecoder decoder([&](const char*, size_t) { return ++calls < 3; }, 2);
    int result = decoder.Feed(compressed.data(), compressed.size());
    if (result == BZ_OK)
        result = decoder.Finish();
    EXPECT_EQ(result, Bzip2BlockDecoder::kStopped);
    EXPECT_EQ(calls, 3u);
    EXPECT_EQ(decoder.Feed("x", 1), Bzip2BlockDecoder::kStopped);
}

// Streams back to back, as a reply of many files carries them: each stream's end is told
// after its bytes, with the input's byte just past it; Settle hands out every whole
// stream fed so far while the input may still go on, and leaves a part fed for later.
TEST(Bzip2Blocks, SettleHandsOutWhatIsWholeAndEachStreamsEndIsTold)
{
    const std::vector<std::string> contents = {Text(2 << 20, 15), "", RandomBytes(200000, 16), "x"};
    std::string input;
    std::vector<uint64_t> ends;
    std::string expected;
    for (const std::string& content : contents) {
        input += Compress(content, 1);
        ends.push_back(input.size());
        expected += content;
    }
    std::string out;
    std::vector<std::pair<uint64_t, size_t>> told; // the end, and the bytes out by then
    Bzip2BlockDecoder decoder(
        [&](const char* data, size_t size) {
            out.append(data, size);
            return true;
        },
        2,
        [&](uint64_t next) {
            told.emplace_back(next, out.size());
            return true;
        });
    const size_t firstTwo = ends[1];
    ASSERT_EQ(decoder.Feed(input.data(), firstTwo + 100), BZ_OK); // into the third stream
    ASSERT_EQ(decoder.Settle(), BZ_OK);
    EXPECT_EQ(told, (std::vector<std::pair<uint64_t, size_t>>{{ends[0], contents[0].size()}, {ends[1], contents[0].size()}}));
    EXPECT_TRUE(out == contents[0]);

    ASSERT_EQ(decoder.Feed(input.data() + firstTwo + 100, input.size() - firstTwo - 100), BZ_OK);
    EXPECT_EQ(decoder.Finish(), BZ_STREAM_END);
    ASSERT_EQ(told.size(), ends.size());
    EXPECT_EQ(told[2], (std::pair<uint64_t, size_t>{ends[2], expected.size() - 1}));
    EXPECT_EQ(told[3], (std::pair<uint64_t, size_t>{ends[3], expected.size()}));
    EXPECT_TRUE(out == expected);
}

TEST(Bzip2Blocks, TextInPlaceOfAStreamIsKeptForTheCaller)
{
    const std::string stream = Compress("first", 9);
    std::vector<uint64_t> told;
    Bzip2BlockDecoder decoder([](const char*, size_t) { return true; }, 2,
                              [&](uint64_t next) { told.push_back(next); return true; });
    const std::string input = stream + "Missing data/b.dat.bz2";
    int result = decoder.Feed(input.data(), input.size());
    if (result == BZ_OK)
        result = decoder.Settle();
    EXPECT_EQ(result, BZ_DATA_ERROR_MAGIC);
    EXPECT_EQ(told, std::vector<uint64_t>{stream.size()});
    EXPECT_EQ(decoder.Unread(), "Missing data/b.dat.bz2");
}

// Magics at every bit offset, back to back, and one cut by the buffer's end.
TEST(Bzip2Blocks, FindsMagicsAtEveryBitOffset)
{
    for (unsigned shift = 0; shift < 16; ++shift) {
        SCOPED_TRACE(shift);
        std::vector<uint8_t> bits(40, 0xAA);
        auto put = [&](uint64_t at, uint64_t value) {
            for (unsigned k = 0; k < 48; ++k, ++at) {
                const auto mask = static_cast<uint8_t>(0x80u >> (at % 8));
                bits[at / 8] = ((value >> (47 - k)) & 1) ? bits[at / 8] | mask : bits[at / 8] & ~mask;
            }
        };
        put(3 + shift, 0x314159265359ull);
        put(60 + shift, 0x177245385090ull);
        put(140 + shift, 0x314159265359ull);
        put(188 + shift, 0x314159265359ull); // right after the previous one
        put(bits.size() * 8 - 48, 0x177245385090ull);
        const std::vector<Bzip2BlockDecoder::Magic> found = Bzip2BlockDecoder::FindMagics(bits.data(), bits.size());
        std::vector<std::pair<uint64_t, bool>> got;
        for (const auto& magic : found)
            got.emplace_back(magic.bit, magic.end);
        const std::vector<std::pair<uint64_t, bool>> expected = {
            {3 + shift, false}, {60 + shift, true}, {140 + shift, false}, {188 + shift, false},
            {bits.size() * 8 - 48, true}};
        EXPECT_EQ(got, expected);
        // Cut one byte short, the last magic is not whole.
        EXPECT_EQ(Bzip2BlockDecoder::FindMagics(bits.data(), bits.size() - 1).size(), 4u);
    }
}

} // namespace
