/*
 * Gives tests folders that go with their owner, whole-file reads and writes, tree copies and
 * repeatable content. Snapshot turns a tree into a map from portable relative paths to bytes, so
 * two trees can be compared as plain maps. Files are read and written in binary, which keeps line
 * ends as they are on disk.
 */
#include "tests/support/TempDir.h"

#include "platform/GameFolder.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace testing_support {

namespace {

// The path with '/' between its parts, in UTF-8 on every system.
std::string PortablePath(const std::filesystem::path& path)
{
    // u8string holds char8_t, which does not convert to std::string, so the bytes are copied over
    // one by one.
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

} // namespace

// The constructor, which makes the folder, is the system's: posix/ and win32/TempDir.cpp.

TempDir::~TempDir()
{
    RemoveTree(path_);
}

ScopedWorkingFolder::ScopedWorkingFolder(const std::filesystem::path& folder)
    : previous_(std::filesystem::current_path())
{
    std::filesystem::current_path(folder);
}

ScopedWorkingFolder::~ScopedWorkingFolder()
{
    std::error_code ec;
    // The error_code form does not throw, which a destructor must not do, even when the previous
    // folder is gone.
    std::filesystem::current_path(previous_, ec);
}

void WriteFile(const std::filesystem::path& file, std::string_view bytes)
{
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + PortablePath(file));
}

std::string ReadFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    // A file that cannot be opened reads as an empty string.
    return content.str();
}

std::map<std::string, std::string> Snapshot(const std::filesystem::path& root)
{
    std::map<std::string, std::string> files;
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator(); ++it) {
        // Only at the root is the state folder skipped; a folder of that name further down is
        // recorded like any other.
        if (it.depth() == 0 && it->path().filename() == platform::kStateFolder) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file())
            files[PortablePath(std::filesystem::relative(it->path(), root))] = ReadFile(it->path());
    }
    return files;
}

void CopyFolderInto(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::filesystem::create_directories(to);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(from)) {
        // Copying "a" into "x" turns "a/b/c.txt" into "x/b/c.txt"; the iterator yields "a/b"
        // before its content, so the target's folder exists by then.
        const std::filesystem::path target = to / entry.path().lexically_relative(from);
        if (entry.is_directory())
            std::filesystem::create_directories(target);
        else
            CopyFileOver(entry.path(), target);
    }
}

void CopyFileOver(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::filesystem::remove(to);
    std::filesystem::copy_file(from, to);
}

std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    // Each byte is the low eight bits of one draw; the standard fixes mt19937's sequence, so a
    // seed gives the same bytes on every system.
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

} // namespace testing_support
