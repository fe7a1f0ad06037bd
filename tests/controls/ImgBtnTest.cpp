// The image button: its state machine driven by real mouse events, the XOR
// animation strips, and the message for a picture whose size fits nothing.

#include "Units/ImgBtn.h"
#include "platform/Exception.h"
#include "platform/MessageBox.h"
#include "platform/qt/Native.h"
#include "tests/controls/ControlsTestSupport.h"

#include <QApplication>
#include <QEnterEvent>
#include <QTest>
#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using controls_test::Decode;
using controls_test::Solid;
using platform::TPicture;
using platform::TPngImage;

// Drives a TImgBtn with Qt events and direct OnTimer calls, then compares what it shows with
// images computed here. The state tests give the four state pictures four different solid colours,
// so one pixel tells which picture is shown. The animation tests start from known frames:
// RandomFrames makes them, Strip packs them as XOR differences, and successive ticks must bring
// the frames back exactly, as Difference checks. Where a MessageBoxRecorder is used, it is created
// before the assignment it watches.
constexpr QRgb kUp = 0xFFC00000;
constexpr QRgb kOver = 0xFF00C000;
constexpr QRgb kDown = 0xFF0000C0;
constexpr QRgb kDis = 0xFF808080;

// Where the first pixel differs, or an empty text when the images are equal.
std::string Difference(const TPngImage& shown, const QImage& expected)
{
    const QImage want = expected.convertToFormat(QImage::Format_ARGB32);
    // The size has to match before the scan, or the loop would ask for pixels outside the shown
    // image.
    if (shown.Width() != want.width() || shown.Height() != want.height())
        return "size " + std::to_string(shown.Width()) + "x" + std::to_string(shown.Height());
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x)
            if (shown.Pixel(x, y) != want.pixel(x, y))
                return "pixel " + std::to_string(x) + "," + std::to_string(y);
    return {};
}

const TPngImage& Shown(const TImgBtn& button)
{
    static const TPngImage empty;
    const TPngImage* graphic = button.Picture()->Graphic();
    return graphic ? *graphic : empty;
}

class ImgBtnTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { controls_test::EnsureApplication(); }

    // A button as the window makes them: named, auto-sized, with its design size.
    static std::unique_ptr<TImgBtn> MakeButton(int width, int height, unsigned frames = 1)
    {
        auto button = std::make_unique<TImgBtn>();
        // The name is part of the size message, which a later test compares word for word.
        button->SetName(u"StartBtn");
        button->SetSize(width, height);
        button->SetAutoSize(true);
        button->SetFramesCount(frames);
        button->SetInterval(30);
        return button;
    }

    static void Assign(TPicture* picture, const QImage& image) { picture->Assign(Decode(image)); }
};

enum class Ev { Enter, Leave, PressLeft, ReleaseLeft, ReleaseLeftOutside, PressRight, ReleaseRight, Enable, Disable };

// Turns one table entry into input for the button's widget. sendEvent delivers synchronously, so
// the events can live on the stack. The QTest calls without a position act at the widget's centre,
// while (-5, -5) lies outside it and makes the release miss the button.
void Apply(TImgBtn& control, Ev event)
{
    QWidget& button = platform::qt::WidgetOf(control);
    switch (event) {
    case Ev::Enter: {
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(&button, &enter);
        break;
    }
    case Ev::Leave: {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&button, &leave);
        break;
    }
    case Ev::PressLeft: QTest::mousePress(&button, Qt::LeftButton); break;
    case Ev::ReleaseLeft: QTest::mouseRelease(&button, Qt::LeftButton); break;
    case Ev::ReleaseLeftOutside: QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(-5, -5)); break;
    case Ev::PressRight: QTest::mousePress(&button, Qt::RightButton); break;
    case Ev::ReleaseRight: QTest::mouseRelease(&button, Qt::RightButton); break;
    case Ev::Enable: control.SetEnabled(true); break;
    case Ev::Disable: control.SetEnabled(false); break;
    }
}

// A sequence of events and what must hold after the last one. The state number goes with the
// picture: 0 disabled, 1 down, 2 over, 3 up. The pressed flag is separate, because it can be
// cleared while the down picture stays.
struct StateCase {
    const char* name;
    std::vector<Ev> events;
    QRgb shown;
    int32_t state;
    bool pressed;
    int clicks;
};

// The rows with a right release show why the flag matters. After Enter and PressLeft the state is
// 1 and pressed is true; ReleaseRight clears only the flag, so the picture stays down, but the
// next Leave now gives state 3. With the flag still set, as in the dragging row, Leave and Enter
// change nothing.
const StateCase kStateCases[] = {
    {"entering shows over", {Ev::Enter}, kOver, 2, false, 0},
    {"leaving shows up", {Ev::Enter, Ev::Leave}, kUp, 3, false, 0},
    {"left press shows down", {Ev::Enter, Ev::PressLeft}, kDown, 1, true, 0},
    {"dragged off and back stays down", {Ev::Enter, Ev::PressLeft, Ev::Leave, Ev::Enter}, kDown, 1, true, 0},
    {"release over the button shows up and clicks", {Ev::Enter, Ev::PressLeft, Ev::ReleaseLeft}, kUp, 3, false, 1},
    {"release off the button shows up, no click",
     {Ev::Enter, Ev::PressLeft, Ev::Leave, Ev::ReleaseLeftOutside}, kUp, 3, false, 0},
    {"over returns only on the next entry",
     {Ev::Enter, Ev::PressLeft, Ev::ReleaseLeft, Ev::Leave, Ev::Enter}, kOver, 2, false, 1},
    {"right button changes no picture", {Ev::Enter, Ev::PressRight, Ev::ReleaseRight}, kOver, 2, false, 0},
    {"right release clears the press", {Ev::Enter, Ev::PressLeft, Ev::ReleaseRight}, kDown, 1, false, 0},
    {"right release lets leave show up", {Ev::Enter, Ev::PressLeft, Ev::ReleaseRight, Ev::Leave}, kUp, 3, false, 0},
    {"disabling shows disabled", {Ev::Enter, Ev::Disable}, kDis, 0, false, 0},
    {"disabled ignores the pointer",
     {Ev::Disable, Ev::Enter, Ev::PressLeft, Ev::ReleaseLeft, Ev::Leave}, kDis, 0, false, 0},
    {"enabling under the pointer shows up", {Ev::Enter, Ev::Disable, Ev::Enable}, kUp, 3, false, 0},
    {"release after disabling mid-press clears the press",
     {Ev::Enter, Ev::PressLeft, Ev::Disable, Ev::ReleaseLeft}, kDis, 0, false, 0},
};

TEST_F(ImgBtnTest, StateTable)
{
    for (const StateCase& c : kStateCases) {
        SCOPED_TRACE(c.name);
        // A new button for each row keeps state and press flag from leaking into the next one.
        auto button = MakeButton(12, 8);
        Assign(button->UpPict(), Solid(12, 8, kUp));
        Assign(button->OverPict(), Solid(12, 8, kOver));
        Assign(button->DownPict(), Solid(12, 8, kDown));
        Assign(button->DisPict(), Solid(12, 8, kDis));
        button->SetEnabled(true);
        int clicks = 0;
        button->OnClick = [&clicks](platform::TObject*) { ++clicks; };

        for (const Ev event : c.events)
            Apply(*button, event);

        // The stored picture and the painted widget are checked separately, since one could change
        // without the other. Point 5,5 lies inside the 12x8 button.
        EXPECT_EQ(Shown(*button).Pixel(0, 0), c.shown);
        EXPECT_EQ(controls_test::Render(*button).pixel(5, 5), c.shown);
        EXPECT_EQ(button->State(), c.state);
        EXPECT_EQ(button->Pressed(), c.pressed);
        EXPECT_EQ(clicks, c.clicks);
    }
}

// A strip for a width x height button: the frames given, stored as frame 0 and
// then the XOR of each frame with the one before. The difference blocks get
// random alpha, which must not matter.
QImage Strip(const std::vector<QImage>& frames, std::mt19937& random)
{
    const int w = frames[0].width();
    const int h = frames[0].height();
    QImage strip(w, h * static_cast<int>(frames.size()), QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            strip.setPixel(x, y, frames[0].pixel(x, y));
    for (size_t k = 1; k < frames.size(); ++k)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Only colour bits take part in the difference. For example, 0x123456 followed by
                // 0x12FF56 stores 0x00CB00, and XORing that onto the first colour gives 0x12FF56
                // again.
                const QRgb colour = (frames[k].pixel(x, y) ^ frames[k - 1].pixel(x, y)) & 0x00FFFFFFu;
                // Block k starts at row k * h, so the strip is one button wide and as many buttons
                // high as there are frames.
                strip.setPixel(x, static_cast<int>(k) * h + y, colour | (random() & 0xFF000000u));
            }
    return strip;
}

// Frames with random colours, all carrying the first frame's alpha.
std::vector<QImage> RandomFrames(int w, int h, int count, bool still, std::mt19937& random)
{
    std::vector<QImage> frames;
    // ARGB32 is not premultiplied, so a pixel keeps its exact colour bits even where the random
    // alpha is low or zero.
    QImage first(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            first.setPixel(x, y, random());
    frames.push_back(first);
    for (int k = 1; k < count; ++k) {
        QImage frame = first;
        // With still set, the frames are copies of the first and the colour differences are zero.
        // Otherwise only the colour varies: the alpha of a difference block is ignored, so frame 0
        // is the one source of alpha for the frames after it.
        if (!still)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    frame.setPixel(x, y, (first.pixel(x, y) & 0xFF000000u) | (random() & 0x00FFFFFFu));
        frames.push_back(frame);
    }
    return frames;
}

TEST_F(ImgBtnTest, StripPlaysItsFramesOnePerTickAndLoops)
{
    for (const bool still : {true, false}) {
        SCOPED_TRACE(still ? "zero difference blocks" : "non-zero difference blocks");
        // Fixed seeds make a failing run repeatable.
        std::mt19937 random(still ? 1 : 2);
        const auto frames = RandomFrames(201, 40, 60, still, random);
        auto button = MakeButton(201, 40, 60);
        Assign(button->UpPict(), Strip(frames, random));

        // There are 61 ticks for 60 frames: ticks 0 to 59 show frames 0 to 59, and tick 60 must be
        // back at frame 0.
        for (int tick = 0; tick <= 60; ++tick) {
            button->OnTimer(nullptr);
            ASSERT_EQ(Difference(Shown(*button), frames[tick % 60]), "") << "tick " << tick;
        }
        // The strip is 2400 pixels high, yet the auto-sized button must keep the height of one
        // frame.
        EXPECT_EQ(button->Width(), 201);
        EXPECT_EQ(button->Height(), 40);
    }
}

TEST_F(ImgBtnTest, StripsThatAreNotTruecolorAreDecodedBeforeTheXor)
{
    QImage palette(3, 4, QImage::Format_Indexed8);
    // At 0,0 the palette strip has index 0, colour 0x123456, and two rows below it index 2, colour
    // 0x010203. The second frame must show 0x133655 there; an XOR of the indexes would give 0 ^ 2
    // = 2 and so the wrong colour.
    palette.setColorTable({qRgba(0x12, 0x34, 0x56, 0xFF), qRgba(0xF0, 0x0F, 0xAA, 0x80), qRgba(0x01, 0x02, 0x03, 0xFF)});
    QImage grey(3, 4, QImage::Format_Grayscale8);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x) {
            palette.setPixel(x, y, static_cast<uint>((x + y) % 3));
            grey.setPixel(x, y, qRgb(40 * x + 9 * y, 40 * x + 9 * y, 40 * x + 9 * y));
        }
    for (const QImage& strip : {palette, grey}) {
        const QImage colours = strip.convertToFormat(QImage::Format_ARGB32);
        QImage second = colours.copy(0, 0, 3, 2);
        // Works out the second frame from the converted colours: the lower half is XORed onto the
        // upper half without its alpha.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                second.setPixel(x, y, colours.pixel(x, y) ^ (colours.pixel(x, y + 2) & 0x00FFFFFFu));

        auto button = MakeButton(3, 2, 2);
        Assign(button->UpPict(), strip);
        button->OnTimer(nullptr);
        EXPECT_EQ(Difference(Shown(*button), colours.copy(0, 0, 3, 2)), "");
        button->OnTimer(nullptr);
        EXPECT_EQ(Difference(Shown(*button), second), "");
    }
}

TEST_F(ImgBtnTest, StripShownAsTheBasePictureKeepsTheButtonOneFrameHigh)
{
    // What the window does with a disabled Start button: the strip goes into the
    // disabled picture and the shown picture, then into the other states.
    std::mt19937 random(4);
    const auto frames = RandomFrames(5, 3, 4, false, random);
    const QImage strip = Strip(frames, random);
    platform::MessageBoxRecorder boxes;
    auto button = MakeButton(5, 3, 4);
    button->SetEnabled(false);
    Assign(button->DisPict(), strip);
    Assign(button->Picture(), strip);
    Assign(button->UpPict(), strip);
    // The strip is 5x12, so a button that sized itself to the assigned picture would be four times
    // too high.
    EXPECT_EQ(button->BoundsRect(), platform::Bounds(0, 0, 5, 3));

    button->OnTimer(nullptr);
    button->SetEnabled(true);
    EXPECT_EQ(button->BoundsRect(), platform::Bounds(0, 0, 5, 3));
    // Counting starts at 1 because the tick made while disabled already used frame 0. The four
    // ticks expect frames 1, 2, 3 and 0.
    for (int tick = 1; tick <= 4; ++tick) {
        button->OnTimer(nullptr);
        ASSERT_EQ(Difference(Shown(*button), frames[tick % 4]), "") << "tick " << tick;
    }
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(ImgBtnTest, PictureFittingNeitherControlNorStripShowsWholeWithAMessage)
{
    auto button = MakeButton(201, 40, 60);
    button->OnTimer(nullptr); // the first tick's rebuild is behind us
    platform::MessageBoxRecorder boxes;
    // The height 2000 is neither that of the control, 40, nor that of a full strip, 40 * 60 =
    // 2400. The caption below gives the picture's size first and then the strip size that was
    // expected.
    const QImage picture = Solid(201, 2000, kUp);
    Assign(button->UpPict(), picture);

    // Stops the test here if no box was recorded, since the next line reads the first one.
    ASSERT_EQ(boxes.Count(), 1u);
    const auto box = boxes.Boxes()[0];
    EXPECT_EQ(box.text, u"Wymiarowości się nie zgadzają w \"StartBtn\".");
    EXPECT_EQ(box.caption, u"201x2000; 201x2400");
    EXPECT_EQ(box.flags, platform::MB_OK);
    button->OnTimer(nullptr);
    EXPECT_EQ(Difference(Shown(*button), picture), "");
}

// A picture of exactly one frame's size is no strip, even with 60 frames set: the ticks must leave
// it as it is and no size message may appear.
TEST_F(ImgBtnTest, PictureOfTheControlsSizeStaysStillOnAnAnimatedButton)
{
    platform::MessageBoxRecorder boxes;
    auto button = MakeButton(201, 40, 60);
    const QImage picture = Solid(201, 40, kOver);
    Assign(button->UpPict(), picture);
    for (int tick = 0; tick < 3; ++tick) {
        button->OnTimer(nullptr);
        EXPECT_EQ(Difference(Shown(*button), picture), "");
    }
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(ImgBtnTest, FramesCountZeroStoresOneAndHoldsTheCurrentFrameIndexAtZero)
{
    std::mt19937 random(3);
    const auto frames = RandomFrames(4, 3, 2, false, random);
    auto button = MakeButton(4, 3, 2);
    Assign(button->UpPict(), Strip(frames, random));
    button->OnTimer(nullptr); // frame 0, index moves to 1

    // The index stands at 1 here. If it were kept, the next tick would show frames[1], whose
    // random colours differ from those of frames[0].
    button->SetFramesCount(0);
    EXPECT_EQ(button->FramesCount(), 1u);
    for (int tick = 0; tick < 3; ++tick) {
        button->OnTimer(nullptr);
        EXPECT_EQ(Difference(Shown(*button), frames[0]), "");
    }
}

TEST_F(ImgBtnTest, ChangeFromAPictureThatIsNotTheButtonsRaises)
{
    auto button = MakeButton(4, 3);
    TPicture stranger;
    // A try block instead of EXPECT_THROW, so that the message text can be checked too.
    try {
        button->OnChange(&stranger);
        ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& error) {
        EXPECT_EQ(error.Message(), u"Invalid picture!");
    }
}

} // namespace
