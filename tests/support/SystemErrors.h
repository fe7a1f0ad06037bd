#pragma once
// The system's error numbers that boxes show as captions, where tests expect one.

#include <cerrno>

namespace testing_support {

#ifdef _WIN32
inline constexpr int kNotAFolderError = 267; // ERROR_DIRECTORY: a file stands where a folder is needed
inline constexpr int kNameTooLongError = 206; // ERROR_FILENAME_EXCED_RANGE
#else
inline constexpr int kNotAFolderError = ENOTDIR;
inline constexpr int kNameTooLongError = ENAMETOOLONG;
#endif

} // namespace testing_support
