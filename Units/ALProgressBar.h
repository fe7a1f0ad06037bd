#pragma once
// The window's progress bar, composed from PNG images: a background, a full-length
// bar of which the part for the progress is revealed, a peak riding on the bar's
// moving edge and a decoration over everything. Values are 64-bit signed.

#include "platform/ControlInterfaces.h"
#include "platform/graphics/Controls.h"
#include "platform/graphics/Graphics.h"

#include <cstdint>
#include <memory>

enum TProgressDirection { pdLeftToRight, pdRightToLeft, pdBottomToTop, pdTopToBottom };

class TALProgressBar : public platform::TGraphicControl, public platform::IProgressBar {
public:
    using TPngImage = platform::TPngImage;

    explicit TALProgressBar(platform::TForm* Owner = nullptr);
    ~TALProgressBar() override;

    // The value writers (Min, Max, Position) follow every received chunk: they ask for
    // a paint only when the picture changes, and at a bounded rate. The other writers
    // repaint at once.
    TProgressDirection Direction() const { return FDirection; }
    void SetProgressDirection(TProgressDirection Value);
    const TPngImage* Background() const { return FBackground.get(); }
    void SetBackground(const TPngImage* Value); // opaque; the control takes its size
    const TPngImage* Bar() const { return FBar.get(); }
    void SetBar(const TPngImage* Value); // opaque
    const TPngImage* Decoration() const { return FDecoration.get(); }
    void SetDecoration(const TPngImage* Value);
    int DecorationOffsetX() const { return FDecorationOffsetX; }
    void SetDecorX(int Value);
    int DecorationOffsetY() const { return FDecorationOffsetY; }
    void SetDecorY(int Value);
    int64_t Min() const { return FMin; }
    void SetMin(int64_t Value);
    int64_t Max() const override { return FMax; }
    void SetMax(int64_t Value) override;
    const TPngImage* Peak() const { return FPeak.get(); }
    void SetPeak(const TPngImage* Value);
    int PeakOffsetX() const { return FPeakOffsetX; }
    void SetPeakX(int Value);
    int PeakOffsetY() const { return FPeakOffsetY; }
    void SetPeakY(int Value);
    int64_t Position() const override { return FPosition; }
    void SetPosition(int64_t Value) override;

protected:
    void Paint() override;

private:
    // What the picture shows of the value: whether the bar is drawn, its revealed
    // length, and whether the peak rides on its edge.
    struct Fill {
        bool drawn = false;
        int length = 0;
        bool peak = false;
        bool operator==(const Fill&) const = default;
    };
    Fill CurrentFill() const;
    void PaintIfChanged(const Fill& before);
    void DrawBar(platform::TCanvas& canvas, const Fill& fill, int W, int H);

    std::unique_ptr<TPngImage> FBar;
    std::unique_ptr<TPngImage> FBackground;
    std::unique_ptr<TPngImage> FPeak;
    std::unique_ptr<TPngImage> FDecoration;
    std::unique_ptr<platform::TBitmap> FBuffer;
    int32_t FPeakOffsetX = 0;
    int32_t FPeakOffsetY = 0;
    int32_t FDecorationOffsetX = 0;
    int32_t FDecorationOffsetY = 0;
    int64_t FPosition = 0;
    int64_t FMin = 0;
    int64_t FMax = 100;
    TProgressDirection FDirection = pdLeftToRight;
};

namespace Alprogressbar {
void Register();
}
