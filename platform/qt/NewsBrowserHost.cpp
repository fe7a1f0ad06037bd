// The launcher's side of the news module: the browser it made, held as a widget.

#include "platform/NewsModule.h"

#include "platform/qt/Native.h"

#include <QPointer>

namespace platform {

// QPointer turns null when the widget is destroyed elsewhere, as with its parent window, hence the
// test before each use.
struct TNewsBrowser::Data {
    QPointer<QWidget> widget;
};

TNewsBrowser::TNewsBrowser(CreateNewsBrowser create, TForm& parent, const std::string& address,
                           const NewsHooks& hooks)
    : data_(std::make_unique<Data>())
{
    QWidget* window = &qt::WidgetOf(parent);
    // The module returns its panel converted to QWidget* before it becomes void*, so the cast back
    // must name exactly that type.
    data_->widget = static_cast<QWidget*>(create(window, address, hooks));
}

TNewsBrowser::~TNewsBrowser()
{
    // If the parent window has already destroyed the widget, this deletes null, which does
    // nothing.
    delete data_->widget;
}

void TNewsBrowser::SetBounds(const TRect& bounds)
{
    if (data_->widget)
        data_->widget->setGeometry(qt::ToQRect(bounds));
}

void TNewsBrowser::Show()
{
    if (data_->widget)
        data_->widget->show();
}

void TNewsBrowser::Hide()
{
    if (data_->widget)
        data_->widget->hide();
}

void TNewsBrowser::BringToFront()
{
    if (data_->widget)
        data_->widget->raise();
}

QWidget* NativeAccess::Widget(const TNewsBrowser& browser)
{
    return browser.data_->widget;
}

} // namespace platform
