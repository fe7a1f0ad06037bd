#pragma once
// Process exit, the running executable, process ids, and the application's
// request to end its main loop.

#include <filesystem>
#include <functional>

namespace platform {

// Ends the process at once with the code; streams are flushed first, nothing else runs.
[[noreturn]] void ExitProcess(int code);

// The running executable's full path. Tests may point it at a stand-in.
std::filesystem::path ExecutablePath();
void SetExecutablePathOverride(std::filesystem::path path);
// The running executable's path as the system tells it, whatever the override.
std::filesystem::path SystemExecutablePath();

int CurrentProcessId();

// The system's command scripts: cmd's batch files on Windows, sh elsewhere.
#ifdef _WIN32
inline constexpr bool kBatchScripts = true;
#else
inline constexpr bool kBatchScripts = false;
#endif

// Starts a command script without a window, in its own session and with no terminal, in
// folder, and does not wait for it; 0, or the system's error number.
int StartScriptHidden(const std::filesystem::path& script, const std::filesystem::path& folder);

// For a process that stays open for hours, mostly idle (the launcher's window): while
// on, large blocks go back to the system when freed rather than staying in the heap (for
// start-up, which decodes and drops the skin's images); off, they stay for reuse (for
// the run, whose decoders take and drop megabytes per file).
void ReturnLargeBlocksWhenFreed(bool on);
// Gives the memory the heap holds free back to the system: for the end of a run, after
// which the launcher may stay open for hours with nothing to do.
void ReturnFreeMemory();

// Asks the application to end its main loop (TApplication::Terminate). The window
// installs what that means; without a handler nothing happens but the request is remembered.
void ApplicationTerminate();
void SetTerminateHandler(std::function<void()> handler);
bool TerminateRequested();

// The window's Close command. Defaults to ending the process with exit code 0.
void CloseApplication();
void SetCloseHandler(std::function<void()> handler);

} // namespace platform
