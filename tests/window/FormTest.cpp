// The launcher's window under Qt's offscreen platform. Both instances are created as
// the program creates them, from a copy of the built launcher configured with
// confector, whose update run talks to a real HTTP server on 127.0.0.1.

#include "Units/CommunityLinks.h"
#include "Units/MainWnd.h"
#include "Units/Misc.h"
#include "Units/NewsPanel.h"
#include "platform/WebEngine.h"
#include "Units/Progress.h"
#include "Units/RunLog.h"
#include "Units/Settings.h"
#include "platform/Application.h"
#include "platform/Exception.h"
#include "platform/GameStart.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/qt/QtPlatform.h"
#include "platform/Resources.h"
#include "platform/Text.h"
#include "platform/qt/Native.h"
#include "tests/support/PhpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/window/WindowTestSupport.h"

#include <QApplication>
#include <QBuffer>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QMouseEvent>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing_support;
using platform::TGraphicControl;
using platform::TPngImage;
using platform::qt::ToQRect;
using platform::qt::WidgetOf;

namespace {

// The form's position as a QPoint, so that the drag test can add offsets to it and compare it with
// QPoint arithmetic.
QPoint Pos(const TMainForm* form)
{
    return platform::qt::ToQPoint(form->Position());
}

// A launcher folder whose name the desktop entry must quote: a blank, a quote, a
// dollar sign and a percent sign.
constexpr char kAwkwardFolder[] = "Orvane \"Best\" $HOME 100%";

// The suite's home folder. Death tests run in child processes that end without
// cleaning up; they inherit the parent's home rather than making one of their own.
const fs::path& Home()
{
    // The lambda runs once, on the first call, and later calls return the stored path. A child
    // process that finds the variable takes the parent's folder and never constructs a TempDir, so
    // it owns nothing that would need removing.
    static const fs::path home = [] {
        if (const char* inherited = std::getenv("ORVANE_WINDOW_TEST_HOME"))
            return fs::path(inherited);
        static TempDir owned;
        // Exported as soon as the folder exists, so that a child started at any later point
        // inherits it.
        setenv("ORVANE_WINDOW_TEST_HOME", owned.path().c_str(), 1);
        return owned.path();
    }();
    return home;
}

// The suite's one QApplication, with the user's folders, settings and runtime
// folder in a temporary home and no session bus.
void EnsureApplication()
{
    // The static's initializer does the work on the first call and later calls find it done, so
    // each test can call this without caring which one runs first.
    static QApplication* application = [] {
        const fs::path home = Home();
        for (const char* sub : {"config", "data", "cache", "runtime", "Desktop"})
            fs::create_directories(home / sub);
        // The XDG rules ask for a runtime folder that its owner alone can enter, and Qt complains
        // about one with wider permissions.
        fs::permissions(home / "runtime", fs::perms::owner_all);
        // The environment is set before the QApplication is constructed, because Qt works out its
        // platform plugin and standard folders from these variables. The desktop tests rely on the
        // same values: HOME is Home(), and user-dirs.dirs is looked for under XDG_CONFIG_HOME.
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // The last argument, 0, keeps a value that is already set, so the suite can be run on
        // another Qt platform by setting the variable outside. The sandbox variable below works
        // the same way.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // The tests run as root, where the web engine's sandbox cannot start.
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
        // Qt requires this attribute, which the web engine needs, to be set before the application
        // object exists.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        // QApplication keeps a reference to argc and the argv pointers for its whole life. They
        // are static so that they outlast this lambda as the application does.
        static int argc = 1;
        static char name[] = "window_tests";
        static char* argv[] = {name, nullptr};
        auto* app = new QApplication(argc, argv); // lives until the process ends
        platform::InstallQtPlatform();
        return app;
    }();
    (void)application;
}

// Keeps the window thread serving until the condition holds; false after the limit.
bool ServeUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s)
{
    // The steady clock keeps the limit right even if the system time is changed during a wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so one that already holds gives true even with
    // a limit of zero. It is called in the window's own thread, between rounds of events, and may
    // read controls directly.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // A round is capped at about 20 ms, so a steady stream of events cannot keep the condition
        // and the deadline from being looked at again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs a few short rounds of the event loop rather than one, because handling an event can post
// another, as a window move does. It waits for no condition; use ServeUntil where something must
// have happened.
void Settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Encodes a QImage as PNG in memory and has the launcher's own image class decode it. PNG is
// lossless, so the colours a test sets are the ones that come out, including the colour of a fully
// transparent pixel.
TPngImage Png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    TPngImage png;
    png.LoadFromStream(std::span(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())));
    return png;
}

// Compares pixel by pixel. A missing picture counts as different, and the sizes are compared
// first, so that no pixel is asked for outside the shown image.
bool SameImage(const TPngImage* shown, const TPngImage& expected)
{
    if (!shown || shown->Width() != expected.Width() || shown->Height() != expected.Height())
        return false;
    for (int y = 0; y < expected.Height(); ++y)
        for (int x = 0; x < expected.Width(); ++x)
            if (shown->Pixel(x, y) != expected.Pixel(x, y))
                return false;
    return true;
}

// Splits each line at its first equals sign, so a value may contain further ones: "Name=Orvane"
// gives keys["Name"] = "Orvane". Lines without one, such as the group header, are skipped, and of
// a repeated key the last value stays.
std::map<std::string, std::string> ReadDesktopEntry(const fs::path& file)
{
    std::map<std::string, std::string> keys;
    std::istringstream lines(ReadFile(file));
    for (std::string line; std::getline(lines, line);)
        if (const size_t equals = line.find('='); equals != std::string::npos)
            keys[line.substr(0, equals)] = line.substr(equals + 1);
    return keys;
}

// Takes the addresses the desktop would open, so that tests open nothing.
class OpenedAddresses : public QObject {
    Q_OBJECT

public:
    // Qt finds the handler by the slot's name, so "Open" must match a slot that takes one QUrl,
    // and the class needs its Q_OBJECT and the moc include at the end of the file. Schemes other
    // than these two are not caught.
    OpenedAddresses()
    {
        for (const char* scheme : {"http", "https"})
            QDesktopServices::setUrlHandler(scheme, this, "Open");
    }
    // Gives the schemes back, so the catching lasts as long as the object does. A test that makes
    // a new object for each press cannot mix up the addresses of two presses.
    ~OpenedAddresses() override
    {
        for (const char* scheme : {"http", "https"})
            QDesktopServices::unsetUrlHandler(scheme);
    }
    QStringList addresses;

public slots:
    void Open(const QUrl& url) { addresses << url.toString(); }
};

// What the instances looked like when their creation handlers had returned, before
// the update run could change anything.
struct AtCreation {
    UnicodeString caption;
    // The status label's Tag, which tells ApplyLanguage what text the label shows.
    int tag = 0;
    // Both flags start as true, the opposite of what the creation test expects, so that the test
    // fails if Remember was not run.
    bool startEnabled = true;
    bool fullCheckEnabled = true;
    std::map<std::string, bool> visible;
    // Copies keyed by control name, of the buttons that had a picture. They must be copies, since
    // the buttons show other pictures once the update run enables them.
    std::map<std::string, TPngImage> buttonPictures;
};

// The two forms are made once and shared by all tests of the suite, as are AppSettings, the
// launcher copy and the working folder. A test that changes any of them must put it back: later
// tests expect English, a finished run, an empty box recorder and visible windows.
class LauncherWindow : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        EnsureApplication();
        suite = new Suite;
        // The settings are written into the launcher copy first and the copy is then named as the
        // resource file. Wherever the tests rewrite the copy later, they name it again in the same
        // way.
        window_test::ConfigureLauncher(suite->launcher, suite->server.Url(), "bin/game", "Orvane", false);
        platform::SetResourceFile(suite->launcher);
        // Makes the copy, not the test program, count as the running executable; the desktop entry
        // test expects the copy's path in Exec.
        platform::SetExecutablePathOverride(suite->launcher);
        // The game path, the downloaded files and the .orvane log are all looked for under this
        // folder, so it must be current before the forms are created.
        suite->working = std::make_unique<ScopedWorkingFolder>(suite->folder);

        // The global is assigned before FormCreate runs on the form, which is how the background
        // form is told from the foreground one; StartAgain relies on the same order.
        MainForm = new TMainForm();
        MainForm->FormCreate(MainForm);
        MainFormFG = new TMainForm(MainForm);
        MainFormFG->FormCreate(MainFormFG);
        // Taken before ServeUntil below first hands control to the event loop, so it shows what
        // the creation handlers left and nothing of the finished run.
        Remember();
        for (TMainForm* form : {MainForm, MainFormFG}) {
            // Both windows get the same place, since the foreground's controls are laid out in the
            // coordinates of the skin behind them. Starting at 100, 100 also leaves room for the
            // drag test to move them up.
            form->MoveTo({100, 100});
            form->Show();
        }
        // An enabled Start button marks the end of the run. The result is only stored here; SetUp
        // turns a false one into a failure of each test, so none goes on to look at a
        // half-finished window.
        runEnded = ServeUntil([] { return MainFormFG->StartBtn->Enabled(); });
    }

    static void TearDownTestSuite()
    {
        // The foreground form goes first because the background form owns it. The suite goes last,
        // so its server, message box recorder and folders are there for as long as a form could
        // use them.
        delete MainFormFG;
        MainFormFG = nullptr;
        delete MainForm;
        MainForm = nullptr;
        delete suite;
        suite = nullptr;
        // These two settings hold for the whole process. They are cleared so that the tests
        // outside this suite do not go on using a launcher copy whose temporary folder is gone.
        platform::SetResourceFile({});
        platform::SetExecutablePathOverride({});
    }

    void SetUp() override { ASSERT_TRUE(runEnded) << "the first update run did not end"; }

    // Copies the state of the foreground form into created. The controls are recorded by name, so
    // the tests can look one up without knowing its type.
    static void Remember()
    {
        TMainForm& fg = *MainFormFG;
        created.caption = fg.lblStatus->Caption();
        created.tag = fg.lblStatus->Tag();
        created.startEnabled = fg.StartBtn->Enabled();
        created.fullCheckEnabled = fg.FullCheckBtn->Enabled();
        for (TGraphicControl* control : fg.Controls()) {
            const std::string name = platform::ToUtf8(control->Name());
            created.visible[name] = control->Visible();
            // Controls that are no image buttons fail the cast, and a button without a graphic is
            // passed over, so each picture in the map is a real one.
            if (const auto* button = dynamic_cast<TImgBtn*>(control); button && button->Picture()->Graphic())
                created.buttonPictures[name] = *button->Picture()->Graphic();
        }
    }

    // Finds a foreground control by its name, or gives null. The callers use the result unchecked,
    // with names that the design table below also lists.
    static TGraphicControl* Control(const std::string& name)
    {
        for (TGraphicControl* control : MainFormFG->Controls())
            if (platform::ToUtf8(control->Name()) == name)
                return control;
        return nullptr;
    }

    // Runs the background branch again, as a second start of the program would.
    static void StartAgain()
    {
        // FormCreate must see the new form in the global to treat it as the background one, so the
        // global is lent to it for the call. It is put back before the second form is destroyed at
        // the end of the function, and so never points to a dead form.
        TMainForm* first = MainForm;
        auto second = std::make_unique<TMainForm>();
        MainForm = second.get();
        second->FormCreate(second.get());
        MainForm = first;
    }

    // Rewrites the launcher copy's settings and loads the file again. The forms already created do
    // not start anew; a test calls StartAgain afterwards to see the effect.
    static void Reconfigure(const std::string& shortcut, bool skip)
    {
        window_test::ConfigureLauncher(suite->launcher, suite->server.Url(), "bin/game", shortcut, skip);
        platform::SetResourceFile(suite->launcher);
    }

    // Calls the click handlers directly, because the design hides both language buttons. Base 0 is
    // English and the tests use 100 for the second language; the same number is added to the
    // pack's picture numbers.
    static void SwitchTo(int base)
    {
        TMainForm& fg = *MainFormFG;
        if (base == 0)
            fg.engBtnClick(fg.engBtn);
        else
            fg.secondlangBtnClick(fg.secondlangBtn);
    }

    // The order of the members matters: folder is built from root, and launcher from folder.
    // Destruction goes the other way, so working gives up the current folder before root, which
    // contains it, is removed.
    struct Suite {
        TempDir root;
        fs::path folder = root.path() / kAwkwardFolder;
        fs::path launcher = window_test::CopyLauncher(folder);
        // An empty file list: the first run has nothing to download and ends with all files up to
        // date.
        TestHttpServer server{ServeFiles({{"files.xml", "<files/>"}})};
        // Records message boxes instead of leaving them to wait for an answer, and lets the tests
        // count them.
        platform::MessageBoxRecorder boxes;
        // Empty until SetUpTestSuite fills it, because the working folder may change only after
        // the launcher has been copied and configured.
        std::unique_ptr<ScopedWorkingFolder> working;
    };
    static inline Suite* suite = nullptr;
    static inline AtCreation created;
    static inline bool runEnded = false;
};

// Compares the controls by index, so the table's order is the order of creation as well as a list
// of places. Visibility is taken from created, since that is the state the design describes.
TEST_F(LauncherWindow, ControlsStandWhereTheDesignPutsThem)
{
    struct Place {
        const char* name;
        int left, top, width, height;
        bool visible;
    };
    // Columns are left, top, width, height and visibility at creation. Panel1 runs from 772 to
    // 1524 and so lies mostly outside the 800-pixel window; it is hidden here because no news
    // address is set.
    const Place design[] = {
        {"background", 0, 0, 800, 600, true},      {"file_progress", 166, 334, 495, 23, true},
        {"CloseBtn", 722, 89, 38, 24, true},       {"total_progress", 166, 359, 495, 23, true},
        {"MinBtn", 679, 89, 38, 24, true},         {"WebsiteBtn", 273, 216, 54, 64, true},
        {"ForumBtn", 550, 216, 60, 64, true},      {"FbBtn", 360, 216, 66, 64, true},
        {"CpBtn", 457, 216, 61, 64, true},         {"downloadStatus", 461, 380, 200, 15, true},
        {"StartBtn", 340, 406, 201, 40, true},     {"FullCheckBtn", 682, 323, 47, 74, true},
        {"lblStatus", 240, 322, 421, 15, true},    {"engBtn", 772, 53, 19, 12, false},
        {"secondlangBtn", 772, 35, 19, 12, false}, {"speedStatus", 166, 380, 75, 15, true},
        {"LbBtn", 450, 8, 72, 64, false},          {"Panel1", 772, 8, 752, 21, false},
    };
    // Fatal, because the loop below indexes the form's controls by the table's length.
    ASSERT_EQ(MainFormFG->Controls().size(), std::size(design));
    for (size_t i = 0; i < std::size(design); ++i) {
        const Place& place = design[i];
        const TGraphicControl* control = MainFormFG->Controls()[i];
        SCOPED_TRACE(place.name);
        EXPECT_EQ(platform::ToUtf8(control->Name()), place.name) << "creation order";
        EXPECT_EQ(ToQRect(control->BoundsRect()), QRect(place.left, place.top, place.width, place.height));
        EXPECT_EQ(created.visible[place.name], place.visible);
    }
    EXPECT_EQ(WidgetOf(*MainFormFG).size(), QSize(800, 600));
    EXPECT_EQ(MainFormFG->Caption(), u"Orvane");
}

TEST_F(LauncherWindow, BackgroundWindowKeepsOnlyThePremultipliedSkin)
{
    EXPECT_TRUE(MainForm->Controls().empty());
    EXPECT_EQ(MainForm->ControlCount(), 0) << "a control is left";
    for (const QWidget* child : WidgetOf(*MainForm).findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        EXPECT_TRUE(child->isWindow()) << "a control's window is left"; // the owned foreground form is one
    EXPECT_EQ(WidgetOf(*MainForm).size(), QSize(800, 600));
    // Picture -1 of the pack is the skin. The foreground form's pack is used for the comparison,
    // and the layered image must have the skin's own size.
    TPngImage skin;
    MainFormFG->pack.GetImage(-1, &skin);
    const QImage& layered = platform::qt::ImageOf(MainForm->LayeredImage());
    ASSERT_EQ(layered.size(), QSize(skin.Width(), skin.Height()));
    // The skin's shaped edge: its corner is see-through, its middle opaque.
    EXPECT_EQ(skin.Alpha(0, 0), 0);
    // With alpha 0 each premultiplied channel becomes 0, so the whole pixel is 0 whatever colour
    // the skin stores there.
    EXPECT_EQ(reinterpret_cast<const QRgb*>(layered.constScanLine(0))[0], 0u);
    EXPECT_EQ(skin.Alpha(400, 300), 255);
    // With alpha 255 premultiplying changes nothing, so the layered pixel equals the skin's. The
    // scan line is y = 300 and the index is x = 400.
    EXPECT_EQ(reinterpret_cast<const QRgb*>(layered.constScanLine(300))[400], skin.Pixel(400, 300));
}

// Each channel is expected to be colour times alpha divided by 255, rounded to the nearest whole
// number, with the alpha itself unchanged. The cases lie on both sides of a half, so truncating or
// rounding up would each fail one of them.
TEST(LayeredSkin, PremultipliesEveryChannelRoundedToNearest)
{
    EnsureApplication();
    struct Case {
        int r, g, b, a;
        int pr, pg, pb;
    };
    // In the first row 200 * 128 / 255 is 100.39 and gives 100. In the third, 128 * 127 / 255 is
    // 63.75 and gives 64, while 127 * 127 / 255 is 63.25 and gives 63.
    const Case cases[] = {
        {200, 100, 50, 128, 100, 50, 25},
        {255, 1, 3, 128, 128, 1, 2}, // 0.502 and 1.506 round up
        {128, 127, 0, 127, 64, 63, 0},
        {255, 255, 255, 1, 1, 1, 1},
        {10, 20, 30, 0, 0, 0, 0},
        {12, 34, 56, 255, 12, 34, 56},
    };
    // A format without premultiplied alpha, so that the colours go in as written, even 10, 20, 30
    // under alpha 0. The image is one row with a pixel for each case.
    QImage image(static_cast<int>(std::size(cases)), 1, QImage::Format_ARGB32);
    for (int x = 0; x < image.width(); ++x)
        image.setPixel(x, 0, qRgba(cases[x].r, cases[x].g, cases[x].b, cases[x].a));
    const platform::TBitmap premultiplied = PremultiplyLikeLayeredWindow(Png(image));
    const QImage& layered = platform::qt::ImageOf(premultiplied);
    ASSERT_EQ(layered.size(), image.size());
    const QRgb* row = reinterpret_cast<const QRgb*>(layered.constScanLine(0));
    for (int x = 0; x < image.width(); ++x) {
        const Case& c = cases[x];
        SCOPED_TRACE(testing::Message() << "pixel " << c.r << "," << c.g << "," << c.b << " alpha " << c.a);
        EXPECT_EQ(qRed(row[x]), c.pr);
        EXPECT_EQ(qGreen(row[x]), c.pg);
        EXPECT_EQ(qBlue(row[x]), c.pb);
        EXPECT_EQ(qAlpha(row[x]), c.a);
    }
}

// The window's region decides where the foreground window exists at all. The test first checks
// that nothing lies outside the visible controls, then that the hidden ones contribute nothing,
// then goes through every visible button pixel by pixel.
TEST_F(LauncherWindow, RegionIsTheControlsLessTheButtonsTransparentPixels)
{
    const QRegion& region = platform::qt::RegionOf(MainFormFG->WindowRegion());
    const QRect panel = ToQRect(Control("Panel1")->BoundsRect());
    EXPECT_TRUE(region.intersected(panel).isEmpty()) << "no news address: Panel1 shows nothing";

    // The union of the visible controls' rectangles. The background control is left out because it
    // covers all of the 800 by 600 window and would make the check below pass for any region
    // inside it.
    QRegion controls;
    for (TGraphicControl* control : MainFormFG->Controls())
        if (created.visible[platform::ToUtf8(control->Name())] && control != MainFormFG->background)
            controls += ToQRect(control->BoundsRect());
    EXPECT_TRUE(region.subtracted(controls).isEmpty()) << "nothing outside the controls belongs to the window";

    for (const char* hidden : {"engBtn", "secondlangBtn", "LbBtn"})
        EXPECT_TRUE(region.intersected(ToQRect(Control(hidden)->BoundsRect())).isEmpty()) << hidden;

    int transparentPixels = 0;
    for (const auto& [name, picture] : created.buttonPictures) {
        const TGraphicControl* button = Control(name);
        if (!created.visible[name])
            continue;
        const QRegion others = controls.subtracted(ToQRect(button->BoundsRect()));
        int mismatches = 0;
        std::string first;
        for (int y = 0; y < button->Height(); ++y) {
            for (int x = 0; x < button->Width(); ++x) {
                const QPoint at(button->Left() + x, button->Top() + y);
                // A pixel is see-through only where the picture has one with alpha 0. Where the
                // button is larger than its picture there is no pixel to ask, and the place counts
                // as part of the window.
                const bool seeThrough = x < picture.Width() && y < picture.Height() && picture.Alpha(x, y) == 0;
                transparentPixels += seeThrough;
                // The increment is reached only on a mismatch, so it counts the wrong pixels and
                // keeps the first one's place. A wrong region then gives one message for a button
                // instead of thousands.
                if (region.contains(at) != (!seeThrough || others.contains(at)) && mismatches++ == 0)
                    first = std::to_string(x) + "," + std::to_string(y);
            }
        }
        EXPECT_EQ(mismatches, 0) << name << ": first at " << first;
    }
    // Guards the loop above: with pictures that are opaque throughout it would pass without having
    // tested a single hole.
    EXPECT_GT(transparentPixels, 0) << "the skin's buttons have see-through corners";
    const QRect website = ToQRect(Control("WebsiteBtn")->BoundsRect());
    EXPECT_FALSE(region.contains(website.topLeft())) << "a medallion's corner";
    EXPECT_TRUE(region.contains(website.center())) << "a medallion's middle";
}

// The mask is compared over the whole window in both directions: a pixel must be other than black
// inside the two bars and three labels, and black everywhere else. The 480,000 results go into one
// count, so a wrong mask gives one message.
TEST_F(LauncherWindow, HitMaskIsWhiteOverTheBarsAndLabelsOnly)
{
    const QImage& mask = platform::qt::ImageOf(MainFormFG->hitMask);
    ASSERT_EQ(mask.size(), QSize(800, 600));
    QRegion drag;
    for (const char* name : {"file_progress", "total_progress", "downloadStatus", "lblStatus", "speedStatus"})
        drag += ToQRect(Control(name)->BoundsRect());
    int mismatches = 0;
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x)
            mismatches += (qGray(mask.pixel(x, y)) != 0) != drag.contains(QPoint(x, y));
    EXPECT_EQ(mismatches, 0) << "buttons and the skin are black: they take their own presses";
}

// Sends a press, a move and a release to one window and expects both to have moved by the same
// offset, or neither where the press was not on a draggable place.
TEST_F(LauncherWindow, DragsMoveBothWindowsTogether)
{
    struct Case {
        const char* what;
        bool foreground;
        QPoint at;
        bool drags;
    };
    // The points come from the design table. 300, 328 lies in lblStatus (240 to 660, 322 to 336),
    // 600, 370 in total_progress (166 to 660, 359 to 381), and 440, 426 in StartBtn (340 to 540,
    // 406 to 445). No control covers 20, 300, which leaves the skin.
    const Case cases[] = {
        {"a label of the foreground window", true, {300, 328}, true},
        {"a progress bar of the foreground window", true, {600, 370}, true},
        {"the skin of the background window", false, {20, 300}, true},
        {"a button's place in the foreground window", true, {440, 426}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TMainForm* window = c.foreground ? MainFormFG : MainForm;
        const QPoint backgroundBefore = Pos(MainForm);
        const QPoint foregroundBefore = Pos(MainFormFG);
        // The offset differs in size and sign on the two axes, so swapped or mirrored coordinates
        // show. Three of the cases drag, which takes the windows from 100, 100 to 211, 37.
        const QPoint by(37, -21);
        const QPoint global = Pos(window) + c.at;
        // Events go straight to the form's widget, past any search for the child under the
        // pointer, so the form itself must decide from the position whether a drag begins. Both
        // the local and the global position are given, as a real press has them.
        QMouseEvent press(QEvent::MouseButtonPress, c.at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&WidgetOf(*window), &press);
        // A move names no button as its cause but lists the left one as still held; that is how Qt
        // reports a drag.
        QMouseEvent move(QEvent::MouseMove, c.at + by, global + by, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&WidgetOf(*window), &move);
        QMouseEvent release(QEvent::MouseButtonRelease, c.at + by, global + by, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        // Ends the drag at its last position, so the next case does not begin with one in
        // progress.
        QApplication::sendEvent(&WidgetOf(*window), &release);
        Settle();
        const QPoint moved = c.drags ? by : QPoint();
        EXPECT_EQ(Pos(MainForm), backgroundBefore + moved);
        EXPECT_EQ(Pos(MainFormFG), foregroundBefore + moved);
    }

    // A move of the foreground window that no drag made leaves the background alone.
    const QPoint background = Pos(MainForm);
    const QPoint foreground = Pos(MainFormFG);
    // Cleared by hand, so that the MoveTo below is certain to count as a move that no drag made.
    foregroundDrag = false;
    MainFormFG->MoveTo(platform::qt::FromQPoint(foreground + QPoint(5, 5)));
    Settle();
    EXPECT_EQ(Pos(MainForm), background);
    // The foreground goes back to where it was, because the windows would otherwise stay 5 pixels
    // apart for the tests that follow.
    MainFormFG->MoveTo(platform::qt::FromQPoint(foreground));
    Settle();
}

// The first half reads what Remember stored at creation, the second half the live form after the
// run that SetUp has already checked.
TEST_F(LauncherWindow, CreationShowsTextOneAndTheRunEnablesStartAndFullCheck)
{
    EXPECT_EQ(created.tag, 1);
    EXPECT_EQ(created.caption, u"Checking files, please wait...");
    EXPECT_FALSE(created.startEnabled);
    EXPECT_FALSE(created.fullCheckEnabled);

    TMainForm& fg = *MainFormFG;
    EXPECT_TRUE(fg.FullCheckBtn->Enabled());
    EXPECT_EQ(fg.lblStatus->Caption(), u"All files are up to date, You may start the game");
    EXPECT_EQ(suite->boxes.Count(), 0u);
    EXPECT_EQ(fg.taskbar, nullptr) << "no session bus, so no taskbar progress";

    EXPECT_FALSE(fg.newsReady);
    EXPECT_EQ(fg.newsBrowser, nullptr) << "no news address, so no web engine";
}

// A positive Tag gives a whole text, a negative one a text that takes the argument, and 0 leaves
// the caption and the fonts alone. In the -4 case the result is "Downloading " followed by the
// name, with its blanks and its non-ASCII letter intact.
TEST_F(LauncherWindow, ApplyLanguageRendersTheStatusByItsTag)
{
    TMainForm& fg = *MainFormFG;
    const std::u16string name = platform::FromUtf8("data/Mapa \xC5\x9Awiata/a b.pak");
    struct Case {
        int tag;
        std::u16string argument;
        std::u16string caption; // expected
        bool fontsSet;
    };
    const Case cases[] = {
        {7, u"", u"All files are up to date, You may start the game", true},
        {-4, name, u"Downloading " + name, true},
        {-2, u"", u"Checking ", true},
        {0, name, u"a caption of its own", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        // A font name that no language uses, set before each call, shows whether ApplyLanguage
        // touched the three labels' fonts at all.
        for (platform::TLabel* label : {fg.lblStatus, fg.downloadStatus, fg.speedStatus})
            label->SetFontFace(u"Marker Face");
        fg.lblStatus->SetCaption(u"a caption of its own");
        fg.lblStatus->SetTag(c.tag);
        fg.ApplyLanguage(c.argument);
        EXPECT_EQ(fg.lblStatus->Caption(), c.caption);
        for (platform::TLabel* label : {fg.lblStatus, fg.downloadStatus, fg.speedStatus})
            EXPECT_EQ(WidgetOf(*label).font().family(), c.fontsSet ? "Quattrocento" : "Marker Face");
    }
    ASSERT_GE(fg.texts->size(), 16u) << "ids 0 to 15 at least, ending at the first missing id";
    // Text 0 is the language's font entry: the part before the bar is what FontResourceName takes
    // as the resource, and the part after it is the family the labels were just found to have.
    EXPECT_EQ((*fg.texts)[0], u"QUATTROCENTO|Quattrocento");
    // Puts the finished run's status back for the tests that follow.
    fg.lblStatus->SetTag(7);
    fg.ApplyLanguage(u"");
}

// A deep path loses its middle, never its ends: the player still reads what is done
// and to which file; the caption itself stays whole for the language switch.
TEST_F(LauncherWindow, LongStatusLinesAreElidedInTheMiddle)
{
    platform::TLabel& status = *MainFormFG->lblStatus;
    const UnicodeString saved = status.Caption();
    // 105 characters, far more than the label's 421 pixels can hold. The long runs of x and y
    // stand in the middle, so shortening there can keep both the verb and the end of the file
    // name.
    const UnicodeString deep = u"Downloading data/" + UnicodeString(12, u'x') + u"/Zakl\u0119te Miasta/" +
                               UnicodeString(40, u'y') + u"/Ruiny \u015Awi\u0105tyni.zone";
    status.SetCaption(deep);
    const QString shown = platform::ToQString(status.ShownText());
    EXPECT_TRUE(shown.startsWith("Downloading data/")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QString::fromUtf16(u"tyni.zone"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << "an ellipsis stands for what is left out";
    // Measured with the label's own font, because the shortening has to fit the text as it will be
    // drawn and not a number of characters.
    EXPECT_LE(QFontMetrics(WidgetOf(status).font()).horizontalAdvance(shown), status.Width());
    EXPECT_EQ(status.Caption(), deep);

    status.SetCaption(u"Downloading locale/strings.txt");
    EXPECT_EQ(status.ShownText(), u"Downloading locale/strings.txt") << "a line that fits is shown whole";
    status.SetCaption(saved);
}

// Nothing but the Tag and the caption is set here, so the file name can reach the new language
// only by being taken out of the old caption. The way back to English must then give the first
// caption exactly.
TEST_F(LauncherWindow, LanguageSwitchCarriesTheFileNameAcrossThePlaceholder)
{
    TMainForm& fg = *MainFormFG;
    const std::u16string downloadingArabic = platform::FromUtf8("\xD8\xAA\xD8\xAD\xD9\x85\xD9\x8A\xD9\x84 ");
    // One name has blanks and a non-ASCII letter, one contains "%s" itself and must not be taken
    // for the place where a name goes, and one is empty, as before the first file is named.
    for (const std::u16string& name : {platform::FromUtf8("data/Mapa \xC5\x9Awiata/a b.pak"),
                                      std::u16string(u"odd %s name.dat"), std::u16string()}) {
        SCOPED_TRACE(platform::ToUtf8(name));
        fg.lblStatus->SetTag(-4);
        fg.lblStatus->SetCaption(u"Downloading " + name);

        SwitchTo(100);
        EXPECT_EQ(fg.languageBase, 100);
        EXPECT_EQ(fg.lblStatus->Caption(), downloadingArabic + name);
        ASSERT_GE(fg.texts->size(), 16u);
        EXPECT_EQ((*fg.texts)[1], platform::FromUtf8("\xD9\x81\xD8\xAD\xD8\xB5 \xD8\xA7\xD9\x84\xD9\x85\xD9\x84\xD9\x81\xD8\xA7\xD8\xAA"));

        SwitchTo(0);
        EXPECT_EQ(fg.languageBase, 0);
        EXPECT_EQ(fg.lblStatus->Caption(), u"Downloading " + name);
    }

    // A positive Tag is rendered again in the new language.
    fg.lblStatus->SetTag(7);
    SwitchTo(100);
    EXPECT_EQ(fg.lblStatus->Caption(), platform::FromUtf8("\xD8\xAC\xD9\x85\xD9\x8A\xD8\xB9 \xD8\xA7\xD9\x84\xD9\x85\xD9\x84\xD9\x81\xD8\xA7\xD8\xAA \xD9\x85\xD8\xAD\xD8\xAF\xD8\xAB\xD8\xA9"));
    // Back to English: the next test asserts base 0, and the later ones compare English captions.
    SwitchTo(0);
    EXPECT_EQ(fg.lblStatus->Caption(), u"All files are up to date, You may start the game");
}

// Plants a picture and a caption that no language would produce, then presses the button of the
// current language. Had the handler reloaded anything, one of the two would be gone.
TEST_F(LauncherWindow, TheButtonOfTheLanguageInForceChangesNothing)
{
    TMainForm& fg = *MainFormFG;
    ASSERT_EQ(fg.languageBase, 0);
    // The size is StartBtn's own, 201 by 40, and the colour is opaque, so the comparison does not
    // depend on how see-through pixels are treated.
    QImage marker(201, 40, QImage::Format_ARGB32);
    marker.fill(qRgba(1, 2, 3, 255));
    fg.StartBtn->UpPict()->Assign(Png(marker));
    fg.lblStatus->SetTag(-4);
    fg.lblStatus->SetCaption(u"Downloading something");

    SwitchTo(0);
    EXPECT_TRUE(SameImage(fg.StartBtn->UpPict()->Graphic(), Png(marker))) << "the button images stay";
    EXPECT_EQ(fg.lblStatus->Caption(), u"Downloading something");

    // Renders the status again from its Tag. The planted picture stays in UpPict until a switch
    // that does change the language loads the pack's pictures.
    fg.lblStatus->SetTag(7);
    fg.ApplyLanguage(u"");
}

TEST_F(LauncherWindow, EachLanguageGivesStartAndFullCheckItsPackPictures)
{
    TMainForm& fg = *MainFormFG;
    TPngImage english, arabic;
    // A pack picture's number is the language base plus an offset: offset 54 is Start's normal
    // face, so 54 is the English one and 154 the Arabic one.
    fg.pack.GetImage(54, &english);
    fg.pack.GetImage(154, &arabic);
    // If the two were alike, a switch that changed nothing would pass the loop below.
    ASSERT_FALSE(SameImage(&english, arabic)) << "the two languages' Start faces differ";

    fg.lblStatus->SetTag(7);
    // The form is in English on entry, so beginning with 100 makes both passes real changes, and
    // ending with 0 leaves English in force.
    for (int base : {100, 0}) {
        SCOPED_TRACE(base);
        SwitchTo(base);
        // Each button has three offsets for four states, since the pressed state shares the normal
        // picture: 50, 51, 52 for Full check and 53, 54, 55 for Start.
        const std::pair<platform::TPicture*, int> pictures[] = {
            {fg.FullCheckBtn->DisPict(), 50}, {fg.FullCheckBtn->UpPict(), 51}, {fg.FullCheckBtn->DownPict(), 51},
            {fg.FullCheckBtn->OverPict(), 52}, {fg.StartBtn->DisPict(), 53},   {fg.StartBtn->UpPict(), 54},
            {fg.StartBtn->DownPict(), 54},     {fg.StartBtn->OverPict(), 55},
        };
        for (const auto& [picture, offset] : pictures) {
            TPngImage expected;
            fg.pack.GetImage(base + offset, &expected);
            EXPECT_TRUE(SameImage(picture->Graphic(), expected)) << "pack image " << base + offset;
        }
        TPngImage up;
        // Picture is what the button is drawing now, apart from the pictures it keeps for its
        // states. A switch has to replace it too, or the old language would stay visible until the
        // next change of state.
        fg.pack.GetImage(base + 51, &up);
        EXPECT_TRUE(SameImage(fg.FullCheckBtn->Picture()->Graphic(), up)) << "the enabled button shows it at once";
    }
}

// Lays out an Arabic text with the label's font and asks, letter by letter, which font Qt really
// chose after its fallback. Without a fitting font on the system the player would see empty boxes,
// although the caption itself would be right.
TEST_F(LauncherWindow, ArabicTextsAreDrawnWithFontsThatHaveTheirLetters)
{
    TMainForm& fg = *MainFormFG;
    // The text is taken while Arabic is in force, because the form's texts are those of the
    // current language; English is put back at once.
    SwitchTo(100);
    const QString text = platform::ToQString((*fg.texts)[6]);
    SwitchTo(0);
    QTextLayout layout(text, WidgetOf(*fg.lblStatus).font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    for (int i = 0; i < text.size(); ++i) {
        if (text[i].isSpace())
            continue;
        // Asks for the glyphs of a single character, so the run's font is the one picked for that
        // letter. Blanks are skipped above, since they draw nothing.
        const QList<QGlyphRun> runs = layout.glyphRuns(i, 1);
        ASSERT_FALSE(runs.isEmpty()) << "letter " << i;
        EXPECT_TRUE(runs.front().rawFont().supportsCharacter(text[i]))
            << "letter " << i << " drawn with " << runs.front().rawFont().familyName().toStdString();
    }
}

// Checks the entry written when the suite's background form was created, then has a second start
// write over an edited one. The edit must vanish and the bytes must be those of the first time.
TEST_F(LauncherWindow, DesktopEntryFromStartUpQuotesTheLauncherAndIsReplacedIdentically)
{
    const fs::path entry = Home() / "Desktop" / "Orvane.desktop";
    ASSERT_TRUE(fs::exists(entry));
    const std::string root = suite->root.path().string();
    auto keys = ReadDesktopEntry(entry);
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(keys["Name"], "Orvane");
    EXPECT_EQ(keys["Comment"], "Play Orvane");
    // Two rules add up here. Inside the quoted argument a quote and a dollar sign take a
    // backslash, and the entry format doubles that backslash; a percent sign is written twice so
    // that it is not read as a field code. Path below is no command and keeps the name as it is,
    // with a closing slash.
    EXPECT_EQ(keys["Exec"], "\"" + root + R"(/Orvane \\"Best\\" \\$HOME 100%%/orvane-launcher")");
    EXPECT_EQ(keys["Path"], root + R"(/Orvane "Best" $HOME 100%/)");
    // The icon is checked only when the launcher carries one. The entry's Icon then names a file
    // whose bytes are those of the resource.
    if (const auto icon = platform::LoadRcData("ICON")) {
        ASSERT_TRUE(keys.contains("Icon"));
        EXPECT_EQ(ReadFile(keys["Icon"]), std::string(icon->begin(), icon->end()));
    }
    EXPECT_NE(fs::status(entry).permissions() & fs::perms::owner_exec, fs::perms::none);

    const std::string first = ReadFile(entry);
    WriteFile(entry, "[Desktop Entry]\nName=edited by the player\n");
    StartAgain();
    EXPECT_EQ(ReadFile(entry), first);
}

// Either setting alone must keep the shortcut away: the skip flag with a good name, or an empty
// name without the flag.
TEST_F(LauncherWindow, StartUpWritesNoDesktopEntryWhenTheSettingsSaySo)
{
    const fs::path desktop = Home() / "Desktop";
    struct Case {
        const char* what;
        std::string shortcut;
        bool skip;
    };
    const Case cases[] = {{"skipShortcut set", "Orvane", true}, {"an empty shortcut name", "", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder is emptied but made again, because a missing desktop would also keep the
        // entry from being written and would hide the reason under test.
        fs::remove_all(desktop);
        fs::create_directories(desktop);
        Reconfigure(c.shortcut, c.skip);
        StartAgain();
        EXPECT_TRUE(fs::is_empty(desktop));
    }
    // Restores the suite's settings and shows that the same steps do write the entry once they
    // allow it, so the empty folders above are not due to a StartAgain that does nothing.
    Reconfigure("Orvane", false);
    StartAgain();
    EXPECT_TRUE(fs::exists(desktop / "Orvane.desktop"));
}

TEST(DesktopEntry, NothingIsWrittenWhenTheDesktopFolderCannotBeNamed)
{
    EnsureApplication();
    TempDir folder;
    ScopedWorkingFolder working(folder.path());
    // Copied into a string, because the pointer from getenv need not stay valid once the variable
    // is removed.
    const std::string home = std::getenv("HOME");
    unsetenv("HOME");
    // Called directly with paths that need not exist; the call only has to write the entry or give
    // up. HOME is put back right after it, before the results are checked.
    CreateDesktopIcon(u"/opt/orvane/orvane-launcher", u"Orvane", u"/opt/orvane/", u"Play Orvane");
    setenv("HOME", home.c_str(), 1);
    EXPECT_FALSE(fs::exists(folder.path() / "Orvane.desktop")) << "not beside the working folder either";
    // The place an empty home folder joined with "/Desktop" would lead to.
    EXPECT_FALSE(fs::exists("/Desktop/Orvane.desktop"));
    EXPECT_NE(ReadFile(folder.path() / ".orvane" / "launcher.log").find("desktop shortcut not made: no desktop folder"),
              std::string::npos)
        << "the log says why";
}

// The desktop folder is the one the user's XDG folders name (a desktop in the player's
// language); where it does not exist nothing is made, and the log says why.
TEST(DesktopEntry, GoesToTheDesktopFolderTheUserDirsNameAndNowhereWhenItIsMissing)
{
    EnsureApplication();
    TempDir folder; // where the log of a missing desktop goes
    ScopedWorkingFolder working(folder.path());
    // Static, so that the observer, a lambda without captures, can reach it.
    static std::vector<std::string> logged;
    RunLog::SetObserver([](std::string_view line) { logged.emplace_back(line); });
    const fs::path userDirs = Home() / "config" / "user-dirs.dirs";
    struct Case {
        const char* what;
        const char* userDirs; // null: no file
        const char* folder;   // the desktop folder, made unless missing
        bool missing;
    };
    // The first two cases show which folder is chosen. The last two take that folder away and
    // expect one line in the log, with no entry and no new folder.
    const Case cases[] = {
        {"user-dirs names Pulpit", "XDG_DESKTOP_DIR=\"$HOME/Pulpit\"\n", "Pulpit", false},
        {"no user-dirs", nullptr, "Desktop", false},
        {"the named folder is missing", "XDG_DESKTOP_DIR=\"$HOME/Pulpit\"\n", "Pulpit", true},
        {"no user-dirs and no Desktop", nullptr, "Desktop", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        logged.clear();
        // Both folders go before every case, so an entry found afterwards was written by this case
        // and into the folder it names.
        for (const char* folder : {"Pulpit", "Desktop"})
            fs::remove_all(Home() / folder);
        if (!c.missing)
            fs::create_directories(Home() / c.folder);
        if (c.userDirs)
            WriteFile(userDirs, c.userDirs);
        CreateDesktopIcon(u"/opt/orvane/orvane-launcher", u"Orvane", u"/opt/orvane/", u"Play Orvane");
        // Removed at once, since the cases without a user-dirs file depend on finding none.
        fs::remove(userDirs);
        const fs::path entry = Home() / c.folder / "Orvane.desktop";
        EXPECT_EQ(fs::exists(entry), !c.missing);
        EXPECT_FALSE(fs::exists(Home() / c.folder) && c.missing) << "a missing desktop is not made";
        const auto notes = std::count_if(logged.begin(), logged.end(), [](const std::string& line) {
            return line.find("desktop shortcut not made") != std::string::npos;
        });
        EXPECT_EQ(notes, c.missing ? 1 : 0);
        if (c.missing && notes == 1) {
            EXPECT_NE(logged.back().find((Home() / c.folder).string()), std::string::npos) << logged.back();
        }
    }
    // The observer is taken out before the test ends, so later tests no longer add to the list,
    // and the Desktop folder that EnsureApplication made is put back.
    RunLog::SetObserver(nullptr);
    fs::create_directories(Home() / "Desktop");
}

// The suite's launcher starts without web addresses of its own: each button opens the
// build-time default. Once confector has set them the configured ones win, an empty one
// opening nothing; a damaged resource leaves every default.
TEST_F(LauncherWindow, WebButtonsOpenTheConfiguredAddressElseTheBuildTimeDefault)
{
    TMainForm& fg = *MainFormFG;
    struct Button {
        const char* name;
        Link link;
        std::function<void()> click;
        std::optional<std::string> configured; // nullopt: not set, the default stays
    };
    // The last column covers the three kinds: an address replaces the default, an empty string
    // switches the button off, and nullopt leaves the option out of the command, so that the
    // default stays.
    const Button buttons[] = {
        {"WebsiteBtn", Link::Website, [&] { fg.WebsiteBtnClick(fg.WebsiteBtn); }, "https://configured.example/home"},
        {"CpBtn", Link::ControlPanel, [&] { fg.CpBtnClick(fg.CpBtn); }, "https://configured.example/account?id=1"},
        {"ForumBtn", Link::Chat, [&] { fg.ForumBtnClick(fg.ForumBtn); }, ""},
        {"FbBtn", Link::Social, [&] { fg.FbBtnClick(fg.FbBtn); }, std::nullopt},
        {"LbBtn", Link::Extra, [&] { fg.LbBtnClick(fg.LbBtn); }, "http://configured.example/extra"},
    };
    // These conditions give the passes below their meaning. Extra must open nothing at first, and
    // Chat needs a default, or its configured empty address could not be told from having none.
    ASSERT_EQ(DefaultCommunityAddress(Link::Extra), "") << "the hidden button has no address by default";
    ASSERT_NE(DefaultCommunityAddress(Link::Chat), "");
    EXPECT_NE(DefaultCommunityAddress(Link::Chat), DefaultCommunityAddress(Link::Social));

    // Presses one button and compares all that was opened with the expected address, an empty one
    // meaning an empty list. A new OpenedAddresses for each press keeps the buttons apart.
    auto expectOpens = [](const Button& button, const std::string& address) {
        SCOPED_TRACE(button.name);
        OpenedAddresses opened;
        button.click();
        EXPECT_EQ(opened.addresses, address.empty() ? QStringList{} : QStringList{QString::fromStdString(address)});
        EXPECT_TRUE(MainForm->Visible());
    };
    for (const Button& button : buttons)
        expectOpens(button, DefaultCommunityAddress(button.link));

    const std::string news = "https://configured.example/news";
    // One command sets all addresses together. Each value is an argument of its own, which is how
    // the empty one for Chat can be passed at all.
    std::vector<std::string> set = {CONFECTOR_PATH, "set", suite->launcher.string(), "--news", news};
    for (const Button& button : buttons)
        if (button.configured)
            set.insert(set.end(), {"--" + std::string(LinkKey(button.link)), *button.configured});
    const auto configured = RunTool(set);
    ASSERT_EQ(configured.exitCode, 0) << configured.output;
    // The tool changed the file on disk, so it is named again before the buttons are pressed.
    platform::SetResourceFile(suite->launcher);
    // value_or falls back only for nullopt. An empty string is a value, so ForumBtn is now
    // expected to open nothing.
    for (const Button& button : buttons)
        expectOpens(button, button.configured.value_or(DefaultCommunityAddress(button.link)));
    EXPECT_EQ(CommunityAddress(Link::News), news);

    // A damaged resource is ignored as a whole. The suite goes on with an empty one,
    // which sets nothing.
    auto attachLinks = [](const std::string& content) {
        const fs::path file = suite->root.path() / "links";
        WriteFile(file, content);
        const auto attached = RunTool({ORVANE_RES_PATH, "attach", suite->launcher.string(),
                                                    "--rcdata-name", kCommunityLinksResource, file.string()});
        // Inside a lambda a failed ASSERT returns from the lambda alone; the test goes on and its
        // later checks report as well.
        ASSERT_EQ(attached.exitCode, 0) << attached.output;
        platform::SetResourceFile(suite->launcher);
    };
    // The first line is good and the second has a key that is no link. The good line must be
    // dropped with the bad one, so every button is back at its default.
    attachLinks("website=https://configured.example/\ncolour=red\n");
    for (const Button& button : buttons)
        expectOpens(button, DefaultCommunityAddress(button.link));
    EXPECT_EQ(CommunityAddress(Link::News), DefaultCommunityAddress(Link::News));
    attachLinks("");
}

// Counts the paints and notes the caption each one used, then draws as the plain label does. This
// tells a caption that was merely set from one that reached the screen.
class CountingLabel : public platform::TLabel {
public:
    int paints = 0;
    UnicodeString painted;

protected:
    void Paint() override
    {
        ++paints;
        painted = Caption();
        TLabel::Paint();
    }
};

// The amount line is handed a caption with every received chunk: it paints at a
// bounded rate, not at all for the caption it shows, and ends on the last caption.
TEST(TransferLine, ABurstOfCaptionsPaintsAtABoundedRateAndEndsOnTheLast)
{
    EnsureApplication();
    constexpr int interval = platform::TGraphicControl::kPaintInterval;
    CountingLabel label;
    label.SetSize(200, 15);
    WidgetOf(label).show();
    // A window that is not exposed gets no paint events, and the count would stay at 0 for the
    // wrong reason.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&WidgetOf(label)));
    // Lets the paints caused by showing the window pass, so the count starts from a label at rest.
    QTest::qWait(3 * interval);
    label.paints = 0;

    // The captions are set through the interface, so the test covers the virtual call and not a
    // method of the concrete class.
    platform::ILabel& asSeenByTheRun = label;
    QElapsedTimer burst;
    burst.start();
    // 50,000,000 bytes in steps of 16,384 make 3,052 captions. The events are served after each,
    // so a label that painted for every caption would have the chance to do so.
    for (uint64_t received = 0; received <= 50'000'000; received += 16'384) {
        asSeenByTheRun.SetCaption(DownloadText(received, 50'000'000));
        QCoreApplication::processEvents();
    }
    asSeenByTheRun.SetCaption(u"the last caption");
    const qint64 elapsed = burst.elapsed();
    // The bound follows the time the burst really took, so a slow machine does not fail it: one
    // paint for each full interval and two more for the edges. A burst of ten intervals may paint
    // twelve times.
    EXPECT_LE(label.paints, elapsed / interval + 2) << "over " << elapsed << " ms";
    // The last caption may still be waiting for its interval to end, so the test gives the delayed
    // paint time to come.
    QTest::qWait(3 * interval);
    EXPECT_EQ(label.painted, u"the last caption");

    // Setting the caption already shown must cost no paint, even after a wait long enough for a
    // delayed one.
    const int paints = label.paints;
    asSeenByTheRun.SetCaption(u"the last caption");
    QTest::qWait(3 * interval);
    EXPECT_EQ(label.paints, paints);
}

// Until the panel is ready every address may load in it. Afterwards none does: http and https, in
// either case of letters, go to the outside browser, and the rest is dropped.
TEST(NewsPanel, FollowsTheBrowserUntilReadyThenHandsWebLinksOutside)
{
    struct Case {
        bool ready;
        const char* address;
        bool proceeds;
        bool openedOutside;
    };
    // The last two rows guard the recognition of the scheme. It has to stand at the very start of
    // the address, and a scheme cannot begin with a digit.
    const Case cases[] = {
        {false, "https://orvane.example/news", true, false},
        {false, "file:///etc/passwd", true, false},
        {false, "about:blank", true, false},
        {true, "https://orvane.example/forum?t=1", false, true},
        {true, "HTTP://orvane.example/", false, true},
        {true, "file:///etc/passwd", false, false},
        {true, "javascript:alert(1)", false, false},
        {true, "mailto:admin@orvane.example", false, false},
        {true, "about:blank", false, false},
        {true, "news/https://orvane.example/", false, false}, // a path, not a scheme
        {true, "1http://orvane.example/", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ready << " " << c.address);
        const NewsDecision decision = DecideNewsNavigation(c.ready, c.address);
        EXPECT_EQ(decision.proceeds, c.proceeds);
        EXPECT_EQ(decision.openedOutside, c.openedOutside);
    }
}

// With an address the panel gets its browser, hidden over its rectangle (Panel1's unless
// the admin placed it inside the window), which joins the window's region, and shows
// itself once a document is complete.
TEST_F(LauncherWindow, NewsPanelWithAnAddressShowsItselfOnceADocumentIsComplete)
{
    TMainForm& fg = *MainFormFG;
    // The page need not load, because the test calls NewsDocumentComplete itself.
    const std::string news = "http://127.0.0.1:9/news";
    const struct {
        const char* placement;
        QRect bounds;
    } cases[] = {
        {"default", ToQRect(Control("Panel1")->BoundsRect())},
        {"40,150,720,300", QRect(40, 150, 720, 300)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.placement);
        const auto configured = RunTool(
            {CONFECTOR_PATH, "set", suite->launcher.string(), "--news", news, "--news-panel", c.placement});
        ASSERT_EQ(configured.exitCode, 0) << configured.output;
        platform::SetResourceFile(suite->launcher);
        // Cleared for each pass, since NewsDocumentComplete set it in the one before and
        // SetUpNewsPanel is to start from a panel that is not ready.
        fg.newsReady = false;
        fg.SetUpNewsPanel();
        ASSERT_NE(fg.newsBrowser, nullptr);
        QWidget* browser = WidgetOf(*fg.newsBrowser);
        ASSERT_NE(browser, nullptr);
        EXPECT_TRUE(browser->isHidden());
        EXPECT_EQ(browser->geometry(), c.bounds);
        EXPECT_EQ(browser->property("address").toUrl().toString(), QString::fromStdString(news)) << "the news module's";
        // The intersection equals the rectangle only if the region contains all of it, so a partly
        // covered browser fails too.
        EXPECT_EQ(platform::qt::RegionOf(fg.WindowRegion()).intersected(c.bounds), QRegion(c.bounds));

        fg.NewsDocumentComplete();
        EXPECT_TRUE(fg.newsReady);
        EXPECT_FALSE(browser->isHidden());
        EXPECT_EQ(browser->geometry(), c.bounds);
        // The browser goes before the next pass makes another, and after the last pass the form
        // has none, as the other tests expect.
        fg.newsBrowser.reset();
    }
    // An empty address and the default placement bring the shared launcher copy back to how the
    // suite configured it.
    const auto cleared =
        RunTool({CONFECTOR_PATH, "set", suite->launcher.string(), "--news", "", "--news-panel", "default"});
    ASSERT_EQ(cleared.exitCode, 0) << cleared.output;
    platform::SetResourceFile(suite->launcher);
}

// The engine ends the whole process where it cannot start: the panel must ask first.
TEST(NewsPanel, TheWebEngineIsLeftOutWhereItWouldEndTheLauncher)
{
    struct Case {
        bool root, sandboxDisabled, helperPresent, starts;
    };
    // The helper is needed in every case, and root needs the sandbox switched off as well. An
    // empty answer from WebEngineBlocker means that nothing stands in the way.
    const Case cases[] = {
        {false, false, true, true},
        {true, true, true, true},
        {true, false, true, false},
        {false, false, false, false},
        {true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "root " << c.root << ", sandbox off " << c.sandboxDisabled << ", helper "
                                        << c.helperPresent);
        EXPECT_EQ(platform::WebEngineBlocker({c.root, c.sandboxDisabled, c.helperPresent}).empty(), c.starts);
    }
}

// Files arrive without modes and players' folders have blanks: the game must start
// all the same, directly (never through a shell), in the current folder.
TEST(GameStart, GivesTheRunBitAndStartsWindowsProgramsThroughWine)
{
    EnsureApplication();
    TempDir root;
    // A shell given this path unquoted would split it at the blanks and take the semicolon for the
    // end of a command, so the game would not start.
    const fs::path folder = root.path() / "My Games; rm -rf x";
    const fs::path tools = root.path() / "tools";
    // The script writes the number of its arguments, by a relative name, so the file also proves
    // which folder the game was started in.
    WriteFile(folder / "game start", "#!/bin/sh\necho \"$#\" > started\n");
    // Readable and writable but not executable: StartGame has to add the run bit itself, and the
    // check near the end looks for it.
    fs::permissions(folder / "game start", fs::perms::owner_read | fs::perms::owner_write);
    // The length 4 is given because the bytes end in a NUL, at which a plain string literal would
    // stop.
    WriteFile(folder / "game.exe", std::string("MZ\x90\x00", 4) + "not really a program");
    WriteFile(tools / "wine", "#!/bin/sh\nprintf '%s\\n' \"$@\" > wine-arguments\n");
    fs::permissions(tools / "wine", fs::perms::owner_all);

    ScopedWorkingFolder working(folder);
    platform::StartGame(folder / "game start");
    const std::string path = std::getenv("PATH");
    setenv("PATH", (tools.string() + ":" + path).c_str(), 1);
    platform::StartGame(folder / "game.exe");
    setenv("PATH", path.c_str(), 1);

    // Each program creates its file before it writes it: wait for the lines.
    const auto bothStarted = [&] {
        return !ReadFile(folder / "started").empty() && !ReadFile(folder / "wine-arguments").empty();
    };
    EXPECT_TRUE(ServeUntil(bothStarted, 20s));
    EXPECT_EQ(ReadFile(folder / "started"), "0\n") << "no arguments";
    EXPECT_NE(fs::status(folder / "game start").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(ReadFile(folder / "wine-arguments"), (folder / "game.exe").string() + "\n");
}

// The game and the update script (which starts the new launcher) run on after the
// launcher: they take none of its descriptors, the web engine's sockets among them,
// which would keep the engine's helpers alive as long as the game runs.
TEST(GameStart, TheGameAndTheUpdateScriptTakeNoDescriptorOfTheLaunchers)
{
    EnsureApplication();
    TempDir root;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0); // inheritable, as the engine's sockets are
    // Linux shows a pipe's descriptor as a link whose text carries the pipe's own number. Both
    // ends have the same text, so one search finds either of them in a child.
    const std::string held = fs::read_symlink("/proc/self/fd/" + std::to_string(ends[0])).string();
    // The script lists its own open descriptors into a partial file and then renames it. The
    // rename happens in one step, so the test cannot read a half-written list.
    const std::string listing =
        "#!/bin/sh\nfor f in /proc/$$/fd/*; do readlink \"$f\"; done > fds.part\nmv fds.part fds\n";
    const fs::path gameFolder = root.path() / "game";
    const fs::path scriptFolder = root.path() / "script";
    WriteFile(gameFolder / "game", listing);
    fs::permissions(gameFolder / "game", fs::perms::owner_all);
    WriteFile(scriptFolder / "update.sh", listing);
    {
        // The game runs in the current folder, which is changed for its start alone; the script
        // gets its folder as an argument.
        ScopedWorkingFolder working(gameFolder);
        ASSERT_TRUE(platform::StartGame(gameFolder / "game").started);
    }
    ASSERT_EQ(platform::StartScriptHidden(scriptFolder / "update.sh", scriptFolder), 0);
    ::close(ends[0]);
    ::close(ends[1]);
    for (const fs::path& folder : {gameFolder, scriptFolder}) {
        SCOPED_TRACE(folder.filename().string());
        ASSERT_TRUE(ServeUntil([&] { return fs::exists(folder / "fds"); }, 20s));
        const std::string seen = ReadFile(folder / "fds");
        EXPECT_EQ(seen.find(held), std::string::npos) << seen;
    }
}

TEST_F(LauncherWindow, StartStartsTheGameBesideTheLauncherAndClosesTheMainWindow)
{
    const fs::path game = suite->folder / "bin" / "game";
    WriteFile(game, "#!/bin/sh\ntouch game-started\n");
    const UnicodeString configured = AppSettings.gamePath;
    // Three spellings of one place beside the launcher: forward slashes, backslashes, and a
    // leading backslash that must not be taken for the root of the disk.
    for (const char16_t* gamePath : {u"bin/game", u"bin\\game", u"\\bin\\game"}) {
        SCOPED_TRACE(platform::ToUtf8(gamePath));
        // Removed for each spelling, or the first start's file would satisfy the later ones.
        fs::remove(suite->folder / "game-started");
        AppSettings.gamePath = gamePath;
        MainFormFG->StartBtnClick(MainFormFG->StartBtn);
        EXPECT_TRUE(ServeUntil([&] { return fs::exists(suite->folder / "game-started"); }, 20s));
        EXPECT_FALSE(MainForm->Visible()) << "the main window is closed";
        // Start closed the main window; both are shown again for the next spelling and for the
        // tests after this one.
        MainForm->Show();
        MainFormFG->Show();
        Settle();
    }
    EXPECT_EQ(suite->boxes.Count(), 0u);
    AppSettings.gamePath = configured;
}

// A game that is not there, or that the system will not start: a box names its path and
// says which (the system's own reason for the second), and the launcher stays open so
// that the player can run a Full check.
TEST_F(LauncherWindow, StartWithAMissingOrUnstartableGameSaysWhichAndStaysOpen)
{
    // Two things that exist but cannot run, a folder and a plain text file. They must give another
    // message than the path with nothing there.
    fs::create_directories(suite->folder / "bin" / "a folder");
    WriteFile(suite->folder / "bin" / "no program", "plain text, no program");
    const struct {
        const char16_t* gamePath;
        const char* says;
    } cases[] = {
        {u"bin/missing", "is missing"},
        {u"bin/a folder", "could not be started"},
        {u"bin/no program", "could not be started"},
    };
    const UnicodeString configured = AppSettings.gamePath;
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::ToUtf8(c.gamePath));
        AppSettings.gamePath = c.gamePath;
        // Emptied for each case, so that exactly one box can be demanded and it belongs to this
        // press.
        suite->boxes.Clear();

        MainFormFG->StartBtnClick(MainFormFG->StartBtn);

        const auto shown = suite->boxes.Boxes();
        ASSERT_EQ(shown.size(), 1u);
        const std::string text = platform::ToUtf8(shown[0].text);
        EXPECT_NE(text.find(platform::PathText(suite->folder / platform::ToFsPath(c.gamePath))), std::string::npos) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        // The two messages must exclude each other: "is missing" appears for the first case and
        // for no other.
        EXPECT_EQ(text.find("is missing") != std::string::npos, std::string(c.says) == "is missing") << text;
        EXPECT_EQ(shown[0].caption, u"Error");
        EXPECT_TRUE(MainForm->Visible()) << "the launcher stays open";
        const std::string log = ReadFile(suite->folder / ".orvane" / "launcher.log");
        // The log quotes the path as configured, not the full one, followed by the outcome on the
        // same line. For the first case it contains bin/missing" is missing.
        EXPECT_NE(log.find(platform::ToUtf8(c.gamePath) + "\" " + c.says), std::string::npos) << "Start and its outcome\n" << log;
    }
    // The recorder is shared, and the Full check test expects it to be empty.
    suite->boxes.Clear();
    AppSettings.gamePath = configured;
    fs::remove_all(suite->folder / "bin" / "a folder");
    fs::remove(suite->folder / "bin" / "no program");
}

// Publishes one file, damages the local copy and presses Full check. The damage can be found only
// by reading the contents, so the repaired file proves that every hash was computed.
TEST_F(LauncherWindow, FullCheckHashesEveryFileInANewRun)
{
    if (!PhpServer::Available())
        GTEST_SKIP() << "php with its bz2 extension is not installed";
    TempDir game;
    WriteFile(game.path() / "data" / "map.dat", "the published map");
    const fs::path tree = suite->root.path() / "tree";
    window_test::Publish(game.path(), tree);
    PhpServer server(tree);
    // The local copy is wrong, but a quick check would trust it by its time.
    WriteFile(suite->folder / "data" / "map.dat", "a damaged map!!!!");
    const UnicodeString address = AppSettings.updateAddress;
    const double lastUpdate = AppSettings.lastUpdate;
    AppSettings.updateAddress = platform::FromUtf8(server.Url());
    // Later than any file's time, so a check by time would take the local copy for up to date.
    AppSettings.lastUpdate = 1e300;

    TMainForm& fg = *MainFormFG;
    fg.FullCheckBtnClick(fg.FullCheckBtn);
    // Looked at before any events are served: the handler itself must disable both buttons, or a
    // second press could start another run. It also makes the wait below meaningful, since that
    // waits for both to be enabled again.
    EXPECT_FALSE(fg.StartBtn->Enabled());
    EXPECT_FALSE(fg.FullCheckBtn->Enabled());
    EXPECT_TRUE(ServeUntil([&] { return fg.StartBtn->Enabled() && fg.FullCheckBtn->Enabled(); }));
    EXPECT_EQ(ReadFile(suite->folder / "data" / "map.dat"), "the published map");
    EXPECT_EQ(suite->boxes.Count(), 0u);

    // The settings are shared by the suite, and later runs must find the suite's own server and no
    // leftover data folder.
    AppSettings.updateAddress = address;
    AppSettings.lastUpdate = lastUpdate;
    fs::remove_all(suite->folder / "data");
}

TEST(FontResource, AnEntryNamesThePartBeforeItsFirstBarAndNothingWithoutOne)
{
    // An empty resource name is a valid result here, both for an entry that begins with a bar and
    // for one without any; LoadFontResource then fails on it, as the next test shows.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"TrajanPro|Trajan Pro", u"TrajanPro"}, {u"A|B|C", u"A"}, {u"|Trajan Pro", u""},
        {u"TRAJANPRO", u""}, // without "|": no resource, so the start ends with the font's box
    };
    for (const auto& [entry, resource] : cases)
        EXPECT_EQ(FontResourceName(entry), resource) << platform::ToUtf8(entry);
}

TEST(FontResource, AFontThatCannotBeInstalledEndsTheProcessAfterABox)
{
    // In this style the child runs the program anew and repeats this test up to the death
    // statement. EnsureApplication and the resource file are therefore set up in the test itself
    // and not left to another one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EnsureApplication();
    platform::SetResourceFile(ORVANE_LAUNCHER_PATH);
    struct Case {
        const char16_t* resource;
        const char* box;
    };
    // The first two names are not found at all. The third is in the launcher but is no font, so
    // the lookup succeeds and the failure comes one step later, with another message.
    const Case cases[] = {
        {u"NOSUCHFONT", "FindResource: Failure"},
        {u"", "FindResource: Failure"}, // a font entry that begins with "|" or has none
        {u"DESIGN/CloseBtn-up", "AddFontMemResourceEx: Failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        // The handler is set inside the statement, so it applies to the child alone. It puts the
        // box's text on the error output, where EXPECT_EXIT looks for it.
        EXPECT_EXIT(
            {
                platform::SetMessageBoxHandler(&platform::ConsoleMessageBox);
                LoadFontResource(c.resource);
            },
            testing::ExitedWithCode(1), c.box);
    }
    platform::SetResourceFile({});
}

// The launcher's application object with a timer and a button whose handlers fail; ends
// the process when the loop has ended by itself.
[[noreturn]] void RunLoopWithFailingHandlers()
{
    int argc = 1;
    char name[] = "window_tests";
    char* argv[] = {name, nullptr};
    // Built here and not by EnsureApplication, because Qt allows one application object in a
    // process.
    platform::TApplication application(argc, argv, "orvane-test");
    platform::SetMessageBoxHandler(&platform::ConsoleMessageBox);
    platform::TTimer failing;
    failing.SetInterval(1);
    failing.SetOnTimer([&](platform::TObject*) {
        // Switched off before the throw, or the timer would fire again every millisecond and fail
        // each time.
        failing.SetEnabled(false);
        throw platform::Exception(u"the timer's handler failed");
    });
    platform::SetResourceFile(ORVANE_LAUNCHER_PATH);
    TMainForm form;
    form.WebsiteBtn->OnClick = [](platform::TObject*) { throw platform::Exception(u"the press failed"); };
    // The times set the order of the messages: the timer fails after about 1 ms, the press at 50
    // ms, and the loop ends at 300 ms. The press comes from inside the running loop, as a player's
    // would.
    QTimer::singleShot(50, [&] { QTest::mouseClick(&WidgetOf(*form.WebsiteBtn), Qt::LeftButton); });
    platform::QuitMessageLoopAfter(300ms);
    application.Run();
    // Reached only if Run returned, that is, if neither exception ended the loop or the process.
    std::fprintf(stderr, "the loop ended by itself\n");
    // Ends the process at once with code 0, without running destructors or exit handlers, so
    // nothing in the teardown can change the result.
    std::_Exit(0);
}

// In a process of its own: the launcher's application object, not the suite's.
TEST(ApplicationErrors, WhatEscapesATimerOrAPressIsReportedAndTheLoopGoesOn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern fixes the order of the three messages and lets any other output, line breaks
    // included, stand between them.
    EXPECT_EXIT(RunLoopWithFailingHandlers(), testing::ExitedWithCode(0),
                "the timer's handler failed(.|\n)*the press failed(.|\n)*the loop ended by itself");
}

TEST(CloseCommand, EndsTheProcessWithCodeZero)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EnsureApplication();
    platform::SetResourceFile(ORVANE_LAUNCHER_PATH);
    // The form is constructed but FormCreate is not run, so there is no update run; the button is
    // all the handler needs.
    TMainForm form;
    // The empty pattern accepts any output; the exit code is what counts.
    EXPECT_EXIT(form.CloseBtnClick(form.CloseBtn), testing::ExitedWithCode(0), "");
    platform::SetResourceFile({});
}

} // namespace

#include "FormTest.moc"
