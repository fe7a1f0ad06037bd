#include "platform/win32/graphics/Widgets.h"

#include "platform/graphics/Forms.h"
#include "platform/win32/NativeWindow.h"

#include <windowsx.h>

#include <algorithm>

namespace platform {

namespace {

const wchar_t kFormClass[] = L"OrvaneForm";
// The largest paint buffer a window keeps between paints, in pixels (512 KiB): the
// frequent paints (the bars, the status lines, Start's animation) fit in it, and a paint
// of the whole window composes in a buffer of its own that goes when the paint ends.
constexpr long long kKeptBufferPixels = 128 * 1024;
// After this many paints in a row that each needed at most a quarter of the kept buffer
// (an install's bars and lines done, Start's animation alone), it is made as small as the
// largest of them.
constexpr int kPaintsBeforeShrinking = 32;

std::vector<FormWindow*>& AllForms()
{
    static std::vector<FormWindow*> forms;
    return forms;
}

ATOM RegisterFormClass()
{
    WNDCLASSEXW type{};
    type.cbSize = sizeof(type);
    type.lpfnWndProc = &FormWindow::Procedure;
    type.hInstance = win32::Instance();
    type.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // The program's icon resource, when the executable carries one.
    type.hIcon = static_cast<HICON>(::LoadImageW(win32::Instance(), MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0,
                                                 LR_DEFAULTSIZE | LR_SHARED));
    type.lpszClassName = kFormClass;
    return ::RegisterClassExW(&type);
}

TShiftState ShiftOf(WPARAM keys)
{
    TShiftState shift = 0;
    if (keys & MK_SHIFT) shift |= ssShift;
    if (keys & MK_CONTROL) shift |= ssCtrl;
    if (::GetKeyState(VK_MENU) < 0) shift |= ssAlt;
    if (keys & MK_LBUTTON) shift |= ssLeft;
    if (keys & MK_RBUTTON) shift |= ssRight;
    if (keys & MK_MBUTTON) shift |= ssMiddle;
    return shift;
}

TPoint ToScreen(HWND window, TPoint client)
{
    POINT point{client.X, client.Y};
    ::ClientToScreen(window, &point);
    return {point.x, point.y};
}

} // namespace

namespace win32 {

HINSTANCE Instance() { return ::GetModuleHandleW(nullptr); }
const std::vector<FormWindow*>& FormWindows() { return AllForms(); }

HWND MainWindow()
{
    for (const FormWindow* form : AllForms())
        if (!form->Owner())
            return form->Handle();
    return nullptr;
}

HWND NativeHandle(TForm& form) { return NativeAccess::Window(form); }
HWND NativeHandle(TGraphicControl& control) { return NativeAccess::Window(control); }

} // namespace win32

// Borderless popups: the skin draws every pixel. The system menu keeps the window
// manager's close (Alt+F4, the taskbar's menu) and the minimise box its minimise.
FormWindow::FormWindow(TForm* form, FormWindow* owner) : form_(form), owner_(owner)
{
    static const ATOM registered = RegisterFormClass();
    (void)registered;
    handle_ = ::CreateWindowExW(0, kFormClass, L"", WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, 0, 0,
                                0, 0, owner ? owner->handle_ : nullptr, nullptr, win32::Instance(), this);
    if (!handle_)
        throw Exception(u"Out of system resources: the window could not be made");
    AllForms().push_back(this);
}

FormWindow::~FormWindow()
{
    std::erase(AllForms(), this);
    form_ = nullptr;
    ::DestroyWindow(handle_);
}

LRESULT CALLBACK FormWindow::Procedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_NCCREATE) {
        auto* created = static_cast<FormWindow*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
        created->handle_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
    }
    auto* self = reinterpret_cast<FormWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self || !self->form_)
        return ::DefWindowProcW(window, message, w, l);
    return self->Handle(message, w, l);
}

LRESULT FormWindow::Handle(UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case WM_NCHITTEST: {
        THitArea area = haClient;
        win32::Guarded([&] { area = form_->HitArea({GET_X_LPARAM(l), GET_Y_LPARAM(l)}); });
        if (area == haDrag)
            return HTCAPTION;
        if (area == haNowhere)
            return HTNOWHERE;
        return ::DefWindowProcW(handle_, message, w, l);
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        Paint();
        return 0;
    case WM_MOUSEMOVE:
        MouseMove({GET_X_LPARAM(l), GET_Y_LPARAM(l)});
        return 0;
    case WM_MOUSELEAVE:
        trackingLeave_ = false;
        if (!pressed_)
            Hover(nullptr);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
        MouseButton(message, {GET_X_LPARAM(l), GET_Y_LPARAM(l)});
        return 0;
    case WM_SHOWWINDOW:
        // Hidden (minimised with its owner) the window hears no leave: nothing stays hovered.
        if (!w)
            Hover(nullptr);
        return ::DefWindowProcW(handle_, message, w, l);
    case WM_CAPTURECHANGED:
        pressed_ = nullptr;
        return 0;
    case WM_MOVE:
        win32::Guarded([&] { form_->Moved(); });
        return 0;
    case WM_CLOSE: {
        // Closing hides the window; the form goes when the program frees it.
        const bool byWindowManager = !closingByProgram_;
        TForm* form = form_;
        win32::Guarded([&] { form->DoClose(byWindowManager); });
        ::ShowWindow(handle_, SW_HIDE);
        return 0;
    }
    default:
        return ::DefWindowProcW(handle_, message, w, l);
    }
}

void FormWindow::Compose(win32::BackBuffer& buffer, const TRect& area)
{
    const TRect part = area.Intersected(Bounds(0, 0, form_->Width(), form_->Height())).Intersected(buffer.Covered());
    if (colourKey_)
        buffer.Clear(part, *colourKey_ | 0xFF000000u);
    else
        buffer.Clear(part, PerPixelAlpha() ? 0u : 0xFF000000u);
    {
        TCanvas canvas(buffer.Painter(part));
        form_->canvas_ = &canvas;
        win32::Guarded([&] { form_->Paint(); });
        form_->canvas_ = nullptr;
    }
    // A copy: a paint may not change the list, but nothing is lost if one does.
    const std::vector<TGraphicControl*> controls = form_->owned_;
    for (TGraphicControl* control : controls) {
        ControlWidget& widget = NativeAccess::Widget(*control);
        const TRect shown = widget.bounds.Intersected(part);
        if (!widget.visible || shown.IsEmpty() || widget.handle)
            continue;
        auto painter = buffer.Painter(shown);
        painter->origin = painter->origin + widget.bounds.TopLeft();
        TCanvas canvas(std::move(painter));
        win32::Guarded([&] { widget.Paint(canvas); });
    }
}

// A paint is composed in a buffer of the painted rectangle's size, placed over it. The
// small paints of an install or of Start's animation reuse one kept buffer; a larger one
// (the window shown or restored) gets a buffer for that paint only, so that an idle
// window does not hold a copy of its whole size.
win32::BackBuffer& FormWindow::PaintBuffer(const TRect& area, std::unique_ptr<win32::BackBuffer>& once)
{
    if (paintBuffer_ && static_cast<long long>(area.Width()) * area.Height() * 4 <=
                            static_cast<long long>(paintBuffer_->Width()) * paintBuffer_->Height()) {
        smallPaints_.width = std::max(smallPaints_.width, area.Width());
        smallPaints_.height = std::max(smallPaints_.height, area.Height());
        if (++smallPaints_.count >= kPaintsBeforeShrinking) {
            paintBuffer_.reset();
            paintBuffer_ = std::make_unique<win32::BackBuffer>(smallPaints_.width, smallPaints_.height);
            smallPaints_ = {};
        }
    } else {
        smallPaints_ = {};
    }
    if (!paintBuffer_ || paintBuffer_->Width() < area.Width() || paintBuffer_->Height() < area.Height()) {
        const int width = std::max(area.Width(), paintBuffer_ ? paintBuffer_->Width() : 0);
        const int height = std::max(area.Height(), paintBuffer_ ? paintBuffer_->Height() : 0);
        if (static_cast<long long>(width) * height > kKeptBufferPixels) {
            once = std::make_unique<win32::BackBuffer>(area.Width(), area.Height());
            once->SetOrigin(area.TopLeft());
            return *once;
        }
        paintBuffer_.reset();
        paintBuffer_ = std::make_unique<win32::BackBuffer>(width, height);
    }
    paintBuffer_->SetOrigin(area.TopLeft());
    return *paintBuffer_;
}

void FormWindow::Paint()
{
    PAINTSTRUCT paint;
    HDC target = ::BeginPaint(handle_, &paint);
    const TRect area = win32::FromRECT(paint.rcPaint).Intersected(Bounds(0, 0, form_->Width(), form_->Height()));
    if (!area.IsEmpty() && !PerPixelAlpha()) {
        try {
            std::unique_ptr<win32::BackBuffer> once;
            win32::BackBuffer& buffer = PaintBuffer(area, once);
            Compose(buffer, area);
            if (colourKey_)
                KeyOut(buffer, area);
            ::BitBlt(target, area.Left, area.Top, area.Width(), area.Height(), buffer.Dc(), 0, 0, SRCCOPY);
        } catch (...) {
            ShowCurrentException();
        }
    }
    ::EndPaint(handle_, &paint);
}

// The window's pixels with their alpha, premultiplied, handed to the system as a whole.
void FormWindow::UpdateLayered()
{
    const int width = form_->Width();
    const int height = form_->Height();
    if (width <= 0 || height <= 0)
        return;
    ::SetWindowLongPtrW(handle_, GWL_EXSTYLE, ::GetWindowLongPtrW(handle_, GWL_EXSTYLE) | WS_EX_LAYERED);
    win32::BackBuffer buffer(width, height);
    Compose(buffer, Bounds(0, 0, width, height));
    HDC canvas = ::GetDC(handle_);
    SIZE size{width, height};
    POINT origin{0, 0};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ::UpdateLayeredWindow(handle_, canvas, nullptr, &size, buffer.Dc(), &origin, 0, &blend, ULW_ALPHA);
    ::ReleaseDC(handle_, canvas);
}

// The colour key is kept by the window's region: the pixels of exactly that colour are
// left out of it, so that what lies below shows there and presses there reach it, as
// they would through a colour-keyed layered window. Wine shapes a colour-keyed window
// anew from all of its pixels each time its surface goes to the screen (a scan of the
// whole window and a new shape for the X server and the compositor, 25 times a second
// during an install); a region changes the window's shape only when it changes, and the
// key's pixels are looked for only in what was painted.
void FormWindow::SetColourKey(TColor32 colour)
{
    colourKey_ = colour;
    keyed_ = TRegion();
    ApplyRegion(false);
    ::InvalidateRect(handle_, nullptr, FALSE);
}

void FormWindow::SetRegion(const TRegion& region)
{
    if (region.IsEmpty())
        region_.reset();
    else
        region_ = region;
    ApplyRegion(true);
}

// The program's region (or the whole window) less the pixels of the key colour.
void FormWindow::ApplyRegion(bool redraw)
{
    HRGN shape = nullptr;
    if (region_ || !keyed_.IsEmpty()) {
        shape = ::CreateRectRgn(0, 0, form_->Width(), form_->Height());
        if (region_)
            ::CombineRgn(shape, NativeAccess::Region(*region_), nullptr, RGN_COPY);
        ::CombineRgn(shape, shape, NativeAccess::Region(keyed_), RGN_DIFF);
    }
    // From here the window owns the shape.
    if (!::SetWindowRgn(handle_, shape, redraw ? TRUE : FALSE) && shape)
        ::DeleteObject(shape);
}

// Finds the key's pixels in a painted area and takes them out of the window's region,
// or gives back the ones that are no longer of that colour. Where a control shows a
// window of its own (the news panel's browser) nothing is taken out: its pixels are not
// the form's.
void FormWindow::KeyOut(const win32::BackBuffer& buffer, const TRect& area)
{
    const TColor32 key = *colourKey_ & 0x00FFFFFFu;
    TRegion found;
    for (int y = area.Top; y < area.Bottom; ++y) {
        const TColor32* row = buffer.Row(area.Left, y);
        for (int x = 0; x < area.Width();) {
            if ((row[x] & 0x00FFFFFFu) != key) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < area.Width() && (row[x] & 0x00FFFFFFu) == key)
                ++x;
            found += Bounds(area.Left + start, y, x - start, 1);
        }
    }
    const RECT box = win32::ToRECT(area);
    if (found.IsEmpty() && !::RectInRegion(NativeAccess::Region(keyed_), &box))
        return; // no key before and none now: the usual paint
    TRegion keyed = keyed_ - TRegion(area);
    keyed += found;
    for (const TGraphicControl* control : form_->owned_) {
        const ControlWidget& widget = NativeAccess::Widget(*control);
        if (widget.handle && widget.visible)
            keyed = keyed - TRegion(widget.bounds);
    }
    if (::EqualRgn(NativeAccess::Region(keyed), NativeAccess::Region(keyed_)))
        return;
    keyed_ = keyed;
    ApplyRegion(false);
}

void FormWindow::Invalidate(const RECT* area)
{
    if (!form_)
        return; // the form is going
    if (PerPixelAlpha()) {
        if (::IsWindowVisible(handle_))
            UpdateLayered();
        return;
    }
    // Keyed pixels are outside the window and so never painted: those of the area come
    // back into it until the paint has looked at them again.
    if (colourKey_ && !keyed_.IsEmpty()) {
        const TRegion before = keyed_;
        keyed_ = area ? keyed_ - TRegion(win32::FromRECT(*area)) : TRegion();
        if (!::EqualRgn(NativeAccess::Region(before), NativeAccess::Region(keyed_)))
            ApplyRegion(false);
    }
    ::InvalidateRect(handle_, area, FALSE);
}

void FormWindow::Show()
{
    if (PerPixelAlpha())
        UpdateLayered();
    ::ShowWindow(handle_, SW_SHOW);
    // Wine keeps a layered window's pixels only once the window is shown.
    if (PerPixelAlpha())
        UpdateLayered();
    ::UpdateWindow(handle_);
}

void FormWindow::Close()
{
    closingByProgram_ = true;
    ::SendMessageW(handle_, WM_CLOSE, 0, 0);
    closingByProgram_ = false;
}

// An owned window goes with its owner: minimising it minimises the owner, which hides
// it, and it comes back when the owner is restored (one taskbar button for both).
void FormWindow::Minimize()
{
    HWND target = owner_ ? owner_->handle_ : handle_;
    if (!::IsIconic(target))
        ::ShowWindow(target, SW_MINIMIZE);
}

void FormWindow::Forget(const TGraphicControl* control)
{
    if (hover_ == control)
        hover_ = nullptr;
    if (pressed_ == control) {
        pressed_ = nullptr;
        if (::GetCapture() == handle_)
            ::ReleaseCapture();
    }
}

TGraphicControl* FormWindow::ControlAt(TPoint client) const
{
    for (auto it = form_->owned_.rbegin(); it != form_->owned_.rend(); ++it) {
        const ControlWidget& widget = NativeAccess::Widget(**it);
        const TRect& b = widget.bounds;
        if (widget.visible && !widget.mouseTransparent && client.X >= b.Left && client.Y >= b.Top &&
            client.X < b.Right && client.Y < b.Bottom)
            return *it;
    }
    return nullptr;
}

void FormWindow::Hover(TGraphicControl* control)
{
    if (control == hover_)
        return;
    TGraphicControl* left = hover_;
    hover_ = control;
    if (left)
        win32::Guarded([&] { NativeAccess::Widget(*left).Leave(); });
    if (control && hover_ == control)
        win32::Guarded([&] { NativeAccess::Widget(*control).Enter(); });
}

void FormWindow::MouseMove(TPoint client)
{
    if (!trackingLeave_) {
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, handle_, 0};
        trackingLeave_ = ::TrackMouseEvent(&track) != FALSE;
    }
    if (!pressed_)
        Hover(ControlAt(client));
    if (::GetKeyState(VK_LBUTTON) < 0 || ::GetKeyState(VK_RBUTTON) < 0 || ::GetKeyState(VK_MBUTTON) < 0)
        if (!pressed_)
            win32::Guarded([&] { form_->MouseMove(ToScreen(handle_, client)); });
}

void FormWindow::MouseButton(UINT message, TPoint client)
{
    TMouseButton button = mbLeft;
    if (message == WM_RBUTTONDOWN || message == WM_RBUTTONUP)
        button = mbRight;
    else if (message == WM_MBUTTONDOWN || message == WM_MBUTTONUP)
        button = mbMiddle;
    const bool down = message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN;
    const TShiftState shift = ShiftOf(static_cast<WPARAM>(::GetKeyState(VK_SHIFT) < 0 ? MK_SHIFT : 0) |
                                      (::GetKeyState(VK_CONTROL) < 0 ? MK_CONTROL : 0) |
                                      (::GetKeyState(VK_LBUTTON) < 0 ? MK_LBUTTON : 0) |
                                      (::GetKeyState(VK_RBUTTON) < 0 ? MK_RBUTTON : 0) |
                                      (::GetKeyState(VK_MBUTTON) < 0 ? MK_MBUTTON : 0));
    if (down) {
        TGraphicControl* target = ControlAt(client);
        if (!target) {
            win32::Guarded([&] { form_->MouseDown(button, ToScreen(handle_, client)); });
            return;
        }
        ControlWidget& widget = NativeAccess::Widget(*target);
        if (!widget.enabled || pressed_)
            return;
        pressed_ = target;
        pressedButton_ = button;
        ::SetCapture(handle_);
        win32::Guarded([&] { widget.Press(button, shift, client - widget.bounds.TopLeft()); });
        return;
    }
    if (!pressed_ || pressedButton_ != button) {
        if (!pressed_)
            win32::Guarded([&] { form_->MouseUp(ToScreen(handle_, client)); });
        return;
    }
    TGraphicControl* target = pressed_;
    pressed_ = nullptr;
    if (::GetCapture() == handle_)
        ::ReleaseCapture();
    ControlWidget& widget = NativeAccess::Widget(*target);
    bool clicked = false;
    win32::Guarded([&] { clicked = widget.Release(button, shift, client - widget.bounds.TopLeft()); });
    // A release handler may have freed the control; a click may free anything, so
    // nothing of this window is touched after it.
    const bool present = std::find(form_->owned_.begin(), form_->owned_.end(), target) != form_->owned_.end();
    Hover(ControlAt(client)); // released elsewhere: the pressed control hears that the pointer left
    if (clicked && present)
        win32::Guarded([&] { widget.Click(); });
}

// --- the form ---

TForm::TForm(TForm* Owner) : window_(new FormWindow(this, Owner ? Owner->window_ : nullptr)) {}

TForm::~TForm()
{
    // The forms this one owns go first, as owned windows go with their owner.
    for (;;) {
        const auto owned = std::find_if(AllForms().begin(), AllForms().end(),
                                        [this](const FormWindow* other) { return other->Owner() == window_ && other->Form(); });
        if (owned == AllForms().end())
            break;
        delete (*owned)->Form();
    }
    window_->Detach();
    while (!owned_.empty())
        delete owned_.back();
    delete window_;
}

HWND NativeAccess::Window(const TForm& form) { return form.window_->Handle(); }

UnicodeString TForm::Caption() const
{
    const int length = ::GetWindowTextLengthW(window_->Handle());
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(::GetWindowTextW(window_->Handle(), text.data(), length + 1)));
    return UnicodeString(text.begin(), text.end());
}

void TForm::SetCaption(const UnicodeString& caption)
{
    const std::wstring text(caption.begin(), caption.end());
    ::SetWindowTextW(window_->Handle(), text.c_str());
}

int TForm::Width() const
{
    RECT r;
    return ::GetWindowRect(window_->Handle(), &r) ? r.right - r.left : 0;
}

int TForm::Height() const
{
    RECT r;
    return ::GetWindowRect(window_->Handle(), &r) ? r.bottom - r.top : 0;
}

void TForm::SetSize(int width, int height)
{
    ::SetWindowPos(window_->Handle(), nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

TPoint TForm::Position() const
{
    RECT r;
    if (!::GetWindowRect(window_->Handle(), &r))
        return {};
    return {r.left, r.top};
}

// The window keeps its size and goes to the top of the window order (its owned window
// stays above it), with the usual notifications.
void TForm::MoveTo(TPoint position)
{
    ::SetWindowPos(window_->Handle(), HWND_TOP, position.X, position.Y, 0, 0, SWP_NOSIZE);
}

void TForm::SetTransparentBackground(bool transparent) { window_->SetTransparentBackground(transparent); }
void TForm::SetTransparentColor(TColor32 colour) { window_->SetColourKey(colour); }

void TForm::SetWindowRegion(const TRegion& region) { window_->SetRegion(region); }

bool TForm::Enabled() const { return ::IsWindowEnabled(window_->Handle()) != FALSE; }
bool TForm::Visible() const { return ::IsWindowVisible(window_->Handle()) != FALSE; }
void TForm::Show() { window_->Show(); }
void TForm::Close() { window_->Close(); }
void TForm::Minimize() { window_->Minimize(); }
void TForm::Invalidate() { window_->Invalidate(nullptr); }

bool TForm::StartSystemMove()
{
    ::ReleaseCapture();
    ::SendMessageW(window_->Handle(), WM_NCLBUTTONDOWN, HTCAPTION, 0);
    return true;
}

void TForm::HandleNeeded() {}

void TForm::SetPopupParent(TForm& parent)
{
    ::SetWindowLongPtrW(window_->Handle(), GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(parent.window_->Handle()));
}

void TForm::MouseDown(TMouseButton, TPoint) {}
void TForm::MouseMove(TPoint) {}
void TForm::MouseUp(TPoint) {}
void TForm::DoClose(bool) {}

} // namespace platform
