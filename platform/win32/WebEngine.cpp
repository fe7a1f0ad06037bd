#include "platform/WebEngine.h"

namespace platform {

// The news panel's browser is the system's own control on Windows: there is no engine
// of ours that could refuse to start.
std::string WebEngineBlocker(const WebEngineFacts& facts)
{
    if (!facts.helperPresent)
        return "the web browser control is missing";
    return {};
}

WebEngineFacts CurrentWebEngineFacts() { return {}; }

} // namespace platform
