/*
 * Assembles the texts that identify this build from compile-time macros, a replaceable program
 * name and what the platform reports about the system.
 */
#include "Units/BuildInfo.h"

#include "platform/SystemInfo.h"

#include "BuildCommit.h" // ORVANE_COMMIT, written by the build

#include <mutex>

#ifndef ORVANE_VERSION
#error "the build names the version (ORVANE_VERSION)"
#endif
#ifndef ORVANE_BUILD_TYPE
// Only the build type has a fallback; a missing version stops compilation above.
#define ORVANE_BUILD_TYPE "unknown build"
#endif

namespace BuildInfo {

namespace {
// Guards gProgram, the one value here that can change at run time.
std::mutex gMutex;
std::string gProgram = "orvane-launcher";
} // namespace

std::string_view Version()
{
    return ORVANE_VERSION;
}

void SetProgram(std::string_view program)
{
    const std::lock_guard lock(gMutex);
    gProgram = program;
}

std::string_view Program()
{
    const std::lock_guard lock(gMutex);
    return gProgram;
}

std::string VersionLine()
{
    std::string build = ORVANE_BUILD_TYPE;
    if (std::string_view(ORVANE_COMMIT) != "")
        build += std::string(", commit ") + ORVANE_COMMIT;
    // The view is turned into a string first because a string_view cannot be joined to a literal
    // with +.
    return std::string(Program()) + " " + ORVANE_VERSION + " (" + build + ") on " + platform::SystemDescription();
}

std::string UserAgent()
{
    return std::string(Program()) + "/" + ORVANE_VERSION + " (" + platform::SystemName() + ")";
}

} // namespace BuildInfo
