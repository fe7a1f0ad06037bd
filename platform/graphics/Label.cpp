#include "platform/graphics/Label.h"

#include "platform/qt/QtPlatform.h"
#include "platform/qt/Native.h"

#include <QFontMetrics>
#include <QPainter>

namespace platform {

void TLabel::SetFontFace(const UnicodeString& face)
{
    QWidget& widget = qt::WidgetOf(*this);
    QFont f = widget.font();
    f.setFamily(ToQString(face));
    widget.setFont(f);
    Invalidate();
}

void TLabel::SetFontHeight(int pixels)
{
    QWidget& widget = qt::WidgetOf(*this);
    QFont f = widget.font();
    f.setPixelSize(pixels);
    widget.setFont(f);
    Invalidate();
}

namespace {

// A line longer than the label (a deep path) loses its middle to "…", so that both
// what is being done and the file's own name stay readable.
QString Elided(const QWidget& widget, const UnicodeString& caption)
{
    return QFontMetrics(widget.font()).elidedText(ToQString(caption), Qt::ElideMiddle, widget.width());
}

} // namespace

UnicodeString TLabel::ShownText() const
{
    return FromQString(Elided(qt::WidgetOf(*this), caption_));
}

void TLabel::Paint()
{
    const QWidget& widget = qt::WidgetOf(*this);
    QPainter& painter = qt::PainterOf(*Canvas());
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(QColor::fromRgba(color_));
    painter.setFont(widget.font());
    const int flags = Qt::AlignVCenter | (rightAligned_ ? Qt::AlignRight : Qt::AlignLeft) | Qt::TextSingleLine;
    painter.drawText(widget.rect(), flags, Elided(widget, caption_));
}

} // namespace platform
