#pragma once
// The news panel's browser lives in a module of its own, carried in the launcher's
// resources and loaded only when a panel has an address: linked into the launcher, the
// web engine alone would hold tens of megabytes and a GL renderer in every player's
// launcher, and a system without it could not start the launcher at all.

#include "platform/graphics/Graphics.h"

#include <functional>
#include <memory>
#include <string>

namespace platform {

class TForm;

// What the panel asks of its window.
struct NewsHooks {
    std::function<bool()> ready;                                   // a document has been shown complete
    std::function<void()> documentComplete;                        // one has just completed
    std::function<void(const std::string& address)> newWindowRefused; // a page asked for a window once ready
    std::function<void()> rendererGone;                            // the page's renderer ended
    // A navigation the panel begins (its frames' too): true lets the panel follow it;
    // false cancels it, the window having handed the address on as it sees fit. Without
    // it, the panel follows navigations only until it is ready.
    std::function<bool(const std::string& address)> navigate;
};

// The module's one entry: a hidden browser, a child window of parent, that loads
// address. Parent and result are the system's window objects, opaque across the
// module's boundary.
using CreateNewsBrowser = void* (*)(void* parent, const std::string& address, const NewsHooks& hooks);
inline constexpr char kCreateNewsBrowserSymbol[] = "orvane_create_news_browser";
inline constexpr char kNewsModuleResource[] = "NEWS_MODULE";

// Loads the module from the launcher's resources, once per process. Call before the
// application object exists, so that the engine sets itself up as when linked. Returns
// the entry, or nullptr with the reason in problem.
CreateNewsBrowser LoadNewsModule(std::string& problem);

// A form's news browser, made by the module's entry; it goes with the object, or with
// its form when that goes first.
class TNewsBrowser {
public:
    TNewsBrowser(CreateNewsBrowser create, TForm& parent, const std::string& address, const NewsHooks& hooks);
    ~TNewsBrowser();
    TNewsBrowser(const TNewsBrowser&) = delete;
    TNewsBrowser& operator=(const TNewsBrowser&) = delete;

    void SetBounds(const TRect& bounds);
    void Show();
    void Hide();
    // Above the form's other children.
    void BringToFront();

private:
    friend struct NativeAccess;
    struct Data;
    std::unique_ptr<Data> data_;
};

} // namespace platform
