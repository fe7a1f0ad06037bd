// The time left on the launcher's taskbar entry: the skin window's title, which taskbars
// list, names it while a download runs and is the plain title again when the run ends.

#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/window/DesktopSession.h"
#include "tests/window/WindowTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing_support;
using window_test::Installed;
using window_test::WaitUntil;
using window_test::XServer;

namespace {

// The title as xprop prints it: NAME(UTF8_STRING) = "title".
std::string TitleOf(const XServer& x, const std::string& window)
{
    const std::string line = x.Property(window, "_NET_WM_NAME");
    const size_t open = line.find('"');
    const size_t close = line.rfind('"');
    return open == std::string::npos || close <= open ? std::string() : line.substr(open + 1, close - open - 1);
}

TEST(TaskbarTitle, NamesTheTimeLeftDuringADownloadAndIsPlainAgainAfterIt)
{
    for (const char* tool : {"Xvfb", "xdotool", "xprop"})
        if (!Installed(tool))
            GTEST_SKIP() << tool << " is not installed";
    TempDir root;
    const fs::path game = root.path() / "game";
    // One file, fetched alone by a GET (smaller ones would go to download.php).
    WriteFile(game / "data" / "big.pak", RandomBytes(12'000'000, 3));
    window_test::Publish(game, root.path() / "tree");
    // The copies from the published tree, a kilobyte at a time: about a megabyte a second.
    TestHttpServer server([tree = root.path() / "tree"](const HttpRequest& request) {
        HttpResponse response;
        const fs::path file = tree / request.target.substr(1);
        if (request.method != "GET" || !fs::is_regular_file(file)) {
            response.status = 404;
            return response;
        }
        response.body = ReadFile(file);
        response.chunkSize = 1024;
        return response;
    });
    const fs::path launcher = window_test::CopyLauncher(root.path() / "client");
    window_test::ConfigureLauncher(launcher, server.Url(), "bin/game", "Orvane", true);
    for (const char* sub : {"home", "runtime"})
        fs::create_directories(root.path() / sub);
    fs::permissions(root.path() / "runtime", fs::perms::owner_all);

    XServer x;
    ASSERT_TRUE(x.Running()) << "Xvfb did not start";
    Child process({launcher.string()}, launcher.parent_path(),
                  {{"DISPLAY", x.Display()},
                   {"QT_QPA_PLATFORM", "xcb"},
                   {"HOME", (root.path() / "home").string()},
                   {"XDG_RUNTIME_DIR", (root.path() / "runtime").string()},
                   {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}},
                  root.path() / "launcher.out");
    std::optional<window_test::LauncherWindows> windows;
    ASSERT_TRUE(WaitUntil([&] { return (windows = x.FindLauncherWindows()).has_value(); }, 30s))
        << ReadFile(root.path() / "launcher.out");

    std::string during;
    EXPECT_TRUE(WaitUntil(
        [&] {
            during = TitleOf(x, windows->background);
            return during.find(" left") != std::string::npos;
        },
        60s, 100ms))
        << "the title never named the time left";
    EXPECT_TRUE(std::regex_match(during, std::regex("Orvane \xE2\x80\x94 [0-9]+ (s|min) left"))) << during;

    EXPECT_TRUE(WaitUntil([&] { return fs::exists(launcher.parent_path() / "bin" / "data.dat"); }, 90s));
    EXPECT_TRUE(WaitUntil([&] { return TitleOf(x, windows->background) == "Orvane"; }, 10s))
        << "still " << TitleOf(x, windows->background);
    EXPECT_EQ(TitleOf(x, windows->foreground), "Orvane") << "the controls' window keeps its title";
}

} // namespace
