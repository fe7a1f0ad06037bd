#include "tests/window/WindowTestSupport.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace window_test {

namespace {

std::vector<std::string> MergedEnvironment(const Child::Environment& changes)
{
    std::vector<std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        const std::string name = variable.substr(0, variable.find('='));
        if (!changes.contains(name))
            merged.push_back(variable);
    }
    for (const auto& [name, value] : changes)
        if (value)
            merged.push_back(name + "=" + *value);
    return merged;
}

std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

Child::Child(const std::vector<std::string>& argv, const fs::path& folder, const Environment& environment,
             const fs::path& log)
{
    std::vector<std::string> arguments = argv;
    std::vector<std::string> variables = MergedEnvironment(environment);
    const std::string output = log.empty() ? "/dev/null" : log.string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    if (posix_spawnp(&pid_, arguments[0].c_str(), &actions, nullptr, Pointers(arguments).data(),
                     Pointers(variables).data()) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

Child::~Child()
{
    Kill();
}

std::optional<int> Child::WaitFor(std::chrono::milliseconds limit)
{
    if (exitCode_ || pid_ <= 0)
        return exitCode_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return exitCode_;
        }
        if (done < 0 && errno != EINTR)
            return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

void Child::Terminate(std::chrono::milliseconds limit)
{
    if (pid_ <= 0 || exitCode_)
        return;
    ::kill(pid_, SIGTERM);
    if (!WaitFor(limit))
        Kill();
}

void Child::Kill()
{
    if (pid_ <= 0 || exitCode_)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exitCode_ = -1;
}

ToolResult RunTool(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                   const Child::Environment& environment)
{
    testing_support::TempDir capture;
    const fs::path log = capture.path() / "output";
    ToolResult result;
    {
        Child child(argv, {}, environment, log);
        if (const auto code = child.WaitFor(limit))
            result.exitCode = *code;
    }
    result.output = testing_support::ReadFile(log);
    return result;
}

fs::path CopyLauncher(const fs::path& folder)
{
    fs::create_directories(folder);
    const fs::path copy = folder / fs::path(ORVANE_LAUNCHER_PATH).filename();
    fs::copy_file(ORVANE_LAUNCHER_PATH, copy, fs::copy_options::overwrite_existing);
    return copy;
}

void ConfigureLauncher(const fs::path& launcher, const std::string& address, const std::string& game,
                       const std::string& shortcut, bool skipShortcut)
{
    const ToolResult result = RunTool({CONFECTOR_PATH, "set", launcher.string(), "--address", address, "--game", game,
                                       "--shortcut", shortcut, "--skip-shortcut", skipShortcut ? "1" : "0"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
}

void Publish(const fs::path& game, const fs::path& tree, const fs::path& self)
{
    std::vector<std::string> argv{ORVANE_PUBLISH_PATH, game.string(), tree.string()};
    if (!self.empty()) {
        argv.push_back("--self");
        argv.push_back(self.string());
    }
    const ToolResult result = RunTool(argv);
    ASSERT_EQ(result.exitCode, 0) << result.output;
}

} // namespace window_test
