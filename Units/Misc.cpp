/*
 * Puts a program's shortcuts in place: one on the desktop, one in the menu of the user's programs.
 * Both functions ask the platform layer for the folder first, then hand it with the shortcut's
 * fields to the same writer. They differ in how they treat trouble: the desktop folder must
 * already exist and its absence is logged, while the menu folder is created on demand and a
 * failure there ends the call in silence.
 */
#include "Units/Misc.h"

#include "Units/RunLog.h"
#include "platform/Exception.h"
#include "platform/Shortcut.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

void CreateDesktopIcon(const UnicodeString& target, const UnicodeString& linkName, const UnicodeString& workingFolder,
                       const UnicodeString& description, const std::filesystem::path& iconFile)
{
    if (linkName.empty())
        return;
    const fs::path desktop = platform::ShortcutFolder(platform::ShortcutPlace::Desktop);
    std::error_code ec;
    // Given an error code, is_directory does not throw: a folder that cannot be examined counts as
    // missing and takes the same way out.
    if (desktop.empty() || !fs::is_directory(desktop, ec)) {
        // Never made here: a desktop the player does not have is not ours to create. The
        // launcher calls this before its update run has opened the log.
        const RunLog::Session log;
        RunLog::Write(desktop.empty() ? std::string("desktop shortcut not made: no desktop folder")
                                      : "desktop shortcut not made: the desktop folder " +
                                            RunLog::Quote(platform::FromFsPath(desktop)) + " does not exist");
        return;
    }
    const bool iconSet = platform::WriteShortcut(platform::ShortcutPlace::Desktop, desktop,
                                                 {linkName, target, workingFolder, description, iconFile, {}});
    platform::Assert(iconSet, "Assertion failure", "Units\\Misc", 34);
}

void CreateApplicationsEntry(const std::string& id, const UnicodeString& target, const UnicodeString& name,
                             const UnicodeString& workingFolder, const UnicodeString& description,
                             const std::filesystem::path& iconFile)
{
    const fs::path folder = platform::ShortcutFolder(platform::ShortcutPlace::Menu);
    if (folder.empty())
        return;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return;
    // The result is dropped, so unlike for the desktop shortcut a false one raises nothing.
    platform::WriteShortcut(platform::ShortcutPlace::Menu, folder,
                            {name, target, workingFolder, description, iconFile, id});
}
