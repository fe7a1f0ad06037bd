#pragma once
// The news panel's rules: until a document has completed, navigation and new windows
// behave as a browser's; afterwards every followed link goes to the player's own web
// browser (http and https only) and new windows are refused with a box.

#include <QUrl>
#include <QWebEnginePage>

#include <functional>

struct NewsDecision {
    bool proceeds;     // the panel itself navigates
    bool openedOutside; // the address goes to the desktop's opener
};

NewsDecision DecideNewsNavigation(bool ready, const QUrl& url);

class NewsPage : public QWebEnginePage {
public:
    NewsPage(QObject* parent, std::function<bool()> ready);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    std::function<bool()> ready_;
};
