// The image progress bar: which pixels of the bar and the peak show for a value,
// in all four directions and at the ends of the 64-bit range.

#include "Units/ALProgressBar.h"
#include "platform/qt/Native.h"
#include "tests/controls/ControlsTestSupport.h"

#include <QElapsedTimer>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using controls_test::Decode;
using controls_test::Render;
using controls_test::Solid;

// Opaque and all different, so that a pixel tells by exact comparison which layer it came from.
constexpr QRgb kBack = 0xFF0000FF;
constexpr QRgb kBar = 0xFFFF0000;
constexpr QRgb kPeak = 0xFF00FF00;
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();

// A rectangle by its edges, right and bottom exclusive.
QRect Edges(int left, int top, int right, int bottom)
{
    // QRect takes a size, not a second corner: Edges(0, 0, 247, 23) covers columns 0 to 246 and
    // rows 0 to 22.
    return QRect(left, top, right - left, bottom - top);
}

// Where the picture first differs from: peak inside `peak`, else bar inside
// `revealed`, else background; an empty text when it does not.
std::string Mismatch(const QImage& image, QRect revealed, QRect peak)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // The peak lies over the bar, so it is asked first. A null rectangle contains no
            // pixel, which is how kNone stands for a layer that must not show; parts of a
            // rectangle outside the picture, such as row -1, are not looked at.
            const QRgb want = peak.contains(x, y) ? kPeak : revealed.contains(x, y) ? kBar : kBack;
            if (image.pixel(x, y) != want)
                return "pixel " + std::to_string(x) + "," + std::to_string(y);
        }
    return {};
}

// The application is made before the first test because Qt allows no widget without one.
class ALProgressBarTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { controls_test::EnsureApplication(); }

    // Background and bar get the same size, so the whole bar image can be revealed; an empty peak
    // size leaves the bar without a peak. The images are locals, gone before the bar is drawn, so
    // the tests count on the setters keeping copies.
    static void Fill(TALProgressBar& bar, QSize size, QSize peak)
    {
        const auto background = Decode(Solid(size.width(), size.height(), kBack));
        const auto fill = Decode(Solid(size.width(), size.height(), kBar));
        bar.SetBackground(&background);
        bar.SetBar(&fill);
        if (!peak.isEmpty()) {
            const auto spark = Decode(Solid(peak.width(), peak.height(), kPeak));
            bar.SetPeak(&spark);
        }
    }
};

// One setting of the bar and the picture expected of it. peakX and peakY shift the peak from its
// place centred on the end of the revealed part; revealed and peakArea are in the control's
// coordinates.
struct BarCase {
    const char* name;
    QSize size;
    TProgressDirection direction;
    int64_t min, max, position;
    int peakX, peakY;
    QSize peak;
    QRect revealed;
    QRect peakArea;
};

const QSize kPeak6x4(6, 4);
const QRect kNone;

// The revealed length is size * (position - min) / (max - min), rounded down: 495 * 50 / 100 gives
// 247. The peak starts half its width before that end, plus peakX: 247 - 5 - 1 = 241; across the
// bar it is centred, (23 - 7) / 2 = 8. A peak 9 wide starts at 100 - 4 = 96 and shows 8 columns.
// Over the whole 64-bit range, position -1 is just under half, so 99 columns show and not 100; a
// wrapped difference or product would miss this.
const BarCase kBarCases[] = {
    {"495 x 23 at 50 reveals columns 0 to 246", {495, 23}, pdLeftToRight, 0, 100, 50, -1, 0, {10, 7},
     Edges(0, 0, 247, 23), Edges(241, 8, 251, 15)},
    {"left to right at 10 %", {200, 20}, pdLeftToRight, 0, 100, 10, 2, -1, kPeak6x4, Edges(0, 0, 20, 20), Edges(19, 7, 25, 11)},
    {"right to left at 10 %", {200, 20}, pdRightToLeft, 0, 100, 10, 2, -1, kPeak6x4, Edges(180, 0, 200, 20), Edges(179, 7, 185, 11)},
    {"bottom to top at 10 %", {200, 20}, pdBottomToTop, 0, 100, 10, 2, -1, kPeak6x4, Edges(0, 18, 200, 20), Edges(99, 15, 105, 19)},
    {"top to bottom at 10 %", {200, 20}, pdTopToBottom, 0, 100, 10, 2, -1, kPeak6x4, Edges(0, 0, 200, 2), Edges(99, -1, 105, 3)},
    {"left to right at 50 %", {200, 20}, pdLeftToRight, 0, 100, 50, 2, -1, kPeak6x4, Edges(0, 0, 100, 20), Edges(99, 7, 105, 11)},
    {"right to left at 50 %", {200, 20}, pdRightToLeft, 0, 100, 50, 2, -1, kPeak6x4, Edges(100, 0, 200, 20), Edges(99, 7, 105, 11)},
    {"bottom to top at 50 %", {200, 20}, pdBottomToTop, 0, 100, 50, 2, -1, kPeak6x4, Edges(0, 10, 200, 20), Edges(99, 7, 105, 11)},
    {"top to bottom at 50 %", {200, 20}, pdTopToBottom, 0, 100, 50, 2, -1, kPeak6x4, Edges(0, 0, 200, 10), Edges(99, 7, 105, 11)},
    {"odd peak width loses a pixel", {200, 20}, pdLeftToRight, 0, 100, 50, 0, 0, {9, 4}, Edges(0, 0, 100, 20), Edges(96, 8, 104, 12)},
    {"position at max: whole bar, no peak", {200, 20}, pdLeftToRight, 0, 100, 100, 0, 0, kPeak6x4, Edges(0, 0, 200, 20), kNone},
    {"position above max: the same", {200, 20}, pdBottomToTop, 0, 100, 150, 0, 0, kPeak6x4, Edges(0, 0, 200, 20), kNone},
    {"position at min: background only", {200, 20}, pdLeftToRight, 0, 100, 0, 0, 0, kPeak6x4, kNone, kNone},
    {"position below min: background only", {200, 20}, pdLeftToRight, 0, 100, -5, 0, 0, kPeak6x4, kNone, kNone},
    {"max equal to min: background only", {200, 20}, pdLeftToRight, 0, 0, 50, 0, 0, kPeak6x4, kNone, kNone},
    {"max below min: background only", {200, 20}, pdLeftToRight, 10, 5, 7, 0, 0, kPeak6x4, kNone, kNone},
    {"whole 64-bit range", {200, 20}, pdLeftToRight, kMin64, kMax64, -1, 0, 0, {}, Edges(0, 0, 99, 20), kNone},
    {"product beyond 64 bits", {200, 20}, pdLeftToRight, 0, kMax64, kMax64 / 2, 0, 0, {}, Edges(0, 0, 99, 20), kNone},
    {"product beyond 64 bits near max", {200, 20}, pdRightToLeft, 0, kMax64, kMax64 - 1, 0, 0, {}, Edges(1, 0, 200, 20), kNone},
};

TEST_F(ALProgressBarTest, RevealedBarAndPeak)
{
    for (const BarCase& c : kBarCases) {
        SCOPED_TRACE(c.name);
        // A new bar for each case, so that no range or position is left over from the case before.
        TALProgressBar bar;
        Fill(bar, c.size, c.peak);
        bar.SetProgressDirection(c.direction);
        bar.SetMin(c.min);
        bar.SetMax(c.max);
        bar.SetPosition(c.position);
        bar.SetPeakX(c.peakX);
        bar.SetPeakY(c.peakY);
        // Comparing texts makes a failure print the first wrong pixel, in row order from the top.
        EXPECT_EQ(Mismatch(Render(bar), c.revealed, c.peakArea), "");
    }
}

TEST_F(ALProgressBarTest, BarImageSmallerThanTheControlRevealsOnlyWhatItHas)
{
    TALProgressBar bar;
    Fill(bar, {200, 20}, {});
    const auto shortBar = Decode(Solid(50, 10, kBar));
    // Replaces the full-size bar from Fill. Even at the end of the range, what lies beyond the 50
    // by 10 image must remain background, neither stretched nor tiled.
    bar.SetBar(&shortBar);
    bar.SetPosition(100);
    EXPECT_EQ(Mismatch(Render(bar), Edges(0, 0, 50, 10), kNone), "");
}

TEST_F(ALProgressBarTest, DecorationLiesOverBarAndPeakWithItsAlpha)
{
    TALProgressBar bar;
    Fill(bar, {200, 20}, kPeak6x4);
    QImage decoration = Solid(4, 2, kWhite);
    // These two pixels are fully transparent but keep a colour of their own, so a decoration drawn
    // without regard to alpha would show it. With the decoration at 98,9 they fall on columns 100
    // and 101 of row 9.
    decoration.setPixel(2, 0, qRgba(10, 20, 30, 0));
    decoration.setPixel(3, 0, qRgba(10, 20, 30, 0));
    const auto glass = Decode(decoration);
    bar.SetDecoration(&glass);
    bar.SetDecorX(98);
    bar.SetDecorY(9);
    bar.SetPosition(50); // peak over columns 97 to 102, rows 8 to 11

    const QImage image = Render(bar);
    EXPECT_EQ(image.pixel(98, 9), kWhite);
    EXPECT_EQ(image.pixel(101, 10), kWhite);
    // Column 100 is decoration pixel 2,0, which is transparent, so the peak shows through; column
    // 90 lies left of both peak and decoration.
    EXPECT_EQ(image.pixel(100, 9), kPeak);
    EXPECT_EQ(image.pixel(90, 9), kBar);
}

TEST_F(ALProgressBarTest, BackgroundAndBarAreCopiedOpaqueAndTheBackgroundSetsTheSize)
{
    TALProgressBar bar;
    // Alpha 0 here and 7 in the bar would nearly hide both images if it were honoured; the
    // expected colours from qRgb are fully opaque.
    const auto background = Decode(Solid(30, 10, qRgba(10, 20, 30, 0)));
    const auto fill = Decode(Solid(30, 10, qRgba(200, 100, 50, 7)));
    bar.SetBackground(&background);
    bar.SetBar(&fill);
    bar.SetPosition(50);

    EXPECT_EQ(bar.BoundsRect().Width(), 30);
    EXPECT_EQ(bar.BoundsRect().Height(), 10);
    const QImage image = Render(bar);
    // Half of 30 columns is 15, so column 0 shows the bar and column 29 the background.
    EXPECT_EQ(image.pixel(0, 0), qRgb(200, 100, 50));
    EXPECT_EQ(image.pixel(29, 9), qRgb(10, 20, 30));
}

// Counts real paint calls and still draws, so a test can check both the number of paints and the
// picture. Render paints too and would add to the count.
class CountingBar : public TALProgressBar {
public:
    int paints = 0;

protected:
    void Paint() override
    {
        ++paints;
        TALProgressBar::Paint();
    }
};

constexpr int kInterval = platform::TGraphicControl::kPaintInterval;

// What the window system was last given for the bar (the offscreen platform keeps it).
QImage OnScreen(platform::TGraphicControl& control)
{
    // Reads the pixels already delivered instead of asking for a new paint as Render does; a last
    // value that never reached the screen would go unnoticed with Render.
    QWidget& widget = platform::qt::WidgetOf(control);
    return widget.screen()->grabWindow(widget.winId()).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Shows the bar and lets its first paints pass.
void ShowSettled(CountingBar& bar)
{
    QWidget& widget = platform::qt::WidgetOf(bar);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    QTest::qWait(3 * kInterval);
    // Reset after the wait, so that the paints caused by showing the window are not charged to the
    // test's writes.
    bar.paints = 0;
}

// The run hands over a value per received chunk, each served by the event loop: the
// bar must not paint per value, and the screen must end on the last one.
TEST_F(ALProgressBarTest, ABurstOfWritesPaintsAtABoundedRateAndTheScreenEndsOnTheLastValue)
{
    CountingBar bar;
    Fill(bar, {200, 20}, kPeak6x4);
    bar.SetMax(100'000);
    ShowSettled(bar);

    platform::IProgressBar& asSeenByTheRun = bar;
    QElapsedTimer burst;
    burst.start();
    for (int64_t position = 1; position < 100'000; position += 7) {
        asSeenByTheRun.SetPosition(position);
        // Gives a pending paint the chance to run after every value; without it the writes would
        // merge by themselves and the rate limit would not be tested.
        QCoreApplication::processEvents();
    }
    asSeenByTheRun.SetPosition(100'000);
    const qint64 elapsed = burst.elapsed();

    // Paints at least one interval apart number at most elapsed / kInterval + 1 in this span; the
    // bound leaves one to spare.
    EXPECT_LE(bar.paints, elapsed / kInterval + 2) << "over " << elapsed << " ms";
    EXPECT_EQ(asSeenByTheRun.Position(), 100'000);
    // The last write had no event processing after it, so its delayed paint needs this time to
    // arrive.
    QTest::qWait(3 * kInterval);
    EXPECT_EQ(Mismatch(OnScreen(bar), Edges(0, 0, 200, 20), kNone), "");
}

// A starting state, one write through the given setter, and the number of paints that write may
// cause.
struct WriteCase {
    const char* name;
    int64_t min, max, position; // before the write
    void (TALProgressBar::*write)(int64_t);
    int64_t value;
    int paints;
};

// 1,000 units per pixel below: many values show the same picture.
const WriteCase kWriteCases[] = {
    {"the same position", 0, 200'000, 50'000, &TALProgressBar::SetPosition, 50'000, 0},
    {"a position within the same pixel", 0, 200'000, 50'000, &TALProgressBar::SetPosition, 50'999, 0},
    {"a position one pixel on", 0, 200'000, 50'000, &TALProgressBar::SetPosition, 51'000, 1},
    {"a position beyond a full bar", 0, 200'000, 200'000, &TALProgressBar::SetPosition, 300'000, 0},
    {"a position further below min", 0, 200'000, -5, &TALProgressBar::SetPosition, -9, 0},
    {"min to min + 1 shows the peak at the start", 0, 200'000, 0, &TALProgressBar::SetPosition, 1, 1},
    {"a max that keeps the length", 0, 200'000, 50'500, &TALProgressBar::SetMax, 200'100, 0},
    {"a max that halves the length", 0, 200'000, 50'000, &TALProgressBar::SetMax, 100'000, 1},
    {"a max down to the position fills the bar", 0, 200'000, 50'000, &TALProgressBar::SetMax, 50'000, 1},
    {"a min that keeps the length", 0, 200'000, 50'500, &TALProgressBar::SetMin, 100, 0},
    {"a min above the position empties the bar", 0, 200'000, 50'000, &TALProgressBar::SetMin, 60'000, 1},
};

// A paint is due when the revealed length changes or the peak appears or goes. With 200 columns
// over 200,000 units, 50,999 still gives 50 columns and 51,000 gives 51. Going from 0 to 1 keeps
// the length at 0 but brings in the peak, hence one paint.
TEST_F(ALProgressBarTest, ValueWritesPaintOnlyWhenThePictureChanges)
{
    for (const WriteCase& c : kWriteCases) {
        SCOPED_TRACE(c.name);
        CountingBar bar;
        Fill(bar, {200, 20}, kPeak6x4);
        bar.SetMin(c.min);
        bar.SetMax(c.max);
        bar.SetPosition(c.position);
        ShowSettled(bar);

        (bar.*c.write)(c.value);
        // Long enough for a delayed paint to arrive, so that a count of 0 means none was due.
        QTest::qWait(3 * kInterval);
        EXPECT_EQ(bar.paints, c.paints);
    }
}

} // namespace
