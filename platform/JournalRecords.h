#pragma once
// What both systems' game folders share: the state folder's file names, the temporary
// names of staged files and the journal's records of them. For platform/posix and
// platform/win32 only.

#include "platform/FileIo.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::journal {

inline constexpr char kJournalName[] = "partial";
inline constexpr char kLockName[] = "lock";

bool IsSeparator(char16_t c);

// The non-empty components of a relative path.
std::vector<std::u16string_view> Components(std::u16string_view path);

// What is left in the file from its position on.
std::string ReadAll(FileHandle file);

// A name for a staged file that no other process or file of this one uses.
std::string TemporaryName();

// Appends the record of a staged file to the journal in one write: its folder's
// components, '/' after each, then its temporary name, and a NUL. False with error.
bool Append(FileHandle journal, std::u16string_view folder, std::string_view temporaryName, int& error);

// Calls remove with the folder (components joined by '/', UTF-8) and the temporary name of
// each record that names one of ours; a damaged record names nothing.
void ForEachRecord(std::string_view records, const std::function<void(std::string_view folder, std::string_view name)>& remove);

} // namespace platform::journal
