#pragma once
// What the desktop offers the launcher: the player's own web browser, and the user's
// folders.

#include <filesystem>
#include <string>

namespace platform {

// Opens the address with the desktop's opener (the player's web browser for http).
void OpenAddress(const std::string& address);

enum class UserFolder {
    Desktop,      // the desktop's files
    Applications, // applications-menu entries
    Data,         // the user's data shared between programs
};

// Where the user's folder of that kind is, or empty when it cannot be named.
std::filesystem::path UserFolderPath(UserFolder folder);

} // namespace platform
