/*
 * Implements the controls drawn on a form, and the timer. A control is normally only a rectangle
 * in its form: changes invalidate that area, and the form's window later calls back into
 * ControlWidget to paint it or to pass on the mouse. Asking for a control's handle gives it a real
 * child window, which is then kept in step with its bounds and visibility. The owner's list of
 * controls is also their stacking order, first at the bottom. The pacer and the table of running
 * timers are shared without locks and rely on thread timers, so their callers belong on the thread
 * that runs the message loop.
 */
#include "platform/win32/graphics/Widgets.h"

#include "platform/graphics/Controls.h"

#include <algorithm>
#include <climits>
#include <map>
#include <vector>

namespace platform {

namespace {

// One pace for every control of the program: when the bars and the amount line all
// change with each received chunk, the window is composed and sent to the screen once
// per interval rather than once per control. The first request after a quiet interval
// paints at once; later ones wait for the interval's end, so the last value is painted.
class PaintPacer {
public:
    static PaintPacer& Instance()
    {
        static PaintPacer pacer;
        return pacer;
    }

    void Request(TGraphicControl* control)
    {
        // A control waits in the list once, however often it asks before the next flush.
        if (std::find(due_.begin(), due_.end(), control) == due_.end())
            due_.push_back(control);
        if (timer_)
            return;
        // last_ is 0 until the first flush, which therefore happens at once. With an interval of
        // 40 ms, say, a request 15 ms after a flush sets a timer for the remaining 25 ms.
        const ULONGLONG since = last_ ? ::GetTickCount64() - last_ : TGraphicControl::kPaintInterval;
        if (since >= TGraphicControl::kPaintInterval)
            Flush();
        else
            timer_ = ::SetTimer(nullptr, 0, static_cast<UINT>(TGraphicControl::kPaintInterval - since), &Elapsed);
    }

    // The list holds bare pointers, so a control has to leave it before it is freed.
    void Forget(TGraphicControl* control) { std::erase(due_, control); }

private:
    static void CALLBACK Elapsed(HWND, UINT, UINT_PTR, DWORD) { Instance().Flush(); }

    void Flush()
    {
        // System timers repeat until killed, and a zero timer_ is what lets the next request start
        // a new one.
        if (timer_)
            ::KillTimer(nullptr, timer_);
        timer_ = 0;
        last_ = ::GetTickCount64();
        std::vector<TGraphicControl*> due;
        // The list is emptied before the loop, so a request made while a control is invalidated
        // goes into the new list and waits for the next interval.
        due.swap(due_);
        for (TGraphicControl* control : due)
            control->Invalidate();
    }

    std::vector<TGraphicControl*> due_;
    UINT_PTR timer_ = 0;
    ULONGLONG last_ = 0;
};

const wchar_t kHostClass[] = L"OrvaneControlHost";

ATOM RegisterHostClass()
{
    WNDCLASSEXW type{};
    type.cbSize = sizeof(type);
    type.lpfnWndProc = &::DefWindowProcW;
    type.hInstance = win32::Instance();
    type.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    type.lpszClassName = kHostClass;
    return ::RegisterClassExW(&type);
}

} // namespace

ControlWidget::~ControlWidget()
{
    if (handle)
        ::DestroyWindow(handle);
}

void ControlWidget::Invalidate() const
{
    if (!form || !visible)
        return;
    const RECT area = win32::ToRECT(bounds);
    NativeAccess::WindowOf(*form)->Invalidate(&area);
}

void ControlWidget::Repaint() const
{
    // UpdateWindow has the form paint before this returns, along with whatever else of it was
    // waiting.
    Invalidate();
    if (form)
        ::UpdateWindow(NativeAccess::WindowOf(*form)->Handle());
}

// Makes the child window on first use. From then on the form no longer paints this control and
// leaves its area out of the colour key's search. Without a form, or if creation fails, the result
// is null; a failure is tried again on the next call.
HWND ControlWidget::Handle()
{
    if (handle || !form)
        return handle;
    static const ATOM registered = RegisterHostClass();
    (void)registered;
    handle = ::CreateWindowExW(0, kHostClass, L"", WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, bounds.Left,
                               bounds.Top, bounds.Width(), bounds.Height(), NativeAccess::WindowOf(*form)->Handle(), nullptr,
                               win32::Instance(), nullptr);
    PlaceHandle();
    return handle;
}

void ControlWidget::PlaceHandle() const
{
    if (!handle)
        return;
    ::SetWindowPos(handle, nullptr, bounds.Left, bounds.Top, bounds.Width(), bounds.Height(),
                   SWP_NOZORDER | SWP_NOACTIVATE | (visible ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
}

void ControlWidget::Paint(TCanvas& canvas)
{
    // The canvas belongs to the caller and lives only for this paint, so the pointer is cleared on
    // both ways out, an exception included.
    control->canvas_ = &canvas;
    try {
        control->Paint();
    } catch (...) {
        control->canvas_ = nullptr;
        throw;
    }
    control->canvas_ = nullptr;
}

void ControlWidget::Press(TMouseButton button, TShiftState shift, TPoint at)
{
    if (button == mbLeft)
        control->leftPressedInside_ = true;
    control->MouseDown(button, shift, at.X, at.Y);
}

// Only reports whether this was a click; the form's window calls Click afterwards, once it has
// checked that the control still exists. A press inside that is released outside gives none.
bool ControlWidget::Release(TMouseButton button, TShiftState shift, TPoint at)
{
    // The point is relative to the control and the far edges are outside: a width of 100 takes X
    // from 0 to 99.
    const bool inside = at.X >= 0 && at.Y >= 0 && at.X < bounds.Width() && at.Y < bounds.Height();
    // Decided before MouseUp runs, since its handler may disable, move or free the control.
    const bool clicked = button == mbLeft && control->leftPressedInside_ && inside && enabled;
    if (button == mbLeft)
        control->leftPressedInside_ = false;
    control->MouseUp(button, shift, at.X, at.Y);
    return clicked;
}

void ControlWidget::Click() { control->Click(); }

void ControlWidget::Enter()
{
    if (control->OnMouseEnter)
        control->OnMouseEnter(control);
}

void ControlWidget::Leave()
{
    if (control->OnMouseLeave)
        control->OnMouseLeave(control);
}

TGraphicControl::TGraphicControl(TForm* Owner) : widget_(new ControlWidget(this, Owner)), owner_(Owner)
{
    if (owner_)
        owner_->owned_.push_back(this);
}

// The area is invalidated while the widget still knows its bounds. Leaving the owner's list is
// also what ends the loop in the form's destructor, which deletes the last control until none is
// left. The window then drops its hover and press pointers to this control.
TGraphicControl::~TGraphicControl()
{
    PaintPacer::Instance().Forget(this);
    if (owner_) {
        widget_->Invalidate();
        std::erase(owner_->owned_, this);
        if (owner_->window_)
            owner_->window_->Forget(this);
    }
    delete widget_;
}

HWND NativeAccess::Window(const TGraphicControl& control) { return control.widget_->Handle(); }
TForm* NativeAccess::Owner(const TGraphicControl& control) { return control.owner_; }

void TGraphicControl::InvalidateThrottled() { PaintPacer::Instance().Request(this); }

UnicodeString TGraphicControl::Name() const { return widget_->name; }
void TGraphicControl::SetName(const UnicodeString& name) { widget_->name = name; }

int TGraphicControl::Left() const { return widget_->bounds.Left; }
int TGraphicControl::Top() const { return widget_->bounds.Top; }
int TGraphicControl::Width() const { return widget_->bounds.Width(); }
int TGraphicControl::Height() const { return widget_->bounds.Height(); }

// Negative sizes become 0. Both the old and the new area are invalidated, so that what lay under
// the control is painted again where it has left.
void TGraphicControl::SetBounds(int left, int top, int width, int height)
{
    const TRect bounds = Bounds(left, top, std::max(width, 0), std::max(height, 0));
    if (bounds == widget_->bounds)
        return;
    widget_->Invalidate();
    widget_->bounds = bounds;
    widget_->PlaceHandle();
    widget_->Invalidate();
}

void TGraphicControl::SetSize(int width, int height) { SetBounds(Left(), Top(), width, height); }
TRect TGraphicControl::BoundsRect() const { return widget_->bounds; }

bool TGraphicControl::Visible() const { return widget_->visible; }

void TGraphicControl::SetVisible(bool visible)
{
    if (visible == widget_->visible)
        return;
    // A hidden control invalidates nothing, so just one of the two calls works: this one when
    // hiding, the one after the change when showing.
    widget_->Invalidate();
    widget_->visible = visible;
    widget_->PlaceHandle();
    widget_->Invalidate();
    // A control hidden under the pointer or during a press is dropped by the window: it gets no
    // leave event and no click.
    if (!visible && owner_ && owner_->window_)
        owner_->window_->Forget(this);
}

bool TGraphicControl::Enabled() const { return widget_->enabled; }

void TGraphicControl::SetEnabled(bool Value)
{
    widget_->enabled = Value;
    if (widget_->handle)
        ::EnableWindow(widget_->handle, Value);
}

// The form's search for the control under the pointer skips such a control, so the mouse reaches
// what lies beneath it.
void TGraphicControl::SetMouseTransparent(bool transparent) { widget_->mouseTransparent = transparent; }

void TGraphicControl::SendToBack()
{
    if (!owner_)
        return;
    std::erase(owner_->owned_, this);
    // The form paints the list from the front and searches it for the mouse from the back, so the
    // first entry lies under all others.
    owner_->owned_.insert(owner_->owned_.begin(), this);
    if (widget_->handle)
        ::SetWindowPos(widget_->handle, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    widget_->Invalidate();
}

void TGraphicControl::Invalidate() { widget_->Invalidate(); }
void TGraphicControl::Repaint() { widget_->Repaint(); }

// --- the timer: the system's timer of the thread that runs it ---

namespace {

// A thread timer's callback receives only the timer's id; this table leads from it back to the
// object.
std::map<UINT_PTR, TTimer*>& RunningTimers()
{
    static std::map<UINT_PTR, TTimer*> timers;
    return timers;
}

} // namespace

struct TTimer::Data {
    UINT_PTR id = 0;
    std::function<void()> fire;

    static void CALLBACK Elapsed(HWND, UINT, UINT_PTR id, DWORD)
    {
        // KillTimer does not take back a message already queued, so a late one may arrive for an
        // id no longer in the table and is ignored.
        const auto found = RunningTimers().find(id);
        if (found == RunningTimers().end())
            return;
        // A copy, because the handler may free the timer and with it the Data that holds the
        // original.
        const std::function<void()> fire = found->second->data_->fire;
        win32::Guarded([&] { fire(); });
    }
};

TTimer::TTimer() : data_(std::make_unique<Data>())
{
    data_->fire = [this] {
        if (onTimer_)
            onTimer_(this);
    };
}

TTimer::~TTimer()
{
    // With enabled_ off, Restart only stops the timer and removes it from the table.
    enabled_ = false;
    Restart();
}

// Stops a running timer before starting anew, so the interval counts from this call. It starts
// only with enabled_ set, an interval above 0 and a handler.
void TTimer::Restart()
{
    if (data_->id) {
        ::KillTimer(nullptr, data_->id);
        RunningTimers().erase(data_->id);
        data_->id = 0;
    }
    if (enabled_ && interval_ > 0 && onTimer_) {
        // Without a window the system picks the id. A 0 means no timer was made, and nothing is
        // entered in the table.
        data_->id = ::SetTimer(nullptr, 0, std::min<unsigned>(interval_, USER_TIMER_MAXIMUM), &Data::Elapsed);
        if (data_->id)
            RunningTimers()[data_->id] = this;
    }
}

} // namespace platform
