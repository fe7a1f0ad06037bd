/*
 * Hashes a whole buffer in one call and spells digests as hexadecimal text.
 */
#include "platform/Md5.h"

namespace platform {

Md5Digest Md5Of(const void* data, size_t size)
{
    Md5 md5;
    Md5Digest digest{};
    md5.Init();
    md5.Update(data, size);
    md5.Final(digest);
    return digest;
}

std::string HexOf(const Md5Digest& digest)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t byte : digest) {
        // High four bits first, so the byte 0x0A gives "0a".
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

} // namespace platform
