/*
 * Writes and reads the image pack. Build lays the images end to end, appends one record per image,
 * hashes that plain body, scrambles it with the digest and puts the digest last; Unpack takes
 * these steps back and accepts the body only when its hash equals the trailer. The table carries
 * no count, so Unpack finds its start by walking back from the end to a record whose offset is 0.
 */
#include "Units/PackReader.h"

#include "platform/Exception.h"
#include "platform/Md5.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>

namespace imagepack {

namespace {

constexpr char kUnit[] = "Units\\PackReader";

int32_t ReadLe32(const uint8_t* p)
{
    // Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more is not
    // shifted into a sign bit; the bytes 01 02 00 00 give 513.
    return static_cast<int32_t>(uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24));
}

void AppendLe32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

TEntry ReadEntry(const uint8_t* p)
{
    return {ReadLe32(p), static_cast<uint32_t>(ReadLe32(p + 4)), ReadLe32(p + 8)};
}

// The scrambling is its own inverse.
void XorWithDigest(std::vector<uint8_t>& body, const uint8_t* digest)
{
    for (size_t i = 0; i < body.size(); ++i)
        body[i] ^= digest[i % kDigestSize];
}

std::optional<Contents> Reject(std::string* error, const char* reason)
{
    if (error)
        *error = reason;
    return std::nullopt;
}

} // namespace

Sha1Digest Sha1(std::span<const uint8_t> bytes)
{
    Sha1Digest digest{};
    if (!platform::Sha1Of(bytes.data(), bytes.size(), digest))
        platform::AssertionFatal("SHA-1 digest", kUnit, __LINE__);
    return digest;
}

std::optional<Contents> Unpack(std::span<const uint8_t> pack, std::string* error)
{
    if (pack.size() < kDigestSize)
        return Reject(error, "shorter than its 20-byte digest");
    const size_t bodySize = pack.size() - kDigestSize;
    const uint8_t* trailer = pack.data() + bodySize;

    Contents contents;
    contents.body.assign(pack.begin(), pack.begin() + static_cast<std::ptrdiff_t>(bodySize));
    XorWithDigest(contents.body, trailer);
    // The digest covers the plain body, so it can only be compared once the scrambling is undone.
    const Sha1Digest digest = Sha1(contents.body);
    if (!std::equal(digest.begin(), digest.end(), trailer))
        return Reject(error, "digest does not match its content");

    // Walk the table backwards to the record of the first image (offset 0); the
    // bytes in front of that record are image data.
    if (bodySize < kEntrySize)
        return Reject(error, "body is shorter than one table record");
    size_t at = bodySize - kEntrySize;
    for (;;) {
        contents.entries.push_back(ReadEntry(&contents.body[at]));
        if (contents.entries.back().offset == 0)
            break;
        // Stepping back from here would wrap the unsigned position below zero.
        if (at < kEntrySize)
            return Reject(error, "table has no record with offset 0");
        at -= kEntrySize;
    }
    // With 76 bytes of images and two records the body has 100 bytes: the walk reads at 88, then
    // at 76, meets offset 0 there and takes 76 as the end of the image data.
    const size_t imageDataEnd = at;
    for (const TEntry& entry : contents.entries)
        if (entry.offset < 0 || static_cast<size_t>(entry.offset) >= imageDataEnd)
            return Reject(error, "a table record points outside the image data");
    return contents;
}

std::vector<uint8_t> Build(const std::vector<Image>& images)
{
    std::vector<uint8_t> body;
    std::vector<TEntry> entries;
    for (const Image& image : images) {
        // Checked before each image, since the body's size so far becomes its offset; the last
        // image may end beyond the limit.
        if (body.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
            throw std::length_error("image data exceeds 2 GiB");
        entries.push_back({image.id, 0, static_cast<int32_t>(body.size())});
        body.insert(body.end(), image.png.begin(), image.png.end());
    }
    for (const TEntry& entry : entries) {
        AppendLe32(body, static_cast<uint32_t>(entry.id));
        AppendLe32(body, entry.reserved);
        AppendLe32(body, static_cast<uint32_t>(entry.offset));
    }
    const Sha1Digest digest = Sha1(body);
    XorWithDigest(body, digest.data());
    body.insert(body.end(), digest.begin(), digest.end());
    return body;
}

} // namespace imagepack
