#pragma once
// The desktop shortcut and the applications-menu entry: freedesktop .desktop files.

#include "platform/Types.h"

#include <filesystem>

// Writes <desktop folder>/<linkName>.desktop starting target in workingFolder, with the
// description as its comment and iconFile as its icon. An empty link name, or a desktop
// folder that cannot be named, writes nothing; a failing save is not reported.
void CreateDesktopIcon(const UnicodeString& target, const UnicodeString& linkName, const UnicodeString& workingFolder,
                       const UnicodeString& description, const std::filesystem::path& iconFile = {});

// Writes <applications folder>/<id>.desktop, the launcher's entry in the applications
// menu: the name docks and menus show, and the entry that the windows' class (id) and
// the taskbar progress name. Nothing is written where the folder cannot be named.
void CreateApplicationsEntry(const std::string& id, const UnicodeString& target, const UnicodeString& name,
                             const UnicodeString& workingFolder, const UnicodeString& description,
                             const std::filesystem::path& iconFile);

// The user's applications folder (XDG data home), or empty when it cannot be named.
std::filesystem::path ApplicationsFolder();

// The user's desktop folder (XDG), or empty when it cannot be named.
std::filesystem::path DesktopFolder();

// A value of the Exec key: the program quoted and escaped as the Desktop Entry format
// requires (quoting rule first, then the string escapes of the file format).
std::string DesktopExecValue(const std::string& program);
// A value of a string key with the file format's escapes (\\, \n, \t, \r, \s at the start).
std::string DesktopStringValue(const std::string& value);
