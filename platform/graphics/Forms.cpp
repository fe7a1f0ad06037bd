/*
 * Backs each form with a frameless Qt window that forwards painting, mouse, move and close events
 * to it. Form and window own each other: whichever is destroyed first clears the other's pointer
 * and then frees it, so neither is deleted twice. An owned form's window is a Qt child of its
 * owner's, which makes the owned form go when the owner's window does.
 */
#include "platform/graphics/Forms.h"

#include "platform/qt/Native.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QWindow>

namespace platform {

// The form's top-level window: Qt's events become the form's calls. The form detaches
// itself first when it goes, so that nothing reaches a half-destroyed form.
class FormWindow : public QWidget {
public:
    FormWindow(TForm* form, QWidget* owner)
        : QWidget(owner, (owner ? Qt::Tool : Qt::Window) | Qt::FramelessWindowHint), form_(form)
    {
    }
    // Freed with its owner form's window, it frees its form as well, as an owner does.
    ~FormWindow() override
    {
        if (!form_)
            return;
        // Cleared first so that the form's destructor, run by the next line, does not delete this
        // window a second time.
        form_->window_ = nullptr;
        delete form_;
    }
    void Detach() { form_ = nullptr; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!form_)
            return;
        TCanvas canvas(std::make_unique<TCanvas::Painter>(this));
        form_->canvas_ = &canvas;
        form_->Paint();
        form_->canvas_ = nullptr;
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        TMouseButton button;
        if (form_ && Button(event->button(), button))
            form_->MouseDown(button, Screen(*event));
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (form_)
            form_->MouseMove(Screen(*event));
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (form_)
            form_->MouseUp(Screen(*event));
    }

    void moveEvent(QMoveEvent*) override
    {
        if (form_)
            form_->Moved();
    }

    void closeEvent(QCloseEvent* event) override
    {
        // spontaneous() is true when the window system asked for the close and false when the
        // program called Close(). The form is told but has no say: the base handler below accepts
        // the event regardless.
        if (form_)
            form_->DoClose(event->spontaneous());
        QWidget::closeEvent(event);
    }

private:
    static bool Button(Qt::MouseButton button, TMouseButton& result)
    {
        switch (button) {
        case Qt::LeftButton: result = mbLeft; return true;
        case Qt::RightButton: result = mbRight; return true;
        case Qt::MiddleButton: result = mbMiddle; return true;
        default: return false;
        }
    }

    // Screen coordinates, because a form dragged by the mouse moves under the cursor and window
    // coordinates would shift along with it.
    static TPoint Screen(const QMouseEvent& event) { return qt::FromQPoint(event.globalPosition().toPoint()); }

    TForm* form_;
};

TForm::TForm(TForm* Owner) : window_(new FormWindow(this, Owner ? Owner->window_ : nullptr)) {}

TForm::~TForm()
{
    if (window_)
        window_->Detach();
    // Each control takes itself off owned_ in its destructor, which ends the loop. Controls must
    // go before the window: Qt would otherwise free their widgets as its children and leave the
    // controls with dangling pointers.
    while (!owned_.empty())
        delete owned_.back();
    // Null, and so without effect, when the window's own destructor started this.
    delete window_;
}

QWidget& NativeAccess::Widget(const TForm& form)
{
    return *form.window_;
}

UnicodeString TForm::Caption() const
{
    const QString title = window_->windowTitle();
    return UnicodeString(reinterpret_cast<const char16_t*>(title.utf16()), static_cast<size_t>(title.size()));
}

void TForm::SetCaption(const UnicodeString& caption)
{
    window_->setWindowTitle(QString::fromUtf16(caption.data(), static_cast<qsizetype>(caption.size())));
}
int TForm::Width() const { return window_->width(); }
int TForm::Height() const { return window_->height(); }
void TForm::SetSize(int width, int height) { window_->resize(width, height); }
TPoint TForm::Position() const { return qt::FromQPoint(window_->pos()); }
void TForm::MoveTo(TPoint position) { window_->move(qt::ToQPoint(position)); }

void TForm::SetTransparentBackground(bool transparent)
{
    window_->setAttribute(Qt::WA_TranslucentBackground, transparent);
}

void TForm::SetWindowRegion(const TRegion& region) { window_->setMask(qt::RegionOf(region)); }

bool TForm::Enabled() const { return window_->isEnabled(); }
bool TForm::Visible() const { return window_->isVisible(); }
void TForm::Show() { window_->show(); }
void TForm::Close() { window_->close(); }
void TForm::Minimize() { window_->showMinimized(); }
void TForm::Invalidate() { window_->update(); }

bool TForm::StartSystemMove()
{
    // windowHandle() is null until the native window exists. False then, or when the system
    // refuses the move, tells the caller that no system move has begun.
    return window_->windowHandle() && window_->windowHandle()->startSystemMove();
}

// Asking for the id makes Qt create the native window, and windowHandle() is non-null from then
// on, even before Show.
void TForm::HandleNeeded() { window_->winId(); }

void TForm::SetPopupParent(TForm& parent)
{
    // Call HandleNeeded or Show on this form first, as its handle is used unchecked, and on the
    // parent too, since a null handle there sets no parent. This relates the windows for the
    // window system only; ownership stays as the constructor set it.
    window_->windowHandle()->setTransientParent(parent.window_->windowHandle());
}

void TForm::MouseDown(TMouseButton, TPoint) {}
void TForm::MouseMove(TPoint) {}
void TForm::MouseUp(TPoint) {}
void TForm::DoClose(bool) {}

} // namespace platform
