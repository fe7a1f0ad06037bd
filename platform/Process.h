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

int CurrentProcessId();

// For a process that stays open for hours mostly idle (the launcher's window): large
// blocks go back to the system when freed instead of staying in the heap.
void ReturnLargeBlocksWhenFreed();

// Asks the application to end its main loop (TApplication::Terminate). The window
// installs what that means; without a handler nothing happens but the request is remembered.
void ApplicationTerminate();
void SetTerminateHandler(std::function<void()> handler);
bool TerminateRequested();

// The window's Close command. Defaults to ending the process with exit code 0.
void CloseApplication();
void SetCloseHandler(std::function<void()> handler);

} // namespace platform
