/*
 * Starts a program with posix_spawnp, its input empty and its output sent to files, and follows it
 * to its end. Process holds the pid and, once waitpid has reaped the child, its status; from then
 * on no signal is sent. WaitFor polls for the end, Wait adds a kill on timeout and collects the
 * output, and Terminate tries SIGTERM before SIGKILL. After a failed start process_ stays null and
 * these calls have nothing to act on.
 */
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
    std::optional<int> status; // waitpid's status, once reaped

    // Whether the child has ended, reaping it then; waits for its end when block is set.
    bool Reaped(bool block)
    {
        if (status)
            return true;
        int ended = 0;
        pid_t done = -1;
        // A signal handled by this process can interrupt waitpid; that says nothing about the
        // child, so the call is repeated.
        do
            done = ::waitpid(pid, &ended, block ? 0 : WNOHANG);
        while (done < 0 && errno == EINTR);
        if (done == pid)
            status = ended;
        return status.has_value();
    }

    void KillNow()
    {
        // The system may give a reaped pid to another process, which the signal would then hit.
        if (status)
            return;
        ::kill(pid, SIGKILL);
        // SIGKILL cannot be caught, so the blocking wait ends, and reaping leaves no zombie
        // behind.
        Reaped(true);
    }
};

namespace {

std::vector<std::string> MergedEnvironment(const Child::Environment& changes)
{
    std::vector<std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        // Each variable named in changes is dropped here; those with a value are added below, and
        // those without one stay removed.
        if (!changes.contains(variable.substr(0, variable.find('='))))
            merged.push_back(variable);
    }
    for (const auto& [name, value] : changes)
        if (value)
            merged.push_back(name + "=" + *value);
    return merged;
}

// The pointers lead into texts, which must outlive them unchanged; the null at the end is how exec
// finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

Child::Child(const std::vector<std::string>& argv, const std::filesystem::path& workingFolder,
             const Environment& environment, const std::filesystem::path& log)
{
    ChooseOutputFiles(log);
    if (argv.empty())
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile_.c_str(),
                                     O_WRONLY | O_CREAT | (log.empty() ? O_TRUNC : O_APPEND), 0644);
    // File actions run in the order added, so standard output must be open before standard error
    // can be made a copy of it.
    if (errFile_.empty())
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Comes after the opens, so a relative output path still counts from the parent's folder.
    if (!workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    std::vector<std::string> arguments = argv;
    std::vector<std::string> variables = MergedEnvironment(environment);
    pid_t pid = -1;
    if (posix_spawnp(&pid, arguments[0].c_str(), &actions, nullptr, Pointers(arguments).data(),
                     Pointers(variables).data()) == 0 &&
        pid > 0)
        process_ = std::make_unique<Process>(Process{pid, std::nullopt});
    posix_spawn_file_actions_destroy(&actions);
}

int Child::ProcessId() const
{
    return process_ ? static_cast<int>(process_->pid) : 0;
}

Child::~Child()
{
    if (process_)
        process_->KillNow();
}

void Child::Kill(int signal)
{
    if (process_ && !process_->status)
        ::kill(process_->pid, signal);
}

std::optional<int> Child::WaitFor(std::chrono::milliseconds limit)
{
    if (!process_)
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // waitpid has no time limit, so the child is asked every 5 ms; a zero limit asks just once.
    while (!process_->Reaped(false)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(*process_->status) ? WEXITSTATUS(*process_->status) : -1;
}

Outcome Child::Wait(std::chrono::milliseconds timeout)
{
    Outcome outcome;
    if (!process_)
        return outcome;
    if (!WaitFor(timeout)) {
        outcome.timedOut = true;
        process_->KillNow();
    }
    // A child that exited by itself just before the kill still reports its own exit code, with
    // timedOut set as well.
    if (const std::optional<int> status = process_->status) {
        if (WIFEXITED(*status))
            outcome.exitCode = WEXITSTATUS(*status);
        else if (WIFSIGNALED(*status))
            outcome.signal = WTERMSIG(*status);
    }
    ReadOutput(outcome);
    return outcome;
}

void Child::Terminate(std::chrono::milliseconds limit)
{
    if (!process_ || process_->status)
        return;
    ::kill(process_->pid, SIGTERM);
    if (!WaitFor(limit))
        process_->KillNow();
}

void Child::ReadOutput(Outcome& outcome) const
{
    outcome.out = ReadFile(outFile_);
    // Without an error file both streams went to outFile_, and outcome.err is left alone.
    if (!errFile_.empty())
        outcome.err = ReadFile(errFile_);
}

} // namespace testing_support
