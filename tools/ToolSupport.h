#pragma once
// What every tool shares: one-line errors that name the file, usage errors, and
// writing files through a temporary file and a rename.

#include "platform/ResourceArchive.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <optional>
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

// The whole file an argument names (UTF-8 on every system); fails as ReadWholeFileOrFail.
std::vector<uint8_t> ReadInputOrFail(const std::string& path);

// The resource archive at the end of a file's bytes (empty when it carries none); fails
// naming the file when the archive is damaged.
platform::ResourceArchive ArchiveOrFail(std::span<const uint8_t> bytes, const std::string& name);

// An executable: the program image before its resource archive, and the archive.
struct LauncherFile {
    std::vector<uint8_t> image;
    platform::ResourceArchive archive;
    bool carriesArchive = false;
};
// Reads an executable; fails naming the file when it cannot be read or its archive is
// damaged. A file without an archive is all image.
LauncherFile ReadProgramOrFail(const std::filesystem::path& file);
// The same for a launcher: a file without an archive fails too, with notLauncher as
// the problem (every launcher the build makes carries one).
LauncherFile ReadLauncherOrFail(const std::filesystem::path& file, const std::string& notLauncher);

// A tool's commands, named by its first argument; each gets the whole command line.
struct Subcommand {
    std::string_view name;
    int (*run)(int argc, char** argv);
};
// Runs the command the first argument names. "--help", "-h" and "help" print the usage
// (the whole text, from "usage: ") to standard output and end with 0; no command prints
// it to standard error, and an unknown one "PROGRAM: unknown command ..." before it,
// ending with 2.
int RunSubcommand(int argc, char** argv, std::string_view program, std::span<const Subcommand> commands,
                  const std::string& usage);

// Lets others read the file (mode 0644) or enter and read the folder (0755) whatever
// the umask: a web server's user serves what the publisher writes. On Windows the
// folder's access rules apply and nothing is changed. False, with the error, when the
// mode cannot be set.
bool OpenToEveryone(const std::filesystem::path& path, std::error_code& error);
// Creates the folder and its missing parents, each open to everyone; fails naming the
// folder. Folders that exist are left as they are.
void CreateFoldersOpenToEveryone(const std::filesystem::path& folder);

// A secret line (a password) typed on the terminal after the prompt, without echo: the
// process's terminal (/dev/tty, whatever standard input is), on Windows the console when
// standard input is one. nullopt when there is no terminal to ask.
std::optional<std::string> ReadSecretFromTerminal(const std::string& prompt);

// Writes bytes to a temporary file beside the target and renames it over the target.
void WriteFileAtomically(const std::filesystem::path& target, const std::vector<uint8_t>& bytes);
// The same, keeping the mode of the file it replaces.
void ReplaceFileKeepingMode(const std::filesystem::path& target, const std::vector<uint8_t>& bytes);

} // namespace tools
