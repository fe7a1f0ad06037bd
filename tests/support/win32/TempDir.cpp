#include "tests/support/TempDir.h"

#include <windows.h>

#include <random>
#include <stdexcept>

namespace testing_support {

namespace {

constexpr int kNameAttempts = 100;

std::wstring RandomName()
{
    static constexpr wchar_t kDigits[] = L"0123456789abcdefghijklmnopqrstuvwxyz";
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::wstring name = L"orvane-test-";
    for (int i = 0; i < 10; ++i)
        name += kDigits[random() % (std::size(kDigits) - 1)];
    return name;
}

} // namespace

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
        if (::GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    throw std::runtime_error("cannot make a temporary folder");
}

} // namespace testing_support
