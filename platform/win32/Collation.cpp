#include "platform/Collation.h"

#include <windows.h>

#include <functional>
#include <string>

namespace platform {

int CompareIgnoringCase(const UnicodeString& a, const UnicodeString& b)
{
    if (a == b)
        return 0;
    const int order = ::CompareStringEx(LOCALE_NAME_USER_DEFAULT, NORM_IGNORECASE,
                                        reinterpret_cast<const wchar_t*>(a.data()), static_cast<int>(a.size()),
                                        reinterpret_cast<const wchar_t*>(b.data()), static_cast<int>(b.size()),
                                        nullptr, nullptr, 0);
    if (order == 0) // not comparable (an invalid flag or text): code units decide
        return a < b ? -1 : 1;
    return order - CSTR_EQUAL;
}

namespace {

std::wstring Mapped(const std::wstring& text, const std::function<int(const wchar_t*, int, wchar_t*, int)>& map)
{
    if (text.empty())
        return text;
    const int length = map(text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0)
        return text;
    std::wstring out(static_cast<size_t>(length), L'\0');
    const int written = map(text.data(), static_cast<int>(text.size()), out.data(), length);
    if (written <= 0)
        return text;
    out.resize(static_cast<size_t>(written));
    return out;
}

std::wstring NormalFormC(const std::wstring& text)
{
    return Mapped(text, [](const wchar_t* in, int inLength, wchar_t* out, int outLength) {
        return ::NormalizeString(NormalizationC, in, inLength, out, outLength);
    });
}

std::wstring Lowered(const std::wstring& text)
{
    return Mapped(text, [](const wchar_t* in, int inLength, wchar_t* out, int outLength) {
        return ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, in, inLength, out, outLength, nullptr, nullptr, 0);
    });
}

// Windows has no case folding of its own, and its lower case is the folding but for
// these letters: a second lower-case form (the final sigma, the long s, the Greek
// symbol forms, the old Cyrillic ones) folds to the first, and the capital I with a
// dot stays itself. (The Cherokee letters fold to their capitals where the lower case
// goes the other way: the names that meet are the same.)
wchar_t FoldedApart(wchar_t letter)
{
    switch (letter) {
    case 0x00B5: return 0x03BC;
    case 0x0130: return 0x0130;
    case 0x017F: return 0x0073;
    case 0x0345: return 0x03B9;
    case 0x03C2: return 0x03C3;
    case 0x03D0: return 0x03B2;
    case 0x03D1: return 0x03B8;
    case 0x03D5: return 0x03C6;
    case 0x03D6: return 0x03C0;
    case 0x03F0: return 0x03BA;
    case 0x03F1: return 0x03C1;
    case 0x03F5: return 0x03B5;
    case 0x1C80: return 0x0432;
    case 0x1C81: return 0x0434;
    case 0x1C82: return 0x043E;
    case 0x1C83: return 0x0441;
    case 0x1C84: return 0x0442;
    case 0x1C85: return 0x0442;
    case 0x1C86: return 0x044A;
    case 0x1C87: return 0x0463;
    case 0x1C88: return 0xA64B;
    case 0x1E9B: return 0x1E61;
    case 0x1FBE: return 0x03B9;
    default: return 0;
    }
}

// Unicode's simple case folding: the runs between those letters lowered by Windows.
std::wstring Folded(const std::wstring& text)
{
    std::wstring out;
    size_t runStart = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        const wchar_t apart = i < text.size() ? FoldedApart(text[i]) : 0;
        if (i < text.size() && !apart)
            continue;
        out += Lowered(text.substr(runStart, i - runStart));
        if (apart)
            out += apart;
        runStart = i + 1;
    }
    return out;
}

} // namespace

UnicodeString NameKey(const UnicodeString& name)
{
    const std::wstring key = NormalFormC(Folded(NormalFormC(std::wstring(name.begin(), name.end()))));
    return UnicodeString(key.begin(), key.end());
}

} // namespace platform
