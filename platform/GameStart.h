#pragma once
// Starting the game: the program file itself, no arguments, no shell.

#include <filesystem>

namespace platform {

// Gives the file's owner the run bit (files arrive from the update without modes)
// and starts it as a new process in the current folder. A Windows program is started
// through wine when wine is installed. False when there is no file to start or it
// cannot be started.
bool StartGame(const std::filesystem::path& program);

// Whether the file starts with the "MZ" mark of a Windows program.
bool IsWindowsProgram(const std::filesystem::path& program);

} // namespace platform
