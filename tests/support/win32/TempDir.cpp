/*
 * Creates a randomly named folder under the system's temporary directory, and deletes whole trees.
 * The deleting pass ignores the result of each call; RemoveTree instead asks whether the path is
 * gone and makes another pass if not, so a file that another process holds open for a moment does
 * not defeat it.
 */
#include "tests/support/TempDir.h"

#include <windows.h>

#include <chrono>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

namespace testing_support {

namespace {

constexpr int kNameAttempts = 100;

std::wstring RandomName()
{
    static constexpr wchar_t kDigits[] = L"0123456789abcdefghijklmnopqrstuvwxyz";
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::wstring name = L"orvane-test-";
    // std::size counts the terminating null, so one is taken off to pick among the 36 real
    // characters.
    for (int i = 0; i < 10; ++i)
        name += kDigits[random() % (std::size(kDigits) - 1)];
    return name;
}

bool IsGone(const std::wstring& path)
{
    // Other errors, such as denied access, do not prove absence, so they keep RemoveTree trying.
    return ::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES &&
           (::GetLastError() == ERROR_FILE_NOT_FOUND || ::GetLastError() == ERROR_PATH_NOT_FOUND);
}

// One pass over the tree, deepest entries first; a link to a folder is removed, not entered.
void RemoveOnce(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    // Windows refuses to delete a read-only entry, so the attribute goes first.
    if (attributes & FILE_ATTRIBUTE_READONLY)
        ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::DeleteFileW(path.c_str());
        return;
    }
    // Listing a link would show its target's entries, and the recursion would delete files outside
    // the tree.
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW entry;
        const HANDLE search = ::FindFirstFileW((path + L"\\*").c_str(), &entry);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = entry.cFileName;
                if (name != L"." && name != L"..")
                    RemoveOnce(path + L"\\" + name);
            } while (::FindNextFileW(search, &entry));
            ::FindClose(search);
        }
    }
    ::RemoveDirectoryW(path.c_str());
}

} // namespace

void RemoveTree(const std::filesystem::path& path)
{
    constexpr int kAttempts = 100;
    const std::wstring native = std::filesystem::path(path).make_preferred().wstring();
    // A path that is already absent gets no pass. Otherwise there are up to 99 pauses of 20 ms,
    // about two seconds, after which the function returns without an error.
    for (int attempt = 0; attempt < kAttempts && !IsGone(native); ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        RemoveOnce(native);
    }
}

// CreateDirectoryW fails on a name that exists, so the folder found is ours alone.
TempDir::TempDir()
{
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::filesystem::path candidate = base / RandomName();
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
            path_ = std::move(candidate);
            return;
        }
        // Only a name collision can be cured by another name.
        if (::GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    throw std::runtime_error("cannot make a temporary folder");
}

} // namespace testing_support
