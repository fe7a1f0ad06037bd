#pragma once
// What stands behind a form and a control on Windows. A form is a top-level window; its
// controls are drawn by the form (they have no window of their own unless one is asked
// for, as a host for another program's window), in their order, bottom first.

#include "platform/Exception.h"
#include "platform/win32/graphics/Native.h"

#include <memory>
#include <optional>

namespace platform {

class ControlWidget {
public:
    ControlWidget(TGraphicControl* control, TForm* form) : control(control), form(form) {}
    ~ControlWidget();
    // Asks the form to paint the control's rectangle again.
    void Invalidate() const;
    void Repaint() const;
    // The child window that stands for the control, made on first request.
    HWND Handle();
    void PlaceHandle() const;
    // The form's calls into the control.
    void Paint(TCanvas& canvas);
    void Press(TMouseButton button, TShiftState shift, TPoint at);
    // Whether the release makes a click, which the caller makes once nothing else refers
    // to the control (a click may free it).
    bool Release(TMouseButton button, TShiftState shift, TPoint at);
    void Click();
    void Enter();
    void Leave();

    TGraphicControl* control;
    TForm* form;
    UnicodeString name;
    TRect bounds;
    bool visible = true;
    bool enabled = true;
    bool mouseTransparent = false;
    HWND handle = nullptr;
    // Labels: the font.
    UnicodeString fontFace = u"Tahoma";
    int fontHeight = 11;
};

class FormWindow {
public:
    FormWindow(TForm* form, FormWindow* owner);
    ~FormWindow();
    FormWindow(const FormWindow&) = delete;
    FormWindow& operator=(const FormWindow&) = delete;

    void Detach() { form_ = nullptr; }
    HWND Handle() const { return handle_; }
    FormWindow* Owner() const { return owner_; }
    TForm* Form() const { return form_; }

    void Show();
    void Close();
    void Minimize();
    void Invalidate(const RECT* area);
    void SetTransparentBackground(bool transparent) { transparentBackground_ = transparent; }
    void SetColourKey(TColor32 colour);
    void SetRegion(const TRegion& region);
    // A control goes: nothing may reach it any more.
    void Forget(const TGraphicControl* control);

    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l);

private:
    LRESULT Handle(UINT message, WPARAM w, LPARAM l);
    bool PerPixelAlpha() const { return transparentBackground_ && !colourKey_; }
    // Draws the form and its controls into the buffer, for the area given.
    void Compose(win32::BackBuffer& buffer, const TRect& area);
    // The buffer a paint of that area is composed in: the kept one, or `once`.
    win32::BackBuffer& PaintBuffer(const TRect& area, std::unique_ptr<win32::BackBuffer>& once);
    void Paint();
    void UpdateLayered();
    void ApplyRegion(bool redraw);
    void KeyOut(const win32::BackBuffer& buffer, const TRect& area);
    TGraphicControl* ControlAt(TPoint client) const;
    void Hover(TGraphicControl* control);
    void MouseButton(UINT message, TPoint client);
    void MouseMove(TPoint client);

    TForm* form_;
    FormWindow* owner_;
    HWND handle_ = nullptr;
    bool transparentBackground_ = false;
    std::optional<TColor32> colourKey_;
    std::optional<TRegion> region_; // none: the whole window
    TRegion keyed_;                  // the pixels of the key colour last painted
    std::unique_ptr<win32::BackBuffer> paintBuffer_;
    // The paints in a row that needed little of the kept buffer, and the largest width
    // and height among them.
    struct {
        int count = 0;
        int width = 0;
        int height = 0;
    } smallPaints_;
    bool closingByProgram_ = false;
    bool trackingLeave_ = false;
    TGraphicControl* hover_ = nullptr;
    TGraphicControl* pressed_ = nullptr;
    TMouseButton pressedButton_ = mbLeft;
};

namespace win32 {

// Runs a handler of the program's; what escapes it is shown by the standard error report,
// as nothing may leave a window procedure.
template <class Call>
void Guarded(Call&& call)
{
    try {
        call();
    } catch (...) {
        ShowCurrentException();
    }
}

HINSTANCE Instance();
// Every form window that exists, for the application's icon.
const std::vector<FormWindow*>& FormWindows();
// The application's main window: the first form made without an owner that still exists.
HWND MainWindow();

} // namespace win32

} // namespace platform
