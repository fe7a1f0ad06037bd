/*
 * Identifies a file-system node by device and inode, and treats names as exact: the stored name is
 * the path's last component and spelling is compared unit by unit.
 */
#include "platform/OwnFile.h"

#include <sys/stat.h>

namespace platform {

std::optional<NodeIdentity> IdentityOf(const std::filesystem::path& path)
{
    struct stat status {};
    // Does not follow links: a symbolic link is described itself, as neither folder nor regular
    // file.
    if (::lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    NodeIdentity identity;
    identity.volume = static_cast<uint64_t>(status.st_dev);
    identity.index = static_cast<uint64_t>(status.st_ino);
    identity.names = static_cast<uint64_t>(status.st_nlink);
    identity.folder = S_ISDIR(status.st_mode);
    identity.regularFile = S_ISREG(status.st_mode);
    return identity;
}

std::filesystem::path StoredName(const std::filesystem::path& file)
{
    return file.filename();
}

bool SameSpelling(std::u16string_view a, std::u16string_view b)
{
    return a == b;
}

} // namespace platform
