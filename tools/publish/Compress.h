#pragma once
// One read pass over a game file that yields both its bzip2 copy and the MD5 of
// its content, so that files of any size go through a fixed amount of memory.

#include "platform/Md5.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace publish {

// A failure that names the file it concerns; the tool prints it as one line.
class PublishError : public std::runtime_error {
public:
    PublishError(std::string file, const std::string& problem)
        : std::runtime_error(problem), file_(std::move(file)) {}
    const std::string& file() const { return file_; }

private:
    std::string file_;
};

struct CompressedCopy {
    platform::Md5Digest hash{};
    uint64_t size = 0;   // length of the .bz2 copy
    uint64_t length = 0; // length of the file itself, as read
};

// Lets everyone read a copy (or its temporary file) whatever the umask, as the web
// server must; raises PublishError naming the file when its mode cannot be set.
void OpenCopyToEveryone(const std::filesystem::path& copy);

// Writes the bzip2 copy (block size 9) of source to target through a temporary file
// beside it and a rename, so that a reader never sees a half-written copy; the copy is
// readable by everyone whatever the umask. With
// threads > 1, that many of the file's blocks are compressed at once.
CompressedCopy CompressFile(const std::filesystem::path& source, const std::filesystem::path& target,
                            unsigned threads = 1);

// MD5 of a file's content.
// The digest of a file and the bytes read for it.
platform::Md5Digest HashFile(const std::filesystem::path& source, uint64_t& length);

std::string HashToHex(const platform::Md5Digest& hash);

} // namespace publish
