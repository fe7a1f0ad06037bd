#include "platform/GameFolder.h"

#include "platform/FolderSteps.h"
#include "platform/JournalRecords.h"
#include "platform/Text.h"
#include "platform/win32/Handles.h"

#include <winternl.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

// Paths below the game folder are opened a component at a time relative to the handle of
// the folder above, through the native open call, which takes a folder handle as the root
// of a name. Reparse points (junctions, symbolic links) are opened as themselves and never
// entered, so nothing outside the folder is read or written.

namespace platform {

namespace {

using win32::FromHandle;
using win32::ToHandle;
using win32::Wide;
using win32::WideFromUtf8;

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

// A name the native call takes as one entry of the folder: not empty, no separator, and
// not one of the names that mean the folder itself or its parent.
bool IsEntryName(std::wstring_view name)
{
    return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"\\/") == std::wstring_view::npos &&
           name.size() < 32767;
}

// Opens name relative to folder, never following a reparse point. kNoFile with the Win32
// error number in error.
FileHandle OpenAt(FileHandle folder, std::wstring_view name, ACCESS_MASK access, ULONG share, ULONG disposition,
                  ULONG options, int& error)
{
    if (!IsEntryName(name)) {
        error = ERROR_INVALID_NAME;
        return kNoFile;
    }
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t*>(name.data());
    text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, ToHandle(folder), nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    const NTSTATUS status = ::NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                                           share, disposition,
                                           options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
    if (!NT_SUCCESS(status)) {
        error = static_cast<int>(::RtlNtStatusToDosError(status));
        return kNoFile;
    }
    return FromHandle(handle);
}

struct Facts {
    DWORD attributes = 0;
    int64_t size = 0;
    DWORD links = 0;
    uint64_t index = 0; // the file's id on its volume, whatever name opened it
    bool IsLink() const { return attributes & FILE_ATTRIBUTE_REPARSE_POINT; }
    bool IsFolder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !IsLink(); }
    bool IsFile() const { return !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) && !IsLink(); }
};

// The facts of an open file, the last error set when a query failed. Asked one by one
// rather than through GetFileInformationByHandle, which also asks for the volume's serial
// number: Wine fetches that from its mount manager on every call, for every file a check
// opens. The volume is asked for only where two files are compared (SameFile).
bool FactsOf(FileHandle handle, Facts& facts)
{
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (!::GetFileInformationByHandleEx(ToHandle(handle), FileBasicInfo, &basic, sizeof basic) ||
        !::GetFileInformationByHandleEx(ToHandle(handle), FileStandardInfo, &standard, sizeof standard))
        return false;
    IO_STATUS_BLOCK io{};
    FILE_INTERNAL_INFORMATION internal{};
    const NTSTATUS status = ::NtQueryInformationFile(ToHandle(handle), &io, &internal, sizeof internal,
                                                     FileInternalInformation);
    if (!NT_SUCCESS(status)) {
        ::SetLastError(::RtlNtStatusToDosError(status));
        return false;
    }
    facts.attributes = basic.FileAttributes;
    facts.size = standard.EndOfFile.QuadPart;
    facts.links = standard.NumberOfLinks;
    facts.index = static_cast<uint64_t>(internal.IndexNumber.QuadPart);
    return true;
}

// Whether two open files with these facts are one file: the same id on the same volume.
bool SameFile(FileHandle a, const Facts& aFacts, FileHandle b, const Facts& bFacts)
{
    if (aFacts.index != bFacts.index)
        return false;
    BY_HANDLE_FILE_INFORMATION aInformation{};
    BY_HANDLE_FILE_INFORMATION bInformation{};
    return ::GetFileInformationByHandle(ToHandle(a), &aInformation) &&
           ::GetFileInformationByHandle(ToHandle(b), &bInformation) &&
           aInformation.dwVolumeSerialNumber == bInformation.dwVolumeSerialNumber;
}

// A real folder (not a reparse point) below parent; kNoFile with error.
FileHandle OpenSubfolder(FileHandle parent, std::wstring_view name, int& error)
{
    const FileHandle folder = OpenAt(parent, name, kFolderAccess, kShareAll, FILE_OPEN, FILE_DIRECTORY_FILE, error);
    if (folder == kNoFile)
        return kNoFile;
    Facts facts;
    if (!FactsOf(folder, facts)) {
        error = static_cast<int>(::GetLastError());
        CloseFile(folder);
        return kNoFile;
    }
    if (!facts.IsFolder()) {
        // A reparse point, which is never entered. No call failed: the number is the one
        // Windows gives a name it cannot resolve, as Linux gives ELOOP for a link that
        // is not followed.
        CloseFile(folder);
        error = ERROR_CANT_RESOLVE_FILENAME;
        return kNoFile;
    }
    return folder;
}

// Removes the entry itself (a file, an empty folder, or a reparse point, never what it
// points to); false with error.
bool RemoveAt(FileHandle folder, std::wstring_view name, int& error)
{
    const FileHandle entry = OpenAt(folder, name, DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0, error);
    if (entry == kNoFile)
        return false;
    FILE_DISPOSITION_INFO disposition{TRUE};
    const bool removed = ::SetFileInformationByHandle(ToHandle(entry), FileDispositionInfo, &disposition, sizeof disposition);
    if (!removed)
        error = static_cast<int>(::GetLastError());
    CloseFile(entry);
    return removed;
}

// Renames within one folder, replacing what stands at the new name (a reparse point is
// replaced itself). The rename names the folder by its handle, as MoveFileExW's own rename
// does by path: no path is built, so none is too long and no link on the way is followed.
bool RenameIn(FileHandle folder, std::wstring_view from, std::wstring_view to, int& error)
{
    const FileHandle source = OpenAt(folder, from, DELETE | SYNCHRONIZE, kShareAll, FILE_OPEN, 0, error);
    if (source == kNoFile)
        return false;
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFORMATION) + to.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = ToHandle(folder);
    rename->FileNameLength = static_cast<ULONG>(to.size() * sizeof(wchar_t));
    std::copy(to.begin(), to.end(), rename->FileName);
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = ::NtSetInformationFile(ToHandle(source), &io, rename, static_cast<ULONG>(buffer.size()),
                                                   FileRenameInformation);
    const bool renamed = NT_SUCCESS(status);
    if (!renamed)
        error = static_cast<int>(::RtlNtStatusToDosError(status));
    CloseFile(source);
    return renamed;
}

// Whether a rename that failed with error was refused because another program holds
// the destination open without letting it go: Windows says "sharing violation", or
// "access denied" as it does for a running program or a file opened without leave to
// delete it. A read-only file is denied as well, but is not in use.
bool IsHeldOpen(FileHandle folder, std::wstring_view name, int renameError)
{
    if (renameError == ERROR_SHARING_VIOLATION || renameError == ERROR_LOCK_VIOLATION)
        return true;
    if (renameError != ERROR_ACCESS_DENIED)
        return false;
    int error = 0;
    const FileHandle destination = OpenAt(folder, name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0, error);
    if (destination == kNoFile)
        return false;
    Facts facts;
    const bool heldFile = FactsOf(destination, facts) && facts.IsFile() && !(facts.attributes & FILE_ATTRIBUTE_READONLY);
    CloseFile(destination);
    return heldFile;
}

} // namespace

FileHandle folder::OpenWorking(int& error)
{
    const HANDLE handle = ::CreateFileW(L".", kFolderAccess | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        error = static_cast<int>(::GetLastError());
    return FromHandle(handle);
}

FileHandle folder::OpenChild(FileHandle parent, std::u16string_view name, int& error)
{
    return OpenSubfolder(parent, Wide(name), error);
}

FileHandle folder::OpenOrMakeChild(FileHandle parent, std::u16string_view name, int& error)
{
    const std::wstring wide = Wide(name);
    FileHandle folder = OpenAt(parent, wide, kFolderAccess, kShareAll, FILE_OPEN_IF, FILE_DIRECTORY_FILE, error);
    Facts facts;
    if (folder != kNoFile && FactsOf(folder, facts) && facts.IsFolder())
        return folder;
    if (folder != kNoFile)
        CloseFile(folder); // a reparse point: the release says a real folder belongs here
    else if (error != ERROR_DIRECTORY)
        return kNoFile;
    if (!RemoveAt(parent, wide, error))
        return kNoFile;
    return OpenAt(parent, wide, kFolderAccess, kShareAll, FILE_CREATE, FILE_DIRECTORY_FILE, error);
}

bool folder::IsEntry(FileHandle folder, std::string_view name, FileHandle opened)
{
    int error = 0;
    const FileHandle entry = OpenAt(folder, WideFromUtf8(name), FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0, error);
    if (entry == kNoFile)
        return false;
    Facts named;
    Facts held;
    const bool same = FactsOf(entry, named) && FactsOf(opened, held) && SameFile(entry, named, opened, held);
    CloseFile(entry);
    return same;
}

void folder::RemoveEntry(FileHandle folder, std::string_view name)
{
    int error = 0;
    RemoveAt(folder, WideFromUtf8(name), error);
}


// Deletes the open file or folder once its last handle closes (a folder only while it is
// empty); false with the system's error when that is refused.
static bool MarkForDeletion(FileHandle file, int& error)
{
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (::SetFileInformationByHandle(ToHandle(file), FileDispositionInfo, &disposition, sizeof disposition))
        return true;
    error = static_cast<int>(::GetLastError());
    return false;
}

bool folder::RemoveIfEntry(FileHandle folder, std::u16string_view name, FileHandle opened, int& error)
{
    const std::wstring entry = Wide(name);
    // The name is opened as itself (a reparse point is never entered) with leave to
    // delete it, and removed only when it is the file read: the check and the removal
    // are made on one handle.
    const FileHandle named = OpenAt(folder, entry, DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                                    FILE_NON_DIRECTORY_FILE, error);
    if (named == kNoFile)
        return false;
    Facts facts;
    Facts held;
    bool removed = false;
    if (!FactsOf(named, facts) || !FactsOf(opened, held)) {
        error = static_cast<int>(::GetLastError());
    } else if (!facts.IsFile() || !SameFile(named, facts, opened, held)) {
        error = ERROR_FILE_NOT_FOUND; // another file took the name meanwhile: it is left alone
    } else {
        removed = MarkForDeletion(named, error);
    }
    CloseFile(named);
    return removed;
}

bool folder::RemoveEmptyChild(FileHandle parent, std::u16string_view name, int& error)
{
    const FileHandle folder = OpenAt(parent, Wide(name), DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                                     FILE_DIRECTORY_FILE, error);
    if (folder == kNoFile)
        return false;
    Facts facts;
    bool removed = false;
    if (!FactsOf(folder, facts)) {
        error = static_cast<int>(::GetLastError());
    } else if (!facts.IsFolder()) {
        error = ERROR_CANT_RESOLVE_FILENAME; // a reparse point: never a folder of ours
    } else {
        // Refused with ERROR_DIR_NOT_EMPTY while anything is left in it.
        removed = MarkForDeletion(folder, error);
    }
    CloseFile(folder);
    return removed;
}

bool folder::ReplaceWithNew(FileHandle folder, const char* temporaryName, const char* name, std::string_view bytes,
                            int& error)
{
    const std::wstring temporary = WideFromUtf8(temporaryName);
    const std::wstring target = WideFromUtf8(name);
    RemoveAt(folder, temporary, error); // what a killed run left
    const FileHandle file =
        OpenAt(folder, temporary, GENERIC_WRITE | DELETE, FILE_SHARE_READ, FILE_CREATE, FILE_NON_DIRECTORY_FILE, error);
    if (file == kNoFile)
        return false;
    size_t written = 0;
    const bool whole = WriteAll(file, bytes.data(), bytes.size(), written, error);
    const bool closed = ::CloseHandle(ToHandle(file));
    if (whole && !closed)
        error = static_cast<int>(::GetLastError());
    bool put = whole && closed && RenameIn(folder, temporary, target, error);
    if (whole && closed && !put) {
        // An empty folder at the name gives way, as one at a game file's name does.
        int folderError = 0;
        const FileHandle inTheWay = OpenSubfolder(folder, target, folderError);
        if (inTheWay != kNoFile) {
            CloseFile(inTheWay);
            put = RemoveAt(folder, target, error) && RenameIn(folder, temporary, target, error);
        }
    }
    if (!put) {
        int ignored = 0;
        RemoveAt(folder, temporary, ignored);
    }
    return put;
}

namespace {

folder::StandIn StandInOf(const Facts& facts)
{
    if (facts.IsLink())
        return folder::StandIn::Link;
    if (facts.IsFolder())
        return folder::StandIn::Folder;
    return facts.IsFile() ? folder::StandIn::SecondName : folder::StandIn::Other;
}

bool IsPlainFile(const Facts& facts)
{
    return facts.IsFile() && facts.links == 1;
}

FileHandle OpenForUse(FileHandle state, const std::wstring& name, folder::StateFileUse use, int& error)
{
    constexpr ULONG kFileOnly = FILE_NON_DIRECTORY_FILE;
    switch (use) {
    case folder::StateFileUse::ReadAndEmpty:
        return OpenAt(state, name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, kFileOnly, error);
    case folder::StateFileUse::Append:
        return OpenAt(state, name, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN_IF,
                      kFileOnly, error);
    case folder::StateFileUse::Read:
        return OpenAt(state, name, GENERIC_READ, kShareAll, FILE_OPEN, kFileOnly, error);
    case folder::StateFileUse::Lock:
        break;
    }
    const FileHandle lock = OpenAt(state, name, GENERIC_READ | GENERIC_WRITE, kShareAll, FILE_OPEN_IF, kFileOnly, error);
    if (lock != kNoFile || error != ERROR_ACCESS_DENIED)
        return lock;
    return OpenAt(state, name, GENERIC_READ, kShareAll, FILE_OPEN, kFileOnly, error); // a read-only folder
}

} // namespace

folder::StateFile folder::OpenStateFile(FileHandle state, const char* name, StateFileUse use, int& error)
{
    StateFile file;
    const std::wstring wide = WideFromUtf8(name);
    const FileHandle existing = OpenAt(state, wide, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0, error);
    if (existing != kNoFile) {
        Facts facts;
        const bool known = FactsOf(existing, facts);
        if (!known)
            error = static_cast<int>(::GetLastError());
        CloseFile(existing);
        if (!known)
            return file;
        if (!IsPlainFile(facts)) {
            file.found = StandInOf(facts);
            if (use == StateFileUse::Read)
                return file; // a record is only read: what stands there stays
            file.removed = RemoveAt(state, wide, error);
            if (!file.removed)
                return file;
        }
    }
    const FileHandle handle = OpenForUse(state, wide, use, error);
    if (handle == kNoFile)
        return file;
    Facts facts;
    if (!FactsOf(handle, facts) || !IsPlainFile(facts)) {
        error = ERROR_INVALID_FUNCTION; // something else was put there after the look
        CloseFile(handle);
        return file;
    }
    file.handle = handle;
    file.size = facts.size;
    return file;
}

folder::LockResult folder::TryLock(FileHandle file)
{
    OVERLAPPED at{};
    if (::LockFileEx(ToHandle(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return LockResult::Locked;
    const DWORD failure = ::GetLastError();
    return failure == ERROR_LOCK_VIOLATION || failure == ERROR_IO_PENDING ? LockResult::Busy : LockResult::NoLocks;
}

NodeStatus FolderWalker::Status(std::u16string_view path)
{
    int error = 0;
    const FileHandle folder = OpenFolder(FolderPart(path), error);
    if (folder == kNoFile)
        return {};
    const FileHandle entry = OpenAt(folder, Wide(NamePart(path)), FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0, error);
    if (entry == kNoFile)
        return {};
    Facts facts;
    const bool known = FactsOf(entry, facts);
    CloseFile(entry);
    if (!known)
        return {};
    if (facts.IsFile())
        return {NodeKind::File, facts.size};
    return {facts.IsFolder() ? NodeKind::Folder : NodeKind::Other, 0};
}

FileHandle FolderWalker::OpenForReading(std::u16string_view path, int& error)
{
    const FileHandle folder = OpenFolder(FolderPart(path), error);
    if (folder == kNoFile)
        return kNoFile;
    // Others may read, write and delete the file meanwhile: the game may hold it open.
    const FileHandle file = OpenAt(folder, Wide(NamePart(path)), GENERIC_READ, kShareAll, FILE_OPEN,
                                   FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY, error);
    if (file == kNoFile)
        return kNoFile;
    Facts facts;
    const bool known = FactsOf(file, facts);
    if (!known || !facts.IsFile()) {
        // Where no call failed, a link (never followed) gets the number of a name that
        // cannot be resolved and anything else that is not a file (a device) that of a
        // call the object does not take.
        error = !known ? static_cast<int>(::GetLastError())
                       : (facts.IsLink() ? ERROR_CANT_RESOLVE_FILENAME : ERROR_INVALID_FUNCTION);
        CloseFile(file);
        return kNoFile;
    }
    return file;
}

StagedFile::StagedFile(FileHandle folder, FileHandle descriptor, std::string temporaryName, std::string name)
    : folder_(folder), descriptor_(descriptor), temporaryName_(std::move(temporaryName)), name_(std::move(name))
{
}

StagedFile::~StagedFile()
{
    Discard();
    CloseFile(folder_);
}

std::unique_ptr<StagedFile> StagedFile::Create(FolderWalker& walker, StagingJournal& journal,
                                               std::u16string_view destination, int& error)
{
    const std::u16string_view folderPart = FolderPart(destination);
    const FileHandle cached = walker.OpenFolder(folderPart, error);
    if (cached == kNoFile)
        return nullptr;
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), ToHandle(cached), ::GetCurrentProcess(), &copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        error = static_cast<int>(::GetLastError());
        return nullptr;
    }
    const FileHandle folder = FromHandle(copy);
    std::string temporary = journal::TemporaryName();
    if (!journal.Record(folderPart, temporary, error)) {
        CloseFile(folder);
        return nullptr;
    }
    // Others may read the file being written; only this process writes it.
    const std::wstring name = WideFromUtf8(temporary);
    const auto create = [&] {
        return OpenAt(folder, name, GENERIC_WRITE | DELETE, FILE_SHARE_READ, FILE_CREATE, FILE_NON_DIRECTORY_FILE, error);
    };
    FileHandle file = create();
    if (file == kNoFile && error == ERROR_FILE_EXISTS && RemoveAt(folder, name, error))
        file = create(); // a leftover of an earlier process with our id
    if (file == kNoFile) {
        CloseFile(folder);
        return nullptr;
    }
    return std::unique_ptr<StagedFile>(
        new StagedFile(folder, file, std::move(temporary), ToUtf8(NamePart(destination))));
}

StagedFile::Commit StagedFile::Put(int& error, bool /*executable: every file may be run on Windows*/)
{
    const bool closed = ::CloseHandle(ToHandle(descriptor_));
    descriptor_ = kNoFile;
    if (!closed) {
        error = static_cast<int>(::GetLastError());
        Discard();
        return Commit::Failed;
    }
    const std::wstring temporary = WideFromUtf8(temporaryName_);
    const std::wstring name = WideFromUtf8(name_);
    if (RenameIn(folder_, temporary, name, error)) {
        temporaryName_.clear();
        return Commit::Done;
    }
    // A folder stands where the file goes: an empty one gives way.
    int folderError = 0;
    const FileHandle inTheWay = OpenSubfolder(folder_, name, folderError);
    if (inTheWay != kNoFile) {
        CloseFile(inTheWay);
        if (RemoveAt(folder_, name, error) && RenameIn(folder_, temporary, name, error)) {
            temporaryName_.clear();
            return Commit::Done;
        }
        Discard();
        return error == ERROR_DIR_NOT_EMPTY ? Commit::FolderInTheWay : Commit::Failed;
    }
    Discard();
    return IsHeldOpen(folder_, name, error) ? Commit::InUse : Commit::Failed;
}

void StagedFile::Discard()
{
    if (descriptor_ != kNoFile) {
        CloseFile(descriptor_);
        descriptor_ = kNoFile;
    }
    if (!temporaryName_.empty()) {
        int error = 0;
        RemoveAt(folder_, WideFromUtf8(temporaryName_), error);
        temporaryName_.clear();
    }
}

bool IsRegularFile(const std::u16string_view path)
{
    const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

UnicodeString ShownPath(const UnicodeString& path)
{
    return path;
}

namespace {

// The log file, appended to: a single name of a plain file, whatever stood there before.
FileHandle OpenLogAt(FileHandle folder, const std::wstring& name)
{
    int error = 0;
    const FileHandle existing = OpenAt(folder, name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0, error);
    if (existing != kNoFile) {
        Facts facts;
        const bool known = FactsOf(existing, facts);
        CloseFile(existing);
        if (!known || facts.IsFolder())
            return kNoFile;
        if (!facts.IsFile() || facts.links != 1)
            RemoveAt(folder, name, error);
    }
    // Appends only: each write lands whole at the end, whoever else appends.
    const FileHandle file = OpenAt(folder, name, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                   FILE_OPEN_IF, FILE_NON_DIRECTORY_FILE, error);
    Facts facts;
    if (file != kNoFile && (!FactsOf(file, facts) || !facts.IsFile() || facts.links != 1)) {
        CloseFile(file);
        return kNoFile;
    }
    return file;
}

} // namespace

namespace folder {

FileHandle OpenLogFile(FileHandle folder, const std::string& name, uint64_t& size)
{
    const FileHandle file = OpenLogAt(folder, WideFromUtf8(name));
    Facts facts;
    if (file != kNoFile && !FactsOf(file, facts)) {
        CloseFile(file);
        return kNoFile;
    }
    size = static_cast<uint64_t>(facts.size);
    return file;
}

// %LOCALAPPDATA%, or the profile's AppData\Local where it is unset.
std::filesystem::path UserStateHome()
{
    for (const wchar_t* variable : {L"LOCALAPPDATA", L"USERPROFILE"}) {
        wchar_t value[MAX_PATH * 2];
        const DWORD length = ::GetEnvironmentVariableW(variable, value, static_cast<DWORD>(std::size(value)));
        if (length == 0 || length >= std::size(value))
            continue;
        const std::filesystem::path folder(std::wstring(value, length));
        if (!folder.is_absolute())
            continue;
        return variable[0] == L'L' ? folder : folder / L"AppData" / L"Local";
    }
    return {};
}

FileHandle OpenOrMakeUserFolder(const std::filesystem::path& folder)
{
    std::filesystem::path made;
    for (const auto& part : folder) {
        made /= part;
        ::CreateDirectoryW(made.c_str(), nullptr);
    }
    const HANDLE handle = ::CreateFileW(folder.c_str(), kFolderAccess | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    return FromHandle(handle);
}

} // namespace folder

StateLog::~StateLog()
{
    if (file_ != kNoFile)
        CloseFile(file_);
    CloseFile(folder_);
}

void StateLog::Append(std::string_view line)
{
    if (file_ == kNoFile)
        return;
    DWORD written = 0;
    if (::WriteFile(ToHandle(file_), line.data(), static_cast<DWORD>(line.size()), &written, nullptr))
        size_ += written;
}

bool StateLog::Rotate()
{
    if (file_ != kNoFile)
        CloseFile(file_);
    int error = 0;
    const std::wstring name = WideFromUtf8(name_);
    const bool kept = RenameIn(folder_, name, WideFromUtf8(name_ + ".1"), error);
    if (!kept)
        RemoveAt(folder_, name, error); // no old copy: the log begins again empty
    file_ = OpenLogAt(folder_, name);
    size_ = 0;
    return file_ != kNoFile;
}

} // namespace platform
