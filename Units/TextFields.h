#pragma once
// Small pieces of text read from files and replies (records of the state folder, header
// values, signature comments). Inline, as the tools share it without linking the engine.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

// The text without blanks, tabs and line ends at either end.
inline std::string_view TrimBlanks(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The whole text as a decimal number (a leading '-' allowed); nullopt for anything else,
// an empty text or one past int64_t included.
inline std::optional<int64_t> WholeNumber(std::string_view text)
{
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}
