/*
 * Makes a bzip2 copy of a file and takes the MD5 digest and length of the uncompressed content.
 * CompressFile passes the same bytes to the digest and the encoder, whose sink writes a temporary
 * file beside the target; that file takes the target's name only when complete. HashFile runs the
 * same digest without compressing, so for an unchanged source both give the same hash and length.
 * Failed file and digest calls are thrown as PublishError with the path concerned.
 */
#include "tools/publish/Compress.h"

#include "tools/publish/Bzip2Encoder.h"
#include "tools/ToolSupport.h"

#include "platform/FileIo.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <vector>

namespace publish {

namespace {

constexpr size_t kBlockSize = 64 * 1024;

platform::File OpenForReading(const std::filesystem::path& source)
{
    int error = 0;
    platform::File file(platform::OpenForReading(source, error));
    if (!file.IsOpen())
        throw PublishError(platform::PathText(source), platform::ErrorText(error));
    return file;
}

// Reads up to one block; 0 at the end of the file.
size_t ReadBlock(const platform::File& file, std::vector<char>& block, const std::filesystem::path& source)
{
    int error = 0;
    const int64_t n = platform::ReadSome(file.Handle(), block.data(), block.size(), error);
    // Tested before the cast, which would turn -1 into a huge size. A short read does not end the
    // callers' loops; only 0 does.
    if (n < 0)
        throw PublishError(platform::PathText(source), platform::ErrorText(error));
    return static_cast<size_t>(n);
}

void WriteAll(const platform::File& file, const char* data, size_t size, const std::filesystem::path& path)
{
    size_t written = 0;
    int error = 0;
    if (!platform::WriteAll(file.Handle(), data, size, written, error))
        throw PublishError(platform::PathText(path), platform::ErrorText(error));
}

std::filesystem::path TempPathFor(const std::filesystem::path& target)
{
    // Stays in the target's directory, so the rename need not move data between file systems. The
    // process id keeps processes apart: out.bz2 in process 41 gives out.bz2.tmp-41.
    std::filesystem::path temp = target;
    temp += ".tmp-" + std::to_string(platform::CurrentProcessId());
    return temp;
}

} // namespace

void OpenCopyToEveryone(const std::filesystem::path& copy)
{
    std::error_code error;
    if (!tools::OpenToEveryone(copy, error))
        throw PublishError(platform::PathText(copy), "cannot be made readable by everyone: " + error.message());
}

CompressedCopy CompressFile(const std::filesystem::path& source, const std::filesystem::path& target,
                            unsigned threads)
{
    const std::filesystem::path temp = TempPathFor(target);
    try {
        platform::File in = OpenForReading(source);
        int error = 0;
        platform::File out(platform::OpenForWriting(temp, error));
        if (!out.IsOpen())
            throw PublishError(platform::PathText(temp), platform::ErrorText(error));
        // Done before any data is written, so a failure here costs no compression work and leaves
        // the target untouched.
        OpenCopyToEveryone(temp);

        platform::Md5 md5;
        if (!md5.Init())
            throw PublishError(platform::PathText(source), "cannot start the MD5 digest");
        CompressedCopy copy;
        // Runs on this thread, inside Write and Finish. It refers to out, temp and copy, so they
        // must outlive the encoder. Here size counts compressed bytes, while length below counts
        // source bytes.
        Bzip2Encoder encoder([&](const uint8_t* data, size_t size) {
            WriteAll(out, reinterpret_cast<const char*>(data), size, temp);
            copy.size += size;
        }, threads);
        std::vector<char> block(kBlockSize);
        while (const size_t n = ReadBlock(in, block, source)) {
            if (!md5.Update(block.data(), n))
                throw PublishError(platform::PathText(source), "MD5 digest failed");
            encoder.Write(reinterpret_cast<const uint8_t*>(block.data()), n);
            copy.length += n;
        }
        encoder.Finish();
        if (!md5.Final(copy.hash))
            throw PublishError(platform::PathText(source), "MD5 digest failed");

        // Flushed before the rename, so the target's name is not given to data that may not have
        // reached the disk.
        if (!platform::FlushToDisk(out.Handle(), error))
            throw PublishError(platform::PathText(temp), platform::ErrorText(error));
        out.Close();
        if (!platform::RenameReplacing(temp, target, error))
            throw PublishError(platform::PathText(target), platform::ErrorText(error));
        return copy;
    } catch (...) {
        // The removal gets its own error code, so that its failure, or a temp that was not created
        // yet, does not replace the exception being rethrown.
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        throw;
    }
}

platform::Md5Digest HashFile(const std::filesystem::path& source, uint64_t& length)
{
    length = 0;
    const platform::File in = OpenForReading(source);
    platform::Md5 md5;
    if (!md5.Init())
        throw PublishError(platform::PathText(source), "cannot start the MD5 digest");
    std::vector<char> block(kBlockSize);
    while (const size_t n = ReadBlock(in, block, source)) {
        if (!md5.Update(block.data(), n))
            throw PublishError(platform::PathText(source), "MD5 digest failed");
        length += n;
    }
    platform::Md5Digest hash{};
    if (!md5.Final(hash))
        throw PublishError(platform::PathText(source), "MD5 digest failed");
    return hash;
}

std::string HashToHex(const platform::Md5Digest& hash)
{
    return platform::HexOf(hash);
}

} // namespace publish
