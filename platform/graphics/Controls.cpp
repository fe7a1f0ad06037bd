/*
 * Gives each control a child Qt widget that turns paint, mouse and hover events into calls on the
 * control, and gives the timer a QTimer. Control and widget point at each other, and the control's
 * destructor cuts the link before freeing the widget. Geometry, visibility and name are not stored
 * in the control but read from the widget. Frequent repaint requests go through one shared pacer
 * that gathers them into a common flush.
 */
#include "platform/graphics/Controls.h"

#include "platform/graphics/Forms.h"
#include "platform/qt/Native.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <vector>

namespace platform {

namespace {

// For any other button the result stays unset and false is returned; callers then drop the event.
bool ToMouseButton(Qt::MouseButton button, TMouseButton& result)
{
    switch (button) {
    case Qt::LeftButton: result = mbLeft; return true;
    case Qt::RightButton: result = mbRight; return true;
    case Qt::MiddleButton: result = mbMiddle; return true;
    default: return false;
    }
}

TShiftState ToShiftState(const QMouseEvent& event)
{
    TShiftState shift = 0;
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    if (modifiers & Qt::ShiftModifier) shift |= ssShift;
    if (modifiers & Qt::AltModifier) shift |= ssAlt;
    if (modifiers & Qt::ControlModifier) shift |= ssCtrl;
    // On a release Qt no longer lists the released button in buttons(), so it is added back:
    // releasing the left button still reports ssLeft.
    const Qt::MouseButtons buttons = event.buttons() | event.button();
    if (buttons & Qt::LeftButton) shift |= ssLeft;
    if (buttons & Qt::RightButton) shift |= ssRight;
    if (buttons & Qt::MiddleButton) shift |= ssMiddle;
    return shift;
}

} // namespace

// The control's window: Qt's events become the control's calls. The control detaches
// itself first when it goes, so that nothing reaches a half-destroyed control.
class ControlWidget : public QWidget {
public:
    ControlWidget(TGraphicControl* control, QWidget* parent) : QWidget(parent), control_(control) {}
    void Detach() { control_ = nullptr; }

protected:
    bool event(QEvent* event) override
    {
        // A control disabled while a button is held still hears the release, so that
        // it does not stay pressed; QWidget would drop it.
        if (event->type() == QEvent::MouseButtonRelease && !isEnabled()) {
            mouseReleaseEvent(static_cast<QMouseEvent*>(event));
            return true;
        }
        return QWidget::event(event);
    }

    void paintEvent(QPaintEvent*) override
    {
        if (!control_)
            return;
        TCanvas canvas(std::make_unique<TCanvas::Painter>(this));
        // The canvas lives on this stack frame, so the control's pointer to it is cleared again
        // before the frame ends.
        control_->canvas_ = &canvas;
        control_->Paint();
        control_->canvas_ = nullptr;
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        TMouseButton button;
        if (!control_ || !ToMouseButton(event->button(), button))
            return;
        if (button == mbLeft)
            control_->leftPressedInside_ = true;
        const QPoint at = event->position().toPoint();
        control_->MouseDown(button, ToShiftState(*event), at.x(), at.y());
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        TMouseButton button;
        if (!control_ || !ToMouseButton(event->button(), button))
            return;
        const QPoint at = event->position().toPoint();
        // A click needs a left press that began here and a release inside while enabled. Qt sends
        // the release to the pressed widget even when the cursor has left it, hence the test of
        // the position: on a control 100 wide, x = 99 counts and x = 100 does not. Decided before
        // MouseUp, so a handler that resizes or disables the control does not change the outcome.
        const bool clicked = button == mbLeft && control_->leftPressedInside_ && rect().contains(at) && isEnabled();
        if (button == mbLeft)
            control_->leftPressedInside_ = false;
        control_->MouseUp(button, ToShiftState(*event), at.x(), at.y());
        if (clicked)
            control_->Click();
    }

    void enterEvent(QEnterEvent*) override
    {
        if (control_ && control_->OnMouseEnter)
            control_->OnMouseEnter(control_);
    }

    void leaveEvent(QEvent*) override
    {
        if (control_ && control_->OnMouseLeave)
            control_->OnMouseLeave(control_);
    }

private:
    TGraphicControl* control_;
};

namespace {

// One pace for every control of the program: when the bars and the amount line all
// change with each received chunk, the window is composed and sent to the display once
// per interval rather than once per control. The first request after a quiet interval
// paints at once; later ones wait for the interval's end, so the last value is painted.
class PaintPacer : public QObject {
public:
    static PaintPacer& Instance()
    {
        // The QPointer turns null when the application deletes the pacer, so a later call makes a
        // new one instead of using a dead object.
        static QPointer<PaintPacer> pacer;
        if (!pacer)
            pacer = new PaintPacer(QCoreApplication::instance()); // ends with the application
        return *pacer;
    }

    void Request(ControlWidget* control)
    {
        // A control waiting already is not added again, however many requests it makes in the
        // interval.
        if (std::find(due_.begin(), due_.end(), control) == due_.end())
            due_.emplace_back(control);
        if (timer_.isActive())
            return;
        // Before the first flush the clock is invalid, which counts as a full interval, so that
        // request paints at once. With a flush at 0 ms, a request at 15 ms starts the timer for
        // the remaining 25 ms, and one at 30 ms merely joins the list.
        const qint64 since = clock_.isValid() ? clock_.elapsed() : TGraphicControl::kPaintInterval;
        if (since >= TGraphicControl::kPaintInterval)
            Flush();
        else
            timer_.start(static_cast<int>(TGraphicControl::kPaintInterval - since));
    }

private:
    explicit PaintPacer(QObject* parent) : QObject(parent)
    {
        timer_.setSingleShot(true);
        timer_.callOnTimeout([this] { Flush(); });
    }

    void Flush()
    {
        clock_.start();
        std::vector<QPointer<ControlWidget>> due;
        // Taking the list out leaves due_ empty, ready to collect the next interval's requests.
        due.swap(due_);
        for (const QPointer<ControlWidget>& control : due) {
            // Null when the control was destroyed while it waited.
            if (control)
                control->update();
        }
    }

    QTimer timer_;
    QElapsedTimer clock_;
    std::vector<QPointer<ControlWidget>> due_;
};

} // namespace

// The owner is recorded twice: its window becomes the widget's Qt parent, and its owned_ list is
// what makes the form delete the control. Without an owner the widget is a window of its own.
TGraphicControl::TGraphicControl(TForm* Owner)
    : widget_(new ControlWidget(this, Owner ? &qt::WidgetOf(*Owner) : nullptr)), owner_(Owner)
{
    if (owner_)
        owner_->owned_.push_back(this);
}

TGraphicControl::~TGraphicControl()
{
    // The form's destructor deletes from owned_ until it is empty, so this removal is what lets
    // that loop advance and keeps a control deleted earlier from being freed twice.
    if (owner_)
        std::erase(owner_->owned_, this);
    widget_->Detach();
    delete widget_;
}

QWidget& NativeAccess::Widget(const TGraphicControl& control)
{
    return *control.widget_;
}

void TGraphicControl::InvalidateThrottled() { PaintPacer::Instance().Request(widget_); }

UnicodeString TGraphicControl::Name() const
{
    const QString name = widget_->objectName();
    return UnicodeString(reinterpret_cast<const char16_t*>(name.utf16()), static_cast<size_t>(name.size()));
}

void TGraphicControl::SetName(const UnicodeString& name)
{
    widget_->setObjectName(QString::fromUtf16(name.data(), static_cast<qsizetype>(name.size())));
}

int TGraphicControl::Left() const { return widget_->x(); }
int TGraphicControl::Top() const { return widget_->y(); }
int TGraphicControl::Width() const { return widget_->width(); }
int TGraphicControl::Height() const { return widget_->height(); }
void TGraphicControl::SetBounds(int left, int top, int width, int height) { widget_->setGeometry(left, top, width, height); }
void TGraphicControl::SetSize(int width, int height) { widget_->resize(width, height); }
TRect TGraphicControl::BoundsRect() const { return qt::FromQRect(widget_->geometry()); }

// Asks for hidden rather than visible, so a control on a form not yet shown can still count as
// visible.
bool TGraphicControl::Visible() const { return !widget_->isHidden(); }
void TGraphicControl::SetVisible(bool visible) { widget_->setVisible(visible); }
// Also false while the form is disabled, since Qt passes that state down to child widgets.
bool TGraphicControl::Enabled() const { return widget_->isEnabled(); }
void TGraphicControl::SetEnabled(bool Value) { widget_->setEnabled(Value); }
void TGraphicControl::SetMouseTransparent(bool transparent)
{
    widget_->setAttribute(Qt::WA_TransparentForMouseEvents, transparent);
}
void TGraphicControl::SendToBack() { widget_->lower(); }
void TGraphicControl::Invalidate() { widget_->update(); }
void TGraphicControl::Repaint() { widget_->repaint(); }

struct TTimer::Data {
    QTimer timer;
};

TTimer::TTimer() : data_(std::make_unique<Data>())
{
    data_->timer.callOnTimeout([this] {
        if (onTimer_)
            onTimer_(this);
    });
}

TTimer::~TTimer() = default;

// Every setter ends here, so the QTimer runs only with a handler, an interval above 0 and the
// enabled flag. Starting it again begins a full interval: a change 600 ms into a 1000 ms wait puts
// the tick 1000 ms after the change. The cap keeps a large unsigned value from turning negative as
// an int.
void TTimer::Restart()
{
    if (enabled_ && interval_ > 0 && onTimer_)
        data_->timer.start(static_cast<int>(std::min<unsigned>(interval_, INT_MAX)));
    else
        data_->timer.stop();
}

} // namespace platform
