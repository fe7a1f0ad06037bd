// The batch script and the router, served by PHP's built-in server from a real tree.

#include "tests/server/Bz2Streams.h"
#include "tests/support/PhpServer.h"
#include "tests/support/TempDir.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

constexpr size_t kListLimit = 16 * 1024 * 1024;

struct Reply {
    long status = 0;
    std::string contentType;
    curl_off_t contentLength = -1;
    std::string body;
};

size_t Collect(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

std::string Escape(CURL* curl, const std::string& bytes)
{
    char* escaped = curl_easy_escape(curl, bytes.data(), static_cast<int>(bytes.size()));
    std::string text = escaped;
    curl_free(escaped);
    return text;
}

// A GET when form is empty, otherwise a form POST of exactly that body.
Reply Request(const std::string& url, const std::string& form = {})
{
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    Reply reply;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
    if (!form.empty()) {
        curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.size()));
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, form.c_str());
    }
    const CURLcode result = curl_easy_perform(curl.get());
    EXPECT_EQ(result, CURLE_OK) << curl_easy_strerror(result);
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    const char* type = nullptr;
    curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_TYPE, &type);
    reply.contentType = type ? type : "";
    curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &reply.contentLength);
    return reply;
}

std::string FilesField(const std::string& list)
{
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    return "files=" + Escape(curl.get(), Bz2Compress(list));
}

std::string RandomBytes(size_t size)
{
    std::mt19937 generator(7);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator());
    return bytes;
}

// The tree: three copies, a file that is no copy, a PHP file, and a link and a copy
// outside the tree that no request may reach.
class DownloadPhpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!PhpServer::Available())
            return;
        scratch_ = new TempDir;
        const fs::path tree = scratch_->path() / "tree";
        WriteFile(tree / "a.txt.bz2", Bz2Compress(kAlpha));
        WriteFile(tree / "dir" / "big.bin.bz2", Bz2Compress(Big()));
        WriteFile(tree / "dir" / "sp ace \xC3\xA9.dat.bz2", Bz2Compress(kGamma));
        WriteFile(tree / "plain.txt", "not a copy");
        WriteFile(tree / "evil.php", "<?php echo 'EXECUTED';");
        WriteFile(scratch_->path() / "secret.bz2", Bz2Compress("secret"));
        fs::create_directory_symlink(scratch_->path(), tree / "link");
        server_ = new PhpServer(tree);
    }

    static void TearDownTestSuite()
    {
        delete server_;
        delete scratch_;
        server_ = nullptr;
        scratch_ = nullptr;
    }

    void SetUp() override
    {
        if (!server_)
            GTEST_SKIP() << "php with the bz2 extension is not installed";
    }

    static Reply PostList(const std::string& list)
    {
        return Request(server_->Url() + "download.php", FilesField(list));
    }

    static const std::string& Big()
    {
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
    const Reply reply = PostList("dir\\big.bin.bz2*a.txt.bz2*dir/sp ace \xC3\xA9.dat.bz2");

    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.contentType, "application/octet-stream");
    const DecodedReply decoded = DecodeReply(reply.body);
    ASSERT_EQ(decoded.streams.size(), 3u);
    EXPECT_TRUE(decoded.streams[0] == Big());
    EXPECT_EQ(decoded.streams[1], kAlpha);
    EXPECT_EQ(decoded.streams[2], kGamma);
    EXPECT_EQ(decoded.rest, "");
}

TEST_F(DownloadPhpTest, MissingItemEndsTheReplyAfterTheEarlierStreams)
{
    const Reply reply = PostList("a.txt.bz2*dir\\nope.bz2*dir\\big.bin.bz2");

    const DecodedReply decoded = DecodeReply(reply.body);
    EXPECT_EQ(decoded.streams, std::vector<std::string>{kAlpha});
    EXPECT_EQ(decoded.rest, "Missing dir\\nope.bz2");
}

TEST_F(DownloadPhpTest, ItemsThatLeaveTheTreeOrNameNoCopyAreMissing)
{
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
        const Reply reply = PostList("a.txt.bz2*" + item + "*a.txt.bz2");

        const DecodedReply decoded = DecodeReply(reply.body);
        EXPECT_EQ(decoded.streams, std::vector<std::string>{kAlpha});
        EXPECT_EQ(decoded.rest, "Missing " + item);
    }
}

TEST_F(DownloadPhpTest, ListOfExactlyTheLimitIsServed)
{
    const std::string filler(kListLimit - std::string("a.txt.bz2*").size(), 'x');
    const Reply reply = PostList("a.txt.bz2*" + filler);

    const DecodedReply decoded = DecodeReply(reply.body);
    EXPECT_EQ(decoded.streams, std::vector<std::string>{kAlpha});
    EXPECT_TRUE(decoded.rest == "Missing " + filler);
}

TEST_F(DownloadPhpTest, RefusedRequestsGetATextAnswer)
{
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    const std::vector<std::pair<std::string, std::string>> forms = {
        {"list one byte over the limit", FilesField("a.txt.bz2*" + std::string(kListLimit - 9, 'x'))},
        {"list that expands far beyond the limit", "files=" + Escape(curl.get(), Bz2CompressRepeated('x', 1ull << 28))},
        {"list that is not bzip2", "files=" + Escape(curl.get(), "a.txt.bz2")},
        {"cut bzip2 stream", "files=" + Escape(curl.get(), Bz2Compress(RandomBytes(5000)).substr(0, 200))},
        {"no files field", "other=1"},
    };
    for (const auto& [what, form] : forms) {
        SCOPED_TRACE(what);
        const Reply reply = Request(server_->Url() + "download.php", form);

        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body.rfind("Bad request", 0), 0u) << reply.body.substr(0, 200);
        EXPECT_EQ(DecodeReply(reply.body).streams.size(), 0u);
    }
}

TEST_F(DownloadPhpTest, StaticCopiesAreServedWithTheirLength)
{
    const Reply reply = Request(server_->Url() + "dir/sp%20ace%20%C3%A9.dat.bz2");

    EXPECT_EQ(reply.status, 200);
    const fs::path copy = scratch_->path() / "tree" / "dir" / "sp ace \xC3\xA9.dat.bz2";
    EXPECT_EQ(reply.contentLength, static_cast<curl_off_t>(fs::file_size(copy)));
    EXPECT_EQ(reply.body, ReadFile(copy));
}

TEST_F(DownloadPhpTest, RouterAnswersOtherRequestsWith404)
{
    for (const std::string path : {"nope.bz2", "evil.php", "link/secret.bz2", "dir/", "dir/big.bin.bz2/more"}) {
        SCOPED_TRACE(path);
        const Reply reply = Request(server_->Url() + path);

        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.body.find("EXECUTED"), std::string::npos);
        EXPECT_EQ(reply.body.find("<?php"), std::string::npos);
    }
}

} // namespace
