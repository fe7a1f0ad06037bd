#pragma once
// The framework's windowless controls over QWidget: a graphic control that paints
// through a canvas and reports mouse input in the framework's terms, the image
// control, and the timer.

#include "platform/Types.h"
#include "platform/graphics/Graphics.h"

#include <QTimer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QPainter;

namespace platform {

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

class TGraphicControl : public QWidget, public TObject {
public:
    explicit TGraphicControl(QWidget* Owner = nullptr);

    UnicodeString Name() const;
    void SetName(const UnicodeString& name);
    int Tag() const { return tag_; }
    void SetTag(int tag) { tag_ = tag; }

    int Left() const { return x(); }
    int Top() const { return y(); }
    int Width() const { return width(); }
    int Height() const { return height(); }
    void SetBounds(int left, int top, int width, int height) { setGeometry(left, top, width, height); }
    QRect BoundsRect() const { return geometry(); }

    bool Visible() const { return !isHidden(); }
    void SetVisible(bool visible) { setVisible(visible); }
    virtual bool Enabled() const { return isEnabled(); }
    virtual void SetEnabled(bool Value) { setEnabled(Value); }

    // Invalidate asks for a paint later; Repaint paints now (when the control is shown).
    void Invalidate() { update(); }
    void Repaint() { repaint(); }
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
    QPainter* Canvas() const { return canvas_; }

    virtual void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void Click();

    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QPainter* canvas_ = nullptr;
    int tag_ = 0;
    bool leftPressedInside_ = false;
};

// Shows a picture at its top-left corner, alpha blended; with AutoSize it takes the
// picture's size whenever the picture changes.
class TImage : public TGraphicControl {
public:
    explicit TImage(QWidget* Owner = nullptr);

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

    unsigned Interval() const { return interval_; }
    void SetInterval(unsigned milliseconds);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    void SetOnTimer(TNotifyEvent handler);

private:
    void Restart();

    QTimer timer_;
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
