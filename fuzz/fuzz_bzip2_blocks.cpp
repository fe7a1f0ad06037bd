// The parallel bzip2 decoder against libbz2 on the same input, fed in pieces whose sizes
// the input draws: the same bytes, or both fail. The input is either the compressed bytes
// themselves, or content that is compressed here (level 1 to 9, one or more streams, its
// bytes optionally drawn from an alphabet that plants a false magic in every block) and
// then optionally damaged (a flipped bit, a cut).

#include "fuzz/FuzzSupport.h"
#include "Units/Bzip2Blocks.h"
#include "tests/support/Bz2Streams.h"

#include <bzlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr size_t kMaxOutput = 64u << 20; // past it a decompression bomb is not compared

using StreamEnds = std::vector<std::pair<uint64_t, size_t>>; // input byte after each stream, bytes out by then

// libbz2, one stream after another; false when it fails or gives more than kMaxOutput.
bool Reference(const std::string& input, std::string& out, StreamEnds& ends)
{
    size_t offset = 0;
    do {
        bz_stream stream{};
        if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
            return false;
        stream.next_in = const_cast<char*>(input.data() + offset);
        stream.avail_in = static_cast<unsigned>(input.size() - offset);
        std::string piece(1 << 16, '\0');
        int result = BZ_OK;
        while (result == BZ_OK && out.size() <= kMaxOutput) {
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
            return false;
        ends.emplace_back(offset, out.size());
    } while (offset < input.size());
    return true;
}

std::string Compress(const std::string& bytes, int level)
{
    std::string out(bytes.size() + bytes.size() / 100 + 600, '\0');
    auto length = static_cast<unsigned>(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(bytes.data()),
                                 static_cast<unsigned>(bytes.size()), level, 0, 0) != BZ_OK)
        return {};
    out.resize(length);
    return out;
}


std::string MakeInput(const uint8_t* data, size_t size)
{
    if (size < 9 || (data[0] & 1) == 0)
        return std::string(reinterpret_cast<const char*>(data) + std::min<size_t>(size, 1),
                           reinterpret_cast<const char*>(data) + size);
    const int level = 1 + data[1] % 9;
    const unsigned streams = 1 + data[2] % 3;
    const size_t repeat = 1 + data[3] % 64;
    const unsigned planting = data[4] % 3;
    const unsigned damage = data[5] % 4;
    const unsigned damageAt = data[6] | (data[7] << 8);
    const std::string seedText(reinterpret_cast<const char*>(data) + 9, reinterpret_cast<const char*>(data) + size);

    // The content, repeated with a counter mixed in so that blocks fill without all
    // being runs; from the planting alphabet, never a byte twice in a row.
    std::string content;
    const size_t length = std::min<size_t>(seedText.size() * repeat, 400000);
    const std::vector<char> alphabet = testing_support::PlantingAlphabet(planting == 1 ? 0x314159265359ull : 0x177245385090ull);
    char previous = 0;
    for (size_t k = 0; k < length; ++k) {
        char byte = static_cast<char>(seedText[k % seedText.size()] ^ static_cast<char>(k / seedText.size()));
        if (planting != 0) {
            byte = alphabet[static_cast<uint8_t>(byte) % alphabet.size()];
            if (byte == previous)
                byte = alphabet[(static_cast<uint8_t>(byte) + 1) % alphabet.size()];
            previous = byte;
        }
        content += byte;
    }
    std::string input;
    const size_t part = content.size() / streams + 1;
    for (unsigned s = 0; s < streams; ++s)
        input += Compress(content.substr(std::min(content.size(), s * part), part), level);
    if (!input.empty()) {
        if (damage == 1)
            input[damageAt % input.size()] ^= static_cast<char>(1 << (data[8] % 8));
        else if (damage == 2)
            input.resize(damageAt % input.size());
    }
    return input;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input = MakeInput(data, size);
    std::string expected;
    StreamEnds expectedEnds;
    const bool referenceOk = Reference(input, expected, expectedEnds);
    if (expected.size() > kMaxOutput)
        return 0;

    std::string decoded;
    StreamEnds ends;
    Bzip2BlockDecoder decoder(
        [&](const char* bytes, size_t n) {
            decoded.append(bytes, n);
            return decoded.size() <= kMaxOutput;
        },
        2,
        [&](uint64_t next) {
            ends.emplace_back(next, decoded.size());
            return true;
        });
    std::mt19937 random(size == 0 ? 0 : data[size - 1]);
    int result = BZ_OK;
    for (size_t at = 0; at < input.size() && result == BZ_OK;) {
        const size_t piece = std::min<size_t>(input.size() - at, 1 + random() % (1 + random() % 70000));
        result = decoder.Feed(input.data() + at, piece);
        at += piece;
        // The end of a reply that may go on: all that is whole so far comes out.
        if (result == BZ_OK && random() % 8 == 0)
            result = decoder.Settle();
    }
    if (result == BZ_OK)
        result = decoder.Finish();
    FUZZ_CHECK(result != Bzip2BlockDecoder::kStopped);
    FUZZ_CHECK(referenceOk == (result == BZ_STREAM_END));
    if (referenceOk) {
        FUZZ_CHECK(decoded == expected);
        FUZZ_CHECK(ends == expectedEnds);
    }
    return 0;
}
