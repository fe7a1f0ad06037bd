#include "Units/NewsPanel.h"

#include "platform/Resources.h"

#include <string>

namespace {

bool IsAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The address's scheme in lower case: the letters before the first ':' when no '/',
// '?' or '#' comes first and they form a scheme (a letter, then letters, digits, '+',
// '-' or '.'); empty otherwise.
std::string SchemeOf(std::string_view address)
{
    const size_t colon = address.find_first_of(":/?#");
    if (colon == std::string_view::npos || address[colon] != ':' || colon == 0 || !IsAsciiLetter(address[0]))
        return {};
    std::string scheme;
    for (const char c : address.substr(0, colon)) {
        const bool allowed = IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!allowed)
            return {};
        scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return scheme;
}

} // namespace

NewsDecision DecideNewsNavigation(bool ready, std::string_view address)
{
    if (!ready)
        return {true, false};
    const std::string scheme = SchemeOf(address);
    return {false, scheme == "http" || scheme == "https"};
}

NewsArea ConfiguredNewsArea()
{
    const auto bytes = platform::LoadRcData(kNewsPanelResource);
    const auto area = bytes ? ParseNewsArea(*bytes) : std::nullopt;
    return area ? *area : kDefaultNewsArea;
}
