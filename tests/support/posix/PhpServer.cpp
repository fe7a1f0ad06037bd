#include "tests/support/Loopback.h"
#include "tests/support/PhpServer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testing_support {

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(10);

// Runs a program without a shell; its output goes to logFile (or nowhere).
pid_t Spawn(const std::vector<std::string>& arguments, const std::string& logFile)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

bool ExitedByItself(pid_t pid)
{
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

} // namespace

bool PhpServer::Start()
{
    port_ = FreePort();
    const std::string address = "127.0.0.1:" + std::to_string(port_);
    const std::string router = (std::filesystem::path(ORVANE_SOURCE_DIR) / "server" / "router.php").string();
    // The CLI runs without a memory limit; web hosts do not, and a script that
    // holds more than it should must fail here as it would there.
    pid_ = Spawn({"php", "-d", "memory_limit=128M", "-S", address, "-t", tree_.string(), router},
                 (logDir_.path() / "php.log").string());
    if (pid_ < 0)
        return false;

    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ExitedByItself(pid_)) {
            pid_ = -1;
            return false;
        }
        if (Accepts(port_))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Stop();
    return false;
}

void PhpServer::Stop()
{
    if (pid_ < 0)
        return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

bool PhpServer::Available()
{
    static const bool available = [] {
        const pid_t pid = Spawn({"php", "-r", "exit(function_exists('bzopen') ? 0 : 1);"}, "/dev/null");
        if (pid < 0)
            return false;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return available;
}

} // namespace testing_support
