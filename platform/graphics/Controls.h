#pragma once
// The framework's windowless controls: a graphic control that paints through a
// canvas and reports mouse input in the framework's terms, the image control, and
// the timer. Each control is drawn by a child window of the system's that this header
// does not name.

#include "platform/Types.h"
#include "platform/graphics/Graphics.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

class TForm;
class ControlWidget;

enum TMouseButton { mbLeft, mbRight, mbMiddle };

enum TShiftFlag : unsigned {
    ssShift = 1u << 0,
    ssAlt = 1u << 1,
    ssCtrl = 1u << 2,
    ssLeft = 1u << 3,
    ssRight = 1u << 4,
    ssMiddle = 1u << 5,
};
using TShiftState = unsigned;

class TGraphicControl : public TObject {
public:
    // An owner form holds the control and frees it with itself; without one the
    // control stands alone (tests).
    explicit TGraphicControl(TForm* Owner = nullptr);
    ~TGraphicControl() override;
    TGraphicControl(const TGraphicControl&) = delete;
    TGraphicControl& operator=(const TGraphicControl&) = delete;

    UnicodeString Name() const;
    void SetName(const UnicodeString& name);
    int Tag() const { return tag_; }
    void SetTag(int tag) { tag_ = tag; }

    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    void SetBounds(int left, int top, int width, int height);
    // Keeps the position.
    void SetSize(int width, int height);
    TRect BoundsRect() const;

    bool Visible() const;
    void SetVisible(bool visible);
    virtual bool Enabled() const;
    virtual void SetEnabled(bool Value);
    // Presses and hovering pass through the control to what lies beneath.
    void SetMouseTransparent(bool transparent);
    // Below its siblings.
    void SendToBack();

    // Invalidate asks for a paint later; Repaint paints now (when the control is shown).
    void Invalidate();
    void Repaint();
    // For values that may change thousands of times a second (the progress of a
    // transfer): asks for a paint at most once per kPaintInterval, on one pace shared by
    // every control. A request inside the interval is kept for its end, so the last
    // value is always painted.
    void InvalidateThrottled();
    static constexpr int kPaintInterval = 40; // milliseconds: 25 paints a second at most

    TNotifyEvent OnClick;
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;

protected:
    // Draws the control on Canvas(), which is valid only while Paint runs.
    virtual void Paint() {}
    TCanvas* Canvas() const { return canvas_; }

    virtual void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void Click();

private:
    friend class ControlWidget;
    friend struct NativeAccess;

    ControlWidget* widget_;
    TForm* owner_;
    TCanvas* canvas_ = nullptr;
    int tag_ = 0;
    bool leftPressedInside_ = false;
};

// Shows a picture at its top-left corner, alpha blended; with AutoSize it takes the
// picture's size whenever the picture changes.
class TImage : public TGraphicControl {
public:
    explicit TImage(TForm* Owner = nullptr);

    TPicture* Picture() const { return picture_.get(); }
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool Value);

protected:
    void Paint() override;
    // Whether AutoSize may give the control this size; a derived control may keep its own.
    virtual bool CanAutoSize(int width, int height) const;

private:
    void PictureChanged();
    void AdjustSize();

    std::unique_ptr<TPicture> picture_;
    bool autoSize_ = false;
};

// Calls OnTimer every Interval milliseconds while enabled, on the thread that owns it.
class TTimer : public TObject {
public:
    TTimer();
    ~TTimer() override;
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;

    unsigned Interval() const { return interval_; }
    void SetInterval(unsigned milliseconds);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    void SetOnTimer(TNotifyEvent handler);

private:
    void Restart();

    struct Data;
    std::unique_ptr<Data> data_;
    TNotifyEvent onTimer_;
    unsigned interval_ = 1000;
    bool enabled_ = true;
};

// The component palette: there is no designer here, so registering only records
// the class under its page name.
struct RegisteredComponent {
    std::string page;
    std::string className;
};
void RegisterComponent(const std::string& page, const std::string& className);
std::vector<RegisteredComponent> RegisteredComponents();

} // namespace platform
