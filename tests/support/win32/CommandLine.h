#pragma once
// Command lines for CreateProcessW, built from UTF-8 arguments.

#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

std::wstring Widen(std::string_view utf8);

// One argument as the C runtime's parser (CommandLineToArgvW, MSVCRT) reads it back
// unchanged: quoted when it is empty or holds a blank or a quote, with quotes and the
// backslashes before them (or before the closing quote) escaped.
std::wstring QuoteArgument(std::wstring_view argument);

// The arguments quoted and joined by blanks.
std::wstring CommandLine(const std::vector<std::string>& argv);

} // namespace testing_support
