#pragma once
// The news panel's rules: until a document has completed, navigation and new windows
// behave as a browser's; afterwards every followed link goes to the player's own web
// browser (http and https only) and new windows are refused with a box. The browser
// that applies them is the news module's (platform/NewsModule.h).
//
// Where the panel lies: by default over Panel1's rectangle of the form design, at the
// window's right edge and mostly outside it (a page there shows as a sliver). An admin
// who configures a page places the panel inside the window with confector, which keeps
// the rectangle in the raw data resource named NEWS_PANEL:
//
//   40,150,720,300
//
// ASCII text: left, top, width and height in the window's pixels, separated by commas,
// optionally followed by one line end. The rectangle lies wholly inside the 800 x 600
// window and is at least one pixel wide and high. A launcher without the resource, or
// with a damaged one, uses Panel1's rectangle; a launcher built before the resource
// existed ignores it. The format's functions are inline here because confector shares
// them without linking the window.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct NewsDecision {
    bool proceeds;      // the panel itself navigates
    bool openedOutside; // the address goes to the desktop's opener
};

NewsDecision DecideNewsNavigation(bool ready, std::string_view address);

inline constexpr char kNewsPanelResource[] = "NEWS_PANEL";
inline constexpr int kNewsWindowWidth = 800;
inline constexpr int kNewsWindowHeight = 600;

struct NewsArea {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;

    bool operator==(const NewsArea&) const = default;
};

// Panel1's rectangle in the form design.
inline constexpr NewsArea kDefaultNewsArea{772, 8, 752, 21};

// Why the text is no rectangle the panel can take; empty when it is one.
inline std::string NewsAreaProblem(std::string_view text, NewsArea* area = nullptr)
{
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    std::array<int, 4> values{};
    size_t count = 0;
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find(',', start), text.size());
        const std::string_view field = text.substr(start, end - start);
        if (count == values.size() || field.empty() || field.size() > 4)
            return "is not LEFT,TOP,WIDTH,HEIGHT in whole pixels";
        int value = 0;
        for (const char c : field) {
            if (c < '0' || c > '9')
                return "is not LEFT,TOP,WIDTH,HEIGHT in whole pixels";
            value = value * 10 + (c - '0');
        }
        values[count++] = value;
        start = end + 1;
    }
    if (count != values.size())
        return "is not LEFT,TOP,WIDTH,HEIGHT in whole pixels";
    const NewsArea result{values[0], values[1], values[2], values[3]};
    if (result.width == 0 || result.height == 0)
        return "has no width or no height";
    if (result.left + result.width > kNewsWindowWidth || result.top + result.height > kNewsWindowHeight)
        return "does not lie inside the " + std::to_string(kNewsWindowWidth) + " x " +
               std::to_string(kNewsWindowHeight) + " window";
    if (area)
        *area = result;
    return {};
}

inline std::string NewsAreaText(const NewsArea& area)
{
    return std::to_string(area.left) + "," + std::to_string(area.top) + "," + std::to_string(area.width) + "," +
           std::to_string(area.height);
}

// The rectangle the resource gives; nullopt when it is damaged.
inline std::optional<NewsArea> ParseNewsArea(std::span<const uint8_t> bytes)
{
    NewsArea area;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!NewsAreaProblem(text, &area).empty())
        return std::nullopt;
    return area;
}

// Where the launcher places the panel: the resource's rectangle, else Panel1's.
// Read at every call, as the web addresses are (NewsPanel.cpp).
NewsArea ConfiguredNewsArea();
