#include "Units/NewsPanel.h"

NewsDecision DecideNewsNavigation(bool ready, const QUrl& url)
{
    if (!ready)
        return {true, false};
    const QString scheme = url.scheme().toLower();
    return {false, scheme == "http" || scheme == "https"};
}
