#include "platform/OwnFile.h"

#include "platform/win32/Handles.h"

namespace platform {

std::optional<NodeIdentity> IdentityOf(const std::filesystem::path& path)
{
    // A reparse point (junction, symbolic link) is looked at as itself; a folder needs
    // the backup flag to be opened at all. Nothing is read or written.
    const HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION information{};
    const BOOL known = ::GetFileInformationByHandle(file, &information);
    ::CloseHandle(file);
    if (!known)
        return std::nullopt;
    NodeIdentity identity;
    identity.volume = information.dwVolumeSerialNumber;
    identity.index = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    identity.names = information.nNumberOfLinks;
    identity.folder = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    identity.regularFile = !identity.folder && (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    return identity;
}

std::filesystem::path StoredName(const std::filesystem::path& file)
{
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(file.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return file.filename();
    ::FindClose(search);
    return std::filesystem::path(found.cFileName);
}

bool SameSpelling(std::u16string_view a, std::u16string_view b)
{
    // The file system's own comparison: ordinal, letter case by its upper-case table.
    const std::wstring left = win32::Wide(a), right = win32::Wide(b);
    return ::CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(),
                                  static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

} // namespace platform
