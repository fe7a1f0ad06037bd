// Starting the game on Windows: CreateProcessW of the file itself.

#include "platform/GameStart.h"

#undef NOUSER
#undef NOGDI
#include <windows.h>

#include <fstream>
#include <string>

namespace platform {

bool IsWindowsProgram(const std::filesystem::path& program)
{
    std::ifstream in(program, std::ios::binary);
    char mark[2] = {};
    return in.read(mark, 2) && mark[0] == 'M' && mark[1] == 'Z';
}

GameStartOutcome StartGame(const std::filesystem::path& program)
{
    GameStartOutcome outcome;
    const std::wstring file = program.wstring();
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        outcome.missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        outcome.error = outcome.missing ? 0 : static_cast<int>(error);
        return outcome;
    }
    // A folder at the path is left to CreateProcessW, whose error says what it found.
    // The program is named as the file itself, so blanks in its path can never select
    // another program; its command line is only its own quoted name (no arguments).
    std::wstring commandLine = L"\"" + file + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(file.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        outcome.error = static_cast<int>(GetLastError());
        return outcome;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    outcome.started = true;
    return outcome;
}

} // namespace platform
