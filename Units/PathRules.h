#pragma once
// What a manifest path may name: a place below the game folder, none of the launcher's
// own files, and only names a player's file system can hold. Players are on Windows
// whatever system the admin publishes from, and one manifest serves them all, so the
// Windows rules hold on every system; the publisher refuses what the engine would.

#include "platform/Types.h"

#include <optional>
#include <string_view>

// Why Windows cannot hold a file or folder name as written, or nullopt when it can: a
// device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, also with an
// extension), a trailing dot or blank (Windows drops them, so the name becomes
// another's), one of < > : " | ? * (':' opens an alternate data stream), a control
// character, or a folder separator inside the name.
std::optional<std::string_view> WindowsNameProblem(std::u16string_view name);

// Whether a name at the top of the game folder may reach the launcher's state folder on
// Windows: any spelling Windows resolves to it (letter case, trailing dots and blanks),
// or a short 8.3 name with '~', which can be the alias Windows or Wine generated for it
// (or for the launcher itself).
bool NamesStateFolder(std::u16string_view name);

// Whether a path is one the launcher keeps for itself beside it (data.dat, its
// self-update scripts, a name ending ".new"), so that no launcher entry may take it.
bool IsReservedLauncherName(const UnicodeString& path);

// Whether a manifest path may be written below the game folder: relative, no drive
// letter, no empty, "." or ".." component, every component a name Windows can hold,
// and not inside the launcher's state folder.
bool IsSafeRelativePath(const UnicodeString& path);
