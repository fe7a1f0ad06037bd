// Under Wine the Linux php serves the tree: CreateProcessW starts a Linux program, but
// its handle cannot be waited on and its id is not the Linux one. So a shell starts php
// in the background and leaves php's own id and, when php ends, its exit status in
// files beside the log; Stop kills that id. "timeout" bounds php's life, so a test that
// crashes before Stop leaves no server behind for long.

#include "tests/support/Loopback.h"
#include "tests/support/PhpServer.h"
#include "tests/support/Wait.h"
#include "tests/support/win32/CommandLine.h"

#include <windows.h>

#include <chrono>
#include <thread>

namespace testing_support {

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kStopTimeout = std::chrono::seconds(10);
constexpr auto kProbeTimeout = std::chrono::seconds(20);
constexpr int kLifetimeSeconds = 1800;

bool UnderWine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

template <typename Function>
Function WineExport(const wchar_t* module, const char* name)
{
    const HMODULE handle = ::GetModuleHandleW(module);
    const FARPROC found = handle ? ::GetProcAddress(handle, name) : nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

// The Linux path of a Windows path, as Wine maps its drives.
std::string LinuxPath(const std::filesystem::path& path)
{
    using GetUnixFileName = char*(CDECL*)(const wchar_t*);
    if (const auto convert = WineExport<GetUnixFileName>(L"kernel32.dll", "wine_get_unix_file_name")) {
        if (char* converted = convert(path.c_str())) {
            std::string linuxPath = converted;
            ::HeapFree(::GetProcessHeap(), 0, converted);
            return linuxPath;
        }
    }
    // Z: is Wine's drive for the Linux root.
    const std::u8string generic = path.generic_u8string();
    std::string text(generic.begin(), generic.end());
    if (text.size() >= 2 && (text[0] == 'Z' || text[0] == 'z') && text[1] == ':')
        text.erase(0, 2);
    return text;
}

// The text as one word for the shell, whatever it holds.
std::string ShellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string ShellQuote(const std::filesystem::path& path)
{
    return ShellQuote(LinuxPath(path));
}

// Starts a Linux program through Wine, nothing inherited; nothing can wait for it.
bool StartLinuxProgram(const std::vector<std::string>& argv)
{
    std::wstring commandLine = CommandLine(argv);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                          &startup, &started))
        return false;
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    return true;
}

// Wine passes its own descriptors on (a copy of its standard error among them); a
// server that kept them would keep the test runner's pipe open after the test ends.
constexpr const char* kCloseInheritedFiles =
    "exec </dev/null >/dev/null 2>&1; "
    "for fd in /proc/$$/fd/*; do fd=${fd##*/}; if [ \"$fd\" -gt 2 ]; then eval \"exec $fd>&-\"; fi; done; ";

// Writes what command prints into file, in one step: the file appears complete or not at all.
std::string WriteAtomically(const std::string& command, const std::filesystem::path& file)
{
    const std::string partial = ShellQuote(LinuxPath(file) + ".partial");
    return command + " >" + partial + " && mv " + partial + " " + ShellQuote(file);
}

int ReadNumber(const std::filesystem::path& file)
{
    try {
        return std::stoi(ReadFile(file));
    } catch (const std::exception&) {
        return -1;
    }
}

} // namespace

bool PhpServer::Start()
{
    port_ = FreePort();
    const std::filesystem::path log = logDir_.path() / "php.log";
    const std::filesystem::path pidFile = logDir_.path() / "php.pid";
    const std::filesystem::path endFile = logDir_.path() / "php.end";
    std::filesystem::remove(pidFile);
    std::filesystem::remove(endFile);

    // The CLI runs without a memory limit; web hosts do not, and a script that
    // holds more than it should must fail here as it would there.
    const std::string php = "timeout " + std::to_string(kLifetimeSeconds) +
                            " php -d memory_limit=128M -S 127.0.0.1:" + std::to_string(port_) + " -t " +
                            ShellQuote(tree_) + " " + ShellQuote(std::string(ORVANE_SOURCE_DIR "/server/router.php")) +
                            " >>" + ShellQuote(log) + " 2>&1 &";
    // timeout passes the TERM of Stop on to php.
    const std::string script = std::string(kCloseInheritedFiles) + php + " " +
                               WriteAtomically("echo $!", pidFile) + "; wait $!; " +
                               WriteAtomically("echo $?", endFile);
    if (!StartLinuxProgram({"/bin/bash", "-c", script}))
        return false;

    bool ended = false;
    const bool listening = WaitUntil(
        [&] {
            ended = std::filesystem::exists(endFile);
            return ended || (std::filesystem::exists(pidFile) && Accepts(port_));
        },
        kStartTimeout);
    pid_ = ReadNumber(pidFile);
    if (listening && !ended)
        return true;
    Stop();
    return false;
}

void PhpServer::Stop()
{
    if (pid_ < 0)
        return;
    const std::filesystem::path endFile = logDir_.path() / "php.end";
    if (!std::filesystem::exists(endFile) && StartLinuxProgram({"/bin/kill", std::to_string(pid_)})) {
        // The port refuses once php is gone; the shell then writes its last file into
        // logDir_, which must not be removed before.
        WaitUntil([&] { return !Accepts(port_); }, kStopTimeout);
        WaitUntil([&] { return std::filesystem::exists(endFile); }, kStopTimeout);
    }
    pid_ = -1;
}

bool PhpServer::Available()
{
    static const bool available = [] {
        if (!UnderWine())
            return false;
        // The exit status of a Linux program cannot be read here, so php leaves it in a file.
        TempDir probe;
        const std::filesystem::path status = probe.path() / "status";
        const std::string script = std::string(kCloseInheritedFiles) +
                                   "php -r 'exit(function_exists(\"bzopen\") ? 0 : 1);'; " +
                                   WriteAtomically("echo $?", status);
        if (!StartLinuxProgram({"/bin/bash", "-c", script}))
            return false;
        return WaitUntil([&] { return std::filesystem::exists(status); }, kProbeTimeout) && ReadNumber(status) == 0;
    }();
    return available;
}

} // namespace testing_support
