// The image pack reader on arbitrary resource bytes, and the PNG stream finder on
// every image of a pack it accepts.
//
// Input: one mode byte, then the bytes. Even mode: the bytes are the resource as
// stored. Odd mode: the bytes are a plain body (images and table) that this target
// scrambles and seals with its digest first, so that mutations reach the table walk
// instead of dying at the digest check.

#include "Units/PackReader.h"
#include "fuzz/FuzzSupport.h"
#include "platform/PngStream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

std::vector<uint8_t> Seal(std::span<const uint8_t> body)
{
    const imagepack::Sha1Digest digest = imagepack::Sha1(body);
    std::vector<uint8_t> pack(body.begin(), body.end());
    for (size_t i = 0; i < pack.size(); ++i)
        pack[i] ^= digest[i % digest.size()];
    pack.insert(pack.end(), digest.begin(), digest.end());
    return pack;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool sealHere = data[0] & 1;
    const std::span<const uint8_t> bytes(data + 1, size - 1);
    const std::vector<uint8_t> pack = sealHere ? Seal(bytes) : std::vector<uint8_t>(bytes.begin(), bytes.end());

    const auto contents = imagepack::Unpack(pack);
    if (!contents)
        return 0;
    FUZZ_CHECK(contents->body.size() + imagepack::kDigestSize == pack.size());
    if (sealHere)
        FUZZ_CHECK(std::equal(contents->body.begin(), contents->body.end(), bytes.begin(), bytes.end()));
    FUZZ_CHECK(!contents->entries.empty() && contents->entries.back().offset == 0);
    for (const TEntry& entry : contents->entries) {
        FUZZ_CHECK(entry.offset >= 0 && static_cast<size_t>(entry.offset) < contents->body.size());
        const auto position = static_cast<size_t>(entry.offset);
        if (const auto length = platform::png::StreamLength(contents->body, position))
            FUZZ_CHECK(*length <= contents->body.size() - position);
        (void)platform::png::ReadHeader(contents->body, position);
    }
    return 0;
}
