#pragma once
// A unique temporary folder, removed with everything in it when the object goes.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Makes the folder the working folder while the object lives.
class ScopedWorkingFolder {
public:
    explicit ScopedWorkingFolder(const std::filesystem::path& folder);
    ~ScopedWorkingFolder();

private:
    std::filesystem::path previous_;
};

// Removes a file or a folder with everything in it; what is gone already is no error.
// On Windows a file a child that has just ended still held goes a moment later, so the
// removal is tried again for up to two seconds (and never loops on such a file, as the
// standard library's remove_all can under Wine).
void RemoveTree(const std::filesystem::path& path);

void WriteFile(const std::filesystem::path& file, std::string_view bytes);
std::string ReadFile(const std::filesystem::path& file);

// Copies the folder's content into another (made when missing), and a file over
// another: the standard library's copies refuse an existing target on Windows.
void CopyFolderInto(const std::filesystem::path& from, const std::filesystem::path& to);
void CopyFileOver(const std::filesystem::path& from, const std::filesystem::path& to);

// Bytes of a seeded generator: the same seed, the same bytes.
std::string RandomBytes(size_t size, unsigned seed);

// Relative path -> content of every regular file below root, leaving out the
// launcher's state folder (its lock, journal and log), which no release holds.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& root);

} // namespace testing_support
