#include "tests/support/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testing_support {

struct Child::Process {
    pid_t pid = -1;
    bool reaped = false;
};

Child::Child(const std::vector<std::string>& argv, const std::filesystem::path& workingFolder)
{
    const auto out = capture_.path() / "out";
    const auto err = capture_.path() / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0 && pid > 0)
        process_ = std::make_unique<Process>(Process{pid});
    posix_spawn_file_actions_destroy(&actions);
}

int Child::ProcessId() const
{
    return process_ ? static_cast<int>(process_->pid) : 0;
}

Child::~Child()
{
    if (process_ && !process_->reaped) {
        ::kill(process_->pid, SIGKILL);
        while (::waitpid(process_->pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

void Child::Kill(int signal)
{
    if (process_ && !process_->reaped)
        ::kill(process_->pid, signal);
}

Outcome Child::Wait(std::chrono::milliseconds timeout)
{
    Outcome outcome;
    if (!process_)
        return outcome;
    const pid_t pid = process_->pid;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (!process_->reaped) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            process_->reaped = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            outcome.timedOut = true;
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            process_->reaped = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status))
        outcome.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        outcome.signal = WTERMSIG(status);
    outcome.out = ReadFile(capture_.path() / "out");
    outcome.err = ReadFile(capture_.path() / "err");
    return outcome;
}

} // namespace testing_support
