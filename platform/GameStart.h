#pragma once
// Starting the game: the program file itself, no arguments, no shell.

#include <filesystem>

namespace platform {

// How a start went: started, nothing at the path, or the system's error number (as
// ErrorText reads it) for a file that is there but could not be started.
struct GameStartOutcome {
    bool started = false;
    bool missing = false;
    int error = 0;
};

// Gives the file's owner the run bit (files arrive from the update without modes)
// and starts it as a new process in the current folder. A Windows program is started
// through wine when wine is installed.
GameStartOutcome StartGame(const std::filesystem::path& program);

// Whether the file starts with the "MZ" mark of a Windows program.
bool IsWindowsProgram(const std::filesystem::path& program);

} // namespace platform
