// What the controls do the same way on every system: the image control, the timer's
// settings, the default mouse handlers and the component palette. Each system's
// Controls.cpp gives the rest (the control's window, painting, the timer's clock).

#include "platform/graphics/Controls.h"

#include <utility>
#include <vector>

namespace platform {

namespace {

std::vector<RegisteredComponent>& Palette()
{
    static std::vector<RegisteredComponent> palette;
    return palette;
}

} // namespace

void TGraphicControl::MouseDown(TMouseButton, TShiftState, int, int) {}
void TGraphicControl::MouseUp(TMouseButton, TShiftState, int, int) {}

void TGraphicControl::Click()
{
    if (OnClick)
        OnClick(this);
}

TImage::TImage(TForm* Owner) : TGraphicControl(Owner), picture_(std::make_unique<TPicture>())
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
        Canvas()->Draw(0, 0, *graphic);
}

bool TImage::CanAutoSize(int, int) const { return true; }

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
        SetSize(width, height);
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

void RegisterComponent(const std::string& page, const std::string& className)
{
    Palette().push_back({page, className});
}

std::vector<RegisteredComponent> RegisteredComponents() { return Palette(); }

} // namespace platform
