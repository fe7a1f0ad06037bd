#include "tests/support/ChildProcess.h"
#include "tests/support/win32/CommandLine.h"

// Terminate asks a child's windows to close, as taskkill does: this file needs the window
// calls the build leaves out elsewhere.
#undef NOUSER
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <stdexcept>
#include <string_view>

namespace testing_support {

namespace {

// What a child ended by TerminateProcess exits with, so that Wait can tell it from a
// child that exited by itself just before it was killed.
constexpr UINT kKilledExitCode = 0x4B494C4C;
constexpr DWORD kEndTimeoutMs = 30000;
// What Outcome.signal reports for a child ended by the timeout or the destructor:
// SIGKILL's number, which Windows' <csignal> leaves out.
constexpr int kKillSignal = 9;

struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// An inheritable handle on a file, or none.
Handle OpenForChild(const wchar_t* file, DWORD access, DWORD disposition)
{
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const HANDLE handle = ::CreateFileW(file, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        &inheritable, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

DWORD Milliseconds(std::chrono::milliseconds timeout)
{
    return static_cast<DWORD>(std::clamp<long long>(timeout.count(), 0, INFINITE - 1));
}

// Lets the child inherit these handles and no other, so that a child started at the same
// time by another thread does not keep this one's capture files open.
class InheritOnly {
public:
    explicit InheritOnly(std::vector<HANDLE> handles) : handles_(std::move(handles))
    {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        buffer_.resize(size);
        if (!::InitializeProcThreadAttributeList(List(), 1, 0, &size))
            throw std::runtime_error("InitializeProcThreadAttributeList failed");
        if (!::UpdateProcThreadAttribute(List(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                         handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            ::DeleteProcThreadAttributeList(List());
            throw std::runtime_error("UpdateProcThreadAttribute failed");
        }
    }
    ~InheritOnly() { ::DeleteProcThreadAttributeList(List()); }
    InheritOnly(const InheritOnly&) = delete;
    InheritOnly& operator=(const InheritOnly&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST List() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data()); }

private:
    std::vector<HANDLE> handles_;
    std::vector<char> buffer_;
};

bool SameName(std::wstring_view a, std::wstring_view b)
{
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// The name of a "NAME=value" entry; the drive entries (such as "=C:") begin with their "=".
std::wstring_view NameOf(std::wstring_view entry)
{
    return entry.substr(0, entry.find(L'=', 1));
}

// This process's environment with the changes made, as CreateProcessW reads it: entries
// ended by a nul each, and one more nul. Names compare without letter case, as Windows does.
std::wstring EnvironmentBlock(const Child::Environment& changes)
{
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> wide;
    for (const auto& [name, value] : changes)
        wide.emplace_back(Widen(name), value ? std::optional(Widen(*value)) : std::nullopt);
    std::wstring block;
    wchar_t* inherited = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = inherited; entry && *entry; entry += std::wcslen(entry) + 1) {
        const std::wstring_view variable(entry);
        const bool changed = std::any_of(wide.begin(), wide.end(),
                                         [&](const auto& change) { return SameName(NameOf(variable), change.first); });
        if (!changed)
            block.append(variable).push_back(L'\0');
    }
    if (inherited)
        ::FreeEnvironmentStringsW(inherited);
    for (const auto& [name, value] : wide)
        if (value)
            block.append(name).append(L"=").append(*value).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

// Asks every top-level window of the process to close; false when it has none.
bool AskWindowsToClose(DWORD processId)
{
    struct Request {
        DWORD processId;
        bool asked = false;
    } request{processId};
    ::EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto& request = *reinterpret_cast<Request*>(parameter);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            if (owner == request.processId)
                request.asked = ::PostMessageW(window, WM_CLOSE, 0, 0) || request.asked;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&request));
    return request.asked;
}

std::string WithNewlines(const std::string& text)
{
    std::string lines;
    lines.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            lines += text[i];
    return lines;
}

} // namespace

struct Child::Process {
    Handle handle;
    int id = 0;
    int killedWith = 0; // the signal Kill or the timeout ended it with
};

namespace {

// Opens the child's standard handles and starts it; false (with the system's error) when
// either fails.
bool StartOnce(const std::vector<std::string>& argv, const std::filesystem::path& workingFolder,
               const Child::Environment& environment, const std::filesystem::path& log,
               const std::filesystem::path& outFile, const std::filesystem::path& errFile,
               PROCESS_INFORMATION& started)
{
    const Handle in = OpenForChild(L"NUL", GENERIC_READ, OPEN_EXISTING);
    // A log is appended to, as its owner may have written to it before.
    const Handle out = log.empty() ? OpenForChild(outFile.c_str(), GENERIC_WRITE, CREATE_ALWAYS)
                                   : OpenForChild(outFile.c_str(), FILE_APPEND_DATA, OPEN_ALWAYS);
    const Handle err = errFile.empty() ? nullptr : OpenForChild(errFile.c_str(), GENERIC_WRITE, CREATE_ALWAYS);
    if (!in || !out || (!errFile.empty() && !err))
        return false;
    std::vector<HANDLE> inherited{in.get(), out.get()};
    if (err)
        inherited.push_back(err.get());
    InheritOnly inherit(inherited);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in.get();
    startup.StartupInfo.hStdOutput = out.get();
    startup.StartupInfo.hStdError = err ? err.get() : out.get();
    startup.lpAttributeList = inherit.List();

    std::wstring commandLine = CommandLine(argv);
    std::wstring variables = EnvironmentBlock(environment);
    return ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                            CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                            variables.data(), workingFolder.empty() ? nullptr : workingFolder.c_str(),
                            &startup.StartupInfo, &started);
}

} // namespace

Child::Child(const std::vector<std::string>& argv, const std::filesystem::path& workingFolder,
             const Environment& environment, const std::filesystem::path& log)
{
    ChooseOutputFiles(log);
    if (argv.empty())
        return;
    // A failed start (seen once under Wine, cause unknown) is tried again; the last
    // failure's system error is kept for the outcome.
    constexpr int kStartAttempts = 5;
    PROCESS_INFORMATION started{};
    for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
        if (StartOnce(argv, workingFolder, environment, log, outFile_, errFile_, started))
            break;
        startFailure_ = "the program could not be started (Windows error ";
        startFailure_.append(std::to_string(::GetLastError()))
            .append(", attempt ")
            .append(std::to_string(attempt))
            .append(")");
        if (attempt == kStartAttempts)
            return;
        ::Sleep(200);
    }
    startFailure_.clear();
    ::CloseHandle(started.hThread);
    process_ = std::make_unique<Process>(Process{Handle(started.hProcess), static_cast<int>(started.dwProcessId)});
}

int Child::ProcessId() const
{
    return process_ ? process_->id : 0;
}

Child::~Child()
{
    if (process_ && ::WaitForSingleObject(process_->handle.get(), 0) == WAIT_TIMEOUT)
        Kill(kKillSignal);
}

void Child::Kill(int signal)
{
    if (!process_ || !::TerminateProcess(process_->handle.get(), kKilledExitCode))
        return;
    process_->killedWith = signal;
    // Its handles on the capture files close only once it has ended.
    ::WaitForSingleObject(process_->handle.get(), kEndTimeoutMs);
}

std::optional<int> Child::WaitFor(std::chrono::milliseconds limit)
{
    if (!process_ || ::WaitForSingleObject(process_->handle.get(), Milliseconds(limit)) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_->handle.get(), &code) || code == STILL_ACTIVE)
        return std::nullopt;
    return process_->killedWith != 0 && code == kKilledExitCode ? -1 : static_cast<int>(code);
}

Outcome Child::Wait(std::chrono::milliseconds timeout)
{
    Outcome outcome;
    if (!process_) {
        outcome.err = startFailure_;
        return outcome;
    }
    if (!WaitFor(timeout)) {
        outcome.timedOut = true;
        Kill(kKillSignal);
    }
    DWORD code = 0;
    if (::GetExitCodeProcess(process_->handle.get(), &code) && code != STILL_ACTIVE) {
        if (process_->killedWith != 0 && code == kKilledExitCode)
            outcome.signal = process_->killedWith;
        else
            outcome.exitCode = static_cast<int>(code);
    }
    ReadOutput(outcome);
    return outcome;
}

void Child::Terminate(std::chrono::milliseconds limit)
{
    if (!process_ || ::WaitForSingleObject(process_->handle.get(), 0) != WAIT_TIMEOUT)
        return;
    // A program without windows has nothing to hear the request: it is killed at once.
    if (!AskWindowsToClose(static_cast<DWORD>(process_->id)) || !WaitFor(limit))
        Kill(kKillSignal);
}

void Child::ReadOutput(Outcome& outcome) const
{
    // Console programs write text with CR LF line ends here; tests compare lines.
    outcome.out = WithNewlines(ReadFile(outFile_));
    if (!errFile_.empty())
        outcome.err = WithNewlines(ReadFile(errFile_));
}

} // namespace testing_support
