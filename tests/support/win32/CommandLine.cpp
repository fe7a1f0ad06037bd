/*
 * Turns UTF-8 arguments into the one UTF-16 string that CreateProcessW takes. CommandLine widens
 * each argument before quoting it, so the quoting works on whole UTF-16 text, and malformed UTF-8
 * throws before any line is returned.
 */
#include "tests/support/win32/CommandLine.h"

#include <windows.h>

#include <stdexcept>

namespace testing_support {

std::wstring Widen(std::string_view utf8)
{
    // MultiByteToWideChar fails on a source length of zero, so empty text has to leave here or it
    // would be reported as not UTF-8.
    if (utf8.empty())
        return {};
    const int size = static_cast<int>(utf8.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (length <= 0)
        throw std::runtime_error("not UTF-8: " + std::string(utf8));
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), length);
    return wide;
}

std::wstring QuoteArgument(std::wstring_view argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
        return std::wstring(argument);
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        quoted += c;
        backslashes = 0;
    }
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring CommandLine(const std::vector<std::string>& argv)
{
    std::wstring line;
    for (const std::string& argument : argv) {
        if (!line.empty())
            line += L' ';
        line += QuoteArgument(Widen(argument));
    }
    return line;
}

} // namespace testing_support
