// The Windows launcher (orvane-launcher.exe) under Wine, on a desktop of the test's own:
// Xvfb with openbox, as a player's desktop has a window manager. It installs from PHP's
// server into an empty folder; what the player sees and does is read and done with the X
// tools (xprop, xdotool, wmctrl, import). scripts/test-windows.sh runs the suite after
// building the Windows programs and names their folder in ORVANE_WINDOWS_BUILD; the game
// Start starts is the build's stand-in, tests/orvane_game_stand_in.exe there.

#include "tests/support/PhpServer.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TempDir.h"
#include "tests/window/DesktopSession.h"
#include "tests/window/WindowTestSupport.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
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
constexpr int kSkyX = 430, kSkyY = 250;         // the skin, outside every control
constexpr int kLabelX = 300, kLabelY = 329;     // the status line, which drags
constexpr int kMinimiseX = 698, kMinimiseY = 101;
constexpr int kStartX = 440, kStartY = 426;     // the middle of the Start button
// How long a launcher that started its update script stays before it ends by itself.
constexpr auto kRestartGrace = 5s;
const QRect kBanner(260, 95, 360, 60);          // the skin's title
const QRect kWebsite(273, 216, 54, 64);         // the Website button

fs::path WindowsBuild()
{
    const char* folder = std::getenv("ORVANE_WINDOWS_BUILD");
    return folder ? fs::path(folder) : fs::path();
}

// The small Windows program the Windows build makes to stand in for the game.
fs::path GameStandIn()
{
    return WindowsBuild() / "tests" / "orvane_game_stand_in.exe";
}

// The Windows process ids of the run log's lines, each once, in the order they first
// write: one launcher after the other.
std::vector<std::string> LoggingProcesses(const std::string& log)
{
    std::vector<std::string> ids;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t open = line.find('[');
        const size_t close = line.find(']', open);
        if (open == std::string::npos || close == std::string::npos)
            continue;
        const std::string id = line.substr(open + 1, close - open - 1);
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    }
    return ids;
}

struct Position {
    int left = 0, top = 0;
    bool operator==(const Position&) const = default;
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
        RunTool({"wineboot", "--init"}, 120s, Wine(std::nullopt));
        RunTool({"wineserver", "--wait"}, 60s, Wine(std::nullopt));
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
        // On a loaded machine openbox has been seen failing to open a display that had just
        // answered (and ending at once): the desktop is made once more then.
        for (int attempt = 0; attempt < 2 && !(x && x->Managed()); ++attempt) {
            x.reset();
            x = std::make_unique<XServer>("openbox", root.path() / "home");
        }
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
        // A launcher the test did not start itself (a self-update's new one) and did not
        // end is ended with the rest of the prefix's programs.
        if (prefix && RunTool({"wineserver", "--wait"}, 30s, Wine(std::nullopt)).exitCode != 0)
            RunTool({"wineserver", "-k"}, 30s, Wine(std::nullopt));
        compositor.reset();
        x.reset();
    }

    std::unique_ptr<Child> Launch(const std::string& output, const Child::Environment& extra = {}) const
    {
        Child::Environment environment = Wine(x->Display());
        for (const auto& [name, value] : extra)
            environment[name] = value;
        return std::make_unique<Child>(std::vector<std::string>{"wine", launcher.string()}, launcher.parent_path(),
                                       environment, root.path() / output);
    }
    void StartLauncher(const Child::Environment& extra = {}) { process = Launch("launcher.out", extra); }

    fs::path Folder() const { return launcher.parent_path(); }
    void MoveLauncherTo(const std::string& folderName)
    {
        const fs::path folder = root.path() / folderName;
        fs::create_directories(folder);
        fs::rename(launcher, folder / launcher.filename());
        launcher = folder / launcher.filename();
    }
    bool UpdateDone() const { return fs::exists(Folder() / "bin" / "data.dat"); }
    std::string Log() const { return ReadFile(Folder() / ".orvane" / "launcher.log"); }

    // What the update script does to end a launcher: taskkill by its Windows process id,
    // without /F.
    ToolResult Taskkill(const std::string& id) const
    {
        return RunTool({"wine", "taskkill.exe", "/PID", id}, 30s, Wine(x->Display()));
    }

    std::string X(const std::vector<std::string>& argv) const { return x->Tool(argv).output; }
    std::string Property(const std::string& window, const std::string& name) const { return x->Property(window, name); }
    std::optional<LauncherWindows> Windows() const { return x->FindLauncherWindows(); }
    void Press(const Position& at, int dx, int dy) const { x->Press(at.left + dx, at.top + dy); }
    std::vector<std::string> TaskbarEntries(const LauncherWindows& windows) const { return x->TaskbarEntries(windows); }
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

    LauncherWindows Shown()
    {
        std::optional<LauncherWindows> windows;
        EXPECT_TRUE(WaitUntil([&] { return (windows = Windows()).has_value() || process->WaitFor(0ms); }, 60s))
            << Output();
        if (!windows)
            ADD_FAILURE() << "the launcher ended before it showed its windows\n" << Output();
        return windows.value_or(LauncherWindows{});
    }

    void Drag(const Position& at, int x, int y, int dx, int dy)
    {
        X({"xdotool", "mousemove", std::to_string(at.left + x), std::to_string(at.top + y), "mousedown", "1"});
        // Wine hands the move to the window manager only while the button is still down:
        // the press is held until a busy launcher has seen it.
        std::this_thread::sleep_for(400ms);
        for (int step = 1; step <= 4; ++step) {
            std::this_thread::sleep_for(100ms);
            X({"xdotool", "mousemove", std::to_string(at.left + x + dx * step / 4),
               std::to_string(at.top + y + dy * step / 4)});
        }
        std::this_thread::sleep_for(200ms);
        X({"xdotool", "mouseup", "1"});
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

    // The window of a box shown with that caption, once one is shown.
    std::optional<std::string> Box(const std::string& caption) const
    {
        std::istringstream ids(X({"xdotool", "search", "--onlyvisible", "--name", "^" + caption + "$"}));
        if (std::string id; ids >> id)
            return id;
        return std::nullopt;
    }
    std::optional<std::string> WaitForBox(const std::string& caption, std::chrono::milliseconds limit) const
    {
        std::optional<std::string> box;
        WaitUntil([&] { return (box = Box(caption)).has_value(); }, limit, 200ms);
        return box;
    }
    // The player's answer: the box's default button, by the keyboard.
    void Answer(const std::string& box)
    {
        X({"xdotool", "windowactivate", "--sync", box});
        X({"xdotool", "key", "--window", box, "Return"});
    }
    // Answers the box with this caption until none is shown: a key that reaches the box
    // before Wine has given it the focus is lost, as a hand would press again.
    bool AnswerUntilClosed(const std::string& caption)
    {
        return WaitUntil(
            [&] {
                const auto box = Box(caption);
                if (!box)
                    return true;
                Answer(*box);
                return WaitUntil([&] { return !Box(caption); }, 2s, 100ms);
            },
            15s, 0ms);
    }

    // Start is enabled only once the update run has ended: pressed again until `done`.
    bool PressStartUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
    {
        return WaitUntil(
            [&] {
                if (done())
                    return true;
                if (const auto windows = Windows())
                    Press(PositionOf(windows->background), kStartX, kStartY);
                return WaitUntil(done, 3s, 100ms);
            },
            limit, 0ms);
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
    // Under Wine the controls' window shows its clipped parts only once it has filled them
    // with the key colour, a moment after it is shown.
    double website = 0.0;
    EXPECT_TRUE(WaitUntil([&] { return (website = WebsiteShown(windows)) > 0.8; }, 10s))
        << "the foreground window shows the controls: " << website << " of the button shows";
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
    double skin = 0.0;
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
    const auto ids = LoggingProcesses(Log());
    ASSERT_EQ(ids.size(), 1u) << Log();
    const auto taskkill = Taskkill(ids.front());
    EXPECT_EQ(process->WaitFor(20s), std::optional<int>(0)) << taskkill.output << Output();
}

TEST_F(WindowsLauncherOnADesktop, StartStartsTheGameInTheLaunchersFolderWithoutArgumentsAndEnds)
{
    if (!fs::exists(GameStandIn()))
        GTEST_SKIP() << "no " << GameStandIn() << " (the Windows build's target orvane_game_stand_in)";
    // Players' folders are named in any language, whatever the system's code page.
    MoveLauncherTo("Игры 遊戲 Ελλάδα");
    StartLauncher();
    ASSERT_FALSE(Shown().background.empty());
    ASSERT_TRUE(WaitUntil([&] { return UpdateDone(); }, 120s)) << Output();
    // The published game is only bytes; a program of ours takes its place.
    CopyFileOver(GameStandIn(), Folder() / "bin" / "game.exe");

    const fs::path started = Folder() / "game-started.txt";
    ASSERT_TRUE(PressStartUntil([&] { return fs::exists(started); }, 60s)) << "the game was not started\n" << Output();
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(started) == "1"; }, 10s)) << "only its own name: " << ReadFile(started);
    EXPECT_FALSE(fs::exists(Folder() / "bin" / "game-started.txt")) << "started in the launcher's folder, not its own";
    EXPECT_EQ(process->WaitFor(20s), std::optional<int>(0)) << Output();
}

// A second launcher on the same folder brings the minimised first one back and ends
// with 0, without a box; Start with the game gone says that it is missing. The launcher
// runs on through both.
TEST_F(WindowsLauncherOnADesktop, ASecondLauncherRaisesTheFirstAndAMissingGameGivesItsBoxAndTheLauncherRunsOn)
{
    StartLauncher();
    const LauncherWindows windows = Shown();
    ASSERT_FALSE(windows.background.empty());
    ASSERT_TRUE(WaitUntil([&] { return UpdateDone(); }, 120s)) << Output();

    // The press is made again until it lands: under Wine the controls take presses only
    // once their window has been painted.
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (!Viewable(windows.background) && !Viewable(windows.foreground))
                return true;
            Press(PositionOf(windows.background), kMinimiseX, kMinimiseY);
            return false;
        },
        20s, 1s))
        << "both windows are minimised";
    const auto second = Launch("second.out");
    EXPECT_EQ(second->WaitFor(20s), std::optional<int>(0)) << ReadFile(root.path() / "second.out");
    EXPECT_FALSE(Box("Already running")) << "the second launcher raised the first instead";
    EXPECT_TRUE(WaitUntil([&] { return Viewable(windows.background) && Viewable(windows.foreground); }, 10s))
        << "both windows come back";

    fs::remove(Folder() / "bin" / "game.exe");
    std::optional<std::string> missing;
    EXPECT_TRUE(PressStartUntil([&] { return (missing = Box("Error")).has_value(); }, 60s))
        << "no box says that the game is missing\n" << Output();
    if (missing) {
        EXPECT_TRUE(AnswerUntilClosed("Error")) << "the box closes";
    }

    EXPECT_FALSE(process->WaitFor(2s)) << "the launcher ended\n" << Output();
    EXPECT_TRUE(Windows().has_value()) << "its windows are shown";
    EXPECT_EQ(LoggingProcesses(Log()).size(), 1u) << "only the first launcher ran an update\n" << Log();
    X({"xdotool", "windowactivate", "--sync", windows.foreground});
    X({"xdotool", "key", "alt+F4"});
    EXPECT_EQ(process->WaitFor(20s), std::optional<int>(0)) << Output();
}

// The launcher replaces itself with the published copy: the running window fetches the
// copy beside it, starts update.bat hidden and the script's taskkill ends it; the new
// launcher takes the folder over and runs its own update.
TEST_F(WindowsLauncherOnADesktop, ASelfUpdateReplacesTheRunningLauncherAndTheNewWindowTakesOver)
{
    TempDir update;
    fs::create_directories(update.path() / "tree");
    PhpServer selfServer(update.path() / "tree");
    // The published launcher differs from the running one by a setting of its own.
    const fs::path published = update.path() / "orvane-launcher.exe";
    fs::copy_file(WindowsBuild() / "orvane-launcher.exe", published);
    window_test::ConfigureLauncher(published, selfServer.Url(), "bin/game.exe", "Orvane updated", true);
    const auto publish = RunTool({ORVANE_PUBLISH_PATH, (game->path() / "game").string(),
                                               (update.path() / "tree").string(), "--self", published.string(),
                                               "--self-name", launcher.filename().string()});
    ASSERT_EQ(publish.exitCode, 0) << publish.output;
    // The script runs through cmd: the launcher's folder has blanks and cmd's own characters.
    MoveLauncherTo("Orvane & co (x86)");
    window_test::ConfigureLauncher(launcher, selfServer.Url(), "bin/game.exe", "Orvane", true);
    ASSERT_NE(ReadFile(launcher), ReadFile(published));

    StartLauncher();
    const LauncherWindows old = Shown();
    ASSERT_FALSE(old.background.empty());
    // X may give the new launcher's windows the old ones' ids: they are told by their process.
    const std::string oldProcess = Property(old.background, "_NET_WM_PID");
    // The launcher ends by itself a few seconds after it started the script, should the
    // script not end it: ended sooner, it was the script's taskkill.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(Folder() / "update.bat") || process->WaitFor(0ms); }, 60s, 10ms))
        << Output() << Log();
    const auto scriptWritten = std::chrono::steady_clock::now();
    EXPECT_EQ(process->WaitFor(60s), std::optional<int>(0)) << "the script ends the old launcher\n" << Output() << Log();
    EXPECT_LT(std::chrono::steady_clock::now() - scriptWritten, kRestartGrace) << "ended by the script's taskkill";

    std::optional<LauncherWindows> renewed;
    EXPECT_TRUE(WaitUntil(
        [&] { return (renewed = Windows()) && Property(renewed->background, "_NET_WM_PID") != oldProcess; }, 60s))
        << "the new launcher's windows appear\n" << Log();
    EXPECT_TRUE(WaitUntil([&] { return UpdateDone(); }, 120s)) << "the new launcher runs its update\n" << Log();
    EXPECT_FALSE(Box("Already running")) << "the folder's lock went over to the new launcher";
    EXPECT_EQ(ReadFile(launcher), ReadFile(published)) << "byte for byte the published launcher";
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(Folder() / "update.bat"); }, 20s)) << "the script removes itself";
    EXPECT_FALSE(fs::exists(Folder() / (launcher.filename().string() + ".new")));
    auto installed = Snapshot(Folder());
    installed.erase(launcher.filename().string());
    installed.erase("bin/data.dat");
    EXPECT_EQ(installed, Snapshot(game->path() / "game")) << "the new launcher installed the game";

    const auto ids = LoggingProcesses(Log());
    ASSERT_EQ(ids.size(), 2u) << "the old launcher, then the new one\n" << Log();
    const auto taskkill = Taskkill(ids.back());
    EXPECT_TRUE(WaitUntil([&] { return !Windows(); }, 20s)) << taskkill.output;
}

// Debian's Wine has no HTML engine, so no page shows. What shows that the panel has its
// browser: the system's web browser library is loaded (Wine's trace of the libraries a
// program loads) and the browser asks the news server for the page.
TEST_F(WindowsLauncherOnADesktop, TheNewsBrowserExistsOnlyWithANewsAddress)
{
    for (const bool withAddress : {true, false}) {
        SCOPED_TRACE(withAddress ? "with a news address" : "without a news address");
        TestHttpServer news(ServeFiles({{"news.html", "<html><body>News</body></html>"}}));
        const std::string address = withAddress ? news.Url() + "news.html" : "";
        const auto configured = RunTool({CONFECTOR_PATH, "set", launcher.string(), "--news", address});
        ASSERT_EQ(configured.exitCode, 0) << configured.output;
        StartLauncher({{"WINEDEBUG", "-all,+loaddll"}});
        // The panel is set up before the windows are shown.
        const LauncherWindows windows = Shown();
        ASSERT_FALSE(windows.background.empty());
        const bool browserLoaded = Output().find("\\ieframe.dll\"") != std::string::npos;
        EXPECT_EQ(browserLoaded, withAddress) << Output();
        if (withAddress) {
            EXPECT_TRUE(WaitUntil([&] { return !news.Requests().empty(); }, 20s)) << "the browser asks for its page";
            for (const HttpRequest& request : news.Requests())
                EXPECT_EQ(request.target, "/news.html");
        }
        X({"xdotool", "windowactivate", "--sync", windows.foreground});
        X({"xdotool", "key", "alt+F4"});
        EXPECT_EQ(process->WaitFor(20s), std::optional<int>(0)) << Output();
        fs::remove(root.path() / "launcher.out");
    }
}

} // namespace
