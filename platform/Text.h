#pragma once
// Unbounded conversions between UTF-16 and UTF-8 for the platform layer itself.
// The engine's own, length-limited conversions are in Units/file_utils.

#include "platform/Types.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string ToUtf8(std::u16string_view text);
// UTF-8 to UTF-16; invalid sequences become U+FFFD.
UnicodeString FromUtf8(std::string_view text);
// Reads bytes as 8-bit text the way the system code page would: valid UTF-8 is
// decoded, any other byte stands for the character with its own value.
UnicodeString FromSystemCodePage(std::string_view bytes);

UnicodeString FromAscii(std::string_view text);
UnicodeString ToUnicode(long long value);

// A relative manifest path (backslash separators) as a filesystem path.
std::filesystem::path ToFsPath(std::u16string_view path);
// A filesystem path as UTF-16 text.
UnicodeString FromFsPath(const std::filesystem::path& path);
// A path given as UTF-8 text (a tool's argument) as a filesystem path, as it is
// (fs::path of narrow text would be read in the ANSI code page on Windows).
std::filesystem::path PathFromUtf8(std::string_view text);
// A filesystem path as UTF-8 text, for messages and names (path.string() would be the
// system code page on Windows).
std::string PathText(const std::filesystem::path& path);

} // namespace platform
