// The suites' process runner on its own: what the child inherits, where its output goes,
// and the waits that leave it running or end it.

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <regex>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Child;

// A shell command line as the system's shell runs it.
std::vector<std::string> Shell(const std::string& command)
{
#ifdef _WIN32
    return {"cmd.exe", "/c", command};
#else
    return {"sh", "-c", command};
#endif
}

// This changes the test process's own environment, from which the child's starts. The 1 given to
// setenv lets it overwrite a value already there.
void SetInherited(const char* name, const char* value)
{
#ifdef _WIN32
    ::_putenv_s(name, value);
#else
    ::setenv(name, value, 1);
#endif
}

TEST(ChildProcess, EnvironmentEntriesSetAndRemoveVariables)
{
    SetInherited("ORVANE_KEPT", "kept");
    SetInherited("ORVANE_REMOVED", "removed");
    SetInherited("ORVANE_REPLACED", "old");
    // Windows compares the names without letter case; Linux does not.
#ifdef _WIN32
    const std::string removed = "orvane_removed";
#else
    const std::string removed = "ORVANE_REMOVED";
#endif
    // A nullopt value asks for removal, unlike an empty string. The blank in "a b" shows that a
    // value is passed whole.
    const Child::Environment changes{{"ORVANE_ADDED", "a b"}, {"ORVANE_REPLACED", "new"}, {removed, std::nullopt}};
    Child child(Shell("set"), {}, changes);
    const testing_support::Outcome outcome = child.Wait(60s);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    const std::string& variables = outcome.out;
    // The pattern '? allows for an opening quote: a POSIX shell's set may print
    // ORVANE_KEPT='kept', while cmd prints ORVANE_KEPT=kept.
    for (const char* expected : {"ORVANE_KEPT='?kept", "ORVANE_ADDED='?a b", "ORVANE_REPLACED='?new"})
        EXPECT_TRUE(std::regex_search(variables, std::regex(expected))) << expected << " in\n" << variables;
    // Looks for the bare name, so a variable left behind with an empty value would fail too.
    EXPECT_EQ(variables.find("ORVANE_REMOVED"), std::string::npos) << variables;
    EXPECT_FALSE(std::regex_search(variables, std::regex("ORVANE_REPLACED='?old"))) << variables;
}

TEST(ChildProcess, ALogTakesOutputAndErrorsInTheirOrderAfterWhatItHeld)
{
    const testing_support::TempDir folder;
    const fs::path log = folder.path() / "child.log";
    testing_support::WriteFile(log, "before\n");
    {
        // Only "two" goes to the error stream. It lands between the other lines only if both
        // streams write to the one log in turn.
        Child child(Shell("echo one&& echo two 1>&2&& echo three"), {}, {}, log);
        EXPECT_EQ(child.WaitFor(60s), std::optional<int>(0));
    }
    std::string text = testing_support::ReadFile(log);
    // cmd ends its lines with \r\n; without the \r the same text is expected on both systems.
    std::erase(text, '\r');
    std::erase(text, ' '); // cmd keeps the blank before &&
    EXPECT_EQ(text, "before\none\ntwo\nthree\n");

    const testing_support::ToolResult tool = testing_support::RunTool(Shell("echo out&& echo err 1>&2&& exit 4"));
    EXPECT_EQ(tool.exitCode, 4);
    std::string output = tool.output;
    std::erase(output, ' ');
    EXPECT_EQ(output, "out\nerr\n");
}

#ifndef _WIN32
TEST(ChildProcess, WaitForLeavesItRunningAndTerminateLetsItCleanUp)
{
    const testing_support::TempDir folder;
    // The trap is set before ready is touched, so once that file exists a TERM cannot find the
    // shell without it. The shell runs a trap between commands, and the short sleep keeps that
    // delay to about 0.05 seconds.
    Child child({"sh", "-c", "trap 'echo cleaned > cleaned; exit 3' TERM; touch ready; while :; do sleep 0.05; done"},
                folder.path());
    ASSERT_TRUE(child.Started());
    // At most 200 waits of 50 ms, about 10 seconds, for the file to appear.
    for (int i = 0; i < 200 && !fs::exists(folder.path() / "ready"); ++i)
        EXPECT_EQ(child.WaitFor(50ms), std::nullopt) << "still running";
    child.Terminate(10s);
    // 3 is the trap's own exit code, so the shell ended by itself within the limit and was not
    // killed.
    EXPECT_EQ(child.WaitFor(0ms), std::optional<int>(3));
    EXPECT_EQ(testing_support::ReadFile(folder.path() / "cleaned"), "cleaned\n");

    // An empty trap makes the shell ignore TERM, so only a kill can end it.
    Child deaf({"sh", "-c", "trap '' TERM; touch deaf; while :; do sleep 0.05; done"}, folder.path());
    for (int i = 0; i < 200 && !fs::exists(folder.path() / "deaf"); ++i)
        deaf.WaitFor(50ms);
    const auto started = std::chrono::steady_clock::now();
    deaf.Terminate(300ms);
    EXPECT_EQ(deaf.WaitFor(0ms), std::optional<int>(-1)) << "killed after the limit";
    // Far above the 300 ms limit to allow for a slow machine, yet short enough to show that
    // Terminate does not go on waiting for the shell.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(deaf.Wait(0ms).signal, SIGKILL);
}
#endif

} // namespace
