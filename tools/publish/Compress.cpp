#include "tools/publish/Compress.h"

#include "tools/publish/Bzip2Encoder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace publish {

namespace {

constexpr size_t kBlockSize = 64 * 1024;

std::string ErrnoText() { return std::strerror(errno); }

// A file descriptor closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now so that a failing close (a full disk on some file systems) is seen.
    bool Close()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

Fd OpenForReading(const std::filesystem::path& source)
{
    Fd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throw PublishError(source.string(), ErrnoText());
    return fd;
}

// Reads up to one block; 0 at the end of the file.
size_t ReadBlock(const Fd& fd, std::vector<char>& block, const std::filesystem::path& source)
{
    for (;;) {
        const ssize_t n = ::read(fd.get(), block.data(), block.size());
        if (n >= 0)
            return static_cast<size_t>(n);
        if (errno != EINTR)
            throw PublishError(source.string(), ErrnoText());
    }
}

void WriteAll(const Fd& fd, const char* data, size_t size, const std::filesystem::path& file)
{
    while (size > 0) {
        const ssize_t n = ::write(fd.get(), data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw PublishError(file.string(), n < 0 ? ErrnoText() : "short write");
        data += n;
        size -= static_cast<size_t>(n);
    }
}

std::filesystem::path TempPathFor(const std::filesystem::path& target)
{
    std::filesystem::path temp = target;
    temp += ".tmp-" + std::to_string(::getpid());
    return temp;
}

} // namespace

CompressedCopy CompressFile(const std::filesystem::path& source, const std::filesystem::path& target,
                            unsigned threads)
{
    const std::filesystem::path temp = TempPathFor(target);
    try {
        Fd in = OpenForReading(source);
        Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (out.get() < 0)
            throw PublishError(temp.string(), ErrnoText());

        platform::Md5 md5;
        if (!md5.Init())
            throw PublishError(source.string(), "cannot start the MD5 digest");
        CompressedCopy copy;
        Bzip2Encoder encoder([&](const uint8_t* data, size_t size) {
            WriteAll(out, reinterpret_cast<const char*>(data), size, temp);
            copy.size += size;
        }, threads);
        std::vector<char> block(kBlockSize);
        while (const size_t n = ReadBlock(in, block, source)) {
            if (!md5.Update(block.data(), n))
                throw PublishError(source.string(), "MD5 digest failed");
            encoder.Write(reinterpret_cast<const uint8_t*>(block.data()), n);
            copy.length += n;
        }
        encoder.Finish();
        if (!md5.Final(copy.hash))
            throw PublishError(source.string(), "MD5 digest failed");

        if (::fsync(out.get()) != 0 || !out.Close())
            throw PublishError(temp.string(), ErrnoText());
        if (::rename(temp.c_str(), target.c_str()) != 0)
            throw PublishError(target.string(), ErrnoText());
        return copy;
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
}

platform::Md5Digest HashFile(const std::filesystem::path& source, uint64_t& length)
{
    length = 0;
    Fd in = OpenForReading(source);
    platform::Md5 md5;
    if (!md5.Init())
        throw PublishError(source.string(), "cannot start the MD5 digest");
    std::vector<char> block(kBlockSize);
    while (const size_t n = ReadBlock(in, block, source)) {
        if (!md5.Update(block.data(), n))
            throw PublishError(source.string(), "MD5 digest failed");
        length += n;
    }
    platform::Md5Digest hash{};
    if (!md5.Final(hash))
        throw PublishError(source.string(), "MD5 digest failed");
    return hash;
}

std::string HashToHex(const platform::Md5Digest& hash)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t byte : hash) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

} // namespace publish
