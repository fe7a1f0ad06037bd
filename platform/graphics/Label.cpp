#include "platform/graphics/Label.h"

#include "platform/QtPlatform.h"

#include <QFontMetrics>
#include <QPainter>

namespace platform {

TLabel::TLabel(QWidget* Owner) : TGraphicControl(Owner)
{
    // Presses on a label reach the window beneath, which drags.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TLabel::SetCaption(const UnicodeString& caption)
{
    // The amount line is handed a caption with every received chunk, mostly the same.
    if (caption == caption_)
        return;
    caption_ = caption;
    InvalidateThrottled();
}

void TLabel::SetFontFace(const UnicodeString& face)
{
    QFont f = font();
    f.setFamily(ToQString(face));
    setFont(f);
    update();
}

void TLabel::SetFontHeight(int pixels)
{
    QFont f = font();
    f.setPixelSize(pixels);
    setFont(f);
    update();
}

QString TLabel::ShownText() const
{
    // A line longer than the label (a deep path) loses its middle to "…", so that both
    // what is being done and the file's own name stay readable.
    return QFontMetrics(font()).elidedText(ToQString(caption_), Qt::ElideMiddle, width());
}

void TLabel::Paint()
{
    QPainter& painter = *Canvas();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(color_);
    painter.setFont(font());
    const int flags = Qt::AlignVCenter | (rightAligned_ ? Qt::AlignRight : Qt::AlignLeft) | Qt::TextSingleLine;
    painter.drawText(rect(), flags, ShownText());
}

} // namespace platform
