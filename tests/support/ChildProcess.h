#pragma once
// Runs a program as a child process (no shell) and collects its exit code and output.

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

struct ProcessResult {
    int exitCode = -1; // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// argv[0] is the program (a path, or a name looked up in PATH).
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::filesystem::path& workingFolder = {});

} // namespace testing_support
