#pragma once
// Replacing the running launcher: the new copy is fetched beside it, and a small
// script, started before the launcher ends, swaps the files and starts the new one.

#include "platform/Types.h"

#include <filesystem>
#include <functional>
#include <string>

// The Windows form of the script, byte for byte: UTF-8 without byte-order mark, every
// line ended by CR LF. withRename: the copy was written under path followed by ".new".
std::string UpdateBatText(int processId, const UnicodeString& launcherName, const UnicodeString& path,
                          bool withRename);

// The same steps for sh, in the launcher's folder; both names are file names as the file
// system holds them, every one single-quoted. The new launcher is put in place and
// started first; the old file goes only once the new one stands under newName
// (withRename: the copy was written as newName followed by ".new").
std::string UpdateShText(int processId, const std::string& launcherName, const std::string& newName,
                         bool withRename);

// The word single-quoted for sh; a quote inside becomes '\''.
std::string ShellQuote(const std::string& word);

// Whether the script can carry the path: a safe relative path without control characters,
// and for a batch file (batch) without '%' or '"'.
bool IsScriptSafePath(const UnicodeString& path, bool batch);

// Whether name, a file name in the running launcher's folder, is the launcher's own file
// as the file system sees it: the same spelling (on Windows, letter case aside) or
// another name of the same file (an 8.3 alias, a trailing dot or blank, a hard link).
bool IsLauncherFile(const std::filesystem::path& launcher, const UnicodeString& name);

// While the self-update receives the launcher's copy on this thread, the file (relative
// to the game folder) that the copy is written to; null for every other transfer, whose
// entries go to their own paths.
const UnicodeString* SelfCopyDestination();

// The address of the launcher's compressed copy: updateAddress followed by the path with
// '/' separators, percent-encoded in UTF-8 except for unreserved characters and '/', and ".bz2".
std::string SelfCopyAddress(const UnicodeString& updateAddress, const UnicodeString& path);

// The process the script ends before it replaces the launcher. 0 (the default) means
// this process; tests point it at a harmless child.
void SetLauncherProcessIdOverride(int processId);

// Starts the written script hidden and detached: a session of its own, no terminal,
// the launcher's folder as working folder. Raises when it cannot be started.
void StartUpdateScript(const std::filesystem::path& script, const std::filesystem::path& folder);

// What UpdateSelf starts the script with; tests look at the script first. An empty
// function restores StartUpdateScript.
using ScriptStarter = std::function<void(const std::filesystem::path& script, const std::filesystem::path& folder)>;
void SetScriptStarter(ScriptStarter starter);
