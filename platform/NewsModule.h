#pragma once
// The news panel's browser lives in a module of its own, carried in the launcher's
// resources and loaded only when a panel has an address: linked into the launcher, the
// web engine alone would hold tens of megabytes and a GL renderer in every player's
// launcher, and a system without it could not start the launcher at all.

#include <QUrl>

#include <functional>
#include <string>

class QWidget;

namespace platform {

// What the panel asks of its window.
struct NewsHooks {
    std::function<bool()> ready;                        // a document has been shown complete
    std::function<void()> documentComplete;             // one has just completed
    std::function<void(const QUrl&)> newWindowRefused;  // a page asked for a window once ready
    std::function<void()> rendererGone;                 // the page's renderer ended
};

// The module's one entry: a hidden browser child of parent that loads address.
using CreateNewsBrowser = QWidget* (*)(QWidget* parent, const QUrl& address, const NewsHooks& hooks);
inline constexpr char kCreateNewsBrowserSymbol[] = "orvane_create_news_browser";
inline constexpr char kNewsModuleResource[] = "NEWS_MODULE";

// Loads the module from the launcher's resources, once per process. Call before the
// application object exists, so that the engine sets itself up as when linked. Returns
// the entry, or nullptr with the reason in problem.
CreateNewsBrowser LoadNewsModule(std::string& problem);

} // namespace platform
