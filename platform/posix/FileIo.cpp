/*
 * Wraps the POSIX file calls so that a failure comes back in the return value, with errno copied
 * to the caller's error, which a success leaves untouched. Reading and writing carry on after a
 * signal.
 */
#include "platform/FileIo.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <system_error>

namespace platform {

int64_t ReadSome(FileHandle file, void* buffer, size_t size, int& error)
{
    for (;;) {
        const ssize_t count = ::read(file, buffer, size);
        // Zero is the end of the file and counts as success; a count below size is passed on as it
        // is.
        if (count >= 0)
            return count;
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}

bool WriteAll(FileHandle file, const void* bytes, size_t size, size_t& written, int& error)
{
    // One write per call; the loop only goes on after a short write, to learn whether
    // the disk is full or the write was merely interrupted.
    written = 0;
    const auto* data = static_cast<const char*>(bytes);
    while (written < size) {
        // A write that returns 0 need not set errno; clearing it keeps an older error from being
        // reported.
        errno = 0;
        const ssize_t n = ::write(file, data + written, size - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        error = errno;
        return false;
    }
    return true;
}

void CloseFile(FileHandle file)
{
    ::close(file);
}

bool SetPosition(FileHandle file, int64_t offset, int& error)
{
    if (::lseek(file, static_cast<off_t>(offset), SEEK_SET) >= 0)
        return true;
    error = errno;
    return false;
}

bool EmptyFile(FileHandle file, int& error)
{
    // The file position stays where it was, so a writer that wants to start over must also call
    // SetPosition with 0.
    if (::ftruncate(file, 0) == 0)
        return true;
    error = errno;
    return false;
}

FileHandle OpenForReading(const std::filesystem::path& file, int& error)
{
    // Non-blocking so that a FIFO at the path cannot hold the reader forever.
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        error = errno;
    return descriptor;
}

FileHandle OpenForWriting(const std::filesystem::path& file, int& error)
{
    // An existing file loses its content at the open, before anything is written.
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0)
        error = errno;
    return descriptor;
}

bool FlushToDisk(FileHandle file, int& error)
{
    if (::fsync(file) == 0)
        return true;
    error = errno;
    return false;
}

bool RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to, int& error)
{
    // Replaces the target in one step, but only within one file system.
    if (::rename(from.c_str(), to.c_str()) == 0)
        return true;
    error = errno;
    return false;
}

std::string ErrorText(int error)
{
    // Error 2 reads "No such file or directory (errno 2)".
    return std::generic_category().message(error) + " (errno " + std::to_string(error) + ")";
}

} // namespace platform
