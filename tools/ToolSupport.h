#pragma once
// What every tool shares: one-line errors that name the file, usage errors, and
// writing files through a temporary file and a rename.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tools {

// Prints "FILE: PROBLEM" to standard error and exits with code 1.
[[noreturn]] void Fail(const std::string& file, const std::string& problem);
// Prints the usage line to standard error and exits with code 2.
[[noreturn]] void Usage(const std::string& usage);

// Parses a decimal integer (negative allowed) or fails naming the file.
int32_t ParseInt(const std::string& text, const std::string& file);

// Writes bytes to a temporary file beside the target and renames it over the target.
void WriteFileAtomically(const std::filesystem::path& target, const std::vector<uint8_t>& bytes);
// The same, keeping the mode of the file it replaces.
void ReplaceFileKeepingMode(const std::filesystem::path& target, const std::vector<uint8_t>& bytes);

} // namespace tools
