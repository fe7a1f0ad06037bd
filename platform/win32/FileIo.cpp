/*
 * Wraps the Win32 file calls behind FileHandle and converts text between UTF-8 and the wide
 * strings those calls take. A failing call puts the Win32 error number in the caller's error,
 * which ErrorText turns into a message; on success error is left as it was, so the return value
 * must be checked first. Reads and writes go on from the handle's current position, which
 * SetPosition and EmptyFile move.
 */
#include "platform/FileIo.h"

#include "platform/Text.h"
#include "platform/win32/Handles.h"

#include <algorithm>
#include <limits>

namespace platform {

namespace win32 {

std::wstring WideFromUtf8(std::string_view text)
{
    // On Windows wchar_t holds one UTF-16 unit, so copying unit by unit keeps surrogate pairs
    // whole.
    const UnicodeString wide = FromUtf8(text);
    return std::wstring(wide.begin(), wide.end());
}

std::string Utf8FromWide(std::wstring_view text)
{
    return ToUtf8(std::u16string(text.begin(), text.end()));
}

} // namespace win32

using win32::ToHandle;

// Makes a single read, which may return fewer bytes than asked for, so a caller that needs more
// calls again. Zero means the end and -1 a failure.
int64_t ReadSome(FileHandle file, void* buffer, size_t size, int& error)
{
    // ReadFile takes a 32-bit count: without the limit, a request of exactly 4 GiB would be cast
    // to 0 and look like the end of the file.
    const DWORD wanted = static_cast<DWORD>(std::min<size_t>(size, std::numeric_limits<DWORD>::max()));
    DWORD count = 0;
    if (::ReadFile(ToHandle(file), buffer, wanted, &count, nullptr))
        return count;
    const DWORD failure = ::GetLastError();
    // A pipe whose writer has closed it reports a broken pipe, which is its ordinary end.
    if (failure == ERROR_HANDLE_EOF || failure == ERROR_BROKEN_PIPE)
        return 0;
    error = static_cast<int>(failure);
    return -1;
}

// Repeats until the whole buffer is out. On failure, written still tells how many bytes went
// before it; a size of zero succeeds without a call.
bool WriteAll(FileHandle file, const void* bytes, size_t size, size_t& written, int& error)
{
    written = 0;
    const auto* data = static_cast<const char*>(bytes);
    while (written < size) {
        // At most 1 GiB a call keeps the count within a DWORD: 2.5 GiB takes at least three
        // rounds.
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(size - written, 1u << 30));
        DWORD count = 0;
        if (!::WriteFile(ToHandle(file), data + written, piece, &count, nullptr)) {
            error = static_cast<int>(::GetLastError());
            return false;
        }
        if (count == 0) {
            // Nothing written and no failure reported: the disk took no more, which
            // Windows calls a full disk.
            error = ERROR_DISK_FULL;
            return false;
        }
        written += count;
    }
    return true;
}

void CloseFile(FileHandle file)
{
    ::CloseHandle(ToHandle(file));
}

bool SetPosition(FileHandle file, int64_t offset, int& error)
{
    LARGE_INTEGER position;
    position.QuadPart = offset;
    if (::SetFilePointerEx(ToHandle(file), position, nullptr, FILE_BEGIN))
        return true;
    error = static_cast<int>(::GetLastError());
    return false;
}

bool EmptyFile(FileHandle file, int& error)
{
    // SetEndOfFile cuts the file at the current position, so the position must be 0 first; later
    // writes then start there too.
    if (!SetPosition(file, 0, error))
        return false;
    if (::SetEndOfFile(ToHandle(file)))
        return true;
    error = static_cast<int>(::GetLastError());
    return false;
}

FileHandle OpenForReading(const std::filesystem::path& file, int& error)
{
    // Others may read, write and delete the file meanwhile: a running game keeps its files open.
    const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        error = static_cast<int>(::GetLastError());
    return win32::FromHandle(handle);
}

// Creates the file or empties an existing one at once, so the old content is gone before the first
// write. Others may only read it while it is open.
FileHandle OpenForWriting(const std::filesystem::path& file, int& error)
{
    const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        error = static_cast<int>(::GetLastError());
    return win32::FromHandle(handle);
}

bool FlushToDisk(FileHandle file, int& error)
{
    if (::FlushFileBuffers(ToHandle(file)))
        return true;
    error = static_cast<int>(::GetLastError());
    return false;
}

// Write-through makes the call return only after the move has reached the disk. Copying is not
// allowed, so a move to another volume fails.
bool RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to, int& error)
{
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    error = static_cast<int>(::GetLastError());
    return false;
}

std::string ErrorText(int error)
{
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // When the system has no text for the number, length is 0 and the message stays empty.
    std::wstring message(text ? text : L"", length);
    ::LocalFree(text);
    // System messages end in a full stop and a line break, which would split the result: error 5
    // gives "Access is denied (error 5)" on an English system.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ' ||
                                message.back() == L'.'))
        message.pop_back();
    if (message.empty())
        message = L"Unknown error";
    return win32::Utf8FromWide(message) + " (error " + std::to_string(error) + ")";
}

} // namespace platform
