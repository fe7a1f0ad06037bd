#pragma once
// Child processes for tests: started without a shell, output captured in files, every
// wait bounded, and a way to kill one at any moment.

#include "tests/support/TempDir.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

struct Outcome {
    int exitCode = -1;   // -1 when it did not exit by itself
    int signal = 0;      // the signal that ended it, 0 when none (on Windows: the one Kill or the timeout sent)
    bool timedOut = false;
    std::string out;
    std::string err;
};

class Child {
public:
    explicit Child(const std::vector<std::string>& argv, const std::filesystem::path& workingFolder = {});
    ~Child(); // kills and reaps a child that is still running
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return process_ != nullptr; }
    // The system's id of the child; 0 when it was not started.
    int ProcessId() const;
    // On Windows every signal ends the child at once, as SIGKILL does.
    void Kill(int signal);
    // Waits at most timeout; a child still running then is killed and reported as timed out.
    Outcome Wait(std::chrono::milliseconds timeout);

private:
    struct Process; // the system's handle on the child: posix/ and win32/ChildProcess.cpp

    testing_support::TempDir capture_;
    std::unique_ptr<Process> process_; // null when it could not be started
};

// Runs a program to its end, at most timeout.
Outcome Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = std::chrono::seconds(90));

// The older name of an outcome, for tests that only read the exit code and output.
using ProcessResult = Outcome;

// Runs a program to its end in the working folder (default: this one), at most ten minutes.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::filesystem::path& workingFolder = {});

} // namespace testing_support
