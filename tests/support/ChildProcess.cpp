#include "tests/support/ChildProcess.h"

// Child itself is the system's: posix/ and win32/ChildProcess.cpp.

namespace testing_support {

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

} // namespace testing_support
