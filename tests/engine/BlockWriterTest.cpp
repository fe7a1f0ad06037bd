// The writer of decoded blocks: whichever thread handles a block (the writer, or a
// drain that finds it untaken), the file and the digest get the blocks in the order
// queued, and a failed write stops exactly there.

#include "Units/BlockWriter.h"
#include "platform/FileIo.h"
#include "platform/Md5.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

std::string ReadAll(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Block n: its own length (a full block or a short one) and bytes, so that a block
// written twice, left out or out of place shows in the file.
std::string BlockBytes(size_t n)
{
    const size_t length = n % 3 == 2 ? BlockWriter::kBlockSize : 1000 + n * 37;
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>('a' + (n * 7 + i / 251) % 26);
    return bytes;
}

void Queue(BlockWriter& writer, platform::FileHandle file, const std::string& bytes, int decodeResult)
{
    char* block = writer.Acquire();
    std::memcpy(block, bytes.data(), bytes.size());
    writer.Submit(file, bytes.size(), decodeResult);
}

platform::Md5Digest DigestOf(const std::string& bytes)
{
    return platform::Md5Of(bytes.data(), bytes.size());
}

} // namespace

// Drains after every n blocks (more than the writer's buffers included, so that
// Acquire waits), at once or after a pause that lets the writer take the blocks first.
TEST(BlockWriterTest, BlocksReachFileAndDigestInOrderWhicheverThreadHandlesThem)
{
    const testing_support::TempDir dir;
    for (const size_t every : {size_t{1}, size_t{2}, size_t{3}, BlockWriter::kBlocks, size_t{11}}) {
        for (const bool pause : {false, true}) {
            SCOPED_TRACE("drain every " + std::to_string(every) + (pause ? " blocks, after a pause" : " blocks"));
            const std::filesystem::path path = dir.path() / "out.bin";
            int error = 0;
            platform::File file(platform::OpenForWriting(path, error));
            ASSERT_TRUE(file.IsOpen()) << platform::ErrorText(error);
            platform::Md5 md5;
            ASSERT_TRUE(md5.Init());
            std::string expected;
            {
                BlockWriter writer(md5);
                for (size_t n = 0; n < 40; ++n) {
                    const std::string bytes = BlockBytes(n);
                    Queue(writer, file.Handle(), bytes, 0);
                    expected += bytes;
                    if ((n + 1) % every == 0) {
                        if (pause)
                            std::this_thread::sleep_for(std::chrono::milliseconds(2));
                        ASSERT_FALSE(writer.Drain().has_value());
                        EXPECT_FALSE(writer.Failed());
                    }
                }
                ASSERT_FALSE(writer.Drain().has_value());
            }
            file.Close();
            platform::Md5Digest digest{};
            ASSERT_TRUE(md5.Final(digest));
            EXPECT_EQ(digest, DigestOf(expected));
            EXPECT_EQ(ReadAll(path), expected);
        }
    }
}

// A write that fails (a handle open for reading only) is reported by the next drain
// with its block's decoder result; the blocks queued after it reach neither the file
// nor the digest, and the drain after that reports nothing.
TEST(BlockWriterTest, FailedWriteStopsThereAndIsReportedOnce)
{
    const testing_support::TempDir dir;
    for (const bool pause : {false, true}) {
        SCOPED_TRACE(pause ? "after a pause" : "at once");
        const std::filesystem::path path = dir.path() / "out.bin";
        int error = 0;
        platform::File file(platform::OpenForWriting(path, error));
        ASSERT_TRUE(file.IsOpen()) << platform::ErrorText(error);
        testing_support::WriteFile(dir.path() / "read-only.bin", "");
        platform::File readOnly(platform::OpenForReading(dir.path() / "read-only.bin", error));
        ASSERT_TRUE(readOnly.IsOpen()) << platform::ErrorText(error);
        platform::Md5 md5;
        ASSERT_TRUE(md5.Init());
        BlockWriter writer(md5);

        std::string written;
        for (size_t n = 0; n < 3; ++n) {
            written += BlockBytes(n);
            Queue(writer, file.Handle(), BlockBytes(n), 0);
        }
        const std::string failing = BlockBytes(3);
        Queue(writer, readOnly.Handle(), failing, 4);
        for (size_t n = 4; n < 7; ++n)
            Queue(writer, file.Handle(), BlockBytes(n), 0);
        if (pause)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));

        const std::optional<BlockWriter::Failure> failure = writer.Drain();
        ASSERT_TRUE(failure.has_value());
        EXPECT_NE(failure->error, 0);
        EXPECT_EQ(failure->written, 0u);
        EXPECT_EQ(failure->length, failing.size());
        EXPECT_EQ(failure->decodeResult, 4);
        EXPECT_FALSE(writer.Failed()) << "the drain took the failure";
        EXPECT_FALSE(writer.Drain().has_value());

        platform::Md5Digest digest{};
        ASSERT_TRUE(md5.Final(digest));
        EXPECT_EQ(digest, DigestOf(written + failing)) << "the failed block was digested, none after it";
        file.Close();
        EXPECT_EQ(ReadAll(path), written);
    }
}
