/*
 * Starts a game as a process of its own and reports whether it started, was missing or failed with
 * an error number. StartGame checks what the path holds, sets the owner's execute bit, then lets
 * the file's first two bytes decide between spawning it directly and passing it to wine. The
 * checks come first, so a missing file or a folder never reaches the spawn.
 */
#include "platform/GameStart.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

std::filesystem::path FindInPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return {};
    std::string folders = path;
    size_t start = 0;
    // The bound includes the size, so a trailing colon gives one last empty folder, which is
    // skipped. With "/usr/bin::/opt/bin" the starts are 0, 9 and 10, and the middle piece is
    // empty.
    while (start <= folders.size()) {
        const size_t end = folders.find(':', start);
        const std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!folder.empty()) {
            const std::filesystem::path candidate = std::filesystem::path(folder) / name;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return {};
}

// 0 when started, else the system's error number.
int Spawn(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    // The pointers lead into argv's strings, so argv must stay unchanged until the spawn returns;
    // it must also hold at least the program.
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID); // outlives the launcher
    // Only the standard streams go with it: the web engine's sockets, held by a game
    // that runs for hours, would keep the engine's helpers alive after the launcher.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid;
    // Does no PATH search, so args[0] has to be a path already.
    const int error = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return error;
}

} // namespace

bool IsWindowsProgram(const std::filesystem::path& program)
{
    std::ifstream in(program, std::ios::binary);
    char mark[2] = {};
    // A file that can't be opened or is shorter than two bytes counts as not Windows.
    return in.read(mark, 2) && mark[0] == 'M' && mark[1] == 'Z';
}

GameStartOutcome StartGame(const std::filesystem::path& program)
{
    GameStartOutcome outcome;
    struct stat st {};
    if (::stat(program.c_str(), &st) != 0) {
        outcome.missing = errno == ENOENT || errno == ENOTDIR;
        outcome.error = outcome.missing ? 0 : errno;
        return outcome;
    }
    if (S_ISDIR(st.st_mode)) {
        outcome.error = EISDIR;
        return outcome;
    }
    if (!S_ISREG(st.st_mode)) {
        outcome.error = EACCES;
        return outcome;
    }
    ::chmod(program.c_str(), st.st_mode | S_IXUSR);
    const auto wine = IsWindowsProgram(program) ? FindInPath("wine") : std::filesystem::path();
    outcome.error = wine.empty() ? Spawn({program.string()}) : Spawn({wine.string(), program.string()});
    outcome.started = outcome.error == 0;
    return outcome;
}

} // namespace platform
