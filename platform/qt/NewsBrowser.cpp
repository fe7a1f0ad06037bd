// The news module: a web engine view whose page follows the news panel's rules. Built
// as a module of its own and carried in the launcher's resources (see NewsModule.h).

#include "platform/NewsModule.h"

#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

class NewsPage : public QWebEnginePage {
public:
    NewsPage(QObject* parent, const platform::NewsHooks& hooks) : QWebEnginePage(parent), hooks_(hooks) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        // The window decides (and hands the address on when the panel does not follow).
        return hooks_.navigate ? hooks_.navigate(url.toString().toStdString()) : !hooks_.ready();
    }

    QWebEnginePage* createWindow(WebWindowType) override
    {
        if (!hooks_.ready()) {
            // Before the first complete document a new window opens as in any browser.
            auto* view = new QWebEngineView();
            view->setAttribute(Qt::WA_DeleteOnClose);
            view->resize(800, 600);
            view->show();
            return view->page();
        }
        hooks_.newWindowRefused(url().toString().toStdString());
        return nullptr;
    }

private:
    platform::NewsHooks hooks_;
};

} // namespace

extern "C" __attribute__((visibility("default"))) void* orvane_create_news_browser(void* parent,
                                                                                  const std::string& text,
                                                                                  const platform::NewsHooks& hooks)
{
    const QUrl address(QString::fromStdString(text));
    auto* view = new QWebEngineView(static_cast<QWidget*>(parent));
    auto* page = new NewsPage(view, hooks);
    view->setPage(page);
    view->hide();
    view->setProperty("address", address);
    QObject::connect(view, &QWebEngineView::loadFinished, view, [hooks](bool ok) {
        if (ok)
            hooks.documentComplete();
    });
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated, view,
                     [hooks](QWebEnginePage::RenderProcessTerminationStatus, int) { hooks.rendererGone(); });
    view->load(address);
    return static_cast<QWidget*>(view);
}
