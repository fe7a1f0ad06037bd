#pragma once
// What the window suites share: copies of the built launcher configured with
// confector, and child processes that are always waited for with a time limit.

#include "tests/support/TempDir.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace window_test {

using namespace std::chrono_literals;

// A child process started without a shell. Environment entries given here replace
// the inherited ones; an empty optional removes the variable. Output goes to `log`
// (or nowhere). A child still running when the object goes is killed.
class Child {
public:
    using Environment = std::map<std::string, std::optional<std::string>>;

    Child(const std::vector<std::string>& argv, const std::filesystem::path& folder = {},
          const Environment& environment = {}, const std::filesystem::path& log = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }
    bool Started() const { return pid_ > 0; }
    // The exit code (-1 after a signal) once the child has ended within the limit.
    std::optional<int> WaitFor(std::chrono::milliseconds limit);
    // Asks the child to end (SIGTERM), so that it can clean up; kills it after the limit.
    void Terminate(std::chrono::milliseconds limit = 5s);
    void Kill();

private:
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
};

struct ToolResult {
    int exitCode = -1; // -1: killed, or it did not end within the limit
    std::string output; // standard output and error together
};

// Runs a program to its end, killing it after the limit.
ToolResult RunTool(const std::vector<std::string>& argv, std::chrono::milliseconds limit = 60s,
                   const Child::Environment& environment = {});

// A copy of the built launcher in `folder`, keeping its name and mode.
std::filesystem::path CopyLauncher(const std::filesystem::path& folder);

// Writes the launcher's settings with confector; fails the calling test when it cannot.
void ConfigureLauncher(const std::filesystem::path& launcher, const std::string& address, const std::string& game,
                       const std::string& shortcut, bool skipShortcut);

// Publishes a game folder as an update tree (with the launcher's own entry when given).
void Publish(const std::filesystem::path& game, const std::filesystem::path& tree,
             const std::filesystem::path& self = {});

using testing_support::Snapshot;

} // namespace window_test
