#include "platform/Collation.h"

#include <QCollator>
#include <QLocale>
#include <QString>

#include <algorithm>

namespace platform {

namespace {

char16_t FoldAscii(char16_t unit)
{
    return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

struct Collator {
    QCollator collator{QLocale::system()};
    // The C locale has no tailoring: ASCII names, the common case, need no call into
    // the collator, which costs most of sorting a large manifest.
    bool asciiFastPath = collator.locale().language() == QLocale::C;

    Collator() { collator.setCaseSensitivity(Qt::CaseInsensitive); }
};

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

int CompareIgnoringCase(const UnicodeString& a, const UnicodeString& b)
{
    // A collator per thread: QCollator instances are not meant to be shared between threads.
    thread_local Collator collator;
    if (collator.asciiFastPath)
        if (const std::optional<int> order = CompareAsciiIgnoringCase(a, b))
            return *order;
    return collator.collator.compare(QStringView(a.data(), static_cast<qsizetype>(a.size())),
                                     QStringView(b.data(), static_cast<qsizetype>(b.size())));
}

UnicodeString NameKey(const UnicodeString& name)
{
    const QString text = QString::fromUtf16(name.data(), static_cast<qsizetype>(name.size()));
    const QString key = text.normalized(QString::NormalizationForm_C).toCaseFolded().normalized(QString::NormalizationForm_C);
    return UnicodeString(reinterpret_cast<const char16_t*>(key.utf16()), static_cast<size_t>(key.size()));
}

} // namespace platform
