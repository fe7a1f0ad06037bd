#pragma once
// The high-resolution performance counter. Tests may inject a clock of their own.

#include <cstdint>
#include <functional>

namespace platform {

int64_t QueryPerformanceCounter();
int64_t QueryPerformanceFrequency();

// Replaces the counter (ticks at QueryPerformanceFrequency per second); an empty
// function restores the steady clock.
void SetPerformanceCounterSource(std::function<int64_t()> source);

} // namespace platform
