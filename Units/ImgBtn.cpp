#include "Units/ImgBtn.h"

#include "platform/Exception.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

#include <utility>

using platform::TMouseButton;
using platform::TPngImage;
using platform::TShiftState;

TImgBtn::TImgBtn(platform::TForm* Owner)
    : TImage(Owner),
      FOverPict(std::make_unique<TPicture>()),
      FDownPict(std::make_unique<TPicture>()),
      FUpPict(std::make_unique<TPicture>()),
      FDisPict(std::make_unique<TPicture>()),
      FTimer(std::make_unique<platform::TTimer>())
{
    for (TPicture* picture : {FOverPict.get(), FDownPict.get(), FUpPict.get(), FDisPict.get()})
        picture->OnChange = [this](TObject* Sender) { OnChange(Sender); };
    TImage::OnMouseEnter = [this](TObject* Sender) { OnMouseEnter(Sender); };
    TImage::OnMouseLeave = [this](TObject* Sender) { OnMouseLeave(Sender); };
    FTimer->SetInterval(FInterval);
    FTimer->SetOnTimer([this](TObject* Sender) { OnTimer(Sender); });
}

TImgBtn::~TImgBtn()
{
    FTimer->SetEnabled(false);
}

void TImgBtn::SetEnabled(bool Value)
{
    // The base picture, not a frame: the next tick moves on to the state's frame.
    if (Value) {
        Picture()->Assign(FUpPict.get());
        FState = stUp;
    } else {
        Picture()->Assign(FDisPict.get());
        FState = stDisabled;
    }
    Invalidate();
    TImage::SetEnabled(Value);
    FEnabled = Value;
}

void TImgBtn::SetFramesCount(unsigned Value)
{
    FFrame = 0;
    if (Value == 0) {
        FFramesCount = 1;
        return;
    }
    FFramesCount = Value;
    FPrepared = false;
}

void TImgBtn::SetInterval(unsigned Value)
{
    FInterval = Value;
    FTimer->SetInterval(Value);
}

// A whole strip is shown now and then as a state's base picture (SetEnabled, or an
// owner assigning it to Picture). Taking its height would make the control N frames
// tall, and every later rebuild would then find the strip to be of the control's own
// size and keep it still; so the control stays one frame high and shows frame 0.
bool TImgBtn::CanAutoSize(int width, int height) const
{
    const bool stripOfThisControl =
        FFramesCount > 1 && width == Width() && int64_t{height} == int64_t{FFramesCount} * Height();
    return !stripOfThisControl;
}

void TImgBtn::OnChange(TObject* Sender)
{
    if (Sender == FOverPict.get())
        preprocess(FOverPict.get(), FOverFrames);
    else if (Sender == FDownPict.get())
        preprocess(FDownPict.get(), FDownFrames);
    else if (Sender == FUpPict.get())
        preprocess(FUpPict.get(), FUpFrames);
    else if (Sender == FDisPict.get())
        preprocess(FDisPict.get(), FDisFrames);
    else
        throw platform::Exception(u"Invalid picture!");
}

void TImgBtn::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    if (Button == platform::mbLeft && FEnabled) {
        FPressed = true;
        FState = stDown;
        Show(FDownPict.get(), FDownFrames);
    }
    TImage::MouseDown(Button, Shift, X, Y);
}

void TImgBtn::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    // Released wherever the pointer is: the over picture waits for the next entry.
    if (Button == platform::mbLeft && FEnabled) {
        FState = stUp;
        Show(FUpPict.get(), FUpFrames);
    }
    FPressed = false;
    TImage::MouseUp(Button, Shift, X, Y);
}

void TImgBtn::OnMouseEnter(TObject*)
{
    if (FEnabled && !FPressed) {
        FState = stOver;
        Show(FOverPict.get(), FOverFrames);
    }
}

void TImgBtn::OnMouseLeave(TObject*)
{
    if (FEnabled && !FPressed) {
        FState = stUp;
        Show(FUpPict.get(), FUpFrames);
    }
}

void TImgBtn::OnTimer(TObject*)
{
    if (!FPrepared) {
        FPrepared = true;
        preprocess(FOverPict.get(), FOverFrames);
        preprocess(FDownPict.get(), FDownFrames);
        preprocess(FUpPict.get(), FUpFrames);
        preprocess(FDisPict.get(), FDisFrames);
    }
    ShowState();
    FFrame = (FFrame + 1) % FFramesCount;
}

void TImgBtn::ShowState()
{
    switch (FState) {
    case stDisabled: Show(FDisPict.get(), FDisFrames); break;
    case stDown: Show(FDownPict.get(), FDownFrames); break;
    case stOver: Show(FOverPict.get(), FOverFrames); break;
    case stUp: Show(FUpPict.get(), FUpFrames); break;
    default: break;
    }
}

void TImgBtn::Show(const TPicture* picture, Frames& frames)
{
    if (FFrame < frames.Count())
        Picture()->Assign(frames.At(FFrame));
    else
        Picture()->Assign(picture);
}

void TImgBtn::preprocess(TPicture* picture, Frames& frames)
{
    frames.Clear();
    if (!picture)
        return;
    const int W = Width();
    const int H = Height();
    // A picture of the control's own size is a still image, even on an animated button.
    if (picture->Width() == W && picture->Height() == H)
        return;
    const TPngImage* png = picture->Graphic();
    if (!png || png->Empty())
        return;
    const int64_t stripHeight = int64_t{FFramesCount} * H;
    if (png->Width() == W && png->Height() == stripHeight) {
        frames.Reset(*png, W, H, FFramesCount);
        return;
    }
    platform::MessageBox(u"Wymiarowości się nie zgadzają w \"" + Name() + u"\".",
                         platform::ToUnicode(png->Width()) + u"x" + platform::ToUnicode(png->Height()) + u"; "
                             + platform::ToUnicode(W) + u"x" + platform::ToUnicode(stripHeight),
                         platform::MB_OK);
}

void TImgBtnFrames::Clear()
{
    strip_ = TPngImage();
    frame_ = TPngImage();
    count_ = 0;
    index_ = 0;
}

void TImgBtnFrames::Reset(const TPngImage& strip, int width, int height, uint32_t count)
{
    // The differences are defined on 8-bit colour channels; palette, greyscale and
    // 16-bit strips are decoded to that form before the XOR. The strip's pixels are
    // shared with its picture, not copied.
    strip_ = strip;
    strip_.ConvertToTruecolor();
    frame_ = TPngImage();
    width_ = width;
    height_ = height;
    count_ = count;
    index_ = 0;
}

const TPngImage& TImgBtnFrames::At(uint32_t index)
{
    if (frame_.Empty() || index < index_) {
        frame_ = strip_.TopLeft(width_, height_);
        index_ = 0;
    }
    constexpr platform::TColor32 kColourBits = 0x00FFFFFFu; // each frame keeps frame 0's alpha
    for (; index_ < index; ++index_) {
        const int first = static_cast<int>(index_ + 1) * height_;
        for (int r = 0; r < height_; ++r) {
            platform::TColor32* target = frame_.Scanline(r);
            const platform::TColor32* block = std::as_const(strip_).Scanline(first + r); // read, not copied
            for (int c = 0; c < width_; ++c)
                target[c] ^= block[c] & kColourBits;
        }
    }
    return frame_;
}

namespace Imgbtn {
void Register()
{
    platform::RegisterComponent("Custom", "TImgBtn");
}
}
