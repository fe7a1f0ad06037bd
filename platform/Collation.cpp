#include "platform/Collation.h"

#include <QCollator>
#include <QLocale>
#include <QString>

namespace platform {

int CompareIgnoringCase(const UnicodeString& a, const UnicodeString& b)
{
    // A collator per thread: QCollator instances are not meant to be shared between threads.
    thread_local QCollator collator = [] {
        QCollator c{QLocale::system()};
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator.compare(QStringView(a.data(), static_cast<qsizetype>(a.size())),
                            QStringView(b.data(), static_cast<qsizetype>(b.size())));
}

} // namespace platform
