#include "platform/graphics/Controls.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <climits>
#include <vector>

namespace platform {

namespace {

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
    const Qt::MouseButtons buttons = event.buttons() | event.button();
    if (buttons & Qt::LeftButton) shift |= ssLeft;
    if (buttons & Qt::RightButton) shift |= ssRight;
    if (buttons & Qt::MiddleButton) shift |= ssMiddle;
    return shift;
}

std::vector<RegisteredComponent>& Palette()
{
    static std::vector<RegisteredComponent> palette;
    return palette;
}

} // namespace

namespace {

// One pace for every control of the program: when the bars and the amount line all
// change with each received chunk, the window is composed and sent to the display once
// per interval rather than once per control. The first request after a quiet interval
// paints at once; later ones wait for the interval's end, so the last value is painted.
class PaintPacer : public QObject {
public:
    static PaintPacer& Instance()
    {
        static QPointer<PaintPacer> pacer;
        if (!pacer)
            pacer = new PaintPacer(QCoreApplication::instance()); // ends with the application
        return *pacer;
    }

    void Request(TGraphicControl* control)
    {
        if (std::find(due_.begin(), due_.end(), control) == due_.end())
            due_.emplace_back(control);
        if (timer_.isActive())
            return;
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
        std::vector<QPointer<TGraphicControl>> due;
        due.swap(due_);
        for (const QPointer<TGraphicControl>& control : due) {
            if (control)
                control->update();
        }
    }

    QTimer timer_;
    QElapsedTimer clock_;
    std::vector<QPointer<TGraphicControl>> due_;
};

} // namespace

TGraphicControl::TGraphicControl(QWidget* Owner) : QWidget(Owner) {}

void TGraphicControl::InvalidateThrottled() { PaintPacer::Instance().Request(this); }

UnicodeString TGraphicControl::Name() const
{
    const QString name = objectName();
    return UnicodeString(reinterpret_cast<const char16_t*>(name.utf16()), static_cast<size_t>(name.size()));
}

void TGraphicControl::SetName(const UnicodeString& name)
{
    setObjectName(QString::fromUtf16(name.data(), static_cast<qsizetype>(name.size())));
}

void TGraphicControl::MouseDown(TMouseButton, TShiftState, int, int) {}

void TGraphicControl::MouseUp(TMouseButton, TShiftState, int, int) {}

void TGraphicControl::Click()
{
    if (OnClick)
        OnClick(this);
}

bool TGraphicControl::event(QEvent* event)
{
    // A control disabled while a button is held still hears the release, so that
    // it does not stay pressed; QWidget would drop it.
    if (event->type() == QEvent::MouseButtonRelease && !isEnabled()) {
        mouseReleaseEvent(static_cast<QMouseEvent*>(event));
        return true;
    }
    return QWidget::event(event);
}

void TGraphicControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    canvas_ = &painter;
    Paint();
    canvas_ = nullptr;
}

void TGraphicControl::mousePressEvent(QMouseEvent* event)
{
    TMouseButton button;
    if (!ToMouseButton(event->button(), button))
        return;
    if (button == mbLeft)
        leftPressedInside_ = true;
    const QPoint at = event->position().toPoint();
    MouseDown(button, ToShiftState(*event), at.x(), at.y());
}

void TGraphicControl::mouseReleaseEvent(QMouseEvent* event)
{
    TMouseButton button;
    if (!ToMouseButton(event->button(), button))
        return;
    const QPoint at = event->position().toPoint();
    const bool clicked = button == mbLeft && leftPressedInside_ && rect().contains(at) && isEnabled();
    if (button == mbLeft)
        leftPressedInside_ = false;
    MouseUp(button, ToShiftState(*event), at.x(), at.y());
    if (clicked)
        Click();
}

void TGraphicControl::enterEvent(QEnterEvent*)
{
    if (OnMouseEnter)
        OnMouseEnter(this);
}

void TGraphicControl::leaveEvent(QEvent*)
{
    if (OnMouseLeave)
        OnMouseLeave(this);
}

TImage::TImage(QWidget* Owner) : TGraphicControl(Owner), picture_(std::make_unique<TPicture>())
{
    picture_->OnChange = [this](TObject*) { PictureChanged(); };
}

void TImage::SetAutoSize(bool Value)
{
    autoSize_ = Value;
    AdjustSize();
}

void TImage::Paint()
{
    if (const TPngImage* graphic = picture_->Graphic(); graphic && !graphic->Empty())
        Canvas()->drawImage(0, 0, graphic->Image());
}

bool TImage::CanAutoSize(int, int) const
{
    return true;
}

void TImage::PictureChanged()
{
    AdjustSize();
    Invalidate();
}

void TImage::AdjustSize()
{
    const int width = picture_->Width();
    const int height = picture_->Height();
    if (autoSize_ && width > 0 && height > 0 && CanAutoSize(width, height))
        resize(width, height);
}

TTimer::TTimer()
{
    timer_.callOnTimeout([this] {
        if (onTimer_)
            onTimer_(this);
    });
}

void TTimer::SetInterval(unsigned milliseconds)
{
    interval_ = milliseconds;
    Restart();
}

void TTimer::SetEnabled(bool enabled)
{
    enabled_ = enabled;
    Restart();
}

void TTimer::SetOnTimer(TNotifyEvent handler)
{
    onTimer_ = std::move(handler);
    Restart();
}

void TTimer::Restart()
{
    if (enabled_ && interval_ > 0 && onTimer_)
        timer_.start(static_cast<int>(std::min<unsigned>(interval_, INT_MAX)));
    else
        timer_.stop();
}

void RegisterComponent(const std::string& page, const std::string& className)
{
    Palette().push_back({page, className});
}

std::vector<RegisteredComponent> RegisteredComponents()
{
    return Palette();
}

} // namespace platform
