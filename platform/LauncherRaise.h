#pragma once
// One open window per game folder: a launcher started while another holds the folder
// brings that one's window to the front instead of opening a second. Linux: a local
// socket of the user's, named after the folder; Windows: a property on the windows,
// named after the folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

class TForm;

// Asks the launcher that runs in folder to bring its window to the front. True once it
// has; false at once when none answers: no launcher there, one still starting, or one
// ending for its new copy (the self-update's restart then waits for the folder).
bool RaiseRunningLauncher(const std::filesystem::path& folder);

// From now on, launchers started later in folder bring window, and owned above it, to
// the front (restored when minimised). Call once both are shown.
void AnswerRaiseRequests(const std::filesystem::path& folder, TForm& window, TForm& owned);

// Refuses every later request: the launcher is ending. From any thread.
void StopAnsweringRaise();

// The folder's short name in the channel's name (FNV-1a of its full path, 16 hex digits):
// the same in every launcher of that folder, different for another.
inline std::string RaiseFolderKey(std::string_view fullPath)
{
    uint64_t hash = 14695981039346656037ull;
    for (const char c : fullPath) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4)
        key[static_cast<size_t>(i)] = kHex[hash & 0xF];
    return key;
}

} // namespace platform
