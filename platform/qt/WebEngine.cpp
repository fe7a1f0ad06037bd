/*
 * Judges whether Qt WebEngine could start in this process. One function gathers the facts from the
 * user id, the environment and the disk; the other turns them into a reason, and an empty string
 * means none was found.
 */
#include "platform/WebEngine.h"

#include <QLibraryInfo>
#include <QString>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace platform {

// Works from the given facts alone; a missing helper is reported ahead of the root reason when
// both hold.
std::string WebEngineBlocker(const WebEngineFacts& facts)
{
    if (!facts.helperPresent)
        return "the web engine's helper program is missing";
    if (facts.root && !facts.sandboxDisabled)
        return "the web engine refuses to run as root with its sandbox on";
    return {};
}

namespace {

// The first variable counts only when it is exactly 1; the second holds a list of flags and is
// searched.
bool SandboxDisabled()
{
    const char* disabled = std::getenv("QTWEBENGINE_DISABLE_SANDBOX");
    if (disabled && std::strcmp(disabled, "1") == 0)
        return true;
    const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    return flags && std::strstr(flags, "--no-sandbox");
}

std::string HelperPath()
{
    // A variable that is set but empty counts as unset.
    if (const char* path = std::getenv("QTWEBENGINE_PROCESS_PATH"); path && *path)
        return path;
    return (QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/QtWebEngineProcess"))
        .toStdString();
}

} // namespace

WebEngineFacts CurrentWebEngineFacts()
{
    WebEngineFacts facts;
    facts.root = ::geteuid() == 0;
    facts.sandboxDisabled = SandboxDisabled();
    facts.helperPresent = ::access(HelperPath().c_str(), X_OK) == 0;
    return facts;
}

} // namespace platform
