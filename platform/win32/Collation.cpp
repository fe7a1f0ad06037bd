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

std::wstring Folded(const std::wstring& text)
{
    return Mapped(text, [](const wchar_t* in, int inLength, wchar_t* out, int outLength) {
        return ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, in, inLength, out, outLength, nullptr,
                               nullptr, 0);
    });
}

} // namespace

UnicodeString NameKey(const UnicodeString& name)
{
    const std::wstring key = NormalFormC(Folded(NormalFormC(std::wstring(name.begin(), name.end()))));
    return UnicodeString(key.begin(), key.end());
}

} // namespace platform
