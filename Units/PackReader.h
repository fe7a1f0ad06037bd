#pragma once
// The image pack's container, without decoding any image: a body of PNG streams
// followed by a table of records, scrambled with the SHA-1 digest of the plain body
// and followed by that digest. The loader and the pack builder share it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// One record of the table (12 bytes, little-endian).
struct TEntry {
    int32_t id = 0;
    uint32_t reserved = 0; // carried along, never interpreted
    int32_t offset = 0;    // of the image's PNG stream, from the start of the body
};

namespace imagepack {

inline constexpr size_t kDigestSize = 20;
inline constexpr size_t kEntrySize = 12;

using Sha1Digest = std::array<uint8_t, kDigestSize>;

Sha1Digest Sha1(std::span<const uint8_t> bytes);

struct Contents {
    std::vector<uint8_t> body;   // unscrambled, table included
    std::vector<TEntry> entries; // read backwards: the table's last record first
};

// Unscrambles and checks a pack and reads its table. A pack that fails its digest
// or whose table cannot be walked inside the body yields nullopt and the reason.
std::optional<Contents> Unpack(std::span<const uint8_t> pack, std::string* error = nullptr);

struct Image {
    int32_t id = 0;
    std::vector<uint8_t> png; // one complete PNG stream
};

// Builds a pack: the images in the order given, then their records in the same
// order, `reserved` zero. Throws std::length_error when the image data is too large
// for 32-bit offsets.
std::vector<uint8_t> Build(const std::vector<Image>& images);

} // namespace imagepack
