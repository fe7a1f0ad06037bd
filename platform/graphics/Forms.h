#pragma once
// The form: a top-level window without frame (the skin draws all of it) that owns its
// controls, paints through a canvas and reports the mouse and the window manager's
// moves and closes in the framework's terms. The system's window stays behind it.

#include "platform/Types.h"
#include "platform/graphics/Controls.h"
#include "platform/graphics/Graphics.h"

#include <vector>

namespace platform {

class FormWindow;

// Where a press on a form lands: on the form or its controls, on the part that drags the
// window, or nowhere.
enum THitArea { haClient, haDrag, haNowhere };

class TForm : public TObject {
public:
    // A form with an owner is a tool window of it: window managers keep it above its
    // owner and minimise the two together. The owner frees it when it goes first.
    explicit TForm(TForm* Owner = nullptr);
    ~TForm() override;
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    UnicodeString Caption() const;
    void SetCaption(const UnicodeString& caption);
    int Width() const;
    int Height() const;
    void SetSize(int width, int height);
    // The window's top-left corner on the screen.
    TPoint Position() const;
    void MoveTo(TPoint position);
    // Pixels the form leaves unpainted show what lies beneath (a compositor's alpha).
    void SetTransparentBackground(bool transparent);
    // Only the region's pixels belong to the window; an empty region removes the shape.
    void SetWindowRegion(const TRegion& region);
    // Fills the form with the colour and makes its pixels of exactly that colour
    // see-through, where the system keys windows by colour (Windows). Elsewhere the
    // window region alone shapes the window.
#ifdef _WIN32
    void SetTransparentColor(TColor32 colour);
#else
    void SetTransparentColor(TColor32) {}
#endif

    bool Enabled() const;
    bool Visible() const;
    void Show();
    void Close();
    void Minimize();
    void Invalidate();

    // Hands the pointer's drag to the window manager; false where none can move the window.
    bool StartSystemMove();
    // Makes the system's window exist before the form is first shown.
    void HandleNeeded();
    // Asks the window manager to keep the form above the other form, as its transient.
    void SetPopupParent(TForm& parent);

    // The controls the form owns.
    int ControlCount() const { return static_cast<int>(owned_.size()); }

protected:
    // Draws the form on Canvas(), which is valid only while Paint runs.
    virtual void Paint() {}
    TCanvas* Canvas() const { return canvas_; }

    // Mouse input in screen coordinates; moves are reported while a button is held.
    virtual void MouseDown(TMouseButton Button, TPoint Screen);
    virtual void MouseMove(TPoint Screen);
    virtual void MouseUp(TPoint Screen);
    // Asked before a press where the system decides beforehand which part of a window
    // drags it (Windows' non-client hit test); elsewhere presses reach MouseDown.
    virtual THitArea HitArea(TPoint Screen) { (void)Screen; return haClient; }
    // The window has moved, by the program or the window manager.
    virtual void Moved() {}
    // The window is closing; byWindowManager when the player asked the window manager
    // (Alt+F4, a taskbar's menu) rather than the program calling Close.
    virtual void DoClose(bool byWindowManager);

private:
    friend class FormWindow;
    friend class TGraphicControl;
    friend struct NativeAccess;

    FormWindow* window_;
    std::vector<TGraphicControl*> owned_;
    TCanvas* canvas_ = nullptr;
};

} // namespace platform
