#pragma once
// The community's web addresses: the four web buttons (home page, account panel, chat
// invitation, social network page), the hidden extra button and the news panel.
//
// Each has a default fixed when the launcher is built (the CMake cache variables
// ORVANE_WEBSITE_URL, ORVANE_CONTROL_PANEL_URL, ORVANE_CHAT_URL, ORVANE_SOCIAL_URL,
// ORVANE_LB_URL, ORVANE_NEWS_URL). An admin replaces any of them with confector, which
// keeps them in the raw data resource named COMMUNITY_LINKS, beside the settings:
//
//   website=https://orvane.example/
//   panel=https://orvane.example/account
//   news=
//
// UTF-8 text, one "key=value" line per address (empty lines and a CR before the LF
// are allowed); the keys are website, panel, chat, social, extra and news, each at
// most once. A key that is present wins over the default, even with an empty value,
// which opens (or loads) nothing; a key that is absent keeps the default. A value is
// empty or an http:// or https:// address without blanks or control characters.
// An entry that breaks any of these rules is damaged: the launcher ignores it as a
// whole, so every address keeps its default.
//
// The format's functions are inline here because confector shares them without
// linking the window.

#include "Units/KeyValueLines.h"
#include "platform/ResourceArchive.h"
#include "platform/Text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class Link { Website, ControlPanel, Chat, Social, Extra, News };
inline constexpr size_t kLinkCount = 6;
inline constexpr std::array<Link, kLinkCount> kAllLinks = {Link::Website, Link::ControlPanel, Link::Chat,
                                                           Link::Social,  Link::Extra,        Link::News};
inline constexpr char kCommunityLinksResource[] = "COMMUNITY_LINKS";

// Per link, in the order of Link: the address the resource gives, or nullopt where it
// leaves the default.
using CommunityLinks = std::array<std::optional<std::string>, kLinkCount>;

// The key of a link in the resource; confector's option is "--" and the key.
constexpr std::string_view LinkKey(Link link)
{
    constexpr std::array<std::string_view, kLinkCount> keys = {"website", "panel", "chat", "social", "extra", "news"};
    return keys[static_cast<size_t>(link)];
}

// --- the launcher's side (CommunityLinks.cpp) ---

// The address built into the launcher.
std::string DefaultCommunityAddress(Link link);
// The address the launcher uses: the resource's when it gives one, else the default.
// Read at every call, so a resource file set for tests is seen at once.
std::string CommunityAddress(Link link);

// --- the resource format ---

namespace community_links_detail {

inline bool IsBlankOrControl(char16_t c)
{
    return c <= u' ' || (c >= 0x7F && c <= 0xA0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

inline bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && platform::EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

inline std::optional<Link> LinkOfKey(std::string_view key)
{
    for (const Link link : kAllLinks)
        if (LinkKey(link) == key)
            return link;
    return std::nullopt;
}

} // namespace community_links_detail

// Why an address cannot be kept; empty when it can. The address is quoted only once it
// is known to hold no control character, so that a message stays on one line.
inline std::string CommunityAddressProblem(std::string_view address)
{
    using namespace community_links_detail;
    if (address.empty())
        return {};
    const UnicodeString text = platform::FromUtf8(address);
    if (platform::ToUtf8(text) != address)
        return "is not UTF-8 text";
    for (const char16_t c : text)
        if (IsBlankOrControl(c))
            return "contains a blank or a control character";
    std::string quoted = "'"; // appended, not "'" + text: GCC 12 at -O3 misreads that as an overlap
    quoted.append(address).append("'");
    std::string_view rest = address;
    if (StartsWithIgnoringCase(rest, "http://"))
        rest.remove_prefix(7);
    else if (StartsWithIgnoringCase(rest, "https://"))
        rest.remove_prefix(8);
    else
        return quoted + " does not start with http:// or https://";
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#')
        return quoted + " names no host";
    return {};
}

// Reads the resource; nullopt (with the reason) when it is damaged.
inline std::optional<CommunityLinks> ParseCommunityLinks(std::span<const uint8_t> bytes, std::string* error = nullptr)
{
    using namespace community_links_detail;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    CommunityLinks links;
    const auto problem = ReadKeyValueLines(text, "no \"=\" between key and address",
                                           [&links](std::string_view key, std::string_view address) -> std::string {
                                               const std::optional<Link> link = LinkOfKey(key);
                                               if (!link)
                                                   return "unknown key";
                                               auto& slot = links[static_cast<size_t>(*link)];
                                               if (slot)
                                                   return std::string(key) + " is given twice";
                                               if (std::string problem = CommunityAddressProblem(address);
                                                   !problem.empty())
                                                   return std::string(key) + " " + problem;
                                               slot = std::string(address);
                                               return {};
                                           });
    if (problem) {
        if (error)
            *error = *problem;
        return std::nullopt;
    }
    return links;
}

// The resource for the addresses given; the others are left out (they keep the default).
inline std::vector<uint8_t> SerializeCommunityLinks(const CommunityLinks& links)
{
    std::string text;
    for (const Link link : kAllLinks)
        if (const auto& address = links[static_cast<size_t>(link)])
            text += std::string(LinkKey(link)) + "=" + *address + "\n";
    return {text.begin(), text.end()};
}
