/*
 * Describes the system from uname, as in "Linux x86_64"; the longer form puts the kernel release
 * in the middle.
 */
#include "platform/SystemInfo.h"

#include <sys/utsname.h>

namespace platform {

std::string SystemName()
{
    struct utsname name {};
    if (::uname(&name) != 0)
        return "unknown system";
    return std::string(name.sysname) + " " + name.machine;
}

std::string SystemDescription()
{
    struct utsname name {};
    if (::uname(&name) != 0)
        return "unknown system";
    return std::string(name.sysname) + " " + name.release + " " + name.machine;
}

} // namespace platform
