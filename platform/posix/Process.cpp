/*
 * Process-level services: starting a shell script detached from the launcher, steering how the
 * allocator gives memory back, leaving the process at once, and telling its own path and id.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

extern char** environ;

namespace platform {

int StartScriptHidden(const std::filesystem::path& script, const std::filesystem::path& folder)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Runs in the child only, so the launcher's own working folder is unchanged; a relative script
    // path would be looked up from this folder.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // Nothing else of ours goes with it (the script starts the new launcher): the web
    // engine's sockets would keep its helpers alive after this launcher.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    // The attributes take a copy of the still empty set, so the script starts with no signal
    // blocked. The same variable can then be reused for the signals to reset.
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGPIPE); // the transfer library may have left it ignored
    posix_spawnattr_setsigdefault(&attributes, &signals);
    // The mask and the default set only take effect with their flags given here.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string shell = "sh";
    std::string scriptPath = script.string();
    char* argv[] = {shell.data(), scriptPath.data(), nullptr};
    pid_t child = 0;
    const int error = posix_spawn(&child, "/bin/sh", &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

void ReturnLargeBlocksWhenFreed(bool on)
{
    // Blocks from the threshold up get their own mapping, which goes back to the system when
    // freed: a 1 MB block does so when on (256 KB), but not when off (32 MB).
    mallopt(M_MMAP_THRESHOLD, on ? 256 * 1024 : 32 * 1024 * 1024);
}

void ReturnFreeMemory()
{
    malloc_trim(0);
}

void ExitProcess(int code)
{
    // _exit skips destructors, exit handlers and stdio's own flush, so buffered output would be
    // lost without this.
    std::fflush(nullptr);
    _exit(code);
}

std::filesystem::path SystemExecutablePath()
{
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec);
}

int CurrentProcessId()
{
    return static_cast<int>(getpid());
}

} // namespace platform
