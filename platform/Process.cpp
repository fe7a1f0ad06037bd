#include "platform/Process.h"

#include <atomic>
#include <cstdio>
#include <malloc.h>
#include <mutex>
#include <unistd.h>

namespace platform {

namespace {
std::mutex gMutex;
std::filesystem::path gExecutableOverride;
std::function<void()> gTerminateHandler;
std::function<void()> gCloseHandler;
std::atomic<bool> gTerminateRequested{false};
}

void ReturnLargeBlocksWhenFreed(bool on)
{
    mallopt(M_MMAP_THRESHOLD, on ? 256 * 1024 : 32 * 1024 * 1024);
}

void ReturnFreeMemory()
{
    malloc_trim(0);
}

void ExitProcess(int code)
{
    std::fflush(nullptr);
    _exit(code);
}

std::filesystem::path ExecutablePath()
{
    {
        std::lock_guard lock(gMutex);
        if (!gExecutableOverride.empty())
            return gExecutableOverride;
    }
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec);
}

void SetExecutablePathOverride(std::filesystem::path path)
{
    std::lock_guard lock(gMutex);
    gExecutableOverride = std::move(path);
}

int CurrentProcessId()
{
    return static_cast<int>(getpid());
}

void ApplicationTerminate()
{
    gTerminateRequested = true;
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
    ExitProcess(0);
}

void SetCloseHandler(std::function<void()> handler)
{
    std::lock_guard lock(gMutex);
    gCloseHandler = std::move(handler);
}

} // namespace platform
