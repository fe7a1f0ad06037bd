#pragma once
// Waiting for something another process or thread does, every wait bounded.

#include <chrono>
#include <functional>

namespace testing_support {

// Asks condition every step until it holds (true) or limit has passed (false).
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
               std::chrono::milliseconds step = std::chrono::milliseconds(50));

} // namespace testing_support
