#include "platform/Process.h"

#include "platform/win32/Handles.h"

#include <malloc.h>

#include <cstdio>
#include <vector>

namespace platform {

namespace {

// cmd.exe as the system names it.
std::wstring CommandInterpreter()
{
    wchar_t buffer[MAX_PATH];
    const DWORD length = ::GetEnvironmentVariableW(L"ComSpec", buffer, MAX_PATH);
    if (length > 0 && length < MAX_PATH)
        return std::wstring(buffer, length);
    const UINT folder = ::GetSystemDirectoryW(buffer, MAX_PATH);
    return (folder > 0 && folder < MAX_PATH ? std::wstring(buffer, folder) : std::wstring(L"C:\\Windows\\System32")) +
           L"\\cmd.exe";
}

} // namespace

int StartScriptHidden(const std::filesystem::path& script, const std::filesystem::path& folder)
{
    const std::wstring interpreter = CommandInterpreter();
    // cmd's own rule: with /S the outer quotes go and the rest is the command, so a
    // quoted path with blanks stays one word.
    std::wstring command = L"\"" + interpreter + L"\" /D /S /C \"\"" + script.native() + L"\"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = 0; // SW_HIDE
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(interpreter.c_str(), command.data(), nullptr, nullptr, FALSE,
                          CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr,
                          folder.c_str(), &startup, &process))
        return static_cast<int>(::GetLastError());
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return 0;
}

void ReturnLargeBlocksWhenFreed(bool)
{
    // The system's heap gives blocks of this size back by itself.
}

void ReturnFreeMemory()
{
    _heapmin();
}

void ExitProcess(int code)
{
    std::fflush(nullptr);
    ::ExitProcess(static_cast<UINT>(code));
}

std::filesystem::path SystemExecutablePath()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        if (length < buffer.size())
            return std::filesystem::path(std::wstring(buffer.data(), length));
        buffer.resize(buffer.size() * 2);
    }
}

int CurrentProcessId()
{
    return static_cast<int>(::GetCurrentProcessId());
}

} // namespace platform
