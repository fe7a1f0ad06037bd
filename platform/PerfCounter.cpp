/*
 * Reads a nanosecond tick count from an injected source if one is set, otherwise from the steady
 * clock.
 */
#include "platform/PerfCounter.h"

#include <chrono>
#include <mutex>

namespace platform {

namespace {
std::mutex gSourceMutex;
std::function<int64_t()> gSource;
}

int64_t QueryPerformanceFrequency()
{
    return 1'000'000'000; // nanoseconds
}

int64_t QueryPerformanceCounter()
{
    {
        std::lock_guard lock(gSourceMutex);
        // The source runs under the lock, so it must not read or replace the counter itself.
        if (gSource)
            return gSource();
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SetPerformanceCounterSource(std::function<int64_t()> source)
{
    std::lock_guard lock(gSourceMutex);
    gSource = std::move(source);
}

} // namespace platform
