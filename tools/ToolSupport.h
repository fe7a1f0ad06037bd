#pragma once
// What every tool shares: one-line errors that name the file, usage errors, and
// writing files through a temporary file and a rename.

#include "platform/ResourceArchive.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

// The program's arguments as UTF-8, whatever the system hands main: on Windows its
// argv is in the ANSI code page, so they are read from the wide command line instead.
// Make paths of them with platform::PathFromUtf8.
class Arguments {
public:
    Arguments(int argc, char** argv);
    int Count() const { return static_cast<int>(pointers_.size()) - 1; }
    char** Values() { return pointers_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

// Prints "FILE: PROBLEM" to standard error and exits with code 1.
[[noreturn]] void Fail(const std::string& file, const std::string& problem);
// Prints the usage line to standard error and exits with code 2.
[[noreturn]] void Usage(const std::string& usage);

// A path or word as the admin's shell takes it back in a hint: in double quotes on
// Windows, in single quotes elsewhere when it holds anything but plain characters.
std::string QuotedForShell(const std::string& text);

// Parses a decimal integer (negative allowed) or fails naming the file.
int32_t ParseInt(const std::string& text, const std::string& file);

// Whether text matches the pattern: '*' any run of bytes ('/' too), '?' one byte,
// "[...]" one byte of a set ("[!...]" or "[^...]" one outside it; ranges such as a-z),
// '\' takes the next byte as it is.
bool GlobMatches(std::string_view pattern, std::string_view text);

// The whole file; fails naming the file and the system's reason when it cannot be read.
std::vector<uint8_t> ReadWholeFileOrFail(const std::filesystem::path& file);

// A launcher executable: the program image before its resource archive, and the archive.
struct LauncherFile {
    std::vector<uint8_t> image;
    platform::ResourceArchive archive;
};
// Reads a launcher; fails naming the file when it cannot be read, when its archive is
// damaged, or when it carries none (with notLauncher as the problem).
LauncherFile ReadLauncherOrFail(const std::filesystem::path& file, const std::string& notLauncher);

// Lets others read the file (mode 0644) or enter and read the folder (0755) whatever
// the umask: a web server's user serves what the publisher writes. On Windows the
// folder's access rules apply and nothing is changed. False, with the error, when the
// mode cannot be set.
bool OpenToEveryone(const std::filesystem::path& path, std::error_code& error);
// Creates the folder and its missing parents, each open to everyone; fails naming the
// folder. Folders that exist are left as they are.
void CreateFoldersOpenToEveryone(const std::filesystem::path& folder);

// Writes bytes to a temporary file beside the target and renames it over the target.
void WriteFileAtomically(const std::filesystem::path& target, const std::vector<uint8_t>& bytes);
// The same, keeping the mode of the file it replaces.
void ReplaceFileKeepingMode(const std::filesystem::path& target, const std::vector<uint8_t>& bytes);

} // namespace tools
