// confector on a real executable: a copy of the built orvane-res stands in for the
// launcher, so the test can check that it still runs after its settings were written.

#include "Units/Settings.h"
#include "platform/Resources.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

struct Result {
    int exitCode;
    std::string output; // standard output and standard error
};

std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

Result RunCommand(const std::vector<std::string>& args)
{
    std::string command;
    for (const auto& arg : args)
        command += Quote(arg) + " ";
    command += "2>&1 </dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {-1, "popen failed"};
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

Result Confector(std::vector<std::string> args)
{
    args.insert(args.begin(), CONFECTOR_PATH);
    return RunCommand(args);
}

bool IsOneLineNaming(const std::string& output, const std::string& file)
{
    return output.find(file) != std::string::npos && !output.empty() && output.back() == '\n' &&
           output.find('\n') == output.size() - 1;
}

class ConfectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::copy_file(ORVANE_RES_PATH, launcher);
        fs::permissions(launcher, fs::perms(0750));
        original = testing_support::ReadFile(launcher);
    }

    std::string Show() { return Confector({"show", launcher}).output; }

    testing_support::TempDir dir;
    std::string launcher = (dir.path() / "orvane launcher").string();
    std::string original;
};

TEST_F(ConfectorTest, SetShowAndTheExecutableStillRuns)
{
    const auto set = Confector({"set", launcher, "--address", "http://updates.example.org/orvane/", "--game",
                                "bin\\game.exe", "--shortcut", "Orvane Online \u00e9", "--skip-shortcut", "1",
                                "--spare-text", "spare", "--spare-switch", "0"});
    ASSERT_EQ(set.exitCode, 0) << set.output;
    EXPECT_EQ(Show(), "address: http://updates.example.org/orvane/\n"
                      "game: bin\\game.exe\n"
                      "shortcut: Orvane Online \u00e9\n"
                      "skip-shortcut: 1\n"
                      "spare-text: spare\n"
                      "spare-switch: 0\n");

    // The image before the archive is untouched, the mode kept, and it still runs.
    const std::string now = testing_support::ReadFile(launcher);
    EXPECT_EQ(now.compare(0, original.size(), original), 0);
    EXPECT_EQ(fs::status(launcher).permissions(), fs::perms(0750));
    const auto list = RunCommand({launcher, "list", launcher});
    EXPECT_EQ(list.exitCode, 0) << list.output;
    EXPECT_NE(list.output.find("rcdata-id 64832"), std::string::npos) << list.output;

    // The launcher's own reader sees what the tool wrote.
    platform::SetResourceFile(launcher);
    const Settings settings(kSettingsResourceId, 0.0);
    platform::SetResourceFile({});
    EXPECT_EQ(settings.updateAddress, u"http://updates.example.org/orvane/");
    EXPECT_EQ(settings.gamePath, u"bin\\game.exe");
    EXPECT_EQ(settings.shortcutName, u"Orvane Online \u00e9");
    EXPECT_TRUE(settings.skipShortcut);
    EXPECT_EQ(settings.spareText, u"spare");
    EXPECT_FALSE(settings.spareSwitch);
}

TEST_F(ConfectorTest, OptionsNotGivenKeepTheirValue)
{
    ASSERT_EQ(Confector({"set", launcher, "--address=http://a.example/x/"}).exitCode, 0);
    EXPECT_EQ(Show(), "address: http://a.example/x/\ngame: \nshortcut: \nskip-shortcut: 0\n"
                      "spare-text: \nspare-switch: 0\n");

    ASSERT_EQ(Confector({"set", launcher, "--game", "game.exe", "--shortcut", "Orvane", "--spare-switch", "1"})
                  .exitCode,
              0);
    ASSERT_EQ(Confector({"set", launcher, "--skip-shortcut", "1"}).exitCode, 0);
    EXPECT_EQ(Show(), "address: http://a.example/x/\ngame: game.exe\nshortcut: Orvane\nskip-shortcut: 1\n"
                      "spare-text: \nspare-switch: 1\n");
    // Other resources stay in place.
    EXPECT_EQ(RunCommand({launcher, "list", launcher}).output.find("rcdata-id 64832"), 0u);
}

TEST_F(ConfectorTest, OtherResourcesOfTheArchiveAreKept)
{
    const auto attach =
        RunCommand({launcher, "attach", launcher, "--strings", std::string(ORVANE_SOURCE_DIR) + "/resources/strings.txt"});
    ASSERT_EQ(attach.exitCode, 0) << attach.output;
    const auto before = RunCommand({launcher, "list", launcher}).output;
    ASSERT_EQ(Confector({"set", launcher, "--address", "http://a/"}).exitCode, 0);
    const auto after = RunCommand({launcher, "list", launcher});
    ASSERT_EQ(after.exitCode, 0);
    EXPECT_EQ(after.output.substr(0, before.size()), before);
    EXPECT_NE(after.output.find("rcdata-id 64832"), std::string::npos);
}

TEST_F(ConfectorTest, WrongValuesAreRefusedAndTheFileIsUnchanged)
{
    const std::vector<std::vector<std::string>> refused = {
        {"--address", "http://updates.example.org/orvane"},
        {"--address", ""},
        {"--game", "game.exe"}, // no address yet
        {"--address", "http://a/", "--skip-shortcut", "2"},
        {"--address", "http://a/", "--spare-switch", "yes"},
        {"--address", "http://a/", "--skip-shortcut", ""},
    };
    for (int configured = 0; configured < 2; ++configured) {
        if (configured) {
            ASSERT_EQ(Confector({"set", launcher, "--address", "http://kept.example/", "--game", "g.exe"}).exitCode, 0);
        }
        const std::string before = testing_support::ReadFile(launcher);
        for (const auto& options : refused) {
            if (configured && options[0] == "--game")
                continue; // allowed once an address is there
            std::vector<std::string> args = {"set", launcher};
            args.insert(args.end(), options.begin(), options.end());
            const auto result = Confector(args);
            SCOPED_TRACE(options[0] + " " + options[1]);
            EXPECT_EQ(result.exitCode, 2);
            EXPECT_TRUE(IsOneLineNaming(result.output, launcher)) << result.output;
            EXPECT_EQ(testing_support::ReadFile(launcher), before);
        }
    }
    EXPECT_NE(Confector({"set", launcher, "--address", "http://a"}).output.find("\"/\""), std::string::npos);
}

TEST_F(ConfectorTest, ShowWithoutSettingsIsAnError)
{
    const auto result = Confector({"show", launcher});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(IsOneLineNaming(result.output, launcher)) << result.output;
    EXPECT_NE(result.output.find("has no settings"), std::string::npos);

    const auto missing = Confector({"show", (dir.path() / "nothing").string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(IsOneLineNaming(missing.output, "nothing")) << missing.output;
}

TEST_F(ConfectorTest, DamagedSettingsAreReplacedOnlyWhole)
{
    const auto damaged = dir.path() / "damaged";
    testing_support::WriteFile(damaged, std::string(3, '\xFF'));
    ASSERT_EQ(RunCommand({launcher, "attach", launcher, "--rcdata-id", "64832", damaged.string()}).exitCode, 0);
    const std::string before = testing_support::ReadFile(launcher);

    const auto show = Confector({"show", launcher});
    EXPECT_EQ(show.exitCode, 1);
    EXPECT_TRUE(IsOneLineNaming(show.output, launcher)) << show.output;
    const auto partial = Confector({"set", launcher, "--address", "http://a/"});
    EXPECT_EQ(partial.exitCode, 1);
    EXPECT_TRUE(IsOneLineNaming(partial.output, launcher)) << partial.output;
    EXPECT_EQ(testing_support::ReadFile(launcher), before);

    const auto whole = Confector({"set", launcher, "--address", "http://a/", "--game", "g", "--shortcut", "s",
                                  "--skip-shortcut", "1", "--spare-text", "t", "--spare-switch", "1"});
    EXPECT_EQ(whole.exitCode, 0) << whole.output;
    EXPECT_EQ(Show(), "address: http://a/\ngame: g\nshortcut: s\nskip-shortcut: 1\nspare-text: t\nspare-switch: 1\n");
}

TEST_F(ConfectorTest, HelpShowsUsageWithAnExample)
{
    const auto help = Confector({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("confector set ./orvane-launcher --address http://"), std::string::npos)
        << help.output;
    const auto none = Confector({});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_EQ(none.output, help.output);
    EXPECT_EQ(Confector({"set", launcher, "--colour", "red"}).exitCode, 2);
    EXPECT_EQ(Confector({"set", launcher, "--address"}).exitCode, 2);
    EXPECT_EQ(testing_support::ReadFile(launcher), original);
}

} // namespace
