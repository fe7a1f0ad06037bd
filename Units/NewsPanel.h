#pragma once
// The news panel's rules: until a document has completed, navigation and new windows
// behave as a browser's; afterwards every followed link goes to the player's own web
// browser (http and https only) and new windows are refused with a box. The browser
// that applies them is the news module's (platform/NewsModule.h).

#include <string_view>

struct NewsDecision {
    bool proceeds;      // the panel itself navigates
    bool openedOutside; // the address goes to the desktop's opener
};

NewsDecision DecideNewsNavigation(bool ready, std::string_view address);
