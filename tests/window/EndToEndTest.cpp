// The real launcher as a player meets it: a copy of the built program in an empty
// folder, configured with confector, updating from PHP's server with our
// download.php, on an X server of its own (Xvfb) that xdotool clicks on.

#include "Units/Settings.h"
#include "platform/Text.h"
#include "tests/support/PhpServer.h"
#include "tests/support/TempDir.h"
#include "tests/window/DesktopSession.h"
#include "tests/window/WindowTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing_support;

namespace {

using window_test::Installed;
using window_test::WaitUntil;
using window_test::XServer;

// Fixture for tests that run the launcher as a separate process. The X server and the published
// game are built once and shared by the whole suite, so tests must leave them unchanged.
// Everything a launcher writes goes below root, which is new for each test because gtest
// constructs a new fixture object each time.
class LauncherEndToEnd : public testing::Test {
protected:
    // Leaves x and game null when a tool is absent. SetUp turns that null into a skip, so the
    // early return here is not a failure.
    static void SetUpTestSuite()
    {
        if (!Installed("Xvfb") || !Installed("xdotool") || !PhpServer::Available())
            return;
        x = new XServer;
        game = new TempDir;
        const fs::path folder = game->path() / "game";
        WriteFile(folder / "bin" / "game", "#!/bin/sh\ntouch game-started\n");
        // The two escapes are the UTF-8 bytes of one letter. The second escape ends by itself
        // because "w" is not a hexadecimal digit.
        WriteFile(folder / "data" / "Mapa \xC5\x9Awiata" / "a b.txt", "non-ASCII and blanks\n");
        std::string big(300'000, '\0');
        // Fills the file with the same bytes on every run: i = 1 gives 7919 >> 5 = 247, and i = 2
        // gives 494, which is cut to the byte 238. The pattern repeats after 8192 bytes, and a
        // shifted or truncated copy would not compare equal.
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = static_cast<char>((i * 7919) >> 5);
        WriteFile(folder / "data" / "big.pak", big);
        WriteFile(folder / "readme & notes.txt", "read me\n");
        window_test::Publish(folder, game->path() / "tree");
    }
    // Also runs after a skipped suite, where both pointers are null and delete does nothing.
    static void TearDownTestSuite()
    {
        delete x;
        x = nullptr;
        delete game;
        game = nullptr;
    }

    void SetUp() override
    {
        // Must come before the Running() check, which dereferences x. A skip or a fatal failure in
        // SetUp keeps the test body from running.
        if (!x)
            GTEST_SKIP() << "Xvfb, xdotool or php with its bz2 extension is not installed";
        ASSERT_TRUE(x->Running()) << "Xvfb did not start";
        for (const char* sub : {"home/Desktop", "config", "data", "cache", "runtime", "client"})
            fs::create_directories(root.path() / sub);
        // The XDG rules require the runtime directory to be accessible to its owner alone, and a
        // directory made with the default mask is usually open to others.
        fs::permissions(root.path() / "runtime", fs::perms::owner_all);
    }

    fs::path GameFolder() const { return game->path() / "game"; }
    fs::path Client() const { return root.path() / "client"; }

    // The launcher's environment: the test's X server, a home of its own, no session bus.
    Child::Environment LauncherEnvironment() const
    {
        // Tests that need other values copy this map and overwrite entries by name. The xcb entry
        // makes Qt use X11 even when the tests are run from a Wayland session, since xdotool can
        // reach nothing else.
        return {{"DISPLAY", x->Display()},
                {"QT_QPA_PLATFORM", "xcb"},
                {"QTWEBENGINE_DISABLE_SANDBOX", "1"}, // tests run as root; the program never sets it
                {"HOME", (root.path() / "home").string()},
                {"XDG_CONFIG_HOME", (root.path() / "config").string()},
                {"XDG_DATA_HOME", (root.path() / "data").string()},
                {"XDG_CACHE_HOME", (root.path() / "cache").string()},
                {"XDG_RUNTIME_DIR", (root.path() / "runtime").string()},
                {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
    }

    // Runs the launcher with its own folder as working directory and its output in launcher.log,
    // the file that Log() quotes in failure messages.
    std::unique_ptr<Child> StartLauncher(const fs::path& launcher)
    {
        return std::make_unique<Child>(std::vector<std::string>{launcher.string()}, launcher.parent_path(),
                                       LauncherEnvironment(), root.path() / "launcher.log");
    }

    ToolResult XDo(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return x->Tool(argv);
    }

    // The top-left corners of the launcher's two windows on the screen.
    std::vector<std::pair<int, int>> WindowCorners()
    {
        // The name is a regular expression, anchored so that titles merely containing the word do
        // not match. No match gives a non-zero exit code, and the loop below then does not run, so
        // the result is empty.
        const auto found = XDo({"search", "--onlyvisible", "--name", "^Orvane$"});
        std::vector<std::pair<int, int>> corners;
        std::istringstream ids(found.output);
        for (std::string id; found.exitCode == 0 && ids >> id;) {
            // The shell format prints one NAME=value per line, so "X=100" gives left = 100 after
            // the first two characters are cut. A value that is not reported stays -1.
            std::istringstream geometry(XDo({"getwindowgeometry", "--shell", id}).output);
            int left = -1, top = -1;
            for (std::string line; std::getline(geometry, line);) {
                if (line.rfind("X=", 0) == 0)
                    left = std::stoi(line.substr(2));
                if (line.rfind("Y=", 0) == 0)
                    top = std::stoi(line.substr(2));
            }
            corners.emplace_back(left, top);
        }
        return corners;
    }

    // Both windows, one above the other; nullopt until they are shown together.
    std::optional<std::pair<int, int>> WindowCorner()
    {
        const auto corners = WindowCorners();
        // While one window has moved and the other has not yet followed, the corners differ and
        // the answer is nullopt. Callers therefore poll this inside WaitUntil instead of asking
        // once.
        if (corners.size() != 2 || corners[0] != corners[1])
            return std::nullopt;
        return corners[0];
    }

    // Presses at a window-relative point and drags the pointer by (dx, dy).
    void DragAt(std::pair<int, int> corner, int x, int y, int dx, int dy)
    {
        // Turns an offset from the pressed point into screen coordinates, as the two words xdotool
        // expects. The parameter x hides the fixture's X server here.
        const auto at = [&](int ox, int oy) {
            return std::vector<std::string>{std::to_string(corner.first + x + ox),
                                            std::to_string(corner.second + y + oy)};
        };
        // Builds one chained xdotool command so that the button stays down throughout the drag.
        // With the corner at (100, 200), the point (273, 216) and a drag of (60, -40), it presses
        // at (373, 416), passes (403, 396) and releases at (433, 376). The halfway stop gives the
        // launcher a motion event before the last one.
        std::vector<std::string> steps{"mousemove"};
        for (const auto& part : {at(0, 0), std::vector<std::string>{"mousedown", "1", "mousemove"}, at(dx / 2, dy / 2),
                                 std::vector<std::string>{"mousemove"}, at(dx, dy),
                                 std::vector<std::string>{"mouseup", "1"}})
            steps.insert(steps.end(), part.begin(), part.end());
        XDo(steps);
    }

    // Answers every box of that title with Return until the launcher ends; whether one
    // was seen.
    bool AnswerBoxesUntilEnd(Child& launcher, std::optional<int>& exitCode, const std::string& title = "Error")
    {
        bool seen = false;
        WaitUntil(
            [&] {
                // Fills the caller's variable on every poll. If the launcher is still running
                // after 60 seconds it stays nullopt, so callers check it separately from the
                // returned value, which tells only whether a box appeared.
                exitCode = launcher.WaitFor(0ms);
                if (exitCode)
                    return true;
                const auto box = XDo({"search", "--onlyvisible", "--name", "^" + title + "$"});
                std::istringstream ids(box.output);
                // Answers the first matching box and leaves any other to the next poll. The focus
                // is set first because the key goes to the focused window.
                if (std::string id; box.exitCode == 0 && ids >> id) {
                    seen = true;
                    XDo({"windowfocus", id, "key", "Return"});
                }
                return false;
            },
            60s, 200ms);
        return seen;
    }

    std::string Log() const { return "launcher output:\n" + ReadFile(root.path() / "launcher.log"); }

    // Raw pointers because their lifetime is the suite's, from SetUpTestSuite to
    // TearDownTestSuite, and not that of a fixture object.
    static inline XServer* x = nullptr;
    static inline TempDir* game = nullptr;
    TempDir root;
};

// Follows one launcher from an empty folder to its end: update, comparison with the published
// game, dragging, then Start. The steps depend on each other, since the click position comes from
// the corner left by the last drag.
TEST_F(LauncherEndToEnd, UpdatesAnEmptyFolderAndStartStartsTheGameAndEndsTheLauncher)
{
    // Declared before the launcher process, so it is destroyed after it and the server stays up
    // for as long as the launcher may ask for files.
    PhpServer server(game->path() / "tree");
    const fs::path launcher = window_test::CopyLauncher(Client());
    // The final false goes with the check below that a desktop entry was made; the other tests
    // pass true here.
    window_test::ConfigureLauncher(launcher, server.Url(), "bin/game", "Orvane", false);
    // Read after configuring, because that step writes into the launcher file. The comparison at
    // the end would otherwise fail.
    const auto launcherBytes = ReadFile(launcher);
    auto process = StartLauncher(launcher);

    // Also stops waiting when the launcher ends, so a crash is reported at once and not after 90
    // seconds. Any exit code counts, even 0, because the optional is tested for having a value.
    // The next assertion tells the two outcomes apart.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(Client() / "bin" / "data.dat") || process->WaitFor(0ms); }, 90s))
        << Log();
    ASSERT_FALSE(process->WaitFor(0ms)) << "the launcher ended during its update\n" << Log();
    auto installed = window_test::Snapshot(Client());
    // Takes out files that the client has beyond the published game, so that the maps can be
    // compared for equality. The returned count of 1 also proves that the file was there.
    EXPECT_EQ(installed.erase("bin/data.dat"), 1u);
    EXPECT_EQ(installed.erase("orvane-launcher"), 1u);
    EXPECT_EQ(installed, window_test::Snapshot(GameFolder())) << "byte-identical to the published game";
    EXPECT_TRUE(fs::exists(root.path() / "home" / "Desktop" / "Orvane.desktop"));

    std::optional<std::pair<int, int>> corner;
    ASSERT_TRUE(WaitUntil([&] { return (corner = WindowCorner()).has_value(); }, 30s)) << Log();
    // A press on a see-through corner of a medallion button falls through the foreground
    // window's shape to the skin and drags; so does a press on the status line. Either
    // way the two windows move together.
    struct Drag {
        const char* what;
        int x, y;
    };
    // The second drag starts where the first ended: a corner at (100, 200) is expected at (160,
    // 160) and then at (220, 120).
    for (const Drag drag : {Drag{"the website button's transparent corner", 273, 216}, Drag{"the status line", 300, 328}}) {
        SCOPED_TRACE(drag.what);
        const std::pair<int, int> moved{corner->first + 60, corner->second - 40};
        DragAt(*corner, drag.x, drag.y, 60, -40);
        // An empty optional compares unequal to the pair, so this passes only when both windows
        // are shown at exactly the expected corner.
        EXPECT_TRUE(WaitUntil([&] { return WindowCorner() == moved; }, 10s))
            << "windows at " << (WindowCorners().empty() ? -1 : WindowCorners()[0].first);
        // Reads the real position again, so that a drag that missed its target does not also spoil
        // the next one or the click on Start.
        WaitUntil([&] { return (corner = WindowCorner()).has_value(); }, 10s);
        ASSERT_TRUE(corner.has_value());
    }

    // A click on a disabled Start does nothing, so clicks are repeated until the run has
    // enabled it and the game is running.
    const std::string x = std::to_string(corner->first + 440);
    const std::string y = std::to_string(corner->second + 426);
    const bool started = WaitUntil(
        [&] {
            // Looks for the game's marker before clicking, so no further click is sent once the
            // game has run.
            if (fs::exists(Client() / "game-started"))
                return true;
            XDo({"mousemove", x, y, "click", "1"});
            return false;
        },
        60s, 300ms);
    ASSERT_TRUE(started) << "the game was not started\n" << Log();
    EXPECT_EQ(process->WaitFor(30s), std::optional<int>(0)) << Log();
    EXPECT_EQ(ReadFile(launcher), launcherBytes) << "no self-update without a \"self\" entry";
    // This is the log the launcher keeps in its own folder, not the captured output that Log()
    // returns.
    const std::string runLog = ReadFile(Client() / ".orvane" / "launcher.log");
    EXPECT_NE(runLog.find("] run end: done"), std::string::npos) << runLog;
    EXPECT_NE(runLog.find("/bin/game\" started"), std::string::npos) << "Start and its outcome\n" << runLog;
}

// A second launcher on the same folder (a double click) brings the first forward and
// ends at once with code 0, without a box, leaving the first one and its update alone.
// Only where the folder's holder cannot be asked (not a launcher) does its box come.
TEST_F(LauncherEndToEnd, SecondLauncherOnTheSameFolderRaisesTheFirstAndEnds)
{
    PhpServer server(game->path() / "tree");
    const fs::path launcher = window_test::CopyLauncher(Client());
    window_test::ConfigureLauncher(launcher, server.Url(), "bin/game", "Orvane", true);
    auto first = StartLauncher(launcher);
    // Waits until the first launcher shows its windows, so that the second one meets a launcher
    // that is already up and able to answer.
    ASSERT_TRUE(WaitUntil([&] { return WindowCorner().has_value() || first->WaitFor(0ms); }, 30s)) << Log();

    // Has a log of its own so that its output does not mix with the first launcher's.
    Child second(std::vector<std::string>{launcher.string()}, launcher.parent_path(), LauncherEnvironment(),
                 root.path() / "second.log");
    // A box would keep the process alive until someone answered it. Ending within 3 seconds
    // without any key press therefore also shows that no box came.
    EXPECT_EQ(second.WaitFor(3s), std::optional<int>(0)) << "no quick end\n" << ReadFile(root.path() / "second.log");
    EXPECT_FALSE(first->WaitFor(0ms)) << "the first launcher ended\n" << Log();
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(Client() / "bin" / "data.dat"); }, 90s)) << Log();
}

// The test process plays the other program: it holds the lock file but cannot answer as a launcher
// would. The launcher must then show its box and still end with code 0, unlike the start-up
// errors, which end with 1.
TEST_F(LauncherEndToEnd, AFolderHeldByAnotherProgramGivesTheBox)
{
    const fs::path launcher = window_test::CopyLauncher(Client());
    window_test::ConfigureLauncher(launcher, "http://127.0.0.1:9/", "bin/game", "Orvane", true);
    fs::create_directories(Client() / ".orvane");
    // The folder and file are created here because no launcher has run in this client folder yet.
    // The lock belongs to this open descriptor and lasts until it is closed, so it must stay open
    // until the launcher has ended.
    const int holder = ::open((Client() / ".orvane" / "lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    auto second = StartLauncher(launcher);
    std::optional<int> exitCode;
    EXPECT_TRUE(AnswerBoxesUntilEnd(*second, exitCode, "Already running")) << "no box said that the launcher is running";
    EXPECT_EQ(exitCode, std::optional<int>(0)) << Log();
    ::close(holder);
}

TEST_F(LauncherEndToEnd, StartUpFailuresEndWithCodeOneAfterTheirBox)
{
    PhpServer server(game->path() / "tree");
    std::string address = server.Url();
    // Removes the closing "/" from the server's address to make the malformed one. The server
    // itself is running, so a missing download cannot be blamed on it.
    address.pop_back();
    struct Case {
        const char* what;
        bool configured;
        std::string address;
    };
    const Case cases[] = {{"a launcher without settings", false, ""},
                          {"an address without the closing \"/\"", true, address}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets an empty folder, so the check that no "bin" exists cannot be upset by the
        // case before it.
        TempDir folder;
        const fs::path launcher = window_test::CopyLauncher(folder.path());
        if (c.configured) {
            // confector refuses such an address, so the resource is written as it would be.
            Settings settings;
            settings.updateAddress = platform::FromUtf8(c.address);
            settings.gamePath = u"bin/game";
            settings.skipShortcut = true;
            const auto bytes = SerializeSettings(settings);
            // Must hold before the bytes are dereferenced in the next line.
            ASSERT_TRUE(bytes);
            WriteFile(root.path() / "settings.bin", std::string(bytes->begin(), bytes->end()));
            const auto attached = RunTool({ORVANE_RES_PATH, "attach", launcher.string(), "--rcdata-id",
                                           std::to_string(kSettingsResourceId), (root.path() / "settings.bin").string()});
            ASSERT_EQ(attached.exitCode, 0) << attached.output;
        }
        auto process = StartLauncher(launcher);
        std::optional<int> exitCode;
        EXPECT_TRUE(AnswerBoxesUntilEnd(*process, exitCode)) << "an error box is shown\n" << Log();
        EXPECT_EQ(exitCode, std::optional<int>(1)) << Log();
        EXPECT_FALSE(fs::exists(folder.path() / "bin")) << "nothing is fetched";
    }
}

// The process, other than `except`, whose program is `file`; 0 when there is none.
pid_t ProcessRunning(const fs::path& file, pid_t except)
{
    // Finds the process by its /proc/<pid>/exe link, which works for a process the test did not
    // start itself. The link holds a resolved absolute path and is compared as text, so `file`
    // must be given in that form too.
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return 0;
    pid_t found = 0;
    while (const dirent* entry = ::readdir(proc)) {
        // Names that are not numbers, such as "self" or "meminfo", become 0 and are skipped by the
        // next check.
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0 || pid == except)
            continue;
        std::error_code ec;
        // The error code overload keeps a process that has just ended, or may not be inspected,
        // from throwing. The result is then an empty path, which does not match.
        if (fs::read_symlink(fs::path("/proc") / entry->d_name / "exe", ec) == file) {
            found = pid;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

bool Gone(pid_t pid)
{
    // Reads the first three fields, as in "812 (sleep) S". A failed read means that the process no
    // longer exists. A zombie also counts as gone: it has ended, but its entry stays until its
    // parent collects it.
    std::istringstream stat(ReadFile("/proc/" + std::to_string(pid) + "/stat"));
    std::string id, name, state;
    return !(stat >> id >> name >> state) || state == "Z";
}

TEST_F(LauncherEndToEnd, SelfUpdateReplacesTheLauncherAndStartsTheNewOne)
{
    // A tree of its own, because this one also publishes a launcher. Adding that to the shared
    // tree would make the launchers of the other tests update themselves.
    const fs::path tree = root.path() / "self-tree";
    fs::create_directories(tree);
    // Started on a still empty folder because the new launcher's settings need its address, and
    // the launcher must be complete before it is published.
    PhpServer server(tree);
    // The new build differs from the running one by one resource, so its digest does too.
    const fs::path newer = window_test::CopyLauncher(root.path() / "new");
    WriteFile(root.path() / "dummy", "a resource only the new build has");
    const auto attached = RunTool({ORVANE_RES_PATH, "attach", newer.string(), "--rcdata-name", "DUMMY",
                                   (root.path() / "dummy").string()});
    ASSERT_EQ(attached.exitCode, 0) << attached.output;
    // Comes before Publish and before its bytes are read, since configuring changes the file and
    // the published copy must be the final one.
    window_test::ConfigureLauncher(newer, server.Url(), "bin/game", "Orvane", true);
    window_test::Publish(GameFolder(), tree, newer);
    const std::string newBytes = ReadFile(newer);

    const fs::path launcher = window_test::CopyLauncher(Client());
    window_test::ConfigureLauncher(launcher, server.Url(), "bin/game", "Orvane", true);
    // If the two files were equal, the wait below would succeed at once without any update.
    ASSERT_NE(ReadFile(launcher), newBytes);
    auto process = StartLauncher(launcher);

    EXPECT_TRUE(WaitUntil([&] { return ReadFile(launcher) == newBytes; }, 60s, 250ms))
        << "the launcher file was not replaced\n" << Log();
    EXPECT_TRUE(process->WaitFor(30s).has_value()) << "the old launcher ended";
    pid_t restarted = 0;
    // The old launcher's process id is excluded because both run from the same path. The predicate
    // stores the id it finds for the steps below.
    EXPECT_TRUE(WaitUntil([&] { return (restarted = ProcessRunning(launcher, process->ProcessId())) != 0; }, 30s))
        << "no launcher runs again\n" << Log();
    // Going on with 0 would be harmful: kill with process id 0 signals the caller's whole process
    // group, the test program included.
    if (restarted == 0)
        return;
    // The new launcher goes on with the update, and is then ended by the test.
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(Client() / "bin" / "data.dat"); }, 90s));
    ::kill(restarted, SIGTERM);
    // The restarted launcher is no Child of this test, so it has to be ended by hand: politely
    // first, and by force if it is still there after 10 seconds.
    if (!WaitUntil([&] { return Gone(restarted); }, 10s))
        ::kill(restarted, SIGKILL);
    EXPECT_TRUE(WaitUntil([&] { return Gone(restarted); }, 10s));
    EXPECT_FALSE(fs::exists(Client() / "update.sh")) << "the script removes itself";
}

// Processes whose parent is pid (the web engine's helpers are the launcher's children).
int ChildrenOf(pid_t pid)
{
    // The kernel lists here, separated by blanks, the direct children made by the main thread.
    // "412 415 " counts as 2; grandchildren are not included, and an empty list gives 0.
    std::istringstream children(ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    return static_cast<int>(std::distance(std::istream_iterator<std::string>(children), {}));
}

// The news panel is optional: where its web engine cannot start the launcher works on
// without it, and only a configured panel that can start costs a web engine at all.
TEST_F(LauncherEndToEnd, TheNewsPanelNeverTakesTheLauncherDown)
{
    const fs::path tree = root.path() / "news-tree";
    // Works on a copy because the news page added next must not appear in the shared tree.
    fs::copy(game->path() / "tree", tree, fs::copy_options::recursive);
    WriteFile(tree / "news.html", "<html><body><h1>News</h1></body></html>\n");
    PhpServer server(tree);
    // One way to run the launcher: the news address, the variables that differ from
    // LauncherEnvironment(), and whether the launcher is expected to have child processes for its
    // web engine.
    struct Case {
        const char* what;
        std::string news;
        Child::Environment environment;
        bool engine;
    };
    const std::string missingHelper = (root.path() / "no-such-helper").string();
    std::vector<Case> cases = {
        {"no news address", "", {}, false},
        {"the engine's helper program missing", server.Url() + "news.html",
         {{"QTWEBENGINE_PROCESS_PATH", missingHelper}}, false},
        {"a news page the engine can show", server.Url() + "news.html", {}, true},
    };
    // Added only for root, because Chromium refuses to run as root with its sandbox on. For an
    // ordinary user the same environment would not stop the engine, and the expected result would
    // be wrong.
    if (::geteuid() == 0)
        cases.push_back({"run as root with the engine's sandbox on", server.Url() + "news.html",
                         {{"QTWEBENGINE_DISABLE_SANDBOX", std::nullopt}}, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        const fs::path launcher = window_test::CopyLauncher(folder.path());
        window_test::ConfigureLauncher(launcher, server.Url(), "bin/game", "Orvane", true);
        const auto linked = RunTool({CONFECTOR_PATH, "set", launcher.string(), "--news", c.news});
        ASSERT_EQ(linked.exitCode, 0) << linked.output;
        Child::Environment environment = LauncherEnvironment();
        // Overwrites entries by name, so the nullopt of the root case replaces the "1" that
        // normally turns the sandbox off.
        for (const auto& [name, value] : c.environment)
            environment[name] = value;
        Child process({launcher.string()}, folder.path(), environment, root.path() / "launcher.log");
        EXPECT_TRUE(WaitUntil([&] { return fs::exists(folder.path() / "bin" / "data.dat") || process.WaitFor(0ms); }, 90s))
            << Log();
        EXPECT_FALSE(process.WaitFor(0ms)) << "the launcher ended\n" << Log();
        // Helpers may appear some time after the update, so a case with an engine waits for them.
        // The other cases are checked once, after the update.
        if (c.engine)
            EXPECT_TRUE(WaitUntil([&] { return ChildrenOf(process.ProcessId()) > 0; }, 30s)) << "the web engine's helpers";
        else
            EXPECT_EQ(ChildrenOf(process.ProcessId()), 0) << "no web engine";
        process.Terminate();
    }
}

// The web engine's helpers below pid (its zygotes, GPU process and renderers).
std::set<pid_t> EngineHelpersOf(pid_t pid)
{
    // Takes one pass over /proc to map parents to children, then walks down from pid. The whole
    // depth is needed because helpers can be started by other helpers and not by the launcher
    // directly.
    std::multimap<pid_t, pid_t> children;
    std::map<pid_t, std::string> names;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string id = entry.path().filename().string();
        if (id.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = ReadFile(entry.path() / "stat");
        // A program name may itself contain blanks and brackets, so it runs from the first "(" to
        // the last ")". "812 (a) b) S 790" gives the name "a) b", and the state and parent are
        // read from what follows.
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        if (rest >> state >> parent) {
            children.emplace(parent, std::stoi(id));
            names[std::stoi(id)] = stat.substr(open + 1, close - open - 1);
        }
    }
    std::set<pid_t> helpers;
    std::vector<pid_t> pending{pid};
    while (!pending.empty()) {
        const auto [begin, end] = children.equal_range(pending.back());
        pending.pop_back();
        for (auto it = begin; it != end; ++it) {
            // Children with other names are queued too, so helpers below them are still found. The
            // starting process itself is not part of the result.
            pending.push_back(it->second);
            // The kernel keeps 15 characters of a process name, which is exactly the length of
            // this prefix; the full name QtWebEngineProcess would never match.
            if (names[it->second].starts_with("QtWebEngineProc"))
                helpers.insert(it->second);
        }
    }
    return helpers;
}

// However the launcher ends, its web engine ends with it: the helpers' own sockets tell
// them so, unless a program it started (the game, the update script) holds them too.
TEST_F(LauncherEndToEnd, TheWebEnginesHelpersEndWithTheLauncher)
{
    const fs::path tree = root.path() / "news-tree";
    fs::copy(game->path() / "tree", tree, fs::copy_options::recursive);
    WriteFile(tree / "news.html", "<html><body><h1>News</h1><p>An animated page.</p>"
                                  "<marquee>The realm opens its gates.</marquee></body></html>\n");
    PhpServer server(tree);
    const struct {
        const char* what;
        int x, y; // the button pressed, in the window
        bool gameRuns;
    } cases[] = {{"Start, the game running on", 440, 426, true}, {"Close", 741, 101, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        const fs::path launcher = window_test::CopyLauncher(folder.path());
        // This game is not in the published tree, so the script is written into the client folder
        // by hand below. The blank in its name also tests that the launcher passes the path on
        // whole.
        window_test::ConfigureLauncher(launcher, server.Url(), "bin/long game", "Orvane", true);
        const auto linked = RunTool({CONFECTOR_PATH, "set", launcher.string(), "--news", server.Url() + "news.html",
                                     "--news-panel", "40,150,720,230"});
        ASSERT_EQ(linked.exitCode, 0) << linked.output;
        // The shell writes its own process id and is then replaced by sleep under the same id.
        // game.pid therefore names the running game, which lasts well beyond the checks below.
        WriteFile(folder.path() / "bin" / "long game", "#!/bin/sh\necho $$ > game.pid\nexec sleep 60\n");
        fs::permissions(folder.path() / "bin" / "long game", fs::perms::owner_all);
        auto process = std::make_unique<Child>(std::vector<std::string>{launcher.string()}, folder.path(),
                                               LauncherEnvironment(), root.path() / "launcher.log");
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(folder.path() / "bin" / "data.dat") || process->WaitFor(0ms); },
                              90s))
            << Log();
        std::set<pid_t> helpers;
        // The helpers are noted while the launcher lives. Once it has ended they get another
        // parent and can no longer be found by walking down from it.
        ASSERT_TRUE(WaitUntil([&] { return (helpers = EngineHelpersOf(process->ProcessId())).size() >= 2; }, 30s))
            << "the web engine's helpers\n" << Log();
        std::optional<std::pair<int, int>> corner;
        ASSERT_TRUE(WaitUntil([&] { return (corner = WindowCorner()).has_value(); }, 30s)) << Log();
        const std::string x = std::to_string(corner->first + c.x);
        const std::string y = std::to_string(corner->second + c.y);
        // Clicks again until the launcher ends, since a first click may come before the button
        // responds. The wait of 500 ms inside the predicate is the pause between clicks, which is
        // why the polling interval is 0.
        ASSERT_TRUE(WaitUntil(
            [&] {
                XDo({"mousemove", x, y, "click", "1"});
                return process->WaitFor(500ms).has_value();
            },
            30s, 0ms))
            << "the launcher did not end\n" << Log();
        // Adds helpers started since the first look that can still be found below the launcher;
        // the set keeps each id once.
        for (const pid_t helper : EngineHelpersOf(process->ProcessId()))
            helpers.insert(helper);
        const bool helpersGone = WaitUntil(
            [&] { return std::all_of(helpers.begin(), helpers.end(), [](pid_t pid) { return Gone(pid); }); }, 5s);
        EXPECT_TRUE(helpersGone) << "helpers left 5 s after the launcher ended";
        // The file exists only if the game was started, so an empty result is what the Close case
        // expects.
        const std::string gamePid = ReadFile(folder.path() / "game.pid");
        EXPECT_EQ(!gamePid.empty(), c.gameRuns);
        if (!gamePid.empty()) {
            // The game must outlive both the launcher and its helpers. It is then killed here,
            // because nothing else in the test would end it before its 60 seconds are over.
            EXPECT_FALSE(Gone(std::stoi(gamePid))) << "the game runs on";
            ::kill(std::stoi(gamePid), SIGKILL);
        }
        for (const pid_t pid : helpers)
            ::kill(pid, SIGKILL); // nothing of this test's stays behind
    }
}

} // namespace
