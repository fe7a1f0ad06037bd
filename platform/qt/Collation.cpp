#include "platform/Collation.h"

#include <QCollator>
#include <QLocale>
#include <QString>

#include <algorithm>

namespace platform {

namespace {

struct Collator {
    QCollator collator{QLocale::system()};
    // The C locale has no tailoring: ASCII names, the common case, need no call into
    // the collator, which costs most of sorting a large manifest.
    bool asciiFastPath = collator.locale().language() == QLocale::C;

    Collator() { collator.setCaseSensitivity(Qt::CaseInsensitive); }
};

} // namespace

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
