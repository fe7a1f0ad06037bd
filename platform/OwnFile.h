#pragma once
// The launcher's own files beside it (its new copy during a self-update, the update
// script): what stands at a name, and whether two names are one file as the file
// system sees them. Nothing here follows a link.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// What stands at a path, the last component not followed: the file's identity on its
// volume, its number of names (hard links) and its kind.
struct NodeIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
    uint64_t names = 1;
    bool folder = false;
    bool regularFile = false; // neither a link, a pipe, a device nor a folder

    bool SameNode(const NodeIdentity& other) const { return volume == other.volume && index == other.index; }
};

// Nothing where nothing stands (or it cannot be looked at).
std::optional<NodeIdentity> IdentityOf(const std::filesystem::path& path);

// The file's name as its folder holds it: on Windows the long name in its stored letter
// case, whatever spelling the path gives (a program may have been started by its 8.3
// alias). The path's own name when there is no such file.
std::filesystem::path StoredName(const std::filesystem::path& file);

// Whether the file system takes two file names for one spelling: equal, and on Windows
// also equal without regard to letter case. Aliases of other forms (an 8.3 name, a
// trailing dot) are told by identity, not here.
bool SameSpelling(std::u16string_view a, std::u16string_view b);

} // namespace platform
