/*
 * Reaches the game's and the program's own files through open folder descriptors, so that a name
 * is looked up in a folder already held and a link in its place is not followed. A game file is
 * staged: Create journals a temporary name and makes the file beside its destination, Put renames
 * it into place, and Discard, also run by the destructor, removes what was not put. State files
 * and logs are examined before and again after opening, because the name may change hands in
 * between. StateLog appends to one log file and rotates it to a single older one.
 */
#include "platform/GameFolder.h"

#include "platform/FolderSteps.h"
#include "platform/JournalRecords.h"
#include "platform/Text.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace platform {

namespace {

int OpenSubfolder(int parent, const std::string& name)
{
    // O_NOFOLLOW guards only the last part of a path, so name has to be a single entry. A link
    // there may fail with ENOTDIR or ELOOP, and OpenOrMakeSubfolder takes both to mean that
    // something else is in the way.
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool IsFolderAt(int parent, const std::string& name)
{
    struct stat status {};
    return ::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

// Opens the folder, creating it, or replacing what stands in its place; -1 with errno.
int OpenOrMakeSubfolder(int parent, const std::string& name)
{
    int folder = OpenSubfolder(parent, name);
    if (folder >= 0)
        return folder;
    if (errno == ENOTDIR || errno == ELOOP) {
        // The name may have become a folder since the open failed; then nothing is removed.
        if (IsFolderAt(parent, name))
            return -1;
        if (::unlinkat(parent, name.c_str(), 0) != 0)
            return -1;
    } else if (errno != ENOENT) {
        return -1;
    }
    // EEXIST is accepted because another process may have made the folder first. The open below
    // decides, and still refuses a link.
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST)
        return -1;
    return OpenSubfolder(parent, name);
}

} // namespace

FileHandle folder::OpenWorking(int& error)
{
    const int folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        error = errno;
    return folder;
}

FileHandle folder::OpenChild(FileHandle parent, std::u16string_view name, int& error)
{
    const int folder = OpenSubfolder(parent, ToUtf8(name));
    if (folder < 0)
        error = errno;
    return folder;
}

FileHandle folder::OpenOrMakeChild(FileHandle parent, std::u16string_view name, int& error)
{
    const int folder = OpenOrMakeSubfolder(parent, ToUtf8(name));
    if (folder < 0)
        error = errno;
    return folder;
}

bool folder::IsEntry(FileHandle folder, std::string_view name, FileHandle opened)
{
    struct stat entry {};
    struct stat file {};
    // Device and inode together identify a file. The entry itself is looked at, so a link that
    // leads to the opened file does not match, while a second hard link does.
    return ::fstatat(folder, std::string(name).c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(opened, &file) == 0 &&
           entry.st_dev == file.st_dev && entry.st_ino == file.st_ino;
}

void folder::RemoveEntry(FileHandle folder, std::string_view name)
{
    ::unlinkat(folder, std::string(name).c_str(), 0);
}

bool folder::RemoveIfEntry(FileHandle folder, std::u16string_view name, FileHandle opened, int& error)
{
    const std::string entry = ToUtf8(name);
    if (!IsEntry(folder, entry, opened)) {
        error = ENOENT; // another file took the name meanwhile: it is left alone
        return false;
    }
    if (::unlinkat(folder, entry.c_str(), 0) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool folder::RemoveEmptyChild(FileHandle parent, std::u16string_view name, int& error)
{
    // A link at the name is no folder: the call refuses it (ENOTDIR) rather than follow it.
    if (::unlinkat(parent, ToUtf8(name).c_str(), AT_REMOVEDIR) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool folder::ReplaceWithNew(FileHandle folder, const char* temporaryName, const char* name, std::string_view bytes,
                            int& error)
{
    ::unlinkat(folder, temporaryName, 0); // what a killed run left
    const int file = ::openat(folder, temporaryName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file < 0) {
        error = errno;
        return false;
    }
    size_t written = 0;
    const bool whole = WriteAll(file, bytes.data(), bytes.size(), written, error);
    // The file is closed even after a failed write, but close's errno is taken only when the write
    // was whole, or it would hide the first error. Nothing is renamed until both have succeeded,
    // so the name never shows a half-written file.
    const bool closed = ::close(file) == 0;
    if (whole && !closed)
        error = errno;
    bool put = whole && closed && ::renameat(folder, temporaryName, folder, name) == 0;
    if (whole && closed && !put) {
        error = errno;
        // An empty folder at the name gives way, as one at a game file's name does.
        if (IsFolderAt(folder, name) && ::unlinkat(folder, name, AT_REMOVEDIR) == 0)
            put = ::renameat(folder, temporaryName, folder, name) == 0;
        if (!put && error == 0)
            error = errno;
    }
    if (!put)
        ::unlinkat(folder, temporaryName, 0);
    return put;
}

namespace {

bool IsPlainFile(const struct stat& status)
{
    // A file with a second hard link is not plain: writing to it or emptying it would change the
    // file under its other name too.
    return S_ISREG(status.st_mode) && status.st_nlink == 1;
}

folder::StandIn StandInOf(const struct stat& status)
{
    if (S_ISLNK(status.st_mode))
        return folder::StandIn::Link;
    // Only what failed IsPlainFile is passed in, so a regular file here must have more than one
    // name.
    if (S_ISREG(status.st_mode))
        return folder::StandIn::SecondName;
    if (S_ISFIFO(status.st_mode))
        return folder::StandIn::Pipe;
    if (S_ISDIR(status.st_mode))
        return folder::StandIn::Folder;
    return folder::StandIn::Other;
}

int OpenFlags(folder::StateFileUse use)
{
    // Never through a link, and never waiting on a pipe planted after the look.
    constexpr int kAlways = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // Append and Lock create a missing file; ReadAndEmpty and Read fail on it instead.
    switch (use) {
    case folder::StateFileUse::ReadAndEmpty:
        return kAlways | O_RDWR;
    case folder::StateFileUse::Append:
        return kAlways | O_WRONLY | O_APPEND | O_CREAT;
    case folder::StateFileUse::Read:
        return kAlways | O_RDONLY;
    case folder::StateFileUse::Lock:
        break;
    }
    return kAlways | O_RDWR | O_CREAT;
}

} // namespace

folder::StateFile folder::OpenStateFile(FileHandle state, const char* name, StateFileUse use, int& error)
{
    StateFile file;
    struct stat status {};
    if (::fstatat(state, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && !IsPlainFile(status)) {
        file.found = StandInOf(status);
        if (use == StateFileUse::Read)
            return file; // a record is only read: what stands there stays
        // AT_REMOVEDIR takes away only an empty folder. One with content makes the call fail, and
        // the state file is then not opened.
        file.removed = ::unlinkat(state, name, S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0) == 0;
        if (!file.removed) {
            error = errno;
            return file;
        }
    }
    int descriptor = ::openat(state, name, OpenFlags(use), 0644);
    // flock needs no write access, so an existing lock file still serves where it cannot be
    // written. This second try does not create one.
    if (descriptor < 0 && use == StateFileUse::Lock && (errno == EACCES || errno == EROFS))
        descriptor = ::openat(state, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); // a read-only folder
    if (descriptor < 0) {
        error = errno;
        return file;
    }
    if (::fstat(descriptor, &status) != 0 || !IsPlainFile(status)) {
        error = S_ISDIR(status.st_mode) ? EISDIR : EMLINK; // something else was put there after the look
        ::close(descriptor);
        return file;
    }
    file.handle = descriptor;
    file.size = static_cast<int64_t>(status.st_size);
    return file;
}

folder::LockResult folder::TryLock(FileHandle file)
{
    // The lock belongs to the open file and goes when its last descriptor is closed, so the caller
    // has to keep the file open for as long as it wants the lock.
    if (::flock(file, LOCK_EX | LOCK_NB) == 0)
        return LockResult::Locked;
    // An interrupted call is reported as busy, which invites another try; other errors are taken
    // to mean that locks are not to be had here.
    return errno == EWOULDBLOCK || errno == EINTR ? LockResult::Busy : LockResult::NoLocks;
}

namespace {

// The name in UTF-8, written into the walker's own string: a check looks at every file
// of the game, and most names are ASCII, copied a unit a byte without a new string.
const char* NameInto(std::string& out, std::u16string_view name)
{
    out.resize(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        // One unit from 0x80 up abandons the copy and converts the whole name: "añb" is given up
        // at index 1. The returned pointer is into out and lasts until the next name is written
        // there.
        if (name[i] >= 0x80) {
            out = ToUtf8(name);
            break;
        }
        out[i] = static_cast<char>(name[i]);
    }
    return out.c_str();
}

} // namespace

NodeStatus FolderWalker::Status(std::u16string_view path)
{
    // The error is dropped: a missing entry and one that cannot be reached both come back as the
    // default status. A link is not followed and counts as Other.
    int error = 0;
    const int folder = OpenFolder(FolderPart(path), error);
    if (folder < 0)
        return {};
    struct stat status {};
    if (::fstatat(folder, NameInto(entryName_, NamePart(path)), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    if (S_ISREG(status.st_mode))
        return {NodeKind::File, static_cast<int64_t>(status.st_size)};
    return {S_ISDIR(status.st_mode) ? NodeKind::Folder : NodeKind::Other, 0};
}

int FolderWalker::OpenForReading(std::u16string_view path, int& error)
{
    const int folder = OpenFolder(FolderPart(path), error);
    if (folder < 0)
        return -1;
    // Non-blocking, or a named pipe at the path would wait for a writer.
    const int descriptor = ::openat(folder, ToUtf8(NamePart(path)).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        error = errno;
        return -1;
    }
    struct stat status {};
    // The kind is tested on the descriptor, so the answer holds for the very file that was opened,
    // whatever happens to the name later. The folder's descriptor stays open, as it is the
    // walker's.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// Takes over both descriptors; the destructor closes what is still open.
StagedFile::StagedFile(FileHandle folder, FileHandle descriptor, std::string temporaryName, std::string name)
    : folder_(folder), descriptor_(descriptor), temporaryName_(std::move(temporaryName)), name_(std::move(name))
{
}

StagedFile::~StagedFile()
{
    // After a successful Put this does nothing, as the descriptor is -1 and the temporary name
    // empty by then.
    Discard();
    ::close(folder_);
}

std::unique_ptr<StagedFile> StagedFile::Create(FolderWalker& walker, StagingJournal& journal,
                                               std::u16string_view destination, int& error)
{
    const std::u16string_view folderPart = FolderPart(destination);
    const int cached = walker.OpenFolder(folderPart, error);
    if (cached < 0)
        return nullptr;
    // The walker keeps its cached descriptor for itself; the staged file needs one of its own,
    // which its destructor can close.
    const int folder = ::fcntl(cached, F_DUPFD_CLOEXEC, 0);
    if (folder < 0) {
        error = errno;
        return nullptr;
    }
    std::string temporary = journal::TemporaryName();
    // The name is recorded before the file exists. In the other order, a process killed between
    // the two steps would leave a file that the journal does not know.
    if (!journal.Record(folderPart, temporary, error)) {
        ::close(folder);
        return nullptr;
    }
    const auto create = [&] {
        return ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    };
    int descriptor = create();
    if (descriptor < 0 && errno == EEXIST && ::unlinkat(folder, temporary.c_str(), 0) == 0)
        descriptor = create(); // a leftover of an earlier process with our id
    if (descriptor < 0) {
        error = errno;
        ::close(folder);
        return nullptr;
    }
    return std::unique_ptr<StagedFile>(
        new StagedFile(folder, descriptor, std::move(temporary), ToUtf8(NamePart(destination))));
}

StagedFile::Commit StagedFile::Put(int& error, bool executable)
{
    struct stat status {};
    // Only a regular file at the name passes its permissions on; a link or folder there does not.
    const bool replaces = ::fstatat(folder_, name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
    if (replaces || executable) {
        // With nothing to replace, the new file's own mode is the base, which already has the
        // process's umask applied.
        if (!replaces && ::fstat(descriptor_, &status) != 0)
            status.st_mode = 0644;
        mode_t mode = status.st_mode & 07777;
        // Each read bit is copied to the execute bit two places below: 0644 gives 0444 >> 2 = 0111
        // and so 0755, and 0640 becomes 0750.
        if (executable)
            mode |= (mode & 0444) >> 2; // run by whoever may read it
        ::fchmod(descriptor_, mode);
    }
    // Closing before the rename lets a late write error show while the old file still stands. The
    // descriptor is set to -1 even on failure, so that Discard does not close it twice.
    const int closed = ::close(descriptor_);
    descriptor_ = -1;
    if (closed != 0) {
        error = errno;
        Discard();
        return Commit::Failed;
    }
    if (::renameat(folder_, temporaryName_.c_str(), folder_, name_.c_str()) == 0) {
        // An empty name tells Discard that there is no temporary file left to remove.
        temporaryName_.clear();
        return Commit::Done;
    }
    error = errno;
    // A folder stands where the file goes: an empty one gives way.
    if ((error == EISDIR || error == ENOTEMPTY || error == EEXIST) && IsFolderAt(folder_, name_)) {
        // Only an empty folder can be removed this way, so the files in a full one stay. Systems
        // report a full folder as ENOTEMPTY or EEXIST, and both become FolderInTheWay.
        if (::unlinkat(folder_, name_.c_str(), AT_REMOVEDIR) == 0 &&
            ::renameat(folder_, temporaryName_.c_str(), folder_, name_.c_str()) == 0) {
            temporaryName_.clear();
            return Commit::Done;
        }
        // Read before Discard, whose own calls may change errno.
        error = errno;
        Discard();
        return error == ENOTEMPTY || error == EEXIST ? Commit::FolderInTheWay : Commit::Failed;
    }
    Discard();
    return Commit::Failed;
}

void StagedFile::Discard()
{
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
    if (!temporaryName_.empty()) {
        ::unlinkat(folder_, temporaryName_.c_str(), 0);
        temporaryName_.clear();
    }
}

bool IsRegularFile(const std::u16string_view path)
{
    struct stat status {};
    // lstat looks at the entry itself, so a link to a regular file gives false.
    return ::lstat(ToFsPath(path).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

UnicodeString ShownPath(const UnicodeString& path)
{
    UnicodeString shown = path;
    std::replace(shown.begin(), shown.end(), u'\\', u'/');
    return shown;
}

namespace {

int OpenLogAt(int folder, const char* name)
{
    struct stat status {};
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && !IsPlainFile(status)) {
        // Unlike a state file's name, a folder here is left alone even when empty, and the log is
        // not opened. A link, pipe or file with a second name is removed to make room.
        if (S_ISDIR(status.st_mode))
            return -1;
        ::unlinkat(folder, name, 0);
    }
    // Non-blocking: a pipe planted after the look above must not hold the run.
    const int file = ::openat(folder, name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (file < 0)
        return -1;
    if (::fstat(file, &status) != 0 || !IsPlainFile(status)) {
        ::close(file);
        return -1;
    }
    return file;
}

} // namespace

namespace folder {

int OpenLogFile(int folder, const std::string& name, uint64_t& size)
{
    const int file = OpenLogAt(folder, name.c_str());
    struct stat status {};
    if (file >= 0 && ::fstat(file, &status) != 0) {
        ::close(file);
        return -1;
    }
    // When the log could not be opened, status is still all zero, so size becomes 0 beside the
    // returned -1.
    size = static_cast<uint64_t>(status.st_size);
    return file;
}

// As the XDG base directories say: ~/.local/state where $XDG_STATE_HOME is unset or not absolute.
std::filesystem::path UserStateHome()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return state;
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        // The password database stands in when HOME is unset or not absolute. If that gives no
        // absolute path either, the result is an empty path.
        const struct passwd* user = ::getpwuid(::getuid());
        home = user ? user->pw_dir : nullptr;
    }
    if (!home || home[0] != '/')
        return {};
    return std::filesystem::path(home) / ".local" / "state";
}

// Each missing folder on the way is made for the user alone.
int OpenOrMakeUserFolder(const std::filesystem::path& folder)
{
    std::filesystem::path made;
    // For /x/y this tries /, /x and /x/y in turn. Failures are ignored, since most often the
    // folder already exists; the open at the end tells whether the whole path is there.
    for (const auto& part : folder) {
        made /= part;
        ::mkdir(made.c_str(), 0700);
    }
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

} // namespace folder

StateLog::~StateLog()
{
    if (file_ >= 0)
        ::close(file_);
    ::close(folder_);
}

void StateLog::Append(std::string_view line)
{
    if (file_ < 0)
        return;
    // A short or failed write is not repeated, so that logging cannot hold up its caller; size_
    // grows only by the bytes really taken.
    const ssize_t written = ::write(file_, line.data(), line.size());
    if (written > 0)
        size_ += static_cast<uint64_t>(written);
}

bool StateLog::Rotate()
{
    // The old descriptor would follow the file to its new name, so it is closed and the log's name
    // opened afresh.
    if (file_ >= 0)
        ::close(file_);
    const std::string oldName = name_ + ".1";
    // The rename replaces an earlier ".1", so one old log is kept at most.
    const bool kept = ::renameat(folder_, name_.c_str(), folder_, oldName.c_str()) == 0;
    file_ = OpenLogAt(folder_, name_.c_str());
    // If the rename failed, the name still leads to the full log, which is emptied instead so that
    // size_ can start from 0. If that fails too, file_ is -1 and Append drops its lines.
    if (file_ >= 0 && !kept && ::ftruncate(file_, 0) != 0) {
        ::close(file_);
        file_ = -1;
    }
    size_ = 0;
    return file_ >= 0;
}

} // namespace platform
