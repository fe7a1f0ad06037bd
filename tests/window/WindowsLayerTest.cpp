// The Windows side of the graphics layer without a screen: regions over GDI, PNGs
// decoded by Windows Imaging Component, and the canvas's blending into premultiplied
// 32-bit bitmaps, the 8-bit masks and the 24-bit bitmaps; what escapes a handler.

#include "Units/MainWnd.h"
#include "platform/Application.h"
#include "platform/Exception.h"
#include "platform/MessageBox.h"
#include "platform/graphics/Graphics.h"
#include "platform/graphics/Label.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <vector>

using namespace platform;

namespace {

// The path starts at the compiled-in source folder, so the working directory of the test run does
// not matter. The span only views the bytes of the local string, which outlives the decoding call.
TPngImage LoadPng(const char* file)
{
    const std::string bytes = testing_support::ReadFile(std::string(ORVANE_SOURCE_DIR) + "/" + file);
    TPngImage image;
    image.LoadFromStream(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    return image;
}

TEST(WindowsGraphics, RegionsCombineAsTheFormsUseThem)
{
    TRegion region(Bounds(10, 10, 20, 10));
    region += Bounds(40, 10, 5, 5);
    // The exclusive or removes the pixel only because the region already holds it; a pixel outside
    // would be added instead.
    region ^= TRegion(Bounds(10, 10, 1, 1)); // one pixel taken out again
    const struct {
        // Right and bottom edges are exclusive: the first rectangle covers x 10 to 29 and y 10 to
        // 19, so (29,19) is in and (30,10) is out. The second ends at y 14, which puts (42,15)
        // outside.
        TPoint point;
        bool inside;
    } cases[] = {{{10, 10}, false}, {{11, 10}, true}, {{29, 19}, true}, {{30, 10}, false}, {{42, 12}, true}, {{42, 15}, false}};
    for (const auto& c : cases)
        EXPECT_EQ(region.Contains(c.point), c.inside) << c.point.X << "," << c.point.Y;
    EXPECT_TRUE((TRegion(Bounds(0, 0, 4, 4)) - TRegion(Bounds(0, 0, 4, 4))).IsEmpty());
    EXPECT_TRUE(TRegion().IsEmpty());
    TRegion copy = region;
    copy += Bounds(100, 100, 1, 1);
    EXPECT_FALSE(region.Contains({100, 100})) << "a copy is a region of its own";
}

TEST(WindowsGraphics, ThePngDecoderKeepsTheStreamsColoursAndAlpha)
{
    const TPngImage button = LoadPng("resources/skin/design/CloseBtn-up.png");
    EXPECT_EQ(button.Width(), 38);
    EXPECT_EQ(button.Height(), 24);
    EXPECT_TRUE(button.HasAlphaChannel());
    EXPECT_TRUE(button.KeepsAlpha());
    const TPngImage skin = LoadPng("resources/skin/background.png");
    EXPECT_EQ(skin.Width(), 800);
    EXPECT_EQ(AlphaOf(skin.Pixel(0, 599)), 0) << "the skin's corner is transparent";
    EXPECT_EQ(AlphaOf(skin.Pixel(400, 120)), 255);

    TPngImage copy = skin;
    EXPECT_TRUE(copy.SharesPixels(skin));
    // Writing through the copy's scanline has to separate it from the skin first. The skin's pixel
    // is then compared with a freshly decoded file, since a leaked write would change both images
    // in memory alike.
    copy.Scanline(0)[0] = 0xFF123456u;
    EXPECT_FALSE(copy.SharesPixels(skin)) << "a written copy has pixels of its own";
    EXPECT_EQ(skin.Pixel(0, 0), LoadPng("resources/skin/background.png").Pixel(0, 0));

    TPngImage bad;
    const uint8_t garbage[] = {1, 2, 3};
    EXPECT_THROW(bad.LoadFromStream(garbage), Exception);
    // A failed load has to leave the image empty, not half filled.
    EXPECT_TRUE(bad.Empty());
}

TEST(WindowsGraphics, TheLayeredSkinIsPremultipliedWithRounding)
{
    const TPngImage skin = LoadPng("resources/skin/background.png");
    const TBitmap layered = PremultiplyLikeLayeredWindow(skin);
    ASSERT_EQ(layered.PixelFormat(), pf32bit);
    for (const TPoint at : {TPoint{0, 0}, TPoint{400, 120}, TPoint{96, 70}, TPoint{120, 300}}) {
        const TColor32 source = skin.Pixel(at.X, at.Y);
        const int a = AlphaOf(source);
        // Adding 127 before dividing by 255 rounds to the nearest value: channel 101 at alpha 128
        // gives 13055 / 255 = 51, where plain division would give 50.
        const auto round = [a](int channel) { return (channel * a + 127) / 255; };
        const TColor32 pixel = static_cast<const TColor32*>(layered.ScanLine(at.Y))[at.X];
        EXPECT_EQ(pixel, Argb(a, round(RedOf(source)), round(GreenOf(source)), round(BlueOf(source))))
            << at.X << "," << at.Y;
    }
}

TEST(WindowsGraphics, TheCanvasBlendsOrReplacesInEveryFormat)
{
    const struct {
        TPixelFormat format;
        TCopyMode mode;
        TColor32 fill;
        uint32_t expected; // the first pixel's bytes as the format holds them
    } cases[] = {
        {pf32bit, cmBlend, 0x80FF0000u, 0xFF800000u},   // half red over opaque black
        {pf32bit, cmReplace, 0x80FF0000u, 0x80800000u}, // put in place, premultiplied
        {pf32bit, cmBlend, 0x00FFFFFFu, 0xFF000000u},   // nothing drawn
        {pf8bit, cmBlend, clWhite, 0xFFu},              // the hit mask's white
        {pf24bit, cmBlend, 0xFF102030u, 0x302010u},     // red first
    };
    for (const auto& c : cases) {
        TBitmap bitmap(c.format);
        bitmap.SetSize(3, 2);
        {
            // The canvas lives in a block of its own, so it is gone before the bitmap's bytes are
            // read.
            TCanvas canvas(bitmap);
            canvas.SetCopyMode(c.mode);
            canvas.FillRect(Bounds(0, 0, 2, 2), c.fill);
        }
        // The second row is read, so the fill must have covered its full height and not just the
        // first line.
        const auto* row = static_cast<const uint8_t*>(bitmap.ScanLine(1));
        uint32_t first = 0;
        const int size = c.format == pf32bit ? 4 : c.format == pf24bit ? 3 : 1;
        // Bytes are gathered with the lowest address in the lowest bits, so the 24-bit bytes 10,
        // 20, 30 (hex) read as 0x302010.
        for (int i = 0; i < size; ++i)
            first |= uint32_t{row[i]} << (8 * i);
        EXPECT_EQ(first, c.expected) << "format " << c.format << ", fill " << std::hex << c.fill;
        // The fill is two pixels wide in a bitmap of three, so the pixel at offset 2 * size must
        // still hold its initial value: opaque black in 32 bits, zero bytes in the other formats.
        uint32_t outside = 0;
        for (int i = 0; i < size; ++i)
            outside |= uint32_t{row[2 * size + i]} << (8 * i);
        EXPECT_EQ(outside, c.format == pf32bit ? 0xFF000000u : 0u) << "the third column stays black";
    }
}

TEST(WindowsGraphics, PartsAndStretchesStayInsideTheirTargets)
{
    // The button only supplies a 4 by 4 image; the loop overwrites each pixel with a colour that
    // tells its position, red for x and green for y. Full alpha keeps blending from altering the
    // values.
    TPngImage image = LoadPng("resources/skin/design/CloseBtn-up.png").TopLeft(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            image.Scanline(y)[x] = Argb(255, x * 60, y * 60, 0);
    TBitmap bitmap(pf32bit);
    bitmap.SetSize(8, 8);
    {
        TCanvas canvas(bitmap);
        canvas.DrawPart(5, 5, image, Bounds(1, 1, 2, 2)); // pixels (1,1)..(2,2) at 5,5
        canvas.StretchDraw(Bounds(0, 0, 2, 2), image);    // halved
    }
    const auto pixel = [&](int x, int y) { return static_cast<const TColor32*>(bitmap.ScanLine(y))[x]; };
    EXPECT_EQ(pixel(5, 5), Argb(255, 60, 60, 0));
    EXPECT_EQ(pixel(6, 6), Argb(255, 120, 120, 0));
    EXPECT_EQ(pixel(7, 7), 0xFF000000u);
    // Halving picks a source pixel and does not average: target (1,1) takes source (2,2), which is
    // 120, while the mean of columns 2 and 3 would be 150.
    EXPECT_EQ(pixel(1, 1), Argb(255, 120, 120, 0));
    EXPECT_EQ(pixel(2, 2), 0xFF000000u);
}

TEST(WindowsGraphics, ALongStatusLineLosesItsMiddle)
{
    TLabel label;
    label.SetBounds(0, 0, 120, 15);
    label.SetFontHeight(11);
    // The first caption fits the 120-pixel label and must come back unchanged. The last one starts
    // with right-to-left letters, and its start and end are still compared in stored order, not in
    // the order seen on screen.
    const struct {
        const char16_t* caption;
        bool whole;
    } cases[] = {{u"Downloading a.pak", true},
                 {u"Downloading data\\maps\\very\\deep\\folder\\of\\the\\game\\last-file.pak", false},
                 {u"\u062A\u062D\u0645\u064A\u0644 data\\maps\\very\\deep\\folder\\of\\the\\game\\last.pak", false}};
    for (const auto& c : cases) {
        const UnicodeString caption = c.caption;
        label.SetCaption(caption);
        const UnicodeString shown = label.ShownText();
        if (c.whole) {
            EXPECT_EQ(shown, caption);
            continue;
        }
        const size_t ellipsis = shown.find(u'\u2026');
        // This has to stop the test: with npos, the ellipsis + 1 below would wrap to 0 and take
        // the whole text as the tail.
        ASSERT_NE(ellipsis, UnicodeString::npos) << "elided in the middle";
        EXPECT_GT(ellipsis, 0u);
        EXPECT_EQ(caption.substr(0, ellipsis), shown.substr(0, ellipsis)) << "the start is kept";
        const UnicodeString tail = shown.substr(ellipsis + 1);
        EXPECT_FALSE(tail.empty());
        EXPECT_EQ(caption.substr(caption.size() - tail.size()), tail) << "the end is kept";
    }
}

// What escapes a timer's handler reaches the standard error report (a box) and the
// message loop goes on: nothing may leave a window procedure or a timer's callback.
TEST(WindowsApplication, WhatEscapesATimersHandlerIsReportedAndTheLoopGoesOn)
{
    // Declared outside the block because the message handler writes to it by reference and the
    // checks read it after the application object is gone.
    std::vector<UnicodeString> boxes;
    {
        int argc = 1;
        char name[] = "window_layer_tests";
        char* argv[] = {name, nullptr};
        TApplication application(argc, argv, "orvane-test");
        // After the application object, which installs the system's boxes.
        const MessageBoxHandler previous = SetMessageBoxHandler([&](const UnicodeString& text, const UnicodeString&, unsigned) {
            boxes.push_back(text);
            return IDOK;
        });
        int fired = 0;
        TTimer failing;
        failing.SetInterval(1);
        failing.SetOnTimer([&](TObject*) {
            // The second call disables the timer before throwing, as nothing after the throw would
            // run. Two calls therefore make two reports; a timer stopped by its first failure
            // would leave the count at 1.
            if (++fired == 2)
                failing.SetEnabled(false);
            throw Exception(u"the timer's handler failed");
        });
        // Nothing else here ends the loop, so the quit is arranged before Run; 300 ms leaves ample
        // room for two ticks of a 1 ms timer.
        QuitMessageLoopAfter(std::chrono::milliseconds(300));
        application.Run();
        EXPECT_EQ(fired, 2) << "the timer fired again after its handler failed";
        SetMessageBoxHandler(previous);
    }
    // The count is asserted fatally because the next line indexes the first entry.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[0].find(u"the timer's handler failed"), UnicodeString::npos);
}

} // namespace
