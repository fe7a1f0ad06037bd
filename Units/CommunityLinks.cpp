/*
 * Resolves a link to its web address, taking the resource's entry when the whole resource parses
 * and the built-in default otherwise.
 */
#include "Units/CommunityLinks.h"

#include "platform/Resources.h"

std::string DefaultCommunityAddress(Link link)
{
    // Indexed by the enum's value, so the order must stay that of Link.
    constexpr std::array<const char*, kLinkCount> defaults = {ORVANE_WEBSITE_URL, ORVANE_CONTROL_PANEL_URL,
                                                              ORVANE_CHAT_URL,    ORVANE_SOCIAL_URL,
                                                              ORVANE_LB_URL,      ORVANE_NEWS_URL};
    return defaults[static_cast<size_t>(link)];
}

std::string CommunityAddress(Link link)
{
    const auto bytes = platform::LoadRcData(kCommunityLinksResource);
    const auto links = bytes ? ParseCommunityLinks(*bytes) : std::nullopt;
    // A key given with an empty value still counts here and returns an empty address.
    if (links && (*links)[static_cast<size_t>(link)])
        return *(*links)[static_cast<size_t>(link)];
    return DefaultCommunityAddress(link);
}
