// The production recipe of server/ as an admin sets it up: nginx serves the tree that
// orvane-publish wrote and passes download.php to a PHP-FPM pool of two workers;
// orvane-sync installs and repairs through them.

#include "tests/server/HttpClient.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NginxFpmServer.h"
#include "tests/support/SyncTool.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <memory>
#include <netinet/in.h>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

constexpr int kFpmWorkers = 2;
constexpr size_t kBulkCopies = 3;
constexpr size_t kBulkCopyBytes = 8 * 1024 * 1024;
constexpr char kComplete[] = "status: Download complete, You may start the game\n";

// A batch request whose reply is never read: the socket takes in a few KiB and then
// stays open, as long as the object lives.
class UnreadBatch {
public:
    UnreadBatch(int port, const std::string& form) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
        SendAll("POST /download.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                std::to_string(form.size()) + "\r\n\r\n" + form);
    }
    ~UnreadBatch() { ::close(fd_); }
    UnreadBatch(const UnreadBatch&) = delete;
    UnreadBatch& operator=(const UnreadBatch&) = delete;

private:
    void SendAll(const std::string& bytes)
    {
        for (size_t sent = 0; sent < bytes.size();) {
            const ssize_t done = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (done <= 0)
                throw std::runtime_error("cannot send the batch request");
            sent += static_cast<size_t>(done);
        }
    }

    int fd_;
};

// Files an admin's server may hold beside a tree: scripts under PHP's other extensions,
// an editor's backup of the batch script, a copy of the manifest.
constexpr const char* kStrayFiles[] = {"evil.php", "info.phtml", "info.php5", "download.php~", "files.xml.orig",
                                       "data/notes.txt"};

// A small game, its tree with download.php in its root and a few large copies no
// manifest names (for replies nobody reads), and nginx and FPM serving it, made once.
class NginxFpm : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!NginxFpmServer::Missing().empty())
            return;
        shared = std::make_unique<TempDir>();
        WriteFile(Game() / "bin/game.exe", "#!/bin/sh\necho game\n");
        WriteFile(Game() / "data/Grosse Karte \xC3\xBC.pak", RandomBytes(10 * 1024 * 1024, 1)); // fetched alone
        for (unsigned i = 0; i < 30; ++i)
            WriteFile(Game() / ("data/small/file" + std::to_string(i) + ".dat"), RandomBytes(1000 + i * 70, i + 2));
        WriteFile(Game() / "readme & notes.txt", std::string(20000, 'r'));
        const auto published = RunProcess({ORVANE_PUBLISH_PATH, Game().string(), Tree().string()});
        ASSERT_EQ(published.exitCode, 0) << published.err;
        fs::copy_file(fs::path(ORVANE_SOURCE_DIR) / "server" / "download.php", Tree() / "download.php");
        for (unsigned i = 0; i < kBulkCopies; ++i)
            WriteFile(Tree() / ("bulk/" + std::to_string(i) + ".bz2"), RandomBytes(kBulkCopyBytes, 100 + i));
        for (const char* stray : kStrayFiles)
            WriteFile(Tree() / stray, "<?php echo 'EXECUTED';");
        server = std::make_unique<NginxFpmServer>(Tree(), kFpmWorkers);
    }

    static void TearDownTestSuite()
    {
        server.reset();
        shared.reset();
    }

    void SetUp() override
    {
        const std::string missing = NginxFpmServer::Missing();
        if (!missing.empty())
            GTEST_SKIP() << missing << " (scripts/install-deps.sh installs it)";
        ASSERT_TRUE(server) << "the servers did not start";
    }

    static fs::path Game() { return shared->path() / "game"; }
    static fs::path Tree() { return shared->path() / "tree"; }

    Outcome RunSync(bool full = false)
    {
        return testing_support::RunSync({.address = server->Url(), .folder = client, .full = full});
    }

    void ExpectClientEqualsGame()
    {
        auto installed = Snapshot(client);
        EXPECT_EQ(installed.erase("bin/data.dat"), 1u);
        EXPECT_TRUE(installed == Snapshot(Game())) << "the installation differs from the game";
    }

    static inline std::unique_ptr<TempDir> shared;
    static inline std::unique_ptr<NginxFpmServer> server;
    TempDir scratch;
    fs::path client = scratch.path() / "client";
};

} // namespace

TEST_F(NginxFpm, InstallsAndRepairsTheGameByteForByte)
{
    const Outcome install = RunSync();
    ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
    EXPECT_NE(install.out.find(kComplete), std::string::npos) << install.out;
    ExpectClientEqualsGame();

    fs::remove(client / "data/small/file4.dat");
    std::string flipped = ReadFile(client / "data/small/file9.dat");
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 1);
    WriteFile(client / "data/small/file9.dat", flipped);
    std::string large = ReadFile(client / "data/Grosse Karte \xC3\xBC.pak");
    large[12345] = static_cast<char>(large[12345] ^ 1);
    WriteFile(client / "data/Grosse Karte \xC3\xBC.pak", large);

    const Outcome repair = RunSync(true);
    ASSERT_EQ(repair.exitCode, 0) << repair.out << repair.err;
    EXPECT_NE(repair.out.find(kComplete), std::string::npos) << repair.out;
    ExpectClientEqualsGame();
}

// nginx takes each reply off its worker whether or not the client reads it, so
// clients that never read cannot keep a player from being served.
TEST_F(NginxFpm, RepliesNobodyReadsDoNotHoldTheWorkers)
{
    std::string list = "bulk/0.bz2";
    for (size_t i = 1; i < kBulkCopies; ++i)
        list += "*bulk/" + std::to_string(i) + ".bz2";
    std::vector<std::unique_ptr<UnreadBatch>> unread;
    for (int i = 0; i < kFpmWorkers; ++i)
        unread.push_back(std::make_unique<UnreadBatch>(server->Port(), FilesField(list)));
    std::this_thread::sleep_for(1s); // both requests have reached the workers

    const auto start = std::chrono::steady_clock::now();
    const Outcome install = RunSync();
    const auto took = std::chrono::steady_clock::now() - start;

    ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
    ExpectClientEqualsGame();
    EXPECT_LT(took, 15s);
}

TEST_F(NginxFpm, ServesTheTreeAndOnlyTheBatchScriptWithinTheLimits)
{
    const Reply manifest = Request(server->Url() + "files.xml");
    EXPECT_EQ(manifest.status, 200);
    EXPECT_EQ(manifest.body, ReadFile(Tree() / "files.xml"));

    const Reply copy = Request(server->Url() + "data/small/file0.dat.bz2");
    EXPECT_EQ(copy.status, 200);
    EXPECT_EQ(copy.body, ReadFile(Tree() / "data/small/file0.dat.bz2"));

    // Only what a tree holds is served: other scripts, backups and listings are not,
    // neither run nor shown as text.
    std::vector<std::string> refused(std::begin(kStrayFiles), std::end(kStrayFiles));
    refused.insert(refused.end(), {"", "data/", "data/small/"});
    for (const std::string& name : refused) {
        const Reply other = Request(server->Url() + name);
        EXPECT_EQ(other.status, 404) << name;
        EXPECT_EQ(other.body.find("EXECUTED"), std::string::npos) << name;
        EXPECT_EQ(other.body.find("<?php"), std::string::npos) << name;
        EXPECT_EQ(other.body.find("file0.dat"), std::string::npos) << name;
    }

    const Reply twice = Request(server->Url() + "download.php", FilesField("bulk/0.bz2*bulk/0.bz2"));
    EXPECT_EQ(twice.status, 400);
    EXPECT_EQ(twice.body, "Bad request: item listed twice: bulk/0.bz2");

    const Reply oversized = Request(server->Url() + "download.php", "files=" + std::string(5 * 1024 * 1024, 'x'));
    EXPECT_EQ(oversized.status, 413);
}
