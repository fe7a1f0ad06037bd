// The Windows launcher (orvane-launcher.exe) under Wine, on a desktop of the test's own:
// Xvfb with openbox, as a player's desktop has a window manager. It installs from PHP's
// server into an empty folder; what the player sees and does is read and done with the X
// tools (xprop, xdotool, wmctrl, import). scripts/test-windows.sh runs the suite after
// building the Windows programs and names their folder in ORVANE_WINDOWS_BUILD.

#include "tests/support/PhpServer.h"
#include "tests/support/TempDir.h"
#include "tests/window/DesktopSession.h"
#include "tests/window/WindowTestSupport.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing_support;
using window_test::Child;
using window_test::Installed;
using window_test::WaitUntil;
using window_test::XServer;

namespace {

// Where the design puts things, relative to the windows' corner.
constexpr int kSkyX = 430, kSkyY = 250;         // the skin, outside every control
constexpr int kLabelX = 300, kLabelY = 329;     // the status line, which drags
constexpr int kMinimiseX = 698, kMinimiseY = 101;
const QRect kBanner(260, 95, 360, 60);          // the skin's title
const QRect kWebsite(273, 216, 54, 64);         // the Website button

fs::path WindowsBuild()
{
    const char* folder = std::getenv("ORVANE_WINDOWS_BUILD");
    return folder ? fs::path(folder) : fs::path();
}

struct Position {
    int left = 0, top = 0;
    bool operator==(const Position&) const = default;
};

struct LauncherWindows {
    std::string background; // decimal window ids, as xdotool prints them
    std::string foreground;
};

// The share of pixels of two pictures of the same size whose colours are within a small
// distance of each other.
double SameShare(const QImage& screen, const QImage& expected)
{
    if (screen.size() != expected.size() || expected.isNull())
        return 0.0;
    int same = 0;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            const QRgb a = screen.pixel(x, y), b = expected.pixel(x, y);
            same += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) < 16;
        }
    return static_cast<double>(same) / (expected.width() * expected.height());
}

QImage Skin(const QRect& part)
{
    // A layered window shows its premultiplied pixels: over black, as the screen has them.
    QImage skin(part.size(), QImage::Format_RGB32);
    skin.fill(Qt::black);
    QPainter painter(&skin);
    painter.drawImage(QPoint(0, 0), QImage(ORVANE_SOURCE_DIR "/resources/skin/background.png").copy(part));
    return skin;
}

class WindowsLauncherOnADesktop : public testing::Test {
protected:
    // Wine's prefix of the suite's own: its desktop process takes the display of the
    // first program that starts in it, so a prefix shared with suites that run without
    // a display (or with another one) would leave the launcher without windows.
    static Child::Environment Wine(std::optional<std::string> display)
    {
        return {{"WINEPREFIX", (prefix->path() / "wine").string()},
                {"WINEDEBUG", "-all"},
                {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                {"DISPLAY", std::move(display)}};
    }

    static void SetUpTestSuite()
    {
        if (!PhpServer::Available() || WindowsBuild().empty() || !Installed("wine"))
            return;
        prefix = new TempDir;
        window_test::RunTool({"wineboot", "--init"}, 120s, Wine(std::nullopt));
        window_test::RunTool({"wineserver", "--wait"}, 60s, Wine(std::nullopt));
        game = new TempDir;
        const fs::path folder = game->path() / "game";
        WriteFile(folder / "bin" / "game.exe", "MZ not really a game");
        WriteFile(folder / "data" / "big.pak", RandomBytes(1'500'000, 11));
        WriteFile(folder / "data" / "names" / "a file with blanks.txt", "text");
        window_test::Publish(folder, game->path() / "tree");
    }
    static void TearDownTestSuite()
    {
        delete game;
        game = nullptr;
        delete prefix;
        prefix = nullptr;
    }

    void SetUp() override
    {
        if (WindowsBuild().empty())
            GTEST_SKIP() << "ORVANE_WINDOWS_BUILD names no Windows build (scripts/test-windows.sh sets it)";
        if (!fs::exists(WindowsBuild() / "orvane-launcher.exe"))
            GTEST_SKIP() << "no orvane-launcher.exe in " << WindowsBuild();
        for (const std::string tool :
             {"wine", "Xvfb", "openbox", "xcompmgr", "xdotool", "xprop", "xwininfo", "wmctrl", "import"})
            if (!Installed(tool))
                GTEST_SKIP() << tool << " is not installed";
        if (!game)
            GTEST_SKIP() << "php with its bz2 extension is not installed";
        fs::create_directories(root.path() / "home");
        fs::create_directories(root.path() / "client");
        x = std::make_unique<XServer>("openbox", root.path() / "home");
        ASSERT_TRUE(x->Running()) << "Xvfb did not start";
        ASSERT_TRUE(x->Managed()) << "openbox did not take over the screen";
        // A compositor, as a player's desktop has: the screen then shows the windows as
        // they are blended, the skin's alpha and the shapes of both windows.
        compositor = std::make_unique<Child>(std::vector<std::string>{"xcompmgr"}, fs::path(),
                                             Child::Environment{{"DISPLAY", x->Display()}});
        server = std::make_unique<PhpServer>(game->path() / "tree");
        launcher = root.path() / "client" / "orvane-launcher.exe";
        fs::copy_file(WindowsBuild() / "orvane-launcher.exe", launcher);
        window_test::ConfigureLauncher(launcher, server->Url(), "bin/game.exe", "Orvane", true);
    }
    void TearDown() override
    {
        process.reset();
        // Wine's desktop process ends with the last program; the next test's display is another.
        if (prefix)
            window_test::RunTool({"wineserver", "--wait"}, 30s, Wine(std::nullopt));
        compositor.reset();
        x.reset();
    }

    void StartLauncher()
    {
        process = std::make_unique<Child>(std::vector<std::string>{"wine", launcher.string()}, launcher.parent_path(),
                                          Wine(x->Display()), root.path() / "launcher.out");
    }

    std::string X(const std::vector<std::string>& argv) const { return x->Tool(argv).output; }
    std::string Property(const std::string& window, const std::string& name) const
    {
        return X({"xprop", "-id", window, name});
    }
    bool Viewable(const std::string& window) const
    {
        return X({"xwininfo", "-id", window}).find("IsViewable") != std::string::npos;
    }
    Position PositionOf(const std::string& window) const
    {
        Position position;
        std::istringstream lines(X({"xwininfo", "-id", window}));
        for (std::string line; std::getline(lines, line);) {
            if (const size_t at = line.find("Absolute upper-left X:"); at != std::string::npos)
                position.left = std::stoi(line.substr(at + 22));
            if (const size_t at = line.find("Absolute upper-left Y:"); at != std::string::npos)
                position.top = std::stoi(line.substr(at + 22));
        }
        return position;
    }

    // The launcher's two windows once both are shown: the foreground one names the
    // background one as the window it belongs to.
    std::optional<LauncherWindows> Windows() const
    {
        std::istringstream ids(X({"xdotool", "search", "--onlyvisible", "--name", "^Orvane$"}));
        std::vector<std::string> found{std::istream_iterator<std::string>(ids), {}};
        if (found.size() != 2)
            return std::nullopt;
        LauncherWindows windows;
        for (const std::string& id : found)
            (Property(id, "WM_TRANSIENT_FOR").find("window id") != std::string::npos ? windows.foreground
                                                                                        : windows.background) = id;
        if (windows.background.empty() || windows.foreground.empty())
            return std::nullopt;
        return windows;
    }

    LauncherWindows Shown()
    {
        std::optional<LauncherWindows> windows;
        EXPECT_TRUE(WaitUntil([&] { return (windows = Windows()).has_value() || process->WaitFor(0ms); }, 60s))
            << Output();
        if (!windows)
            ADD_FAILURE() << "the launcher ended before it showed its windows\n" << Output();
        return windows.value_or(LauncherWindows{});
    }

    void Press(const Position& at, int x, int y)
    {
        X({"xdotool", "mousemove", std::to_string(at.left + x), std::to_string(at.top + y), "mousedown", "1"});
        std::this_thread::sleep_for(150ms);
        X({"xdotool", "mouseup", "1"});
    }

    void Drag(const Position& at, int x, int y, int dx, int dy)
    {
        X({"xdotool", "mousemove", std::to_string(at.left + x), std::to_string(at.top + y), "mousedown", "1"});
        for (int step = 1; step <= 4; ++step) {
            std::this_thread::sleep_for(100ms);
            X({"xdotool", "mousemove", std::to_string(at.left + x + dx * step / 4),
               std::to_string(at.top + y + dy * step / 4)});
        }
        std::this_thread::sleep_for(200ms);
        X({"xdotool", "mouseup", "1"});
    }

    // The windows of the launcher that a taskbar lists: every client the window manager
    // manages, less those that ask to be left off the taskbar.
    std::vector<std::string> TaskbarEntries(const LauncherWindows& windows) const
    {
        std::string list = X({"xprop", "-root", "_NET_CLIENT_LIST"});
        std::replace(list.begin(), list.end(), ',', ' ');
        std::istringstream words(list.substr(list.find('#') + 1));
        std::vector<std::string> entries;
        for (std::string id; words >> id;) {
            const std::string decimal = std::to_string(std::stoul(id, nullptr, 16));
            if (decimal != windows.background && decimal != windows.foreground)
                continue;
            if (Property(id, "_NET_WM_STATE").find("_NET_WM_STATE_SKIP_TASKBAR") == std::string::npos)
                entries.push_back(decimal);
        }
        return entries;
    }

    // A picture of a window's part as the X server holds it. The skin's window has the
    // alpha visual, whose pixels a picture of the whole screen leaves undefined without a
    // compositor, so each window is taken on its own.
    QImage Shot(const std::string& window, const QRect& part, const std::string& name) const
    {
        const fs::path shot = root.path() / (name + ".png");
        x->Tool({"import", "-window", window, shot.string()});
        return QImage(QString::fromStdString(shot.string())).copy(part).convertToFormat(QImage::Format_RGB32);
    }

    // The Website button as the foreground window shows it: the button over the skin.
    double WebsiteShown(const LauncherWindows& windows) const
    {
        QImage expected = Skin(kWebsite);
        QPainter painter(&expected);
        painter.drawImage(QPoint(0, 0), QImage(ORVANE_SOURCE_DIR "/resources/skin/design/WebsiteBtn-up.png"));
        painter.end();
        // Taken from the screen, so that a window above the button would show instead.
        const Position at = PositionOf(windows.foreground);
        const QImage screen =
            Shot("root", kWebsite.translated(at.left, at.top), "website");
        return SameShare(screen, expected);
    }

    // The skin's title as the screen shows it: no control stands there, so the foreground
    // window must let the skin's window show through.
    double SkinOnScreen(const LauncherWindows& windows) const
    {
        const Position at = PositionOf(windows.background);
        return SameShare(Shot("root", kBanner.translated(at.left, at.top), "screen"), Skin(kBanner));
    }

    std::string Output() const { return "launcher output:\n" + ReadFile(root.path() / "launcher.out"); }

    static inline TempDir* prefix = nullptr;
    static inline TempDir* game = nullptr;
    TempDir root;
    std::unique_ptr<XServer> x;
    std::unique_ptr<Child> compositor;
    std::unique_ptr<PhpServer> server;
    std::unique_ptr<Child> process;
    fs::path launcher;
};

TEST_F(WindowsLauncherOnADesktop, InstallsShowsTheSkinWithItsControlsOneEntryMinimisesAndClosesByAltF4)
{
    StartLauncher();
    const LauncherWindows windows = Shown();
    ASSERT_FALSE(windows.background.empty());
    const fs::path folder = launcher.parent_path();
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(folder / "bin" / "data.dat"); }, 120s)) << Output();
    auto installed = Snapshot(folder);
    installed.erase("orvane-launcher.exe");
    installed.erase("bin/data.dat");
    EXPECT_EQ(installed, Snapshot(game->path() / "game")) << "byte for byte what was published";

    EXPECT_GT(SameShare(Shot(windows.background, kBanner, "skin"), Skin(kBanner)), 0.9) << "the skin's window shows the skin";
    EXPECT_GT(WebsiteShown(windows), 0.8) << "the foreground window shows the controls";
    EXPECT_GT(SkinOnScreen(windows), 0.9) << "the screen shows the skin around the controls";
    EXPECT_EQ(TaskbarEntries(windows), std::vector<std::string>{windows.background}) << "one entry, the skin's window";
    EXPECT_NE(Property(windows.background, "_NET_WM_ICON").find("Icon ("), std::string::npos) << "the launcher's icon";

    // A press on the sky goes to the skin's window; the controls stay above it.
    Press(PositionOf(windows.background), kSkyX, kSkyY);
    std::this_thread::sleep_for(500ms);
    EXPECT_GT(WebsiteShown(windows), 0.8) << "the controls stay above the skin";

    Press(PositionOf(windows.background), kMinimiseX, kMinimiseY);
    EXPECT_TRUE(WaitUntil([&] { return !Viewable(windows.background) && !Viewable(windows.foreground); }, 10s))
        << "both windows are minimised";
    // What a taskbar does when its entry is clicked: activate the entry's window.
    X({"wmctrl", "-i", "-a", windows.background});
    EXPECT_TRUE(WaitUntil([&] { return Viewable(windows.background) && Viewable(windows.foreground); }, 10s))
        << "both windows come back";
    // Wine repaints the controls' window a moment after it is mapped again.
    double website = 0.0, skin = 0.0;
    EXPECT_TRUE(WaitUntil([&] { return (website = WebsiteShown(windows)) > 0.8; }, 10s))
        << "the controls came back above the skin: " << website << " of the button shows";
    EXPECT_TRUE(WaitUntil([&] { return (skin = SkinOnScreen(windows)) > 0.9; }, 10s))
        << "the skin came back around the controls: " << skin << " of its title shows";

    // Alt+F4 on the window in front, the window manager's close.
    X({"xdotool", "windowactivate", "--sync", windows.foreground});
    X({"xdotool", "key", "alt+F4"});
    EXPECT_EQ(process->WaitFor(20s), std::optional<int>(0)) << "Alt+F4 ends the launcher as Close does\n" << Output();
}

TEST_F(WindowsLauncherOnADesktop, APressOnTheSkinOrAStatusLineDragsBothWindowsAndTaskkillEndsThem)
{
    StartLauncher();
    const LauncherWindows windows = Shown();
    ASSERT_FALSE(windows.background.empty());
    const struct {
        const char* what;
        int x, y;
    } grips[] = {{"the skin", kSkyX, kSkyY}, {"the status line", kLabelX, kLabelY}};
    for (const auto& grip : grips) {
        const Position before = PositionOf(windows.background);
        ASSERT_TRUE(WaitUntil([&] { return PositionOf(windows.foreground) == before; }, 10s)) << grip.what;
        Drag(before, grip.x, grip.y, 80, 48);
        const Position expected{before.left + 80, before.top + 48};
        const auto at = [&](const std::string& window) {
            const Position position = PositionOf(window);
            return std::to_string(position.left) + "," + std::to_string(position.top);
        };
        EXPECT_TRUE(WaitUntil([&] { return PositionOf(windows.background) == expected; }, 10s))
            << grip.what << ": the skin's window moves with the pointer, to " << at(windows.background);
        EXPECT_TRUE(WaitUntil([&] { return PositionOf(windows.foreground) == expected; }, 10s))
            << grip.what << ": the controls' window follows, to " << at(windows.foreground);
    }
    // The update script ends the old launcher with taskkill and no /F: a close request to
    // its windows. The run log names the process by its Windows id.
    const std::string log = ReadFile(launcher.parent_path() / ".orvane" / "launcher.log");
    const size_t line = log.rfind('\n', log.size() - 2);
    const size_t open = log.find('[', line == std::string::npos ? 0 : line);
    ASSERT_NE(open, std::string::npos) << log;
    const std::string id = log.substr(open + 1, log.find(']', open) - open - 1);
    const auto taskkill = window_test::RunTool({"wine", "taskkill.exe", "/PID", id}, 30s, Wine(x->Display()));
    EXPECT_EQ(process->WaitFor(20s), std::optional<int>(0)) << taskkill.output << Output();
}

} // namespace
