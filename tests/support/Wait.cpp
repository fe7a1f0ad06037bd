/*
 * Polls a condition until a steady-clock deadline.
 */
#include "tests/support/Wait.h"

#include <thread>

namespace testing_support {

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit, std::chrono::milliseconds step)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is asked before the clock, so even a zero limit asks it once.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

} // namespace testing_support
