// The news panel's browser control on Windows: its events under the panel's rules
// (against a small stand-in of the control, as Wine's control renders no page), and the
// control hosted in a window of ours.

#include "Units/NewsPanel.h"
#include "platform/NewsModule.h"

#undef NOUSER
#undef NOGDI
#include <windows.h>
#include "platform/win32/shell/ComPointer.h"
#include "platform/win32/shell/NewsBrowser.h"
#include "platform/win32/shell/Shell.h"

#include <exdispid.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::win32::ComPointer;
using platform::win32::NewsBrowserEvents;

namespace {

// The browser control as its events ask it: its ready state and its address.
class FakeBrowser : public IDispatch {
public:
    // Tests set this before they fire DocumentComplete, as the sink reads it back to tell a
    // finished page from a finished frame.
    long readyState = READYSTATE_LOADING;
    // The address expected in Window::refused when a new window is turned down.
    std::wstring location = L"https://news.orvane.example/today";

    // Refuses all interfaces, IUnknown included, and nulls the result as COM requires on failure.
    // Code under test can reach the fake only through the IDispatch pointer it was given.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The count is a constant because the fake lives on the test's stack and must not delete
    // itself. Each test therefore declares it before the sink, so that it is destroyed after it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result,
                                     EXCEPINFO*, UINT*) override
    {
        // Only property reads with room for a result are answered; method calls and property
        // writes get the error a control gives for an unknown member.
        if (!(flags & DISPATCH_PROPERTYGET) || !result)
            return DISP_E_MEMBERNOTFOUND;
        if (member == DISPID_READYSTATE) {
            result->vt = VT_I4;
            result->lVal = readyState;
            return S_OK;
        }
        if (member == 211) { // LocationURL
            result->vt = VT_BSTR;
            // A fresh string for each read: by COM's rules the caller owns the result and frees
            // it.
            result->bstrVal = SysAllocString(location.c_str());
            return S_OK;
        }
        return DISP_E_MEMBERNOTFOUND;
    }
};

// What the window does with the panel's hooks (Units/MainWnd): ready after the first
// complete document; navigations decided by the panel's rules, the outside ones opened.
struct Window {
    // Tests also set this directly to put the panel past its first document without firing an
    // event.
    bool ready = false;
    int completed = 0;
    std::vector<std::string> opened;
    std::vector<std::string> refused;

    // The hooks capture this object's address, so a Window must stay in place and outlive the sink
    // that holds them.
    platform::NewsHooks Hooks()
    {
        platform::NewsHooks hooks;
        // Reads the member at the time of the call, so a later change to ready reaches hooks that
        // were already handed out.
        hooks.ready = [this] { return ready; };
        hooks.documentComplete = [this] {
            ready = true;
            ++completed;
        };
        hooks.newWindowRefused = [this](const std::string& address) { refused.push_back(address); };
        hooks.navigate = [this](const std::string& address) {
            // An address can be opened outside and still not proceed in the panel: the first is
            // recorded in opened, the second is the return value, where true lets the panel
            // navigate.
            const NewsDecision decision = DecideNewsNavigation(ready, address);
            if (decision.openedOutside)
                opened.push_back(address);
            return decision.proceeds;
        };
        return hooks;
    }
};

// The events the control fires, with their arguments as it passes them (last first).
struct Events {
    // Not owned: the ComPointer in the test keeps the sink alive while events are fired.
    NewsBrowserEvents* sink;

    // Takes the arguments by value because DISPPARAMS wants a pointer to writable ones. The result
    // of Invoke is dropped; an answer comes back through the by-reference arguments.
    void Fire(DISPID member, std::vector<VARIANT> arguments)
    {
        DISPPARAMS parameters{arguments.data(), nullptr, static_cast<UINT>(arguments.size()), 0};
        sink->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters, nullptr, nullptr, nullptr);
    }
    void DocumentComplete()
    {
        // Both arguments stay empty, so what the sink makes of the event depends on the browser's
        // readyState and not on which frame finished.
        VARIANT address, frame;
        VariantInit(&address);
        VariantInit(&frame);
        Fire(DISPID_DOCUMENTCOMPLETE, {address, frame});
    }
    // True when the control was told to cancel the navigation.
    bool BeforeNavigate2(const wchar_t* address)
    {
        VARIANT url;
        url.vt = VT_BSTR;
        url.bstrVal = SysAllocString(address);
        // The control passes the address as a reference to another VARIANT, so url has to live
        // until Fire returns.
        VARIANT urlReference;
        urlReference.vt = VT_BYREF | VT_VARIANT;
        urlReference.pvarVal = &url;
        // Starts as false, so a sink that writes nothing lets the navigation go ahead.
        VARIANT_BOOL cancel = VARIANT_FALSE;
        VARIANT cancelReference;
        cancelReference.vt = VT_BYREF | VT_BOOL;
        cancelReference.pboolVal = &cancel;
        VARIANT empty;
        VariantInit(&empty);
        // cancel, headers, post data, target frame, flags, address, dispatch
        Fire(DISPID_BEFORENAVIGATE2, {cancelReference, empty, empty, empty, empty, urlReference, empty});
        // Frees the string; the reference variants own nothing and need no clearing.
        VariantClear(&url);
        // VARIANT_TRUE is -1, not 1, so the value is compared with the constant.
        return cancel == VARIANT_TRUE;
    }
    bool NewWindow2()
    {
        VARIANT_BOOL cancel = VARIANT_FALSE;
        VARIANT cancelReference;
        cancelReference.vt = VT_BYREF | VT_BOOL;
        cancelReference.pboolVal = &cancel;
        // Stays null, as the control passes it: a handler could put the browser for the new window
        // here.
        IDispatch* newWindow = nullptr;
        VARIANT windowReference;
        windowReference.vt = VT_BYREF | VT_DISPATCH;
        windowReference.ppdispVal = &newWindow;
        Fire(DISPID_NEWWINDOW2, {cancelReference, windowReference});
        return cancel == VARIANT_TRUE;
    }
};

TEST(NewsBrowserEvents, BeforeTheFirstCompleteDocumentThePanelBehavesAsABrowser)
{
    FakeBrowser browser;
    Window window;
    ComPointer<NewsBrowserEvents> sink(new NewsBrowserEvents(&browser, window.Hooks()));
    Events events{sink.Get()};

    // False means not cancelled: while ready is false the navigation stays in the panel and
    // nothing is opened outside.
    EXPECT_FALSE(events.BeforeNavigate2(L"https://news.orvane.example/"));
    EXPECT_FALSE(events.BeforeNavigate2(L"about:blank"));
    EXPECT_FALSE(events.NewWindow2());
    // A document completes while the page is still loading (a frame): not ready yet.
    browser.readyState = READYSTATE_INTERACTIVE;
    events.DocumentComplete();
    EXPECT_FALSE(window.ready);
    EXPECT_TRUE(window.opened.empty());
    EXPECT_TRUE(window.refused.empty());
}

TEST(NewsBrowserEvents, OnceCompleteLinksGoOutsideAndNewWindowsAreRefused)
{
    FakeBrowser browser;
    Window window;
    ComPointer<NewsBrowserEvents> sink(new NewsBrowserEvents(&browser, window.Hooks()));
    Events events{sink.Get()};
    // Must be set before the event: the same DocumentComplete with READYSTATE_INTERACTIVE leaves
    // the window not ready.
    browser.readyState = READYSTATE_COMPLETE;
    events.DocumentComplete();
    ASSERT_TRUE(window.ready);
    EXPECT_EQ(window.completed, 1);

    // Web addresses go outside whatever the case of their scheme. Other schemes and the empty
    // address are dropped: cancelled in the panel and opened nowhere.
    const struct {
        const wchar_t* address;
        bool openedOutside;
    } links[] = {
        {L"https://orvane.example/forum?topic=1", true},
        {L"HTTP://orvane.example/", true},
        {L"javascript:alert(1)", false},
        {L"file:///C:/Windows/notepad.exe", false},
        {L"mailto:admin@orvane.example", false},
        {L"", false},
    };
    for (const auto& link : links) {
        // Cleared each round, so that the count below is 0 or 1 for this link alone.
        window.opened.clear();
        EXPECT_TRUE(events.BeforeNavigate2(link.address)) << "the panel keeps its page";
        EXPECT_EQ(window.opened.size(), link.openedOutside ? 1u : 0u);
    }
    EXPECT_TRUE(events.NewWindow2());
    // The event carries no address of the wanted window, so what is reported is the page the
    // browser is on.
    EXPECT_EQ(window.refused, std::vector<std::string>{"https://news.orvane.example/today"});
}

TEST(NewsBrowserEvents, WithoutANavigateHookTheReadyPanelKeepsItsPage)
{
    FakeBrowser browser;
    Window window;
    platform::NewsHooks hooks = window.Hooks();
    // With no hook to ask, the sink decides by ready alone: the same address goes through before
    // the first complete document and is cancelled after it.
    hooks.navigate = nullptr;
    ComPointer<NewsBrowserEvents> sink(new NewsBrowserEvents(&browser, hooks));
    Events events{sink.Get()};
    EXPECT_FALSE(events.BeforeNavigate2(L"https://orvane.example/"));
    window.ready = true;
    EXPECT_TRUE(events.BeforeNavigate2(L"https://orvane.example/"));
}

TEST(NewsBrowserEvents, ADetachedSinkIgnoresTheControl)
{
    FakeBrowser browser;
    Window window;
    // With ready set, an attached sink would cancel both events below, so the two false results
    // show that Detach took effect.
    window.ready = true;
    ComPointer<NewsBrowserEvents> sink(new NewsBrowserEvents(&browser, window.Hooks()));
    Events events{sink.Get()};
    sink->Detach();
    browser.readyState = READYSTATE_COMPLETE;
    events.DocumentComplete();
    EXPECT_FALSE(events.BeforeNavigate2(L"https://orvane.example/"));
    EXPECT_FALSE(events.NewWindow2());
    // The document was complete by readyState, so only the detaching keeps this at 0.
    EXPECT_EQ(window.completed, 0);
}

// The control itself, in place in a window of ours: it exists hidden as a child of
// that window and follows the bounds it is given.
TEST(WebBrowserHost, TheControlIsPlacedHiddenInItsParent)
{
    // Declared first so that it is destroyed last: the control needs OLE on this thread for its
    // whole life.
    platform::win32::OleApartment apartment;
    const HWND parent = CreateWindowExW(0, L"STATIC", L"Orvane", WS_OVERLAPPEDWINDOW, 0, 0, 800, 600, nullptr,
                                        nullptr, nullptr, nullptr);
    ASSERT_TRUE(parent);
    Window window;
    {
        // The empty address gives the control no page to load; the test is about its window only.
        auto host = platform::win32::WebBrowserHost::Create(parent, "", window.Hooks());
        ASSERT_TRUE(host);
        const HWND control = host->Window();
        ASSERT_TRUE(control);
        EXPECT_TRUE(IsChild(parent, control));
        // Tests the style bit itself: IsWindowVisible would also report false because the parent
        // is never shown.
        EXPECT_FALSE(GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE);
        // The right edge at 1524 lies beyond the parent's 800, which is allowed: a child's bounds
        // are clipped when drawn, not changed.
        host->SetBounds(RECT{772, 8, 772 + 752, 8 + 21});
        RECT placed{};
        GetWindowRect(control, &placed);
        // GetWindowRect answers in screen coordinates. A RECT is two points, so this call turns
        // both corners into the parent's client coordinates, the ones SetBounds was given.
        MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&placed), 2);
        EXPECT_EQ(placed.left, 772);
        EXPECT_EQ(placed.top, 8);
        EXPECT_EQ(placed.right - placed.left, 752);
        EXPECT_EQ(placed.bottom - placed.top, 21);
    }
    DestroyWindow(parent);
}

} // namespace
