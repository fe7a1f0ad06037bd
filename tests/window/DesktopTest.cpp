// The real launcher on a player's desktop: Xvfb with a window manager (openbox, fluxbox)
// and no compositor, as most lightweight desktops run. What the player sees and does is
// read and done with the X tools a taskbar or a script would use (xprop, wmctrl,
// xdotool, import).

#include "tests/support/PhpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/window/DesktopSession.h"
#include "tests/window/WindowTestSupport.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing_support;
using window_test::Installed;
using window_test::WaitUntil;
using window_test::LauncherWindows;
using window_test::XServer;

namespace {

// Where the design puts things, relative to the windows' corner.
constexpr int kSkyX = 430, kSkyY = 250;             // the skin, outside every control
// The rectangle of the Start button, 201 by 40 pixels. StartShowsTheSkin cuts the same rectangle
// out of the screenshot and out of the skin image.
constexpr int kStartX = 340, kStartY = 406, kStartW = 201, kStartH = 40;
constexpr int kMinimiseX = 698, kMinimiseY = 101;

// Each test gets its own display, home folders, server and launcher copy, while the published game
// tree is shared by the whole suite. The parameter is the window manager's program name, used both
// to look it up and to start it.
class LauncherOnADesktop : public testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite()
    {
        // Leaves game null when PHP cannot serve the tree; SetUp turns that into a skip.
        if (!PhpServer::Available())
            return;
        game = new TempDir;
        const fs::path folder = game->path() / "game";
        WriteFile(folder / "bin" / "game", "#!/bin/sh\ntouch game-started\n");
        WriteFile(folder / "data" / "big.pak", RandomBytes(2'000'000, 7));
        window_test::Publish(folder, game->path() / "tree");
    }
    static void TearDownTestSuite()
    {
        delete game;
        game = nullptr;
    }

    void SetUp() override
    {
        // A skip here leaves SetUp before anything is started. TearDown still runs then, and
        // resetting its null pointers does nothing.
        for (const std::string tool : {"Xvfb", "xdotool", "xprop", "wmctrl", "import", "xmessage", GetParam().c_str()})
            if (!Installed(tool))
                GTEST_SKIP() << tool << " is not installed";
        if (!game)
            GTEST_SKIP() << "php with its bz2 extension is not installed";
        for (const char* sub : {"home", "data", "config", "runtime", "client"})
            fs::create_directories(root.path() / sub);
        // The XDG base directory specification demands that the runtime directory be accessible to
        // its owner alone.
        fs::permissions(root.path() / "runtime", fs::perms::owner_all);
        // The window manager reads its configuration from a home of the test's own.
        x = std::make_unique<XServer>(GetParam(), root.path() / "home");
        // These are assertions because nothing later can work without a display and a manager; a
        // failure ends SetUp and the test body does not run.
        ASSERT_TRUE(x->Running()) << "Xvfb did not start";
        ASSERT_TRUE(x->Managed()) << GetParam() << " did not take over the screen";
        server = std::make_unique<PhpServer>(game->path() / "tree");
        launcher = window_test::CopyLauncher(root.path() / "client");
        window_test::ConfigureLauncher(launcher, server->Url(), "bin/game", "Orvane", true);
    }
    void TearDown() override
    {
        // The launcher ends before its display does, so it is not cut off by a vanishing X server.
        process.reset();
        x.reset();
    }

    // Keeps the launcher's home, data, configuration and runtime folders under root, so a run
    // neither reads nor changes those of the person running the tests. The bus address has no
    // value here; the progress test supplies one through StartLauncher.
    Child::Environment LauncherEnvironment() const
    {
        return {{"DISPLAY", x->Display()},
                {"QT_QPA_PLATFORM", "xcb"},
                {"HOME", (root.path() / "home").string()},
                {"XDG_DATA_HOME", (root.path() / "data").string()},
                {"XDG_CONFIG_HOME", (root.path() / "config").string()},
                {"XDG_RUNTIME_DIR", (root.path() / "runtime").string()},
                {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
    }

    void StartLauncher(Child::Environment extra = {})
    {
        Child::Environment environment = LauncherEnvironment();
        // Entries in extra replace those of the same name, which is how a test swaps in its own
        // bus address.
        for (auto& [name, value] : extra)
            environment[name] = value;
        process = std::make_unique<Child>(std::vector<std::string>{launcher.string()}, launcher.parent_path(),
                                          environment, root.path() / "launcher.out");
    }

    std::string X(const std::vector<std::string>& argv) const { return x->Tool(argv).output; }
    std::string Property(const std::string& window, const std::string& name) const { return x->Property(window, name); }
    std::optional<LauncherWindows> Windows() const { return x->FindLauncherWindows(); }
    // Offsets are relative to the skin window's corner: with the corner at (100, 50), the minimise
    // button at (698, 101) is pressed at screen point (798, 151).
    void Press(const LauncherWindows& at, int dx, int dy) const { x->Press(at.left + dx, at.top + dy); }
    std::vector<std::string> TaskbarEntries(const LauncherWindows& windows) const { return x->TaskbarEntries(windows); }
    bool Iconic(const std::string& window) const
    {
        // Also false when the property cannot be read, so a "not iconic" result alone does not
        // prove that a window is shown. The first test therefore waits for Windows() as well.
        return Property(window, "WM_STATE").find("Iconic") != std::string::npos;
    }

    // The share of the Start button's pixels on the screen that are the skin's own: near
    // 1 when the background window covers the button.
    double StartShowsTheSkin(const LauncherWindows& windows) const
    {
        const fs::path shot = root.path() / "start.png";
        // ImageMagick geometry, width x height + left + top: a corner at (100, 50) gives
        // 201x40+440+456.
        const std::string crop = std::to_string(kStartW) + "x" + std::to_string(kStartH) + "+" +
                                 std::to_string(windows.left + kStartX) + "+" + std::to_string(windows.top + kStartY);
        x->Tool({"import", "-window", "root", "-crop", crop, "+repage", shot.string()});
        const QImage screen = QImage(QString::fromStdString(shot.string())).convertToFormat(QImage::Format_RGB32);
        const QImage skin = QImage(ORVANE_SOURCE_DIR "/resources/skin/background.png")
                                .copy(kStartX, kStartY, kStartW, kStartH)
                                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // A failed screenshot loads as an empty image and ends here too. Returning 1.0 makes the
        // callers' check for less than 0.5 fail instead of passing on no evidence.
        if (screen.size() != skin.size())
            return 1.0;
        int same = 0;
        for (int y = 0; y < skin.height(); ++y)
            for (int x = 0; x < skin.width(); ++x) {
                const QRgb a = screen.pixel(x, y), b = skin.pixel(x, y);
                // The sum is compared before it is added, so a matching pixel counts as 1. Channel
                // differences of 3, 4 and 4 give 11 and match; 4, 4 and 4 give 12 and do not.
                same += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) < 12;
            }
        return static_cast<double>(same) / (skin.width() * skin.height());
    }

    std::string Output() const { return "launcher output:\n" + ReadFile(root.path() / "launcher.out"); }

    // Static because SetUpTestSuite fills it before any fixture object exists.
    static inline TempDir* game = nullptr;
    // Declared ahead of the server and processes that use its files, so it is destroyed after
    // them.
    TempDir root;
    std::unique_ptr<XServer> x;
    std::unique_ptr<PhpServer> server;
    std::unique_ptr<Child> process;
    fs::path launcher;
};

TEST_P(LauncherOnADesktop, OneEntryControlsAboveTheSkinMinimisedTogetherAndClosedByTheWindowManager)
{
    StartLauncher();
    std::optional<LauncherWindows> windows;
    // Also stops when the launcher exits, so a crash at start is reported at once with its output
    // instead of after 30 seconds.
    ASSERT_TRUE(WaitUntil([&] { return (windows = Windows()).has_value() || process->WaitFor(0ms); }, 30s))
        << Output();
    ASSERT_TRUE(windows) << "the launcher ended before it showed its windows\n" << Output();
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(launcher.parent_path() / "bin" / "data.dat"); }, 90s)) << Output();

    const auto entries = TaskbarEntries(*windows);
    EXPECT_EQ(entries, std::vector<std::string>{windows->background}) << "one entry, the skin's window";
    EXPECT_NE(Property(windows->background, "_NET_WM_ICON").find("Icon ("), std::string::npos) << "the launcher's icon";
    for (const std::string& window : {windows->background, windows->foreground})
        EXPECT_NE(Property(window, "WM_CLASS").find("\"orvane-launcher\""), std::string::npos);

    // A press on the sky raises the skin's window; the controls stay above it.
    Press(*windows, kSkyX, kSkyY);
    // Raising a window leaves nothing here to poll for, and checking at once could pass before the
    // manager has restacked the windows.
    std::this_thread::sleep_for(500ms);
    // The lookup is repeated so that the screenshot uses the current corner.
    windows = Windows();
    ASSERT_TRUE(windows);
    EXPECT_LT(StartShowsTheSkin(*windows), 0.5) << "the Start button is hidden under the skin";

    Press(*windows, kMinimiseX, kMinimiseY);
    EXPECT_TRUE(WaitUntil([&] { return Iconic(windows->background) && Iconic(windows->foreground); }, 10s))
        << "both windows are minimised";
    // What a taskbar does when its entry is clicked: activate the entry's window.
    X({"wmctrl", "-i", "-a", windows->background});
    EXPECT_TRUE(WaitUntil([&] { return !Iconic(windows->background) && !Iconic(windows->foreground); }, 10s))
        << "both windows come back";
    // The lookup sees visible windows only, so the screenshot below waits until both are mapped
    // again. It still uses the corner read before minimising, which means the windows must return
    // to the same place.
    EXPECT_TRUE(WaitUntil([&] { return Windows().has_value(); }, 10s));
    EXPECT_LT(StartShowsTheSkin(*windows), 0.5) << "the controls came back above the skin";

    // Alt+F4 on the window in front, the window manager's close.
    X({"xdotool", "windowactivate", "--sync", windows->foreground});
    X({"xdotool", "key", "alt+F4"});
    // WaitFor's result is empty while the process still runs, so one comparison covers both a
    // launcher that hangs and one that ends with another code.
    EXPECT_EQ(process->WaitFor(15s), std::optional<int>(0)) << "Alt+F4 ends the launcher as Close does\n" << Output();
}

// The window manager's close while an update runs (the server holds the manifest back)
// ends the launcher with the run's end in the log.
TEST_P(LauncherOnADesktop, ClosedByTheWindowManagerDuringAnUpdateTheLogHasTheRunsEnd)
{
    TestHttpServer holding([](const HttpRequest&) {
        HttpResponse response;
        response.body = std::string(1000, ' ');
        response.dropAfter = 10;
        response.stallAfterDrop = true;
        return response;
    });
    // Replaces the address SetUp configured, and must come before StartLauncher so that the
    // launcher starts with the holding server.
    window_test::ConfigureLauncher(launcher, holding.Url(), "bin/game", "Orvane", true);
    StartLauncher();
    std::optional<LauncherWindows> windows;
    ASSERT_TRUE(WaitUntil([&] { return (windows = Windows()).has_value() || process->WaitFor(0ms); }, 30s))
        << Output();
    ASSERT_TRUE(windows) << Output();
    // The close has to fall inside a run. Waiting for the first request proves that one has begun
    // before the key is sent.
    ASSERT_TRUE(WaitUntil([&] { return !holding.Requests().empty(); }, 30s)) << "the run asks for its manifest";

    X({"xdotool", "windowactivate", "--sync", windows->foreground});
    X({"xdotool", "key", "alt+F4"});

    EXPECT_EQ(process->WaitFor(15s), std::optional<int>(0)) << Output();
    // Read only after the process has ended, when the closing entry must already be written.
    const std::string log = ReadFile(launcher.parent_path() / ".orvane" / "launcher.log");
    EXPECT_NE(log.find("] run start: "), std::string::npos) << log;
    EXPECT_NE(log.find("] run end: closed by the player during the run after "), std::string::npos) << log;
}

// Docks show the progress of the desktop entry the signal names, and know the windows
// by the entry's StartupWMClass: both must be the launcher's menu entry.
TEST_P(LauncherOnADesktop, TaskbarProgressNamesTheMenuEntryOfTheWindows)
{
    // Checked here instead of in SetUp because the other tests do without a bus.
    if (!Installed("dbus-daemon") || !Installed("dbus-monitor"))
        GTEST_SKIP() << "dbus is not installed";
    const std::string bus = "unix:path=" + (root.path() / "runtime" / "bus").string();
    Child daemon({"dbus-daemon", "--session", "--nofork", "--address=" + bus});
    // The socket file has to exist before the monitor and the launcher can connect to the bus.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(root.path() / "runtime" / "bus"); }, 10s));
    // Started ahead of the launcher so that early progress signals are caught as well. The match
    // rule keeps other bus traffic out of the file searched below.
    Child monitor({"dbus-monitor", "--address", bus, "type='signal',interface='com.canonical.Unity.LauncherEntry'"},
                  {}, {}, root.path() / "signals.txt");
    StartLauncher({{"DBUS_SESSION_BUS_ADDRESS", bus}});

    const std::string signalled = "application://orvane-launcher.desktop";
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(root.path() / "signals.txt").find(signalled) != std::string::npos; },
                          90s))
        << ReadFile(root.path() / "signals.txt") << Output();
    // The data folder is the launcher's XDG_DATA_HOME, where a user's own desktop entries live
    // under applications.
    const fs::path entry = root.path() / "data" / "applications" / "orvane-launcher.desktop";
    const std::string text = ReadFile(entry);
    // The newline in the pattern rejects a longer class name that merely begins the same way.
    EXPECT_NE(text.find("StartupWMClass=orvane-launcher\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Exec=\"" + launcher.string() + "\"\n"), std::string::npos) << text;
    std::optional<LauncherWindows> windows;
    ASSERT_TRUE(WaitUntil([&] { return (windows = Windows()).has_value(); }, 30s)) << Output();
    EXPECT_NE(Property(windows->background, "WM_CLASS").find("\"orvane-launcher\""), std::string::npos);
    // Ended here while the bus still runs; the daemon is a local and would otherwise be gone
    // before TearDown stops the launcher.
    process->Terminate();
}

// A second launcher on the same folder brings the first one's windows back from the
// taskbar, active over the window the player last used, and ends at once; one in
// another folder opens its own.
TEST_P(LauncherOnADesktop, ASecondLauncherBringsTheFirstForwardAndOneElsewhereDoesNot)
{
    StartLauncher();
    std::optional<LauncherWindows> windows;
    ASSERT_TRUE(WaitUntil([&] { return (windows = Windows()).has_value() || process->WaitFor(0ms); }, 30s))
        << Output();
    ASSERT_TRUE(windows) << Output();
    Press(*windows, kMinimiseX, kMinimiseY);
    ASSERT_TRUE(WaitUntil([&] { return Iconic(windows->background) && Iconic(windows->foreground); }, 10s));
    // Gives the active window as a decimal string to compare with xdotool's ids, or an empty
    // string when the reply holds no hex id.
    const auto active = [&] {
        const std::string reply = X({"xprop", "-root", "_NET_ACTIVE_WINDOW"});
        const size_t hex = reply.find("0x");
        return hex == std::string::npos ? std::string() : std::to_string(std::stoul(reply.substr(hex), nullptr, 16));
    };
    // The player has since clicked another program's window: focus-stealing prevention
    // must still let the launcher's own request through.
    Child program({"xmessage", "-name", "other-program", "another program"}, {}, {{"DISPLAY", x->Display()}});
    std::string otherWindow;
    ASSERT_TRUE(WaitUntil([&] { return !(otherWindow = X({"xdotool", "search", "--onlyvisible", "--classname", "other-program"})).empty(); }, 10s));
    // xdotool ends each id with a newline; only the first line is kept, so that it can equal the
    // reply of active().
    otherWindow = otherWindow.substr(0, otherWindow.find('\n'));
    // A real click counts as user activity, which is what focus-stealing prevention weighs. The
    // point is 5 pixels inside the window's corner.
    X({"xdotool", "mousemove", "--window", otherWindow, "5", "5", "click", "1"});
    ASSERT_TRUE(WaitUntil([&] { return active() == otherWindow; }, 5s)) << active() << " " << otherWindow;

    // Runs the same executable in the same folder while the first launcher is still alive and
    // minimised.
    Child second(std::vector<std::string>{launcher.string()}, launcher.parent_path(), LauncherEnvironment(),
                 root.path() / "second.out");
    EXPECT_EQ(second.WaitFor(3s), std::optional<int>(0)) << ReadFile(root.path() / "second.out");
    EXPECT_TRUE(WaitUntil([&] { return !Iconic(windows->background) && !Iconic(windows->foreground); }, 5s))
        << "both windows come back";
    // Either window will do, since managers differ in which one of a transient pair receives the
    // focus.
    EXPECT_TRUE(WaitUntil([&] { return active() == windows->foreground || active() == windows->background; }, 5s))
        << "active: " << active() << ", launcher: " << windows->background << " " << windows->foreground;

    // The copy differs from the first launcher in its folder but shares its display and home, so
    // the folder alone must keep the two apart.
    const fs::path other = window_test::CopyLauncher(root.path() / "other");
    window_test::ConfigureLauncher(other, server->Url(), "bin/game", "Orvane", true);
    Child elsewhere(std::vector<std::string>{other.string()}, other.parent_path(), LauncherEnvironment(),
                    root.path() / "other.out");
    // An empty result means the process is still running after 3 seconds, which is the outcome
    // wanted here.
    EXPECT_FALSE(elsewhere.WaitFor(3s)) << "a launcher in another folder ended\n" << ReadFile(root.path() / "other.out");
    process->Terminate();
}

// Runs every test once per manager. The last argument names each run after its manager, and
// GoogleTest accepts only letters, digits and underscores there, so a program name with a hyphen
// would need converting.
INSTANTIATE_TEST_SUITE_P(WindowManagers, LauncherOnADesktop, testing::Values("openbox", "fluxbox"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
