#include "platform/Collation.h"

#include <algorithm>

namespace platform {

namespace {

char16_t FoldAscii(char16_t unit)
{
    return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

} // namespace

std::optional<int> CompareAsciiIgnoringCase(const UnicodeString& a, const UnicodeString& b)
{
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const char16_t x = a[i];
        const char16_t y = b[i];
        if (x == y)
            continue; // equal units fold alike, whatever they are
        if (x >= 0x80 || y >= 0x80)
            return std::nullopt; // some fold to ASCII (the Kelvin sign to 'k')
        const char16_t foldedX = FoldAscii(x);
        const char16_t foldedY = FoldAscii(y);
        if (foldedX != foldedY)
            return foldedX < foldedY ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace platform
