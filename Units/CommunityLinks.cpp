#include "Units/CommunityLinks.h"

const char* const kWebsiteAddress = ORVANE_WEBSITE_URL;
const char* const kControlPanelAddress = ORVANE_CONTROL_PANEL_URL;
const char* const kChatInviteAddress = ORVANE_CHAT_URL;
const char* const kSocialAddress = ORVANE_SOCIAL_URL;
const char* const kLbAddress = ORVANE_LB_URL;
const char* const kNewsAddress = ORVANE_NEWS_URL;
