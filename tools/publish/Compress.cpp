#include "tools/publish/Compress.h"

#include <bzlib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace publish {

namespace {

constexpr size_t kBlockSize = 64 * 1024;
constexpr int kBzBlockSize100k = 9;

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

// bzip2 compressor state that is always released.
class Compressor {
public:
    explicit Compressor(const std::filesystem::path& source)
    {
        if (BZ2_bzCompressInit(&stream_, kBzBlockSize100k, 0, 0) != BZ_OK)
            throw PublishError(source.string(), "cannot start the bzip2 compressor");
    }
    ~Compressor() { BZ2_bzCompressEnd(&stream_); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    // Feeds input (none with finish) and writes what comes out; returns the bytes written.
    uint64_t Pump(char* input, size_t size, bool finish, const Fd& out, const std::filesystem::path& target)
    {
        stream_.next_in = input;
        stream_.avail_in = static_cast<unsigned int>(size);
        uint64_t written = 0;
        for (;;) {
            stream_.next_out = output_.data();
            stream_.avail_out = static_cast<unsigned int>(output_.size());
            const int result = BZ2_bzCompress(&stream_, finish ? BZ_FINISH : BZ_RUN);
            const size_t produced = output_.size() - stream_.avail_out;
            WriteAll(out, output_.data(), produced, target);
            written += produced;
            if (finish ? result == BZ_STREAM_END : (result == BZ_RUN_OK && stream_.avail_in == 0))
                return written;
            if (result != BZ_RUN_OK && result != BZ_FINISH_OK)
                throw PublishError(target.string(), "bzip2 compression failed (" + std::to_string(result) + ")");
        }
    }

private:
    bz_stream stream_{};
    std::vector<char> output_ = std::vector<char>(kBlockSize);
};

std::filesystem::path TempPathFor(const std::filesystem::path& target)
{
    std::filesystem::path temp = target;
    temp += ".tmp-" + std::to_string(::getpid());
    return temp;
}

} // namespace

CompressedCopy CompressFile(const std::filesystem::path& source, const std::filesystem::path& target)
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
        Compressor compressor(source);
        CompressedCopy copy;
        std::vector<char> block(kBlockSize);
        while (const size_t n = ReadBlock(in, block, source)) {
            if (!md5.Update(block.data(), n))
                throw PublishError(source.string(), "MD5 digest failed");
            copy.size += compressor.Pump(block.data(), n, false, out, temp);
        }
        copy.size += compressor.Pump(nullptr, 0, true, out, temp);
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

platform::Md5Digest HashFile(const std::filesystem::path& source)
{
    Fd in = OpenForReading(source);
    platform::Md5 md5;
    if (!md5.Init())
        throw PublishError(source.string(), "cannot start the MD5 digest");
    std::vector<char> block(kBlockSize);
    while (const size_t n = ReadBlock(in, block, source)) {
        if (!md5.Update(block.data(), n))
            throw PublishError(source.string(), "MD5 digest failed");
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
