// The news panel's browser on Windows: the web browser control hosted in place, and its
// events under the panel's rules.

#include "platform/NewsModule.h"

#undef NOUSER
#undef NOGDI
#include <windows.h>
#include "platform/win32/Handles.h"
#include "platform/win32/shell/ComPointer.h"
#include "platform/win32/shell/NewsBrowser.h"

#include <exdisp.h>
#include <exdispid.h>
#include <ocidl.h>
#include <olectl.h>

namespace platform::win32 {

namespace {

// Hosts the web browser control inside a parent window and lets the caller's hooks decide what it
// may open. WebBrowserHost::Create builds the control, gives it a BrowserSite as container,
// activates it in place, connects a NewsBrowserEvents sink and only then navigates. Events come
// back through Invoke, which turns them into hook calls and writes refusals into the event's
// cancel flag. Parts owns all the COM references, and its destructor cuts the event connection
// before it closes the control.
constexpr DISPID kLocationUrl = 211; // the control's LocationURL property
constexpr long kReadyStateComplete = 4;

// The property of a dispatch interface, or VT_EMPTY.
VARIANT Property(IDispatch* object, DISPID id)
{
    VARIANT value;
    VariantInit(&value);
    DISPPARAMS none{};
    // A null object or a failed read leaves the value VT_EMPTY. The caller owns the result and
    // must VariantClear it, since it may hold a string.
    if (object)
        object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    return value;
}

// The argument as its value, through one level of reference.
const VARIANT* Dereferenced(const VARIANT& argument)
{
    // Event arguments may come as a VARIANT that points to another VARIANT. The result points into
    // the event's own arguments, so it is valid only during that event.
    if (argument.vt == (VT_BYREF | VT_VARIANT) && argument.pvarVal)
        return argument.pvarVal;
    return &argument;
}

// Finds the flag through which an event can be refused: the last declared parameter, hence index
// 0. Gives null when there are no arguments or that one is not a BOOL by reference, and the
// handlers then leave the event alone.
VARIANT_BOOL* CancelFlag(const DISPPARAMS& parameters)
{
    if (parameters.cArgs == 0)
        return nullptr;
    const VARIANT& cancel = parameters.rgvarg[0]; // arguments arrive last first
    return cancel.vt == (VT_BYREF | VT_BOOL) ? cancel.pboolVal : nullptr;
}

} // namespace

NewsBrowserEvents::NewsBrowserEvents(IDispatch* browser, NewsHooks hooks) : browser_(browser), hooks_(std::move(hooks))
{
}

// Cuts the sink off from the control and the hooks. The control may still hold a reference to the
// sink, so the object can outlive the host; with browser_ null, Invoke ignores whatever still
// arrives.
void NewsBrowserEvents::Detach()
{
    browser_ = nullptr;
    hooks_ = {};
}

HRESULT NewsBrowserEvents::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID_DWebBrowserEvents2)) {
        *object = static_cast<IDispatch*>(this);
        // Each pointer handed out carries its own reference, which the receiver releases.
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG NewsBrowserEvents::AddRef()
{
    return ++references_;
}

ULONG NewsBrowserEvents::Release()
{
    // The count is copied first because the member no longer exists after delete.
    const ULONG left = --references_;
    if (left == 0)
        delete this;
    return left;
}

HRESULT NewsBrowserEvents::GetTypeInfoCount(UINT* count)
{
    if (count)
        *count = 0;
    return S_OK;
}

HRESULT NewsBrowserEvents::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    if (info)
        *info = nullptr;
    return E_NOTIMPL;
}

HRESULT NewsBrowserEvents::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*)
{
    return E_NOTIMPL;
}

HRESULT NewsBrowserEvents::Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT*, EXCEPINFO*,
                                  UINT*)
{
    // A detached sink still answers S_OK, as do events it has no case for, so the control never
    // sees an error from here.
    if (!browser_ || !parameters)
        return S_OK;
    switch (member) {
    case DISPID_DOCUMENTCOMPLETE: DocumentComplete(); break;
    case DISPID_BEFORENAVIGATE2: BeforeNavigate2(*parameters); break;
    case DISPID_NEWWINDOW2: NewWindow2(*parameters); break;
    default: break;
    }
    return S_OK;
}

// A missing hook counts as not ready, which lets navigation through when there is no navigate hook
// and leaves new windows alone.
bool NewsBrowserEvents::Ready() const
{
    return hooks_.ready && hooks_.ready();
}

long NewsBrowserEvents::ReadyState() const
{
    VARIANT state = Property(browser_, DISPID_READYSTATE);
    long value = -1;
    // The variant is converted in place. VT_EMPTY from a failed read converts to 0, and a value
    // that cannot be converted leaves -1; neither equals kReadyStateComplete, so DocumentComplete
    // does nothing.
    if (SUCCEEDED(VariantChangeType(&state, &state, 0, VT_I4)))
        value = state.lVal;
    VariantClear(&state);
    return value;
}

std::string NewsBrowserEvents::LocationUrl() const
{
    VARIANT address = Property(browser_, kLocationUrl);
    std::string text;
    // A BSTR carries its own length, so the text is taken by SysStringLen rather than up to the
    // first null. Any other type gives an empty string.
    if (address.vt == VT_BSTR && address.bstrVal)
        text = Utf8FromWide(std::wstring_view(address.bstrVal, SysStringLen(address.bstrVal)));
    VariantClear(&address);
    return text;
}

void NewsBrowserEvents::DocumentComplete()
{
    // Frames complete too; only the whole page's completion counts.
    if (ReadyState() == kReadyStateComplete && hooks_.documentComplete)
        hooks_.documentComplete();
}

void NewsBrowserEvents::BeforeNavigate2(const DISPPARAMS& parameters)
{
    VARIANT_BOOL* cancel = CancelFlag(parameters);
    // The event has seven parameters: the browser object, address, flags, target frame, post data,
    // headers and cancel. Fewer than seven would put index 5 out of range.
    if (!cancel || parameters.cArgs < 7)
        return;
    // With the arguments reversed, the second of seven is at 7 - 2 = 5, which is the address.
    const VARIANT* address = Dereferenced(parameters.rgvarg[5]);
    std::string text;
    if (address->vt == VT_BSTR && address->bstrVal)
        text = Utf8FromWide(std::wstring_view(address->bstrVal, SysStringLen(address->bstrVal)));
    // The navigate hook decides when there is one, and gets an empty string if the address was not
    // text. Without it, navigation proceeds only until the page is ready, so the first load passes
    // and later ones are refused.
    const bool proceeds = hooks_.navigate ? hooks_.navigate(text) : !Ready();
    if (!proceeds)
        *cancel = VARIANT_TRUE;
}

// Refuses new windows once the page is ready. The hook then receives the address of the page now
// shown, not the one the new window was to open, as this event does not carry it.
void NewsBrowserEvents::NewWindow2(const DISPPARAMS& parameters)
{
    VARIANT_BOOL* cancel = CancelFlag(parameters);
    if (!cancel || !Ready())
        return;
    *cancel = VARIANT_TRUE;
    if (hooks_.newWindowRefused)
        hooks_.newWindowRefused(LocationUrl());
}

// The container's side of the control: its window, its place and a frame without
// menus or tools.
class BrowserSite : public IOleClientSite, public IOleInPlaceSite, public IOleInPlaceFrame {
public:
    explicit BrowserSite(HWND parent) : parent_(parent) {}
    BrowserSite(const BrowserSite&) = delete;
    BrowserSite& operator=(const BrowserSite&) = delete;

    // Only stores the rectangle for GetWindowContext to report; WebBrowserHost::SetBounds also
    // tells the control to move.
    void SetRect(const RECT& rect) { rect_ = rect; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        // Several bases derive from IUnknown and IOleWindow, so each cast names the base to use.
        // IUnknown must give the same pointer every time, as COM compares objects by it.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite))
            *object = static_cast<IOleClientSite*>(this);
        else if (IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IOleInPlaceSite))
            *object = static_cast<IOleInPlaceSite*>(this);
        else if (IsEqualIID(iid, IID_IOleInPlaceFrame) || IsEqualIID(iid, IID_IOleInPlaceUIWindow))
            *object = static_cast<IOleInPlaceFrame*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }

    // IOleClientSite
    HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** moniker) override
    {
        if (moniker)
            *moniker = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override
    {
        if (container)
            *container = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleWindow (of the site and of the frame)
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override
    {
        if (!window)
            return E_POINTER;
        *window = parent_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IOleInPlaceSite
    HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                               LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO info) override
    {
        if (frame) {
            *frame = this;
            // The frame is this same object, so the control gets a counted reference that it
            // releases later.
            AddRef();
        }
        if (document)
            *document = nullptr;
        // Position and clip are the same rectangle, so the control is not cut off within its area.
        // Both are empty until SetRect is called.
        if (position)
            *position = rect_;
        if (clip)
            *clip = rect_;
        if (info) {
            info->fMDIApp = FALSE;
            info->hwndFrame = parent_;
            info->haccel = nullptr;
            info->cAccelEntries = 0;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }

    // IOleInPlaceUIWindow and IOleInPlaceFrame: no borders, menus or tools to share.
    HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
    HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
    HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
    // S_FALSE tells the control that the frame did not use the keystroke.
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

private:
    // Private, so that the object can only be ended by Release and never by a plain delete or as a
    // local variable.
    virtual ~BrowserSite() = default;

    // Starts at one for the creator; the ComPointer in Create takes over that reference without
    // adding another.
    std::atomic<ULONG> references_{1};
    HWND parent_;
    RECT rect_{};
};

// Members are released in reverse order after the destructor body, so the site goes last, after
// the control that refers to it.
struct WebBrowserHost::Parts {
    ComPointer<BrowserSite> site;
    ComPointer<IOleObject> object;
    ComPointer<IWebBrowser2> browser;
    ComPointer<NewsBrowserEvents> events;
    ComPointer<IConnectionPoint> connection;
    DWORD cookie = 0;
    HWND window = nullptr;

    // Also runs when Create gives up halfway, so each step checks that its part exists. Events
    // stop first, so that closing the control cannot reach the hooks.
    ~Parts()
    {
        if (connection)
            connection->Unadvise(cookie);
        if (events)
            events->Detach();
        if (object) {
            if (const auto inPlace = object.As<IOleInPlaceObject>(IID_IOleInPlaceObject))
                inPlace->InPlaceDeactivate();
            object->Close(OLECLOSE_NOSAVE);
            // The control holds a reference to the site; clearing it lets the site's count fall to
            // zero.
            object->SetClientSite(nullptr);
        }
    }
};

WebBrowserHost::WebBrowserHost(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

// Defined here, where Parts is complete, because unique_ptr needs the full type to delete it.
WebBrowserHost::~WebBrowserHost() = default;

// Returns null if a required step fails; the local parts then undo whatever was already set up.
// The calling thread needs an initialised COM apartment.
std::unique_ptr<WebBrowserHost> WebBrowserHost::Create(HWND parent, const std::string& address,
                                                       const NewsHooks& hooks)
{
    auto parts = std::make_unique<Parts>();
    if (FAILED(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                parts->object.OutVoid())))
        return nullptr;
    parts->site = ComPointer<BrowserSite>(new BrowserSite(parent));
    if (FAILED(parts->object->SetClientSite(parts->site.Get())))
        return nullptr;
    OleSetContainedObject(parts->object.Get(), TRUE);
    // Activated with an empty rectangle; the real place comes later through SetBounds.
    RECT none{};
    if (FAILED(parts->object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, parts->site.Get(), 0, parent, &none)))
        return nullptr;
    if (const auto window = parts->object.As<IOleWindow>(IID_IOleWindow))
        window->GetWindow(&parts->window);
    // The control stays hidden until Show is called.
    if (parts->window)
        ShowWindow(parts->window, SW_HIDE);
    parts->browser = parts->object.As<IWebBrowser2>(IID_IWebBrowser2);
    const auto dispatch = parts->object.As<IDispatch>(IID_IDispatch);
    if (!parts->browser || !dispatch)
        return nullptr;
    // The sink gets the dispatch pointer, while parts->object keeps the control itself alive
    // beyond this function.
    parts->events = ComPointer<NewsBrowserEvents>(new NewsBrowserEvents(dispatch.Get(), hooks));
    if (const auto points = parts->object.As<IConnectionPointContainer>(IID_IConnectionPointContainer))
        points->FindConnectionPoint(DIID_DWebBrowserEvents2, parts->connection.Out());
    if (!parts->connection || FAILED(parts->connection->Advise(parts->events.Get(), &parts->cookie))) {
        // Without a successful Advise there is no valid cookie, so the connection is dropped to
        // keep the destructor from calling Unadvise.
        parts->connection.Reset();
        return nullptr;
    }
    // Navigation comes after Advise, so the sink is already listening when the first page loads.
    // An empty address loads nothing.
    if (!address.empty()) {
        BSTR url = SysAllocString(WideFromUtf8(address).c_str());
        VARIANT empty;
        VariantInit(&empty);
        parts->browser->Navigate(url, &empty, &empty, &empty, &empty);
        SysFreeString(url);
    }
    return std::unique_ptr<WebBrowserHost>(new WebBrowserHost(std::move(parts)));
}

void WebBrowserHost::SetBounds(const RECT& bounds)
{
    // The site is updated first, so that a control asking for its context during the move gets the
    // new rectangle.
    parts_->site->SetRect(bounds);
    if (const auto inPlace = parts_->object.As<IOleInPlaceObject>(IID_IOleInPlaceObject))
        inPlace->SetObjectRects(&bounds, &bounds);
}

void WebBrowserHost::Show()
{
    if (parts_->window)
        ShowWindow(parts_->window, SW_SHOW);
}

void WebBrowserHost::Hide()
{
    if (parts_->window)
        ShowWindow(parts_->window, SW_HIDE);
}

void WebBrowserHost::BringToFront()
{
    // Changes only the stacking order: position and size are kept, and the focus is not taken.
    if (parts_->window)
        SetWindowPos(parts_->window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

HWND WebBrowserHost::Window() const
{
    return parts_->window;
}

// Ownership passes to the caller as a bare pointer, null on failure. It must be cast back to
// WebBrowserHost before deletion, or the destructor would not run.
void* CreateWindowsNewsBrowser(void* parent, const std::string& address, const NewsHooks& hooks)
{
    return WebBrowserHost::Create(static_cast<HWND>(parent), address, hooks).release();
}

} // namespace platform::win32
