#pragma once
// Whether the embedded web engine can start in this process. It does not fail softly:
// run as root with its sandbox on, or without its helper program, it ends the whole
// process. An optional panel must never do that, so the window asks first.

#include <string>

namespace platform {

struct WebEngineFacts {
    bool root = false;            // the process runs as the superuser
    bool sandboxDisabled = false; // the player or the system turned the engine's sandbox off
    bool helperPresent = true;    // the engine's helper program is there and runnable
};

// Empty when the engine can start; otherwise why it cannot, for the log.
std::string WebEngineBlocker(const WebEngineFacts& facts);

WebEngineFacts CurrentWebEngineFacts();

} // namespace platform
