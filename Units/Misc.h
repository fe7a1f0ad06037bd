#pragma once
// The desktop shortcut and the entry in the menu of the user's programs, written through
// the layer's shortcuts (platform/Shortcut.h).

#include "platform/Types.h"

#include <filesystem>
#include <string>

// Writes the shortcut <linkName> on the user's desktop, starting target in workingFolder,
// with the description as its comment and the icon the system gives it (iconFile where
// icons are named by file, the target's own icon in a shell link). An empty link name, or a desktop folder that cannot be named, writes nothing; a
// failing save is not reported. Raises the assertion error when the icon cannot be set.
void CreateDesktopIcon(const UnicodeString& target, const UnicodeString& linkName, const UnicodeString& workingFolder,
                       const UnicodeString& description, const std::filesystem::path& iconFile = {});

// Writes the launcher's entry in the menu of the user's programs: the name docks and
// menus show, and the entry that the windows' class (id) and the taskbar progress name.
// Nothing is written where the folder cannot be named.
void CreateApplicationsEntry(const std::string& id, const UnicodeString& target, const UnicodeString& name,
                             const UnicodeString& workingFolder, const UnicodeString& description,
                             const std::filesystem::path& iconFile);
