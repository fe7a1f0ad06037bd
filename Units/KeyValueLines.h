#pragma once
// The "key=value" line format of the launcher's text resources (the web addresses and
// the update options): UTF-8 lines; empty lines and a CR before the LF are allowed.
// Inline, as confector shares it without linking the window.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Calls take(key, value) for each line that is not empty, in order; take answers with
// the line's problem, or an empty text when it took the line. Returns "line N: problem"
// for the first line with one (noEquals for a line without "="), nullopt when every line
// was taken.
template <class Take>
std::optional<std::string> ReadKeyValueLines(std::string_view text, std::string_view noEquals, Take&& take)
{
    size_t lineNumber = 0;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        const size_t equals = line.find('=');
        std::string problem = equals == std::string_view::npos
                                  ? std::string(noEquals)
                                  : std::string(take(line.substr(0, equals), line.substr(equals + 1)));
        if (!problem.empty())
            return std::string("line ").append(std::to_string(lineNumber)).append(": ").append(problem);
    }
    return std::nullopt;
}
