#pragma once
// The community's web addresses, fixed when the launcher is built (CMake cache
// variables ORVANE_*_URL). An empty address opens nothing.

extern const char* const kWebsiteAddress;  // the community's home page
extern const char* const kControlPanelAddress; // a page of the web site (the account panel)
extern const char* const kChatInviteAddress; // the invitation page of the chat server
extern const char* const kSocialAddress;   // the community's page on a social network
extern const char* const kLbAddress;       // the hidden extra button's target (empty)
extern const char* const kNewsAddress;     // loaded into the news panel; empty: nothing
