// confector.exe as an admin on Windows meets it: paths in Windows' own spelling, a hint
// quoted for cmd, and a launcher another program holds open while it is rewritten.

#include "Units/Settings.h"
#include "platform/Resources.h"
#include "platform/Text.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ReadFile;
using testing_support::Run;

testing_support::Outcome Confector(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), ORVANE_CONFECTOR_PATH);
    return Run(arguments);
}

// orvane-sync.exe carries a resource archive, as every launcher does: it stands in for one.
class ConfectorWindows : public ::testing::Test {
protected:
    void SetUp() override { fs::copy_file(fs::path(platform::PathFromUtf8(ORVANE_SYNC_PATH)), launcherPath); }

    std::string Address()
    {
        platform::SetResourceFile(launcherPath);
        const Settings settings(kSettingsResourceId, 0.0);
        platform::SetResourceFile({});
        return platform::ToUtf8(settings.updateAddress);
    }

    testing_support::TempDir dir;
    const fs::path launcherPath = dir.path() / "Wydanie launchera" / "orvane-launcher.exe";
    const std::string launcher = platform::PathText(launcherPath);

private:
    [[maybe_unused]] bool made_ = fs::create_directories(dir.path() / "Wydanie launchera");
};

TEST_F(ConfectorWindows, PathsInWindowsSpellingAreJudgedAndTheHintIsQuotedForCmd)
{
    const auto hint = Confector({"show", launcher});
    EXPECT_EQ(hint.exitCode, 1);
    EXPECT_NE(hint.err.find("confector set \"" + launcher + "\" --address URL"), std::string::npos) << hint.err;

    const std::pair<std::string, std::string> refused[] = {
        {"C:\\Gry\\bin\\game.exe", "is an absolute path"},
        {"..\\..\\evil.exe", "leaves the launcher's folder"},
        {"bin\\game.exe:stream", "is not a name players' Windows can hold"},
    };
    const std::string before = ReadFile(launcherPath);
    for (const auto& [game, cause] : refused) {
        const auto result = Confector({"set", launcher, "--address", "http://a/", "--game", game});
        EXPECT_EQ(result.exitCode, 2) << game;
        EXPECT_NE(result.err.find(cause), std::string::npos) << result.err;
    }
    EXPECT_EQ(ReadFile(launcherPath), before);
    const auto taken = Confector({"set", launcher, "--address", "http://a/", "--game", "bin\\game.exe"});
    EXPECT_EQ(taken.exitCode, 0) << taken.err;
}

// Another program with the launcher open (as a launcher that has just ended can still be,
// under Wine) holds its replacement back: a short hold is waited out, a long one is a
// message naming the cause, and the launcher is left as it was.
TEST_F(ConfectorWindows, ALauncherHeldOpenIsWaitedForOrLeftAsItWasWithTheCause)
{
    ASSERT_EQ(Confector({"set", launcher, "--address", "http://first/"}).exitCode, 0);
    {
        auto held = std::make_unique<std::ifstream>(launcherPath, std::ios::binary);
        ASSERT_TRUE(*held);
        testing_support::Child set({ORVANE_CONFECTOR_PATH, "set", launcher, "--address", "http://second/"});
        std::this_thread::sleep_for(500ms);
        held.reset();
        const auto outcome = set.Wait(60s);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    }
    EXPECT_EQ(Address(), "http://second/");

    const std::string before = ReadFile(launcherPath);
    std::ifstream held(launcherPath, std::ios::binary);
    const auto refused = Confector({"set", launcher, "--address", "http://third/"});
    held.close();
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find(": cannot be replaced: "), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("it is left as it was"), std::string::npos) << refused.err;
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    EXPECT_EQ(ReadFile(launcherPath), before);
    EXPECT_TRUE(fs::directory_iterator(launcherPath.parent_path()) != fs::directory_iterator() &&
                std::distance(fs::directory_iterator(launcherPath.parent_path()), fs::directory_iterator()) == 1)
        << "no temporary file is left beside it";
}

} // namespace
