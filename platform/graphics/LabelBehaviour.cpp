// What a label does the same way on every system; each system's Label.cpp measures,
// elides and draws its text.

#include "platform/graphics/Label.h"

namespace platform {

TLabel::TLabel(TForm* Owner) : TGraphicControl(Owner)
{
    // Presses on a label reach the window beneath, which drags.
    SetMouseTransparent(true);
}

void TLabel::SetCaption(const UnicodeString& caption)
{
    // The amount line is handed a caption with every received chunk, mostly the same.
    if (caption == caption_)
        return;
    caption_ = caption;
    InvalidateThrottled();
}

void TLabel::SetRightAligned(bool right)
{
    rightAligned_ = right;
    Invalidate();
}

void TLabel::SetFontColor(TColor32 color)
{
    color_ = color;
    Invalidate();
}

} // namespace platform
