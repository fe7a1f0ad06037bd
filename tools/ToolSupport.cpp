#include "tools/ToolSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tools {

void Fail(const std::string& file, const std::string& problem)
{
    std::fprintf(stderr, "%s: %s\n", file.c_str(), problem.c_str());
    std::exit(1);
}

void Usage(const std::string& usage)
{
    std::fprintf(stderr, "usage: %s\n", usage.c_str());
    std::exit(2);
}

int32_t ParseInt(const std::string& text, const std::string& file)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX)
        Fail(file, "'" + text + "' is not a whole number");
    return static_cast<int32_t>(value);
}

namespace {

void WriteWithMode(const std::filesystem::path& target, const std::vector<uint8_t>& bytes, mode_t mode)
{
    const std::filesystem::path temp = target.string() + ".tmp-" + std::to_string(getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0)
        Fail(temp.string(), std::strerror(errno));
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            Fail(temp.string(), std::strerror(error));
        }
        written += static_cast<size_t>(n);
    }
    ::fchmod(fd, mode);
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(temp.c_str());
        Fail(temp.string(), std::strerror(errno));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        Fail(target.string(), std::strerror(error));
    }
}

} // namespace

void WriteFileAtomically(const std::filesystem::path& target, const std::vector<uint8_t>& bytes)
{
    WriteWithMode(target, bytes, 0644);
}

void ReplaceFileKeepingMode(const std::filesystem::path& target, const std::vector<uint8_t>& bytes)
{
    struct stat st {};
    const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
    WriteWithMode(target, bytes, mode);
}

} // namespace tools
