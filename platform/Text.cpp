/*
 * Converts text between UTF-8, UTF-16 and filesystem paths without ever rejecting bad input: what
 * cannot be decoded is replaced or reinterpreted. Text conversions work one code point at a time,
 * a decoding step producing it and an append helper writing it in the target encoding. The path
 * functions build on these: Windows paths are copied as wide units, while elsewhere they travel as
 * UTF-8. No state is kept, so calls need no order.
 */
#include "platform/Text.h"

namespace platform {

namespace {

// Expects a code point up to 0x10FFFF that is no surrogate; nothing is checked here, the caller
// sees to it. U+20AC takes the three-byte branch and comes out as E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void AppendUtf16(UnicodeString& out, char32_t cp)
{
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        // What remains fits in 20 bits, ten for each surrogate: U+1F600 leaves 0xF600, giving D83D
        // and DE00.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when invalid.
size_t DecodeUtf8(std::string_view text, size_t i, char32_t& cp)
{
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t len;
    char32_t min;
    // The lead byte gives the length and the first payload bits; min is the smallest value that
    // needs that length. A stray continuation byte such as 0x82 matches no pattern.
    if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
    else return 0;
    if (i + len > text.size())
        return 0;
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms (C0 80 would give 0, below min 0x80), values past Unicode's end and
    // encoded surrogates. cp has been written by then, so callers use it only when the length is
    // not 0.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

} // namespace

std::string ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

UnicodeString FromUtf8(std::string_view text)
{
    UnicodeString out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t cp;
        const size_t len = DecodeUtf8(text, i, cp);
        if (len == 0) {
            AppendUtf16(out, 0xFFFD);
            // Skipping a single byte lets decoding resume at the next valid lead byte. A text cut
            // off after E2 82 therefore yields two U+FFFD, one per byte.
            ++i;
        } else {
            AppendUtf16(out, cp);
            i += len;
        }
    }
    return out;
}

UnicodeString FromSystemCodePage(std::string_view bytes)
{
    UnicodeString out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        char32_t cp;
        const size_t len = DecodeUtf8(bytes, i, cp);
        if (len == 0) {
            // Through unsigned char first: where char is signed, 0xE9 would otherwise widen to
            // 0xFFE9 instead of U+00E9.
            out += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
            ++i;
        } else {
            AppendUtf16(out, cp);
            i += len;
        }
    }
    return out;
}

UnicodeString FromAscii(std::string_view text)
{
    return UnicodeString(text.begin(), text.end());
}

UnicodeString ToUnicode(long long value)
{
    return FromAscii(std::to_string(value));
}

#ifdef _WIN32

// Paths are UTF-16 on Windows, and both separators are the system's own.
std::filesystem::path ToFsPath(std::u16string_view path)
{
    return std::filesystem::path(std::wstring(path.begin(), path.end()));
}

UnicodeString FromFsPath(const std::filesystem::path& path)
{
    const std::wstring& native = path.native();
    return UnicodeString(native.begin(), native.end());
}

std::filesystem::path PathFromUtf8(std::string_view text)
{
    const UnicodeString wide = FromUtf8(text);
    return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
}

#else

std::filesystem::path PathFromUtf8(std::string_view text)
{
    return std::filesystem::path(text);
}

std::filesystem::path ToFsPath(std::u16string_view path)
{
    std::string utf8 = ToUtf8(path);
    // Replacing byte by byte cannot damage a longer character, because every byte of a multi-byte
    // UTF-8 sequence is 0x80 or above.
    for (char& c : utf8)
        if (c == '\\')
            c = '/';
    return std::filesystem::path(utf8);
}

UnicodeString FromFsPath(const std::filesystem::path& path)
{
    return FromUtf8(path.string());
}

#endif

std::string PathText(const std::filesystem::path& path)
{
    return ToUtf8(FromFsPath(path));
}

} // namespace platform
