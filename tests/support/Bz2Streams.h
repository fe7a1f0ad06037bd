#pragma once
// bzip2 helpers for the suites, made with the library itself: compress a text, and
// split a reply into the decoded streams it holds back to back and whatever follows them.

#include <bzlib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

inline std::string Bz2Compress(std::string_view bytes)
{
    std::string out(bytes.size() + bytes.size() / 100 + 600, '\0');
    auto length = static_cast<unsigned int>(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(bytes.data()),
                                 static_cast<unsigned int>(bytes.size()), 9, 0, 0) != BZ_OK)
        throw std::runtime_error("BZ2_bzBuffToBuffCompress failed");
    out.resize(length);
    return out;
}

// The compression of count copies of one byte, made without holding them all.
inline std::string Bz2CompressRepeated(char byte, size_t count)
{
    bz_stream stream{};
    if (BZ2_bzCompressInit(&stream, 9, 0, 0) != BZ_OK)
        throw std::runtime_error("BZ2_bzCompressInit failed");
    std::string input(1 << 20, byte);
    std::string out;
    char buffer[65536];
    int result = BZ_RUN_OK;
    while (result != BZ_STREAM_END) {
        const size_t chunk = std::min(count, input.size());
        if (stream.avail_in == 0 && count > 0) {
            stream.next_in = input.data();
            stream.avail_in = static_cast<unsigned int>(chunk);
            count -= chunk;
        }
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        result = BZ2_bzCompress(&stream, count == 0 ? BZ_FINISH : BZ_RUN);
        if (result < 0)
            throw std::runtime_error("BZ2_bzCompress failed");
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    BZ2_bzCompressEnd(&stream);
    return out;
}

struct DecodedReply {
    std::vector<std::string> streams;
    std::string rest; // the bytes after the last complete stream
};

// Decodes one stream starting at offset; returns the bytes it took, 0 if none
// begins there. Throws on a damaged or cut stream.
inline size_t DecodeOneStream(const std::string& bytes, size_t offset, std::string& decoded)
{
    bz_stream stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
        throw std::runtime_error("BZ2_bzDecompressInit failed");
    stream.next_in = const_cast<char*>(bytes.data() + offset);
    stream.avail_in = static_cast<unsigned int>(bytes.size() - offset);
    char buffer[65536];
    int result = BZ_OK;
    while (result == BZ_OK) {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        result = BZ2_bzDecompress(&stream);
        decoded.append(buffer, sizeof buffer - stream.avail_out);
        if (result == BZ_OK && stream.avail_in == 0 && stream.avail_out != 0)
            result = BZ_UNEXPECTED_EOF;
    }
    const size_t used = bytes.size() - offset - stream.avail_in;
    BZ2_bzDecompressEnd(&stream);
    if (result == BZ_DATA_ERROR_MAGIC)
        return 0;
    if (result != BZ_STREAM_END)
        throw std::runtime_error("damaged bzip2 stream, code " + std::to_string(result));
    return used;
}

inline DecodedReply DecodeReply(const std::string& bytes)
{
    DecodedReply reply;
    size_t offset = 0;
    while (offset < bytes.size()) {
        std::string decoded;
        const size_t used = DecodeOneStream(bytes, offset, decoded);
        if (used == 0)
            break;
        reply.streams.push_back(std::move(decoded));
        offset += used;
    }
    reply.rest = bytes.substr(offset);
    return reply;
}

inline std::string Bz2Decompress(const std::string& bytes)
{
    std::string decoded;
    if (DecodeOneStream(bytes, 0, decoded) != bytes.size())
        throw std::runtime_error("not exactly one bzip2 stream");
    return decoded;
}

// The byte values whose table of used values, written near each bzip2 block's start,
// spells the given 48-bit magic, so that every block of bytes drawn from them holds a false
// magic. The table is a 16-bit map of the 16-value ranges used, then a 16-bit map per
// used range.
inline std::vector<char> PlantingAlphabet(uint64_t magic)
{
    const auto ranges = static_cast<unsigned>(magic >> 32);
    const unsigned maps[2] = {static_cast<unsigned>(magic >> 16) & 0xFFFF, static_cast<unsigned>(magic) & 0xFFFF};
    std::vector<char> alphabet;
    unsigned used = 0;
    for (unsigned range = 0; range < 16; ++range) {
        if (!((ranges >> (15 - range)) & 1))
            continue;
        const unsigned map = used < 2 ? maps[used] : 0x8001;
        ++used;
        for (unsigned value = 0; value < 16; ++value)
            if ((map >> (15 - value)) & 1)
                alphabet.push_back(static_cast<char>(range * 16 + value));
    }
    return alphabet;
}

} // namespace testing_support
