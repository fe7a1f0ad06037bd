/*
 * Composes the progress picture in an off-screen buffer and copies the finished result to the
 * control's canvas. The value setters take a Fill before and after their change and request a
 * throttled paint only when the two differ, while the setters for images, offsets and direction
 * repaint unconditionally. Paint derives the same Fill afresh, so nothing drawn depends on a
 * stored length. Layers go down in a fixed order: background, bar, peak, decoration.
 */
#include "Units/ALProgressBar.h"

#include <limits>
#include <optional>

using platform::TRect;

namespace {

// __extension__ keeps pedantic builds from rejecting the non-standard 128-bit type.
__extension__ typedef __int128 Int128;

// (position - min) x extent / (max - min), truncated, at most extent. Differences
// and product are taken at 128 bits: with values near the ends of the 64-bit range
// either would overflow 64 bits.
int RevealedLength(int64_t position, int64_t min, int64_t max, int extent)
{
    // The caller has checked position > min and max > min, so the divisor is positive and the
    // length is not negative. For 1 of 0..300 over 200 pixels, 200 / 300 truncates to 0.
    const Int128 length = (Int128{position} - min) * extent / (Int128{max} - min);
    // Compared before narrowing to int: a position past max, say 150 of 0..100 over 200 pixels,
    // gives 300 and is cut to 200.
    return length > extent ? extent : static_cast<int>(length);
}

// A rectangle given by its edges (right and bottom exclusive); nullopt when an edge
// does not fit in int, which only absurd offsets can cause.
std::optional<TRect> EdgesToRect(int64_t left, int64_t top, int64_t right, int64_t bottom)
{
    // Half the int range, so that the width or height between two accepted edges still fits:
    // 1073741823 + 1073741824 is exactly the largest int.
    constexpr int64_t lo = std::numeric_limits<int>::min() / 2;
    constexpr int64_t hi = std::numeric_limits<int>::max() / 2;
    for (const int64_t edge : {left, top, right, bottom})
        if (edge < lo || edge > hi)
            return std::nullopt;
    return TRect{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right), static_cast<int>(bottom)};
}

// L is measured from the side where progress starts. With W = 200 and L = 50, right to left covers
// x from 150 to 200.
TRect RevealedRect(TProgressDirection direction, int L, int W, int H)
{
    switch (direction) {
    case pdRightToLeft: return platform::Bounds(W - L, 0, L, H);
    case pdBottomToTop: return platform::Bounds(0, H - L, W, L);
    case pdTopToBottom: return platform::Bounds(0, 0, W, L);
    case pdLeftToRight:
    default: return platform::Bounds(0, 0, L, H);
    }
}

// Centred across the bar and on its moving edge; each half is truncated, so an odd
// peak loses a pixel and is drawn scaled into what remains.
std::optional<TRect> PeakRect(TProgressDirection direction, int L, int W, int H, int pw, int ph, int ox, int oy)
{
    // Widened so that adding an offset near the int limits cannot overflow before EdgesToRect
    // checks the sum.
    const int64_t x = ox;
    const int64_t y = oy;
    if (direction == pdLeftToRight || direction == pdRightToLeft) {
        const int64_t e = direction == pdLeftToRight ? L : W - L;
        // With L = 50, H = 20 and a 9 x 10 peak without offsets, this spans x 46 to 54 and y 5 to
        // 15.
        return EdgesToRect(e - pw / 2 + x, (H - ph) / 2 + y, e + pw / 2 + x, (ph + H) / 2 + y);
    }
    const int64_t e = direction == pdTopToBottom ? L : H - L;
    return EdgesToRect((W - pw) / 2 + x, e - ph / 2 + y, (pw + W) / 2 + x, e + ph / 2 + y);
}

} // namespace

// The images exist from here on, if empty, so the setters assign into them and the painting code
// tests Empty() instead of null.
TALProgressBar::TALProgressBar(platform::TForm* Owner)
    : TGraphicControl(Owner),
      FBar(std::make_unique<TPngImage>()),
      FBackground(std::make_unique<TPngImage>()),
      FPeak(std::make_unique<TPngImage>()),
      FDecoration(std::make_unique<TPngImage>()),
      FBuffer(std::make_unique<platform::TBitmap>())
{
    SetSize(200, 20);
}

TALProgressBar::~TALProgressBar() = default;

// Repaints without comparing fills: left to right and right to left share the same length, yet the
// picture differs.
void TALProgressBar::SetProgressDirection(TProgressDirection Value)
{
    FDirection = Value;
    Repaint();
}

void TALProgressBar::SetBackground(const TPngImage* Value)
{
    FBackground->Assign(Value);
    FBackground->RemoveTransparency();
    // A new size also changes the extent that the revealed length is scaled to.
    SetSize(FBackground->Width(), FBackground->Height());
    Repaint();
}

void TALProgressBar::SetBar(const TPngImage* Value)
{
    FBar->Assign(Value);
    FBar->RemoveTransparency();
    Repaint();
}

void TALProgressBar::SetDecoration(const TPngImage* Value)
{
    FDecoration->Assign(Value);
    Repaint();
}

void TALProgressBar::SetPeak(const TPngImage* Value)
{
    FPeak->Assign(Value);
    Repaint();
}

void TALProgressBar::SetDecorX(int Value)
{
    FDecorationOffsetX = Value;
    Repaint();
}

void TALProgressBar::SetDecorY(int Value)
{
    FDecorationOffsetY = Value;
    Repaint();
}

void TALProgressBar::SetPeakX(int Value)
{
    FPeakOffsetX = Value;
    Repaint();
}

void TALProgressBar::SetPeakY(int Value)
{
    FPeakOffsetY = Value;
    Repaint();
}

void TALProgressBar::SetMin(int64_t Value)
{
    // Must be taken before the member changes, since CurrentFill reads the members.
    const Fill before = CurrentFill();
    FMin = Value;
    PaintIfChanged(before);
}

void TALProgressBar::SetMax(int64_t Value)
{
    const Fill before = CurrentFill();
    FMax = Value;
    PaintIfChanged(before);
}

void TALProgressBar::SetPosition(int64_t Value)
{
    // In a 200-pixel bar over 0..1000000, going from 500000 to 500100 leaves the length at 100, so
    // no paint is requested.
    const Fill before = CurrentFill();
    FPosition = Value;
    PaintIfChanged(before);
}

TALProgressBar::Fill TALProgressBar::CurrentFill() const
{
    // An empty or inverted range shows no bar and no peak, and never reaches the division.
    if (FPosition <= FMin || FMax <= FMin)
        return {};
    const bool horizontal = FDirection == pdLeftToRight || FDirection == pdRightToLeft;
    // A drawn bar may have length 0, as for 1 of 0..1000 over 200 pixels; its peak still shows. At
    // max the peak disappears.
    return {true, RevealedLength(FPosition, FMin, FMax, horizontal ? Width() : Height()), FPosition < FMax};
}

void TALProgressBar::PaintIfChanged(const Fill& before)
{
    if (CurrentFill() != before)
        InvalidateThrottled();
}

void TALProgressBar::Paint()
{
    const int W = Width();
    const int H = Height();
    FBuffer->SetSize(W, H);
    if (FBuffer->Empty())
        return;
    {
        // The inner scope ends this canvas before the buffer is itself drawn as an image.
        platform::TCanvas buffer(*FBuffer);
        buffer.SetCopyMode(platform::cmReplace);
        if (!FBackground->Empty())
            buffer.Draw(0, 0, *FBackground);
        if (const Fill fill = CurrentFill(); fill.drawn)
            DrawBar(buffer, fill, W, H);
        buffer.SetCopyMode(platform::cmBlend);
        if (!FDecoration->Empty()) {
            // The far edges are summed in 64 bits; if an edge is out of range, only the decoration
            // is left out.
            const auto area = EdgesToRect(FDecorationOffsetX, FDecorationOffsetY,
                                          int64_t{FDecorationOffsetX} + FDecoration->Width(),
                                          int64_t{FDecorationOffsetY} + FDecoration->Height());
            if (area)
                buffer.StretchDraw(*area, *FDecoration);
        }
    }
    if (platform::TCanvas* canvas = Canvas())
        canvas->Draw(0, 0, *FBuffer);
}

void TALProgressBar::DrawBar(platform::TCanvas& canvas, const Fill& fill, int W, int H)
{
    // Revealed, never stretched; where the bar image is smaller than the control
    // there is nothing to reveal and what lies beneath stays.
    const TRect revealed =
        RevealedRect(FDirection, fill.length, W, H).Intersected(platform::Bounds(0, 0, FBar->Width(), FBar->Height()));
    // The same rectangle is source and target, so bar pixels keep their place as the edge moves.
    if (!revealed.IsEmpty())
        canvas.DrawPart(revealed.Left, revealed.Top, *FBar, revealed);

    if (FPeak->Empty() || !fill.peak)
        return;
    const auto area =
        PeakRect(FDirection, fill.length, W, H, FPeak->Width(), FPeak->Height(), FPeakOffsetX, FPeakOffsetY);
    if (area && !area->IsEmpty()) {
        // Blending is for the peak alone; the canvas goes back in the replace mode it came with.
        canvas.SetCopyMode(platform::cmBlend);
        canvas.StretchDraw(*area, *FPeak);
        canvas.SetCopyMode(platform::cmReplace);
    }
}

namespace Alprogressbar {
void Register()
{
    platform::RegisterComponent("Custom", "TALProgressBar");
}
}
