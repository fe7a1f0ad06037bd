#include "Units/ImgBtn.h"

#include "platform/Exception.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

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

void TImgBtn::Show(const TPicture* picture, const Frames& frames)
{
    if (FFrame < frames.size())
        Picture()->Assign(frames[FFrame].get());
    else
        Picture()->Assign(picture);
}

void TImgBtn::preprocess(TPicture* picture, Frames& frames)
{
    frames.clear();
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
        if (!ShareFrames(*png, frames))
            DecodeStrip(*png, frames);
        return;
    }
    platform::MessageBox(u"Wymiarowości się nie zgadzają w \"" + Name() + u"\".",
                         platform::ToUnicode(png->Width()) + u"x" + platform::ToUnicode(png->Height()) + u"; "
                             + platform::ToUnicode(W) + u"x" + platform::ToUnicode(stripHeight),
                         platform::MB_OK);
}

bool TImgBtn::ShareFrames(const TPngImage& png, Frames& frames)
{
    // Up and down often show one strip (each language's faces give both the same): its
    // frames are shared, not decoded and held twice.
    const std::pair<const TPicture*, const Frames*> states[] = {
        {FOverPict.get(), &FOverFrames}, {FDownPict.get(), &FDownFrames}, {FUpPict.get(), &FUpFrames},
        {FDisPict.get(), &FDisFrames}};
    for (const auto& [picture, stateFrames] : states) {
        const TPngImage* other = picture->Graphic();
        if (stateFrames == &frames || stateFrames->empty() || !other || !other->SharesPixels(png))
            continue;
        for (const auto& frame : *stateFrames) {
            frames.push_back(std::make_unique<TPicture>());
            frames.back()->Assign(frame.get());
        }
        return true;
    }
    return false;
}

void TImgBtn::DecodeStrip(const TPngImage& png, Frames& frames)
{
    const int W = Width();
    const int H = Height();
    // The differences are defined on 8-bit colour channels; palette, greyscale and
    // 16-bit strips are decoded to that form before the XOR.
    TPngImage strip = png;
    strip.ConvertToTruecolor();

    TPngImage frame = strip.TopLeft(W, H);
    auto append = [&frames](const TPngImage& image) {
        frames.push_back(std::make_unique<TPicture>());
        frames.back()->Assign(image);
    };
    append(frame);
    constexpr platform::TColor32 kColourBits = 0x00FFFFFFu; // each frame keeps frame 0's alpha
    for (uint32_t k = 1; k < FFramesCount; ++k) {
        for (int r = 0; r < H; ++r) {
            platform::TColor32* target = frame.Scanline(r);
            const platform::TColor32* block = strip.Scanline(static_cast<int>(k) * H + r);
            for (int c = 0; c < W; ++c)
                target[c] ^= block[c] & kColourBits;
        }
        append(frame);
    }
}

namespace Imgbtn {
void Register()
{
    platform::RegisterComponent("Custom", "TImgBtn");
}
}
