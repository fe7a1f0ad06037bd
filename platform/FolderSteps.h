#pragma once
// The steps each system gives the game folder's shared walk (platform/GameFolder.cpp):
// folders opened a name at a time, relative to the folder above, never through a link,
// and the state folder's own files opened as plain files or not at all.
// For platform/posix and platform/win32 only.

#include "platform/FileIo.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform::folder {

// The error number of a refused name: the state folder reached by a manifest path.
#ifdef _WIN32
inline constexpr int kAccessDenied = 5; // ERROR_ACCESS_DENIED
#else
inline constexpr int kAccessDenied = 13; // EACCES
#endif

// The working folder; kNoFile with the error number in error.
FileHandle OpenWorking(int& error);
// The real folder called name below parent (a link there is not one); kNoFile with error.
FileHandle OpenChild(FileHandle parent, std::u16string_view name, int& error);
// The same, made when missing; what stands in its place and is not a folder (a file of
// an earlier release, a link) is removed first. kNoFile with error.
FileHandle OpenOrMakeChild(FileHandle parent, std::u16string_view name, int& error);
// Whether the entry called name in folder (a link not followed) is the file or folder
// that opened stands for, whatever name opened it.
bool IsEntry(FileHandle folder, std::string_view name, FileHandle opened);
// Removes the file called name in folder (a link itself, never what it points to).
void RemoveEntry(FileHandle folder, std::string_view name);
// Removes the name from folder when it still holds the file opened stands for (the name
// itself, never what a link points to); false with error.
bool RemoveIfEntry(FileHandle folder, std::u16string_view name, FileHandle opened, int& error);
// Removes the folder called name below parent when it is a real folder (a link there is
// not one) and empty; false with error.
bool RemoveEmptyChild(FileHandle parent, std::u16string_view name, int& error);
// Writes bytes to a new file called temporaryName in folder (a leftover of that name
// removed first) and renames it over name, replacing a file or a link there (never
// written through) or an empty folder; false with error, the temporary file gone.
bool ReplaceWithNew(FileHandle folder, const char* temporaryName, const char* name, std::string_view bytes, int& error);

// The log called name in folder (a link or a pipe there replaced), with its size;
// kNoFile when it cannot be had.
FileHandle OpenLogFile(FileHandle folder, const std::string& name, uint64_t& size);
// The user's own state folder as the system names it ($XDG_STATE_HOME, %LOCALAPPDATA%);
// empty when it has none.
std::filesystem::path UserStateHome();
// That folder opened, each missing folder on the way made; kNoFile.
FileHandle OpenOrMakeUserFolder(const std::filesystem::path& folder);
// The launcher's folder in it, in the system's own spelling of such names.
#ifdef _WIN32
inline constexpr char16_t kUserLogFolder[] = u"Orvane";
#else
inline constexpr char16_t kUserLogFolder[] = u"orvane";
#endif

// A manifest path's folder below the working folder, its names separated by '\' or '/'
// (shared). The state folder is refused under every name that reaches it (another
// case, a short name): kNoFile with kAccessDenied.
FileHandle OpenChain(std::u16string_view path, int& error);
// The state folder, made when missing (shared).
FileHandle OpenState(int& error);

// What stood at a state file's name in a plain file's place.
enum class StandIn { None, Link, SecondName, Pipe, Folder, Other };

// What a state file is opened for.
enum class StateFileUse {
    ReadAndEmpty, // the journal at the start of a run: read, then cut to nothing; never made
    Append,       // the journal during a run: made when missing
    Lock,         // the lock: made when missing; opened for reading alone where it cannot be written
    Read,         // a small record read whole: never made
};

struct StateFile {
    FileHandle handle = kNoFile; // kNoFile when missing or when it cannot be had
    int64_t size = 0;
    StandIn found = StandIn::None; // what stood at its name instead of a single name of a regular file
    bool removed = false;          // found was removed (a folder only when empty)
};

// Opens the state file called name without following a link and without waiting on a
// named pipe. Whatever stands at the name and is not the one name of a regular file (a
// link, a second name of another file, a pipe, an empty folder, a device) is removed first,
// so that nothing written to the state file reaches another file. The error number in
// error when no handle is given.
StateFile OpenStateFile(FileHandle state, const char* name, StateFileUse use, int& error);

// Writes down, for the run's log, what OpenStateFile found at name (nothing when the
// name held a plain file); without says what the run does without the file.
void NoteStandIn(const char* name, const StateFile& file, const char* without);
void Note(std::string line);

enum class LockResult { Locked, Busy, NoLocks };
// Takes the exclusive lock of the file without waiting: Busy while another holds it,
// NoLocks where the file system has none.
LockResult TryLock(FileHandle file);

} // namespace platform::folder
