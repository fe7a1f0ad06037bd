#pragma once
// Shortcuts to a program on the user's desktop and in the menu of the user's programs,
// written in the form the system's shell reads: a .desktop entry on Linux, a shell
// link (.lnk) on Windows.

#include "platform/Types.h"

#include <filesystem>
#include <string>

namespace platform {

enum class ShortcutPlace {
    Desktop, // the user's desktop
    Menu,    // the menu of the user's programs (applications menu, Start menu)
};

struct ShortcutFields {
    UnicodeString name;          // what the desktop or the menu shows
    UnicodeString target;        // the program's full path
    UnicodeString workingFolder; // the folder it starts in, with its closing separator
    UnicodeString description;
    // Where icons are named by file (freedesktop); empty: none named. A shell link always
    // shows the program's own first icon.
    std::filesystem::path iconFile;
    // The program's id: where menus know entries by id (freedesktop), the menu entry's
    // file name and the windows' class it stands for. Unused on the desktop.
    std::string id;
};

// Where shortcuts of that place go, or empty when the folder cannot be named.
std::filesystem::path ShortcutFolder(ShortcutPlace place);

// Writes the shortcut into folder, replacing one of the same name. A failing save is not
// reported. False only when the shortcut's icon could not be set; nothing is written then.
bool WriteShortcut(ShortcutPlace place, const std::filesystem::path& folder, const ShortcutFields& fields);

} // namespace platform
