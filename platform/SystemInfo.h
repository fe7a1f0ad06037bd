#pragma once
// The system the launcher runs on, for the run log and the User-Agent.

#include <string>

namespace platform {

// The system and processor, short enough for a User-Agent: "Linux x86_64", "Windows x86_64".
std::string SystemName();

// With the system's release as well: "Linux 6.1.0-18-amd64 x86_64",
// "Windows 10.0.19045 x86_64", and under Wine "Windows 10.0.19045 x86_64 (Wine 8.0)".
std::string SystemDescription();

} // namespace platform
