/*
 * Holds the hooks through which the application ends, and the path that can stand in for the
 * executable's own. One mutex guards the path and both handlers, while the terminate request is an
 * atomic that is never reset here.
 */
#include "platform/Process.h"

#include <atomic>
#include <mutex>

namespace platform {

namespace {
std::mutex gMutex;
std::filesystem::path gExecutableOverride;
std::function<void()> gTerminateHandler;
std::function<void()> gCloseHandler;
std::atomic<bool> gTerminateRequested{false};
}

std::filesystem::path ExecutablePath()
{
    {
        std::lock_guard lock(gMutex);
        if (!gExecutableOverride.empty())
            return gExecutableOverride;
    }
    return SystemExecutablePath();
}

void SetExecutablePathOverride(std::filesystem::path path)
{
    std::lock_guard lock(gMutex);
    gExecutableOverride = std::move(path);
}

void ApplicationTerminate()
{
    gTerminateRequested = true;
    // The handler is copied out and run unlocked, so it may itself call the setters without
    // deadlock.
    std::function<void()> handler;
    {
        std::lock_guard lock(gMutex);
        handler = gTerminateHandler;
    }
    if (handler)
        handler();
}

void SetTerminateHandler(std::function<void()> handler)
{
    std::lock_guard lock(gMutex);
    gTerminateHandler = std::move(handler);
}

bool TerminateRequested()
{
    return gTerminateRequested;
}

void CloseApplication()
{
    std::function<void()> handler;
    {
        std::lock_guard lock(gMutex);
        handler = gCloseHandler;
    }
    if (handler)
        handler();
    // Reached even with a handler installed, once that handler returns.
    ExitProcess(0);
}

void SetCloseHandler(std::function<void()> handler)
{
    std::lock_guard lock(gMutex);
    gCloseHandler = std::move(handler);
}

} // namespace platform
