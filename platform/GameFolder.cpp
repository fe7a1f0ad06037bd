/*
 * Walks below the working folder one name at a time, each step relative to the handle of the
 * folder above, and keeps the program's own files in the state folder there. Paths from a manifest
 * go through Refusing, which bars that folder; the state file functions open it by its own name.
 * StagingJournal writes down temporary names, and RemoveStaleTemporaries later reads them back,
 * removes those files and then empties the journal. FolderLock keeps runs apart. What was found in
 * place of a state file gathers in one mutex-guarded list until TakeStateFileNotes empties it.
 */
#include "platform/GameFolder.h"

#include "platform/FolderSteps.h"
#include "platform/JournalRecords.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

namespace journal {

namespace {

constexpr char kTemporaryPrefix[] = ".orvane-";
constexpr char kTemporarySuffix[] = ".part";

// Journal replay removes only names of this shape, so a damaged record naming "a.dll" is passed
// over. It must keep accepting what TemporaryName makes, or leftovers stay behind.
bool IsTemporaryName(std::string_view name)
{
    return name.starts_with(kTemporaryPrefix) && name.ends_with(kTemporarySuffix) &&
           name.find_first_of("/\\") == std::string_view::npos;
}

// An empty folder is accepted and stands for the working folder itself. Otherwise each component
// must be a plain name: "a//b", "../a" and "a\b" are refused.
bool IsSafeFolderRecord(std::string_view folder)
{
    size_t start = 0;
    // The <= makes a trailing slash count: for "a/" start becomes 2, equal to the size, and the
    // empty last component is refused.
    while (start <= folder.size() && !folder.empty()) {
        const size_t end = std::min(folder.find('/', start), folder.size());
        const std::string_view component = folder.substr(start, end - start);
        if (component.empty() || component == "." || component == ".." ||
            component.find('\\') != std::string_view::npos)
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

bool IsSeparator(char16_t c)
{
    return c == u'\\' || c == u'/';
}

// The views point into path, so its text must outlive them; two callers also use their addresses
// to cut path at a name. Empty stretches are skipped: "\a//b/" gives "a" and "b".
std::vector<std::u16string_view> Components(std::u16string_view path)
{
    std::vector<std::u16string_view> components;
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        // The turn at the end of the path acts as a closing separator; without it the last name
        // would be lost.
        if (i == path.size() || IsSeparator(path[i])) {
            if (i > start)
                components.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return components;
}

std::string ReadRecords(FileHandle file, int64_t size)
{
    const bool cut = size > kReadLimit;
    int error = 0;
    if (cut && !SetPosition(file, size - kReadLimit, error))
        return {};
    std::string bytes;
    char block[65536];
    // Never more than the bound, even of a journal that grows while it is read.
    while (bytes.size() < static_cast<size_t>(kReadLimit)) {
        const size_t wanted = std::min(sizeof block, static_cast<size_t>(kReadLimit) - bytes.size());
        const int64_t n = ReadSome(file, block, wanted, error);
        if (n <= 0)
            break;
        bytes.append(block, static_cast<size_t>(n));
    }
    if (cut) { // the first record read may be the end of one that began before
        // Without a zero byte in the part read, no record's start is known and all of it is
        // dropped.
        const size_t end = bytes.find('\0');
        bytes.erase(0, end == std::string::npos ? bytes.size() : end + 1);
    }
    return bytes;
}

// The process number keeps runs apart and the atomic counter keeps threads apart: the first call
// in process 12 gives ".orvane-12-1.part".
std::string TemporaryName()
{
    static std::atomic<unsigned long> counter{0};
    return kTemporaryPrefix + std::to_string(CurrentProcessId()) + "-" + std::to_string(++counter) + kTemporarySuffix;
}

// Writes the folder with '/' whatever separators it came with, then the name and a zero byte:
// "data\maps" gives "data/maps/.orvane-12-1.part". ForEachRecord relies on this form.
bool Append(FileHandle journal, std::u16string_view folder, std::string_view temporaryName, int& error)
{
    std::string record;
    for (const std::u16string_view component : Components(folder))
        record += ToUtf8(component) + "/";
    record += temporaryName;
    record += '\0';
    size_t written = 0;
    return WriteAll(journal, record.data(), record.size(), written, error);
}

void ForEachRecord(std::string_view records, const std::function<void(std::string_view, std::string_view)>& remove)
{
    for (size_t start = 0; start < records.size();) {
        // A last record without its zero byte still gets looked at. If a kill cut it to
        // "data/.orvane-12-", the missing suffix makes IsTemporaryName refuse it.
        const size_t end = std::min(records.find('\0', start), records.size());
        const std::string_view record = records.substr(start, end - start);
        start = end + 1;
        const size_t slash = record.rfind('/');
        const std::string_view folder = slash == std::string_view::npos ? std::string_view() : record.substr(0, slash);
        const std::string_view name = slash == std::string_view::npos ? record : record.substr(slash + 1);
        if (IsTemporaryName(name) && IsSafeFolderRecord(folder))
            remove(folder, name);
    }
}

} // namespace journal

namespace {

enum class StateFolder { Refused, Allowed };

// A manifest path never reaches the state folder: a first folder that is the state
// folder, by whatever name reached it (another case, a short name), is refused.
FileHandle Refusing(FileHandle working, FileHandle child, int& error)
{
    // The opened folders are compared, not the spelling of their names. Refusing takes over child:
    // it either hands it back or closes it.
    if (child == kNoFile || !folder::IsEntry(working, kStateFolder, child))
        return child;
    CloseFile(child);
    error = folder::kAccessDenied;
    return kNoFile;
}

// An empty path gives the working folder itself. The caller closes the handle returned; those of
// the folders on the way are closed here.
FileHandle OpenChainFrom(std::u16string_view path, StateFolder state, int& error)
{
    FileHandle folder = folder::OpenWorking(error);
    bool first = true;
    for (const std::u16string_view name : journal::Components(path)) {
        if (folder == kNoFile)
            return kNoFile;
        FileHandle child = folder::OpenChild(folder, name, error);
        // Only the first name needs the check, since the state folder lies directly in the working
        // folder.
        if (first && state == StateFolder::Refused)
            child = Refusing(folder, child, error);
        // The parent can go only now: both OpenChild and Refusing work relative to it. If child
        // failed, the next turn or the final return passes kNoFile on.
        CloseFile(folder);
        folder = child;
        first = false;
    }
    return folder;
}

bool MakeFoldersFrom(std::u16string_view path, StateFolder state, UnicodeString& failedFolder, int& error)
{
    FileHandle parent = folder::OpenWorking(error);
    if (parent == kNoFile) {
        failedFolder = u".";
        return false;
    }
    bool first = true;
    for (const std::u16string_view name : journal::Components(path)) {
        FileHandle child = folder::OpenOrMakeChild(parent, name, error);
        if (first && state == StateFolder::Refused)
            child = Refusing(parent, child, error);
        CloseFile(parent);
        parent = child;
        first = false;
        // For "a\b\c" failing at "b", the name starts at offset 2 and is 1 long, so the first 3
        // units, "a\b", are reported. Folders made before the failure stay.
        if (child == kNoFile) {
            // The path as far as the folder that failed, as the caller names it.
            failedFolder = UnicodeString(path.substr(0, static_cast<size_t>(name.data() + name.size() - path.data())));
            return false;
        }
    }
    CloseFile(parent);
    return true;
}

// The state folder when it exists.
FileHandle OpenExistingState(int& error)
{
    return OpenChainFrom(FromUtf8(kStateFolder), StateFolder::Allowed, error);
}

std::mutex gNotesMutex;
std::vector<std::string> gNotes;
constexpr size_t kNotesKept = 32; // no run puts right more; the rest would repeat them

const char* Describe(folder::StandIn found)
{
    switch (found) {
    case folder::StandIn::Link:
        return "a link";
    case folder::StandIn::SecondName:
        return "a second name of another file";
    case folder::StandIn::Pipe:
        return "a named pipe";
    case folder::StandIn::Folder:
        return "a folder";
    case folder::StandIn::Other:
        return "a device or socket";
    case folder::StandIn::None:
        break;
    }
    return "nothing";
}

std::string StatePath(const char* name)
{
    return std::string(kStateFolder) + "/" + name;
}

} // namespace

FileHandle folder::OpenChain(std::u16string_view path, int& error)
{
    return OpenChainFrom(path, StateFolder::Refused, error);
}

FileHandle folder::OpenState(int& error)
{
    UnicodeString failed;
    if (!MakeFoldersFrom(FromUtf8(kStateFolder), StateFolder::Allowed, failed, error))
        return kNoFile;
    // MakeFoldersFrom closes each handle it opens, so the folder has to be opened again here.
    return OpenExistingState(error);
}

void folder::Note(std::string line)
{
    const std::lock_guard lock(gNotesMutex);
    if (gNotes.size() < kNotesKept)
        gNotes.push_back(std::move(line));
}

void folder::NoteStandIn(const char* name, const StateFile& file, const char* without)
{
    if (file.found == StandIn::None)
        return;
    const std::string what = std::string(Describe(file.found)) + " stood at " + StatePath(name);
    if (!file.removed)
        Note(what + " with something in it and was left alone: " + without);
    else if (file.handle != kNoFile)
        Note(what + ": removed and a new file made");
    else
        Note(what + ": removed");
}

std::vector<std::string> TakeStateFileNotes()
{
    const std::lock_guard lock(gNotesMutex);
    // Taking the list and leaving an empty one under a single lock gives each note out once, and
    // makes room for kNotesKept new ones.
    return std::exchange(gNotes, {});
}

StagingJournal::~StagingJournal()
{
    if (descriptor_ != kNoFile)
        CloseFile(descriptor_);
}

// The first call opens the journal and keeps its handle for later ones. True means that the name
// was recorded or that the run does without a journal; false means that the journal could not be
// opened or written.
bool StagingJournal::Record(std::u16string_view folder, std::string_view temporaryName, int& error)
{
    if (descriptor_ == kNoFile && !withoutJournal_) {
        const FileHandle state = folder::OpenState(error);
        if (state == kNoFile)
            return false;
        const folder::StateFile journal = folder::OpenStateFile(state, journal::kJournalName, folder::StateFileUse::Append, error);
        CloseFile(state);
        folder::NoteStandIn(journal::kJournalName, journal, "the run goes on without a journal");
        // Only a folder that could not be removed lets the run go on. After another failure the
        // journal stays unopened and the next call tries again.
        if (journal.handle == kNoFile) {
            // Only what a killed run leaves behind is lost: the files are written all the same.
            withoutJournal_ = journal.found == folder::StandIn::Folder && !journal.removed;
            return withoutJournal_;
        }
        descriptor_ = journal.handle;
    }
    // The flag stays set for this object's life, so later calls neither try the open again nor add
    // the same note.
    if (withoutJournal_)
        return true;
    return journal::Append(descriptor_, folder, temporaryName, error);
}

// Nothing here tells a dead run's records from a live one's: the file of each accepted record is
// removed. Call it while no other run is staging files and before this run's first Record.
void RemoveStaleTemporaries()
{
    int error = 0;
    const FileHandle state = OpenExistingState(error);
    if (state == kNoFile)
        return;
    const folder::StateFile journal = folder::OpenStateFile(state, journal::kJournalName, folder::StateFileUse::ReadAndEmpty, error);
    CloseFile(state);
    folder::NoteStandIn(journal::kJournalName, journal, "what a killed run left cannot be found");
    if (journal.handle == kNoFile)
        return;
    const File open(journal.handle);
    if (journal.size > journal::kReadLimit)
        folder::Note("the journal " + StatePath(journal::kJournalName) + " held " + std::to_string(journal.size) +
                     " bytes: only its last " + std::to_string(journal::kReadLimit) + " read");
    const std::string records = journal::ReadRecords(journal.handle, journal.size);
    // The walker keeps the last folder open, so neighbouring records of one folder do not walk its
    // path again.
    FolderWalker walker;
    // The journal is emptied only after this loop, so a kill halfway leaves the records for the
    // next run. A folder that no longer opens is passed over.
    journal::ForEachRecord(records, [&](std::string_view folder, std::string_view name) {
        const FileHandle handle = walker.OpenFolder(FromUtf8(folder), error);
        if (handle != kNoFile)
            folder::RemoveEntry(handle, name);
    });
    // A failure is harmless: the listed files are gone, and listing them again removes nothing.
    EmptyFile(journal.handle, error);
}

FolderLock::~FolderLock()
{
    if (descriptor_ != kNoFile)
        CloseFile(descriptor_); // closing the file releases its lock
}

// Null means that another run kept the lock until the deadline, or that the name was lost three
// times. An object without a handle means that the run goes on unlocked, which the caller cannot
// tell from this return alone.
std::unique_ptr<FolderLock> FolderLock::Acquire(std::chrono::milliseconds wait)
{
    // One deadline serves all the attempts, so trying again does not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Two runs that both replaced what stood at the lock's name may each have locked a
    // file of their own: the one whose file no longer has the name tries again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int error = 0;
        const FileHandle state = folder::OpenState(error);
        if (state == kNoFile)
            return std::unique_ptr<FolderLock>(new FolderLock(kNoFile)); // nothing can be written here anyway
        // The state folder has to stay open until IsEntry below has compared the name; it is
        // closed at the end of each attempt.
        const File closeState(state);
        const folder::StateFile lock = folder::OpenStateFile(state, journal::kLockName, folder::StateFileUse::Lock, error);
        folder::NoteStandIn(journal::kLockName, lock, "the folder is not locked against other runs");
        if (lock.handle == kNoFile)
            return std::unique_ptr<FolderLock>(new FolderLock(kNoFile));
        folder::LockResult result;
        while ((result = folder::TryLock(lock.handle)) == folder::LockResult::Busy) {
            // The test comes after a try, so even a wait of 0 tries once. With 120 ms the tries
            // fall at about 0, 50, 100 and 150 ms, the last one past the deadline.
            if (std::chrono::steady_clock::now() >= deadline) {
                CloseFile(lock.handle);
                return nullptr;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The name is compared only once the lock is held, because another run may replace the
        // file between the open and the lock. Where there are no locks the comparison would prove
        // nothing.
        if (result == folder::LockResult::NoLocks || folder::IsEntry(state, journal::kLockName, lock.handle))
            return std::unique_ptr<FolderLock>(new FolderLock(lock.handle));
        CloseFile(lock.handle);
    }
    return nullptr;
}

bool FolderWalker::RemoveFile(std::u16string_view path, FileHandle opened, int& error)
{
    const FileHandle folder = OpenFolder(FolderPart(path), error);
    // The folder's handle belongs to the walker and is not closed here. The name is removed only
    // while it still stands for opened.
    return folder != kNoFile && folder::RemoveIfEntry(folder, NamePart(path), opened, error);
}

bool RemoveEmptyFolder(std::u16string_view path, int& error)
{
    const std::vector<std::u16string_view> names = journal::Components(path);
    if (names.empty()) {
        error = folder::kAccessDenied; // the game folder itself
        return false;
    }
    // For "a\b" the parent is "a\", whose trailing separator Components ignores; for a single name
    // it is empty, which opens the working folder.
    const std::u16string_view parentPath = path.substr(0, static_cast<size_t>(names.back().data() - path.data()));
    const File parent(folder::OpenChain(parentPath, error));
    if (!parent.IsOpen())
        return false;
    // With more names OpenChain has already checked the first one. Here the parent path is empty
    // and nothing has been checked. The child's handle closes with this block, before the removal.
    if (names.size() == 1) {
        // At the top the state folder is refused under whatever name reaches it.
        const File child(Refusing(parent.Handle(), folder::OpenChild(parent.Handle(), names.back(), error), error));
        if (!child.IsOpen())
            return false;
    }
    return folder::RemoveEmptyChild(parent.Handle(), names.back(), error);
}

StateRead ReadStateFile(const char* name, int64_t limit, std::string& bytes, int& error)
{
    bytes.clear();
    const File state(OpenExistingState(error));
    if (!state.IsOpen())
        return StateRead::Missing;
    const folder::StateFile record = folder::OpenStateFile(state.Handle(), name, folder::StateFileUse::Read, error);
    if (record.found != folder::StandIn::None)
        return StateRead::Refused;
    if (record.handle == kNoFile)
        return StateRead::Missing;
    const File open(record.handle);
    if (record.size > limit)
        return StateRead::TooLarge;
    bytes.resize(static_cast<size_t>(record.size));
    size_t have = 0;
    // Never more than the size seen at the open, even of a file that grows meanwhile.
    while (have < bytes.size()) {
        const int64_t n = ReadSome(record.handle, bytes.data() + have, bytes.size() - have, error);
        if (n < 0) {
            bytes.clear();
            return StateRead::Failed;
        }
        // The file shrank after the open. If its size was 100 and the end came after 60 bytes, the
        // caller gets those 60 and StateRead::Read.
        if (n == 0)
            break;
        have += static_cast<size_t>(n);
    }
    bytes.resize(have);
    return StateRead::Read;
}

bool WriteStateFile(const char* name, std::string_view bytes, int& error)
{
    const File state(folder::OpenState(error));
    if (!state.IsOpen())
        return false;
    // The name is the same at each write, so the next write of this file clears away what a killed
    // one left, with no journal record needed.
    const std::string temporary = std::string(name) + ".part";
    return folder::ReplaceWithNew(state.Handle(), temporary.c_str(), name, bytes, error);
}

namespace {

FileHandle OpenLargeStateFile(const char* name, folder::StateFileUse use, int64_t& size, int& error)
{
    size = 0;
    // Reading must not make the state folder; appending has to, or the first file could not be
    // written.
    const File state(use == folder::StateFileUse::Read ? OpenExistingState(error) : folder::OpenState(error));
    if (!state.IsOpen())
        return kNoFile;
    const folder::StateFile file = folder::OpenStateFile(state.Handle(), name, use, error);
    if (use != folder::StateFileUse::Read)
        folder::NoteStandIn(name, file, "nothing of the transfer is kept");
    size = file.size;
    return file.handle;
}

} // namespace

FileHandle OpenStateFileForReading(const char* name, int64_t& size, int& error)
{
    return OpenLargeStateFile(name, folder::StateFileUse::Read, size, error);
}

FileHandle OpenStateFileForAppending(const char* name, int64_t& size, int& error)
{
    return OpenLargeStateFile(name, folder::StateFileUse::Append, size, error);
}

// Errors are dropped, and a missing state folder is not made: there is then nothing to remove.
void RemoveStateFile(const char* name)
{
    int error = 0;
    const File state(OpenExistingState(error));
    if (state.IsOpen())
        folder::RemoveEntry(state.Handle(), name);
}

// The handle stays the walker's: callers must not close it, and it is valid only until a call with
// another folder, Forget or the walker's end. Paths are compared as text, so "a/b" after "a\b" is
// opened anew.
FileHandle FolderWalker::OpenFolder(std::u16string_view folder, int& error)
{
    // The handle has to be tested too: with nothing cached the remembered path is empty, which is
    // also the working folder's path.
    if (cachedDescriptor_ != kNoFile && folder == cachedFolder_)
        return cachedDescriptor_;
    Forget();
    const FileHandle handle = folder::OpenChain(folder, error);
    if (handle == kNoFile)
        return kNoFile;
    cachedDescriptor_ = handle;
    cachedFolder_ = folder;
    return handle;
}

bool MakeFolders(std::u16string_view path, UnicodeString& failedFolder, int& error)
{
    return MakeFoldersFrom(path, StateFolder::Refused, failedFolder, error);
}

FolderWalker::~FolderWalker()
{
    Forget();
}

void FolderWalker::Forget()
{
    if (cachedDescriptor_ != kNoFile)
        CloseFile(cachedDescriptor_);
    cachedDescriptor_ = kNoFile;
    cachedFolder_.clear();
}

// Takes off the name and one separator: "data\maps/a.pak" gives "data\maps", and "a.pak" gives an
// empty path, the working folder.
std::u16string_view FolderPart(std::u16string_view path)
{
    size_t end = path.size();
    while (end > 0 && !journal::IsSeparator(path[end - 1]))
        --end;
    return path.substr(0, end == 0 ? 0 : end - 1);
}

// A path that ends in a separator has an empty name.
std::u16string_view NamePart(std::u16string_view path)
{
    size_t start = path.size();
    while (start > 0 && !journal::IsSeparator(path[start - 1]))
        --start;
    return path.substr(start);
}

std::unique_ptr<StateLog> StateLog::Open(const char* name)
{
    int error = 0;
    const FileHandle logFolder = folder::OpenState(error);
    if (logFolder == kNoFile)
        return nullptr;
    uint64_t size = 0;
    const FileHandle file = folder::OpenLogFile(logFolder, name, size);
    if (file == kNoFile) {
        CloseFile(logFolder);
        return nullptr;
    }
    std::error_code ec;
    // A failure to name the working folder is let pass, since the log is already open through its
    // handles. Both handles go over to the StateLog.
    const std::filesystem::path shown = std::filesystem::current_path(ec) / kStateFolder / name;
    return std::unique_ptr<StateLog>(new StateLog(logFolder, file, name, size, shown));
}

std::unique_ptr<StateLog> StateLog::OpenInUserFolder()
{
    const std::filesystem::path home = folder::UserStateHome();
    std::error_code ec;
    const std::filesystem::path game = std::filesystem::current_path(ec);
    // Here a failure does count, because the log's name is made from the game folder's path.
    if (home.empty() || ec)
        return nullptr;
    const FileHandle base = folder::OpenOrMakeUserFolder(home);
    if (base == kNoFile)
        return nullptr;
    int error = 0;
    // The launcher's own folder there is never reached through a link.
    const FileHandle logFolder = folder::OpenOrMakeChild(base, folder::kUserLogFolder, error);
    CloseFile(base);
    if (logFolder == kNoFile)
        return nullptr;
    const std::string name = UserLogName(game);
    uint64_t size = 0;
    const FileHandle file = folder::OpenLogFile(logFolder, name, size);
    if (file == kNoFile) {
        CloseFile(logFolder);
        return nullptr;
    }
    const std::filesystem::path shown = home / std::filesystem::path(std::u16string(folder::kUserLogFolder)) / PathFromUtf8(name);
    return std::unique_ptr<StateLog>(new StateLog(logFolder, file, name, size, shown));
}

// The same folder gives the same name at each run. "/games/My Game" gives "My_Game-", eight hex
// digits of the hash and ".log".
std::string UserLogName(const std::filesystem::path& gameFolder)
{
    const std::string whole = PathText(gameFolder);
    // The hash covers the whole path, so two game folders with the same last name get separate
    // logs unless their hashes collide. The product is meant to wrap at 32 bits.
    uint32_t hash = 2166136261u; // FNV-1a
    for (const char c : whole) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    constexpr size_t kNameLimit = 40;
    std::string name;
    for (const char c : PathText(gameFolder.filename())) {
        if (name.size() == kNameLimit)
            break;
        // Each byte beyond ASCII becomes its own '_', so the cut at kNameLimit cannot leave half a
        // character.
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        name += kept ? c : '_';
    }
    // A root such as "/" has no last name.
    if (name.empty())
        name = "game";
    char hex[16];
    std::snprintf(hex, sizeof hex, "-%08x", static_cast<unsigned>(hash));
    return name + hex + ".log";
}

} // namespace platform
