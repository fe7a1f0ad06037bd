#pragma once
// What both systems' game folders share: the state folder's file names, the temporary
// names of staged files and the journal's records of them. For platform/posix and
// platform/win32 only.

#include "platform/FileIo.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::journal {

inline constexpr char kJournalName[] = "partial";
inline constexpr char kLockName[] = "lock";

// The most of the journal a run reads: its last 4 MiB. A record is one staged file's
// name (some tens of bytes), so the bound holds the records of some 50,000 files, while
// the files a killed run left behind are those of its last records.
inline constexpr int64_t kReadLimit = 4 * 1024 * 1024;

bool IsSeparator(char16_t c);

// The non-empty components of a relative path.
std::vector<std::u16string_view> Components(std::u16string_view path);

// The journal's records: of a journal of size bytes, at most its last kReadLimit bytes,
// from the first whole record on.
std::string ReadRecords(FileHandle file, int64_t size);

// A name for a staged file that no other process or file of this one uses.
std::string TemporaryName();

// Appends the record of a staged file to the journal in one write: its folder's
// components, '/' after each, then its temporary name, and a NUL. False with error.
bool Append(FileHandle journal, std::u16string_view folder, std::string_view temporaryName, int& error);

// Calls remove with the folder (components joined by '/', UTF-8) and the temporary name of
// each record that names one of ours; a damaged record names nothing.
void ForEachRecord(std::string_view records, const std::function<void(std::string_view folder, std::string_view name)>& remove);

} // namespace platform::journal
