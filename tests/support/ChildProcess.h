#pragma once
// Child processes for tests: started without a shell, output captured in files, every
// wait bounded, and a way to end one at any moment.

#include "tests/support/TempDir.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct Outcome {
    int exitCode = -1;   // -1 when it did not exit by itself
    int signal = 0;      // the signal that ended it, 0 when none (on Windows: the one Kill or the timeout sent)
    bool timedOut = false;
    std::string out;     // with a log: what the log holds
    std::string err;     // with a log: empty
};

class Child {
public:
    // Entries replace the inherited variables of the same name; an empty value removes one.
    using Environment = std::map<std::string, std::optional<std::string>>;

    // Without a log, standard output and error are captured apart and Wait returns them;
    // with one, both are appended to it together, in the order written.
    explicit Child(const std::vector<std::string>& argv, const std::filesystem::path& workingFolder = {},
                   const Environment& environment = {}, const std::filesystem::path& log = {});
    ~Child(); // kills and reaps a child that is still running
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return process_ != nullptr; }
    // The system's id of the child; 0 when it was not started.
    int ProcessId() const;
    // On Windows every signal ends the child at once, as SIGKILL does.
    void Kill(int signal);
    // The exit code (-1 after a signal) once the child has ended within the limit; a
    // child still running then keeps running.
    std::optional<int> WaitFor(std::chrono::milliseconds limit);
    // Waits at most timeout; a child still running then is killed and reported as timed out.
    Outcome Wait(std::chrono::milliseconds timeout);
    // Asks the child to end, so that it can clean up (SIGTERM; on Windows a close request
    // to its windows, as taskkill without /F sends), and kills it after the limit.
    void Terminate(std::chrono::milliseconds limit = std::chrono::seconds(5));

private:
    struct Process; // the system's handle on the child: posix/ and win32/ChildProcess.cpp

    // Where standard output and error go: capture_'s files, or the log for both.
    void ChooseOutputFiles(const std::filesystem::path& log);
    // What the child wrote, once it has ended.
    void ReadOutput(Outcome& outcome) const;

    testing_support::TempDir capture_;
    std::filesystem::path outFile_;
    std::filesystem::path errFile_; // empty: errors go to outFile_ too
    std::unique_ptr<Process> process_; // null when it could not be started
    std::string startFailure_;         // why it could not be started, when it could not
};

// Runs a program to its end, at most timeout.
Outcome Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = std::chrono::seconds(90));

// The older name of an outcome, for tests that only read the exit code and output.
using ProcessResult = Outcome;

// Runs a program to its end in the working folder (default: this one), at most ten minutes.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::filesystem::path& workingFolder = {});

struct ToolResult {
    int exitCode = -1;  // -1: killed, or it did not end within the limit
    std::string output; // standard output and error together, in the order written
};

// Runs a program to its end, at most limit, for what it prints where a user reads it.
ToolResult RunTool(const std::vector<std::string>& argv, std::chrono::milliseconds limit = std::chrono::seconds(60),
                   const Child::Environment& environment = {});

} // namespace testing_support
