#include "Units/NewsPanel.h"

#include "platform/MessageBox.h"
#include "platform/QtPlatform.h"

#include <QDesktopServices>
#include <QWebEngineView>

NewsDecision DecideNewsNavigation(bool ready, const QUrl& url)
{
    if (!ready)
        return {true, false};
    const QString scheme = url.scheme().toLower();
    return {false, scheme == "http" || scheme == "https"};
}

NewsPage::NewsPage(QObject* parent, std::function<bool()> ready) : QWebEnginePage(parent), ready_(std::move(ready)) {}

bool NewsPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool)
{
    const NewsDecision decision = DecideNewsNavigation(ready_(), url);
    if (decision.openedOutside)
        QDesktopServices::openUrl(url);
    return decision.proceeds;
}

QWebEnginePage* NewsPage::createWindow(WebWindowType)
{
    if (!ready_()) {
        // Before the first complete document a new window opens as in any browser.
        auto* view = new QWebEngineView();
        view->setAttribute(Qt::WA_DeleteOnClose);
        view->resize(800, 600);
        view->show();
        return view->page();
    }
    platform::MessageBox(platform::FromQString(url().toString()), u"NewWindow2", platform::MB_ICONINFORMATION);
    return nullptr;
}
