/*
 * Runs a program to its end for a test: each function builds a Child, waits within a limit and
 * hands back the exit code and output. They differ in the limit, the working folder and whether
 * both outputs share one log.
 */
#include "tests/support/ChildProcess.h"

// Starting, waiting and ending are the system's: posix/ and win32/ChildProcess.cpp.

namespace testing_support {

void Child::ChooseOutputFiles(const std::filesystem::path& log)
{
    outFile_ = log.empty() ? capture_.path() / "out" : log;
    errFile_ = log.empty() ? capture_.path() / "err" : std::filesystem::path();
}

Outcome Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout)
{
    Child child(argv);
    return child.Wait(timeout);
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::filesystem::path& workingFolder)
{
    Child child(argv, workingFolder);
    return child.Wait(std::chrono::minutes(10));
}

ToolResult RunTool(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                   const Child::Environment& environment)
{
    // Declared before child, so the log's folder outlives the process writing there.
    const TempDir capture;
    Child child(argv, {}, environment, capture.path() / "output");
    const Outcome outcome = child.Wait(limit);
    return {outcome.exitCode, outcome.out};
}

} // namespace testing_support
