#pragma once
// The news panel's browser on Windows: the system's web browser control, in place in a
// window of ours, under the panel's rules. Include after <windows.h> with the window API.

#include "platform/NewsModule.h"

#include <windows.h>
#include <oaidl.h>
#include <ole2.h>

#include <atomic>
#include <memory>
#include <string>

namespace platform::win32 {

// The control's events (its DWebBrowserEvents2 dispatch interface) under the panel's
// rules: a complete document (the control's ready state complete) makes the panel ready;
// once ready, navigations go through the navigate hook and new windows are refused with
// the panel's address. browser: the control's own dispatch interface, asked for its ready
// state and address; it outlives the events or is detached first.
class NewsBrowserEvents : public IDispatch {
public:
    NewsBrowserEvents(IDispatch* browser, NewsHooks hooks);
    NewsBrowserEvents(const NewsBrowserEvents&) = delete;
    NewsBrowserEvents& operator=(const NewsBrowserEvents&) = delete;

    // No more events reach the hooks; the browser is no longer asked.
    void Detach();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* parameters, VARIANT* result,
                                     EXCEPINFO*, UINT*) override;

private:
    virtual ~NewsBrowserEvents() = default;
    void DocumentComplete();
    void BeforeNavigate2(const DISPPARAMS& parameters);
    void NewWindow2(const DISPPARAMS& parameters);
    bool Ready() const;
    long ReadyState() const;
    std::string LocationUrl() const;

    std::atomic<ULONG> references_{1};
    IDispatch* browser_;
    NewsHooks hooks_;
};

class BrowserSite;

// The control in place in parent, hidden, connected to NewsBrowserEvents and sent to
// address. Made and used on the window thread, inside its OLE apartment.
class WebBrowserHost {
public:
    // Nothing when the system has no browser control or it cannot be placed.
    static std::unique_ptr<WebBrowserHost> Create(HWND parent, const std::string& address, const NewsHooks& hooks);
    ~WebBrowserHost();
    WebBrowserHost(const WebBrowserHost&) = delete;
    WebBrowserHost& operator=(const WebBrowserHost&) = delete;

    // In parent's client coordinates.
    void SetBounds(const RECT& bounds);
    void Show();
    void Hide();
    void BringToFront();
    // The control's own window (a child of parent).
    HWND Window() const;

private:
    struct Parts;
    explicit WebBrowserHost(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

// The news module's entry on Windows (the control is part of the system, so nothing is
// loaded): parent is an HWND, the result a WebBrowserHost or nullptr.
void* CreateWindowsNewsBrowser(void* parent, const std::string& address, const NewsHooks& hooks);

} // namespace platform::win32
