#pragma once
// The chunk structure of a PNG stream, without decoding it: where a stream that
// starts at a position ends, and what its header says. Plain C++ so that the
// engine (which has no Qt Gui) and the tools can use it as well as the controls.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace platform::png {

inline constexpr std::array<uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

enum ColorType : uint8_t {
    kGrayscale = 0,
    kTruecolor = 2,
    kPalette = 3,
    kGrayscaleAlpha = 4,
    kTruecolorAlpha = 6,
};

inline bool IsTruecolor(uint8_t colorType) { return colorType == kTruecolor || colorType == kTruecolorAlpha; }
inline bool HasAlpha(uint8_t colorType) { return colorType == kGrayscaleAlpha || colorType == kTruecolorAlpha; }

struct Header {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bitDepth = 0;
    uint8_t colorType = 0;
};

inline uint32_t ReadBigEndian32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Length of the PNG stream that starts at `position`: signature, chunks, up to and
// including the IEND chunk. nullopt when the bytes there are no such stream or the
// stream runs past the end of the buffer.
inline std::optional<size_t> StreamLength(std::span<const uint8_t> bytes, size_t position)
{
    constexpr size_t kChunkOverhead = 12; // length, type, CRC
    if (position > bytes.size() || bytes.size() - position < kSignature.size())
        return std::nullopt;
    for (size_t i = 0; i < kSignature.size(); ++i)
        if (bytes[position + i] != kSignature[i])
            return std::nullopt;
    size_t at = position + kSignature.size();
    while (bytes.size() - at >= kChunkOverhead) {
        const uint32_t length = ReadBigEndian32(&bytes[at]);
        if (length > 0x7FFFFFFFu || bytes.size() - at - kChunkOverhead < length)
            return std::nullopt;
        const uint8_t* type = &bytes[at + 4];
        at += kChunkOverhead + length;
        if (type[0] == 'I' && type[1] == 'E' && type[2] == 'N' && type[3] == 'D')
            return at - position;
    }
    return std::nullopt;
}

// The IHDR fields of the stream at `position`; nullopt when IHDR is not its first chunk.
inline std::optional<Header> ReadHeader(std::span<const uint8_t> bytes, size_t position)
{
    constexpr size_t kIhdrEnd = 8 + 8 + 13; // signature, chunk length and type, IHDR data
    if (position > bytes.size() || bytes.size() - position < kIhdrEnd)
        return std::nullopt;
    const uint8_t* p = &bytes[position];
    for (size_t i = 0; i < kSignature.size(); ++i)
        if (p[i] != kSignature[i])
            return std::nullopt;
    if (ReadBigEndian32(p + 8) != 13 || p[12] != 'I' || p[13] != 'H' || p[14] != 'D' || p[15] != 'R')
        return std::nullopt;
    return Header{ReadBigEndian32(p + 16), ReadBigEndian32(p + 20), p[24], p[25]};
}

} // namespace platform::png
