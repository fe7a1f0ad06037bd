// The batch script and the router, served by PHP's built-in server from a real tree.

#include "tests/support/Bz2Streams.h"
#include "tests/server/HttpClient.h"
#include "tests/support/PhpServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// Counts the list's bytes once decompressed, not those of the post: a list of exactly 16,777,216
// bytes is served, one byte more is answered with 400.
constexpr size_t kListLimit = 16 * 1024 * 1024;
// Counts the items listed, whether or not the tree holds them: 10,000 are served and 10,001
// refused.
constexpr size_t kMaxItems = 10000;
// Bounds the summed sizes of the copies a list names. The refusal texts expected below spell out
// 64 MiB and 10000, so they change together with these constants.
constexpr uintmax_t kMaxReply = 64 * 1024 * 1024;

// count distinct items: a.txt.bz2, then items no tree holds.
std::string DistinctItems(size_t count)
{
    std::string list = "a.txt.bz2";
    // Starts at 1 because a.txt.bz2 is the first item: a count of 3 gives
    // a.txt.bz2*none/1.bz2*none/2.bz2, and counts of 0 and 1 both give a.txt.bz2 alone.
    for (size_t i = 1; i < count; ++i)
        list += "*none/" + std::to_string(i) + ".bz2";
    return list;
}

// A file of that size that takes no room on disk.
void WriteSparse(const fs::path& file, uintmax_t size)
{
    // resize_file needs a file that exists. The bytes it adds read as zeros, so the result is no
    // bzip2 stream and tests can only go by its size.
    WriteFile(file, "");
    fs::resize_file(file, size);
}

// The fixed seed gives the same bytes on each call, so a failure can be repeated. Such bytes
// hardly compress, which keeps their bzip2 streams about as long as the input.
std::string RandomBytes(size_t size)
{
    std::mt19937 generator(7);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator());
    return bytes;
}

// The tree: three copies, two sparse ones that fill a reply exactly, a file that is
// no copy, a PHP file, and a link and a copy outside the tree that no request may reach.
class DownloadPhpTest : public ::testing::Test {
protected:
    // Runs once for the suite: the tests share one tree and one server, so a test must not change
    // the tree. Without PHP it returns before making anything, and SetUp takes the null server_ as
    // the sign to skip.
    static void SetUpTestSuite()
    {
        if (!PhpServer::Available())
            return;
        scratch_ = new TempDir;
        // The tree sits one level below the scratch folder, so that secret.bz2 beside it is a real
        // file which ../secret.bz2 would reach.
        const fs::path tree = scratch_->path() / "tree";
        WriteFile(tree / "a.txt.bz2", Bz2Compress(kAlpha));
        WriteFile(tree / "dir" / "big.bin.bz2", Bz2Compress(Big()));
        WriteFile(tree / "dir" / "sp ace \xC3\xA9.dat.bz2", Bz2Compress(kGamma));
        WriteSparse(tree / "huge" / "forty.bz2", 40 * 1024 * 1024);
        // 40 MiB + 24 MiB = 64 MiB, so this pair alone is still served and a third copy that is
        // not empty goes over.
        WriteSparse(tree / "huge" / "twenty-four.bz2", kMaxReply - 40 * 1024 * 1024);
        WriteFile(tree / "plain.txt", "not a copy");
        WriteFile(tree / "evil.php", "<?php echo 'EXECUTED';");
        // A valid stream, so a request that got out of the tree would show up as an extra decoded
        // stream.
        WriteFile(scratch_->path() / "secret.bz2", Bz2Compress("secret"));
        fs::create_directory_symlink(scratch_->path(), tree / "link");
        server_ = new PhpServer(tree);
    }

    static void TearDownTestSuite()
    {
        // The server goes before the folder it serves. Where the suite was skipped both pointers
        // are null, and deleting null does nothing.
        delete server_;
        delete scratch_;
        server_ = nullptr;
        scratch_ = nullptr;
    }

    void SetUp() override
    {
        // Skipping here keeps the test body from running, which would dereference the null
        // server_.
        if (!server_)
            GTEST_SKIP() << "php with the bz2 extension is not installed";
    }

    static Reply PostList(const std::string& list)
    {
        return Request(server_->Url() + "download.php", FilesField(list));
    }

    static const std::string& Big()
    {
        // Made on first use and then shared by the tree and the comparison. At 1,572,864 bytes it
        // exceeds the 900,000 that one bzip2 block can take, so its stream has several blocks.
        static const std::string bytes = RandomBytes(1536 * 1024);
        return bytes;
    }

    static inline const std::string kAlpha = "alpha\n";
    static inline const std::string kGamma = "gamma";
    static inline TempDir* scratch_ = nullptr;
    static inline PhpServer* server_ = nullptr;
};

TEST_F(DownloadPhpTest, BatchReturnsTheStreamsBackToBackInListOrder)
{
    // Mixes both separators, a space and a two-byte UTF-8 letter, in an order that is neither
    // alphabetical nor the one the files were written in.
    const Reply reply = PostList("dir\\big.bin.bz2*a.txt.bz2*dir/sp ace \xC3\xA9.dat.bz2");

    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.contentType, "application/octet-stream");
    const DecodedReply decoded = DecodeReply(reply.body);
    ASSERT_EQ(decoded.streams.size(), 3u);
    // Compared inside EXPECT_TRUE so that a failure does not print 1.5 MiB of random bytes.
    EXPECT_TRUE(decoded.streams[0] == Big());
    EXPECT_EQ(decoded.streams[1], kAlpha);
    EXPECT_EQ(decoded.streams[2], kGamma);
    EXPECT_EQ(decoded.rest, "");
}

TEST_F(DownloadPhpTest, MissingItemEndsTheReplyAfterTheEarlierStreams)
{
    // The last item exists, yet its stream must not come: the first missing item ends the reply.
    // The text names that item as the client wrote it, backslash included.
    const Reply reply = PostList("a.txt.bz2*dir\\nope.bz2*dir\\big.bin.bz2");

    const DecodedReply decoded = DecodeReply(reply.body);
    EXPECT_EQ(decoded.streams, std::vector<std::string>{kAlpha});
    EXPECT_EQ(decoded.rest, "Missing dir\\nope.bz2");
}

TEST_F(DownloadPhpTest, ItemsThatLeaveTheTreeOrNameNoCopyAreMissing)
{
    // Several of these would lead to a real copy if the path were tidied up, such as ./a.txt.bz2
    // and dir//big.bin.bz2; they count as missing, not as repeats of the copy listed beside them.
    // The length 10 keeps the zero byte in the two strings that hold one.
    const std::vector<std::string> items = {
        "..\\secret.bz2",
        "dir/../../secret.bz2",
        "dir\\..\\a.txt.bz2",
        "/etc/passwd",
        (scratch_->path() / "secret.bz2").string(),
        "C:\\secret.bz2",
        std::string("a.txt.bz2\0", 10),
        std::string("a.txt\0.bz2", 10),
        "dir//big.bin.bz2",
        "./a.txt.bz2",
        "dir\\.\\big.bin.bz2",
        "",
        "link/secret.bz2",
        "plain.txt",
        "evil.php",
        "dir",
    };
    for (const std::string& item : items) {
        SCOPED_TRACE("item: " + item);
        // The item stands between two good ones: the first shows that the list was accepted, the
        // last that nothing follows the missing item. The empty item makes
        // a.txt.bz2**dir/big.bin.bz2.
        const Reply reply = PostList("a.txt.bz2*" + item + "*dir/big.bin.bz2");

        const DecodedReply decoded = DecodeReply(reply.body);
        EXPECT_EQ(decoded.streams, std::vector<std::string>{kAlpha});
        EXPECT_EQ(decoded.rest, "Missing " + item);
    }
}

TEST_F(DownloadPhpTest, ListOfExactlyTheLimitIsServed)
{
    // The prefix takes 10 bytes, so the filler is 16,777,206 long and the list exactly at the
    // limit. Without a separator it is one item, which the reply names in full.
    const std::string filler(kListLimit - std::string("a.txt.bz2*").size(), 'x');
    const Reply reply = PostList("a.txt.bz2*" + filler);

    const DecodedReply decoded = DecodeReply(reply.body);
    EXPECT_EQ(decoded.streams, std::vector<std::string>{kAlpha});
    EXPECT_TRUE(decoded.rest == "Missing " + filler);
}

TEST_F(DownloadPhpTest, RefusedRequestsGetATextAnswer)
{
    // The prefix of 10 bytes plus the limit less 9 is one byte over. The expanding list is 256
    // MiB, 16 times the limit, from a small post. Random bytes make the stream far longer than 200
    // bytes, so the cut falls inside it.
    const std::vector<std::pair<std::string, std::string>> forms = {
        {"list one byte over the limit", FilesField("a.txt.bz2*" + std::string(kListLimit - 9, 'x'))},
        {"list that expands far beyond the limit", "files=" + Escape(Bz2CompressRepeated('x', 1ull << 28))},
        {"list that is not bzip2", "files=" + Escape("a.txt.bz2")},
        {"cut bzip2 stream", "files=" + Escape(Bz2Compress(RandomBytes(5000)).substr(0, 200))},
        {"no files field", "other=1"},
    };
    for (const auto& [what, form] : forms) {
        SCOPED_TRACE(what);
        const Reply reply = Request(server_->Url() + "download.php", form);

        EXPECT_EQ(reply.status, 400);
        // rfind from position 0 can only match at the start, so this tests the prefix and leaves
        // the reason open.
        EXPECT_EQ(reply.body.rfind("Bad request", 0), 0u) << reply.body.substr(0, 200);
        EXPECT_EQ(DecodeReply(reply.body).streams.size(), 0u);
    }
}

TEST_F(DownloadPhpTest, ListsPastTheBoundsOrNamingAnItemTwiceAreRefusedWithTheirReason)
{
    const std::string longItem = std::string(300, 'x') + ".bz2";
    // The repeat after a missing item is refused with 400 instead of ending in "Missing nope.bz2",
    // so the list is checked as a whole before a reply begins. A name of 304 characters is cut to
    // 200 and three dots.
    const std::vector<std::array<std::string, 3>> cases = {
        {"the same item twice", "a.txt.bz2*dir/big.bin.bz2*a.txt.bz2", "item listed twice: a.txt.bz2"},
        {"written with either separator", "dir\\big.bin.bz2*dir/big.bin.bz2", "item listed twice: dir/big.bin.bz2"},
        {"after a missing item", "nope.bz2*a.txt.bz2*nope.bz2", "item listed twice: nope.bz2"},
        {"a long item, named cut short", longItem + "*" + longItem, "item listed twice: " + std::string(200, 'x') + "..."},
        {"one item too many", DistinctItems(kMaxItems + 1), "more than 10000 items"},
        {"one copy too large for a reply", "huge/forty.bz2*huge/twenty-four.bz2*a.txt.bz2", "reply would exceed 64 MiB"},
    };
    for (const auto& [what, list, reason] : cases) {
        SCOPED_TRACE(what);
        const Reply reply = PostList(list);

        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.contentType, "text/plain; charset=utf-8");
        EXPECT_TRUE(reply.body == "Bad request: " + reason) << reply.body.substr(0, 300);
    }
}

TEST_F(DownloadPhpTest, ListsAtTheBoundsAreServed)
{
    const Reply items = PostList(DistinctItems(kMaxItems));
    EXPECT_EQ(items.status, 200);
    const DecodedReply decoded = DecodeReply(items.body);
    EXPECT_EQ(decoded.streams, std::vector<std::string>{kAlpha});
    EXPECT_EQ(decoded.rest, "Missing none/1.bz2");

    // The sparse copies hold zeros, not bzip2 streams, so the body is measured and not decoded.
    const Reply largest = PostList("huge/forty.bz2*huge/twenty-four.bz2");
    EXPECT_EQ(largest.status, 200);
    EXPECT_EQ(largest.body.size(), kMaxReply);
}

// A post of a few KiB that names one tiny copy over and over, up to the list limit,
// once kept the server busy for minutes with a reply of tens of MB.
TEST_F(DownloadPhpTest, SmallPostRepeatingOneCopyIsRefusedAtOnce)
{
    std::string list = "a.txt.bz2";
    // Each round adds 10 bytes to the first 9, which ends at 16,777,209 bytes and 1,677,721 items,
    // within the list limit but far past the item limit.
    while (list.size() + 10 <= kListLimit)
        list += "*a.txt.bz2";
    const std::string compressed = Bz2Compress(list);
    // The case is only worth testing while the post is tiny, so a larger one stops the test here.
    ASSERT_LT(compressed.size(), 4096u);

    // If the transfer runs out of its 30 seconds, Request fails the test itself and leaves took at
    // zero, so the five-second check below does not catch that case.
    const Reply reply = Request(server_->Url() + "download.php", "files=" + Escape(compressed), std::chrono::seconds(30));

    EXPECT_EQ(reply.status, 400);
    // The list also breaks the item limit, but the repeat at the second item is the reason given.
    EXPECT_TRUE(reply.body == "Bad request: item listed twice: a.txt.bz2") << reply.body.substr(0, 300);
    EXPECT_LT(reply.took, std::chrono::seconds(5));
}

TEST_F(DownloadPhpTest, StaticCopiesAreServedWithTheirLength)
{
    const Reply reply = Request(server_->Url() + "dir/sp%20ace%20%C3%A9.dat.bz2");

    EXPECT_EQ(reply.status, 200);
    const fs::path copy = scratch_->path() / "tree" / "dir" / "sp ace \xC3\xA9.dat.bz2";
    // contentLength stays negative if the server sends no length, so a missing header fails here
    // too.
    EXPECT_EQ(reply.contentLength, static_cast<curl_off_t>(fs::file_size(copy)));
    EXPECT_EQ(reply.body, ReadFile(copy));
}

TEST_F(DownloadPhpTest, RouterAnswersOtherRequestsWith404)
{
    // Some of these exist on disk: a PHP file, a copy behind the link, a folder. The last one goes
    // on past a file as if it were a folder.
    for (const std::string path : {"nope.bz2", "evil.php", "link/secret.bz2", "dir/", "dir/big.bin.bz2/more"}) {
        SCOPED_TRACE(path);
        const Reply reply = Request(server_->Url() + path);

        EXPECT_EQ(reply.status, 404);
        // The script must neither run, which would print EXECUTED, nor be sent as source, which
        // would show its opening tag.
        EXPECT_EQ(reply.body.find("EXECUTED"), std::string::npos);
        EXPECT_EQ(reply.body.find("<?php"), std::string::npos);
    }
}

} // namespace
