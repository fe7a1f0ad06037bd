#pragma once
// The game folder as the update run sees it: the working folder, below which every
// manifest path lies. Paths are relative, with '\' or '/' between components. Each is
// opened one component at a time and no link is ever followed, so nothing is read or
// written outside the folder, whatever links a player's installation holds.
//
// Files are never written in place: a StagedFile is written under a temporary name
// beside its destination and put in place only when it is complete. The temporary
// names go to a journal in the folder's state folder first, so that what a killed
// process left behind is removed by the next run.

#include "platform/FileIo.h"
#include "platform/Types.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The launcher's own folder inside the game folder: lock, journal, log.
inline constexpr char kStateFolder[] = ".orvane";

enum class NodeKind {
    Missing,
    File,   // a regular file
    Folder,
    Other,  // a link, device, named pipe or socket
};

struct NodeStatus {
    NodeKind kind = NodeKind::Missing;
    int64_t size = 0;
};

// Looks at paths below the working folder. Keeps the last folder it opened, so that
// the entries of one folder cost one look each. One per thread.
class FolderWalker {
public:
    FolderWalker() = default;
    ~FolderWalker();
    FolderWalker(const FolderWalker&) = delete;
    FolderWalker& operator=(const FolderWalker&) = delete;

    // What stands at the path. A path below something that is not a folder (a file,
    // a link) is Missing.
    NodeStatus Status(std::u16string_view path);
    // A regular file opened for reading, or kNoFile with the error number in error.
    FileHandle OpenForReading(std::u16string_view path, int& error);
    // The folder part of a path opened (cached); kNoFile with the error number in error.
    FileHandle OpenFolder(std::u16string_view folder, int& error);
    // Removes the file at path when its name still holds the file opened stands for (as
    // OpenForReading gave it): the name itself, never what a link there points to. False
    // with the error number in error.
    bool RemoveFile(std::u16string_view path, FileHandle opened, int& error);
    // Drops the cached folder (after folders may have been replaced).
    void Forget();

private:
    std::u16string cachedFolder_;
    FileHandle cachedDescriptor_ = kNoFile;
    std::string entryName_; // Linux: the name looked at last, as the system takes it (kept for its room)
};

// The folder part of a path (before its last separator) and its name.
std::u16string_view FolderPart(std::u16string_view path);
std::u16string_view NamePart(std::u16string_view path);

// Makes every folder of a folder path, creating what is missing. Something that stands
// in a folder's place and is not a folder (a file of an earlier release, a link) is
// removed first: the release says a folder belongs there. False with the folder that
// failed and the error number.
bool MakeFolders(std::u16string_view folder, UnicodeString& failedFolder, int& error);

// Removes the folder at path when it is empty: a real folder below the game folder,
// never a link, never the game folder itself nor the state folder. False with the error
// number in error (a folder with something in it among them).
bool RemoveEmptyFolder(std::u16string_view path, int& error);

class StagingJournal;

// A file written under a temporary name beside its destination.
class StagedFile {
public:
    // InUse: another program holds the destination open and will not let it be replaced
    // (a running game on Windows; Linux never refuses a rename for that).
    enum class Commit { Done, Failed, FolderInTheWay, InUse };

    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the temporary file in the destination's folder, which must exist; null
    // with the error number in error.
    static std::unique_ptr<StagedFile> Create(FolderWalker& walker, StagingJournal& journal,
                                              std::u16string_view destination, int& error);

    FileHandle Handle() const { return descriptor_; }
    // Closes the file and renames it over the destination (which keeps its permission
    // bits; a program of the game becomes runnable). An empty folder in the destination's place is removed; a folder with
    // something in it is left alone (FolderInTheWay). On failure the temporary file is
    // removed; the error number is in error.
    Commit Put(int& error, bool executable = false);
    // Closes and removes the temporary file; the destination is untouched.
    void Discard();

private:
    StagedFile(FileHandle folder, FileHandle descriptor, std::string temporaryName, std::string name);

    FileHandle folder_;
    FileHandle descriptor_;
    std::string temporaryName_;
    std::string name_;
};

// The list of temporary names in use, kept in the state folder.
class StagingJournal {
public:
    StagingJournal() = default;
    ~StagingJournal();
    StagingJournal(const StagingJournal&) = delete;
    StagingJournal& operator=(const StagingJournal&) = delete;

    // Records a temporary file (its folder and name) before it is created. Where a folder
    // with something in it stands at the journal's name, the run goes on without one.
    bool Record(std::u16string_view folder, std::string_view temporaryName, int& error);

private:
    FileHandle descriptor_ = kNoFile;
    bool withoutJournal_ = false;
};

// Removes the temporary files that the journal lists (what a killed run left) and
// empties the journal. Of a journal past its bound only the last records are read.
void RemoveStaleTemporaries();

// What the upkeep of the state folder's own files found and put right since the last
// call (a link, a named pipe or a folder at the journal's or the lock's name, a journal
// past its bound), a line each, for the run's log.
std::vector<std::string> TakeStateFileNotes();

// A record of the state folder read whole. What stands at its name and is not one name
// of a plain file (a link, a folder, a pipe) is Refused and left alone; a file past
// limit bytes is TooLarge and not read. Nothing is made or changed.
enum class StateRead { Read, Missing, Refused, TooLarge, Failed };
StateRead ReadStateFile(const char* name, int64_t limit, std::string& bytes, int& error);
// Puts a record in the state folder (made when missing): written whole under the name
// with ".part" and renamed over the name, so that a kill leaves the old record or the
// new one; whatever stood at the name is replaced, never written through. False with
// the error number in error.
bool WriteStateFile(const char* name, std::string_view bytes, int& error);

// A large file of the state folder read or added to a piece at a time (the compressed
// bytes a transfer keeps while they arrive). Opened for reading, it is never made, and
// what stands at its name in a plain file's place stays; opened for appending, it is
// made when missing, and what stands there instead is replaced, never written through.
// kNoFile with the error number in error; size is the file's size at the open.
FileHandle OpenStateFileForReading(const char* name, int64_t& size, int& error);
FileHandle OpenStateFileForAppending(const char* name, int64_t& size, int& error);
// Removes the state file called name (the name itself, never what a link points to).
void RemoveStateFile(const char* name);

// Whether the path (relative or absolute) names a regular file, links not followed.
bool IsRegularFile(const std::u16string_view path);

// Holds the working folder's lock for the life of the process (or of the object): one
// update per game folder at a time. The lock dies with its process, so one left by a
// killed launcher never blocks.
class FolderLock {
public:
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // The lock, waiting up to wait for another holder to end; null while it is held.
    // Whatever stands at the lock's name in a plain file's place (a link, a pipe, an empty
    // folder, a second name of another file) is replaced by one. A folder where no lock
    // can be made (read-only) is not locked against anyone.
    static std::unique_ptr<FolderLock> Acquire(std::chrono::milliseconds wait = {});

private:
    explicit FolderLock(FileHandle descriptor) : descriptor_(descriptor) {}
    FileHandle descriptor_;
};

// A log in the state folder, appended to a line at a time. Whatever else stands at its
// name (a link, a second name of another file, a pipe) is replaced by a plain file and
// never written through; a folder there means no log.
class StateLog {
public:
    // Null when the log cannot be had (a read-only folder, a folder at its name).
    static std::unique_ptr<StateLog> Open(const char* name);
    // The game folder's log kept in the user's own state folder instead ($XDG_STATE_HOME
    // or ~/.local/state, %LOCALAPPDATA% on Windows, in a folder of the launcher's), for a
    // game folder that cannot take it: one file per game folder (UserLogName), the same
    // rules at its name. Null when that cannot be had either.
    static std::unique_ptr<StateLog> OpenInUserFolder();
    ~StateLog();
    StateLog(const StateLog&) = delete;
    StateLog& operator=(const StateLog&) = delete;

    uint64_t Size() const { return size_; }
    // Where the log is, for a player to find it.
    const std::filesystem::path& Path() const { return path_; }
    // One write, so that lines of two threads or two processes never interleave.
    void Append(std::string_view line);
    // The log becomes its name with ".1" (replacing it) and a new one is begun; where no
    // old copy can be made, the log begins again empty. False when no log is left to write to.
    bool Rotate();

private:
    StateLog(FileHandle folder, FileHandle file, std::string name, uint64_t size, std::filesystem::path path)
        : folder_(folder), file_(file), name_(std::move(name)), size_(size), path_(std::move(path)) {}
    FileHandle folder_;
    FileHandle file_;
    std::string name_;
    uint64_t size_;
    std::filesystem::path path_;
};

// The name of a game folder's log in the user's state folder: the folder's own name with
// only letters, digits, '-' and '_' kept, then a short hash of its whole path, so that two
// installations (two "Game" folders included) keep their logs apart: "Game-1f3a5c7e.log".
std::string UserLogName(const std::filesystem::path& gameFolder);

// A manifest path ("data\\maps\\a.pak") as the player reads paths on this system.
UnicodeString ShownPath(const UnicodeString& path);

} // namespace platform
