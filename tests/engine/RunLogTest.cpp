// The game folder's log: bounded by one old copy, never written through a link, no
// password in it, and for real failed runs of orvane-sync against PHP's server a line
// that names the cause.

#include "Units/RunLog.h"
#include "platform/GameFolder.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Loopback.h"
#include "tests/support/PhpServer.h"
#include "tests/support/SyncTool.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Every line is "time [pid] event", ended by a line feed.
void ExpectWellFormed(const std::string& log)
{
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n');
    const std::regex format(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \[\d+\] \S.*)");
    for (const std::string& line : Lines(log)) {
        EXPECT_TRUE(std::regex_match(line, format)) << line;
        EXPECT_LE(line.size() + 1, RunLog::kLineLimit) << line;
    }
}

class LogFolder : public testing::Test {
protected:
    // Numbered lines past the limit: rotation happens on the way.
    void WriteNumbered(int from, int to)
    {
        for (int i = from; i < to; ++i)
            RunLog::Write("line " + std::to_string(i) + " " + std::string(200, 'x'));
    }
    int LinesForRotation() const { return static_cast<int>(RunLog::kRotateSize / 200) + 10; }

    TempDir folder;
    ScopedWorkingFolder inFolder{folder.path()};
    fs::path state = folder.path() / platform::kStateFolder;
    fs::path log = state / RunLog::kFileName;
    fs::path old = state / RunLog::kOldFileName;
};

TEST_F(LogFolder, RotationKeepsExactlyOneOldFileAndLosesNoRecentLine)
{
    const RunLog::Session session;
    const int total = 3 * LinesForRotation(); // rotates at least twice
    WriteNumbered(0, total);

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(state))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{RunLog::kFileName, RunLog::kOldFileName}));
    EXPECT_LE(fs::file_size(log), RunLog::kRotateSize);
    EXPECT_LE(fs::file_size(old), RunLog::kRotateSize);
    EXPECT_GT(fs::file_size(old), RunLog::kRotateSize - RunLog::kLineLimit) << "rotated only once full";

    // The old copy and the log hold the latest lines without a gap; the first ones are gone.
    const std::string both = ReadFile(old) + ReadFile(log);
    ExpectWellFormed(both);
    const std::vector<std::string> lines = Lines(both);
    const std::regex number(R"(.*\] line (\d+) x+)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines.front(), match, number)) << lines.front();
    const int first = std::stoi(match[1]);
    EXPECT_GT(first, 0);
    for (size_t k = 0; k < lines.size(); ++k) {
        ASSERT_TRUE(std::regex_match(lines[k], match, number)) << lines[k];
        ASSERT_EQ(std::stoi(match[1]), first + static_cast<int>(k));
    }
    EXPECT_EQ(first + static_cast<int>(lines.size()), total);
}

struct PlantedLink {
    const char* name;
    const char* at; // below the game folder
    bool folder;    // a link to a folder rather than to a file
    bool hard;      // a second name of the file rather than a symbolic link
};

void PrintTo(const PlantedLink& c, std::ostream* out) { *out << c.name; }

class LinkAtTheLog : public LogFolder, public testing::WithParamInterface<PlantedLink> {};

// A link (or a second name of another file) is replaced, never written through: not
// when the log is opened, not when it is rotated.
TEST_P(LinkAtTheLog, IsReplacedAndItsTargetStaysUntouched)
{
    const TempDir outside;
    const fs::path target = GetParam().folder ? outside.path() / "folder" : outside.path() / "victim";
    if (GetParam().folder)
        fs::create_directories(target);
    else
        WriteFile(target, "not the log's\n");
    if (!GetParam().folder)
        fs::create_directories(state);
    if (GetParam().hard)
        fs::create_hard_link(target, folder.path() / GetParam().at);
    else
        fs::create_symlink(target, folder.path() / GetParam().at);

    {
        const RunLog::Session session;
        WriteNumbered(0, LinesForRotation());
    }

    if (GetParam().folder)
        EXPECT_TRUE(fs::is_empty(target));
    else
        EXPECT_EQ(ReadFile(target), "not the log's\n");
    EXPECT_FALSE(fs::is_symlink(folder.path() / GetParam().at));
    EXPECT_EQ(fs::hard_link_count(log), 1u);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(log)));
    EXPECT_NE(ReadFile(old).find("] line 0 "), std::string::npos) << "the log went on through the rotation";
}

#ifdef _WIN32 // Wine makes no symbolic links; second names it does
INSTANTIATE_TEST_SUITE_P(Table, LinkAtTheLog,
                         testing::Values(PlantedLink{"log_hard_link", ".orvane/launcher.log", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });
#else
INSTANTIATE_TEST_SUITE_P(Table, LinkAtTheLog,
                         testing::Values(PlantedLink{"log", ".orvane/launcher.log", false, false},
                                         PlantedLink{"log_hard_link", ".orvane/launcher.log", false, true},
                                         PlantedLink{"old_copy", ".orvane/launcher.log.1", false, false},
                                         PlantedLink{"state_folder", ".orvane", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

// Outside a run nothing is written (the engine also serves the publisher and tests), and
// a log that cannot be opened makes writing do nothing.
TEST_F(LogFolder, WithoutAWritableLogWritingDoesNothing)
{
    RunLog::Write("no session");
    EXPECT_FALSE(fs::exists(state));

    fs::create_directories(log / "player's folder"); // a folder with something in it stands at the log's place
    {
        const RunLog::Session session;
        WriteNumbered(0, 10);
    }
    EXPECT_TRUE(fs::is_directory(log / "player's folder"));
    EXPECT_FALSE(fs::exists(old));
}

TEST(RunLogText, AddressesLoseTheirUserInfo)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://user:pass@host/", "http://host/"},
        {"https://player@updates.example.org:8443/orvane/files.xml", "https://updates.example.org:8443/orvane/files.xml"},
        {"http://a@b:c@host/", "http://host/"},
        {"HTTP://u:p@Host", "HTTP://Host"},
        {"user:pw@host/x?back=http://a@b", "host/x?back=http://a@b"}, // no scheme: libcurl takes it as http
        {"http://host/path@not-a-user", "http://host/path@not-a-user"},
        {"http://host/?q=u:p@x", "http://host/?q=u:p@x"},
        // libcurl sends everything before the last '@' of the authority as user-info,
        // backslashes included; the authority ends only at '/', '?' or '#'.
        {"http://player:pa\\ss@host/", "http://host/"},
        {"http://pla\\yer:s3\\cr\\et@host:8080/tree/", "http://host:8080/tree/"},
        {"http://host\\x:y@real/", "http://real/"},
        {" http://u:p@host/", " http://host/"},
        {"http://u:p%40x@host/", "http://host/"},
        {"", ""},
    };
    for (const auto& [address, shown] : cases)
        EXPECT_EQ(RunLog::Address(std::string_view(address)), shown) << address;
}

TEST(RunLogText, OneEventStaysOneLineOfBoundedLength)
{
    EXPECT_EQ(RunLog::Line("a\nb\r\tc\x01" "d\x7F" "e\xC2\x85" "f\xE2\x80\xA8g", 0),
              "a\\nb\\r\\tc\\x01d\\x7Fe\\u0085f\\u2028g");

    const std::string name = "\xC3\xA9"; // two bytes each: a cut inside one would show
    for (size_t prefix : {0u, 31u}) {
        std::string repeated;
        for (int i = 0; i < 3000; ++i)
            repeated += name;
        const std::string line = RunLog::Line(repeated, prefix);
        EXPECT_LE(prefix + line.size() + 1, RunLog::kLineLimit);
        EXPECT_GT(prefix + line.size() + 1, RunLog::kLineLimit - 4);
        ASSERT_TRUE(line.ends_with("\xE2\x80\xA6")) << "cut with an ellipsis";
        EXPECT_EQ((line.size() - 3) % 2, 0u) << "cut inside a character";
    }
}

// orvane-sync against PHP's server: the log lands in the folder it updates and names
// what went wrong.
class RunLogOfSync : public testing::Test {
protected:
    void SetUp() override
    {
        if (!PhpServer::Available())
            GTEST_SKIP() << "php with its bz2 extension is not installed";
    }

    Outcome Sync(const std::string& address)
    {
        return RunSync({.address = address, .folder = client});
    }

    std::string Log() const { return ReadFile(client / platform::kStateFolder / RunLog::kFileName); }

    TempDir root;
    fs::path client = root.path() / "client";
};

struct ManifestFailure {
    const char* name;
    bool served; // PHP's server on an empty tree (404), or no server at all
    std::vector<std::string> expected; // "ADDRESS" stands for the address without user-info
};

void PrintTo(const ManifestFailure& c, std::ostream* out) { *out << c.name; }

class ManifestFailureLog : public RunLogOfSync, public testing::WithParamInterface<ManifestFailure> {};

TEST_P(ManifestFailureLog, NamesTheAddressAndTheCause)
{
    const fs::path empty = root.path() / "empty-tree";
    fs::create_directories(empty);
    std::unique_ptr<PhpServer> server;
    std::string address = "http://127.0.0.1:" + std::to_string(FreePort()) + "/";
    if (GetParam().served) {
        server = std::make_unique<PhpServer>(empty);
        address = server->Url();
    }
    // A backslash in the password, as libcurl sends it: it must not end the user-info.
    const std::string withUserInfo = "http://player:s3cr\\et@" + address.substr(std::string("http://").size());

    const Outcome outcome = Sync(withUserInfo);

    EXPECT_EQ(outcome.exitCode, 1) << outcome.out << outcome.err;
    const std::string log = Log();
    ExpectWellFormed(log);
    for (std::string expected : GetParam().expected) {
        if (const size_t at = expected.find("ADDRESS"); at != std::string::npos)
            expected.replace(at, 7, address);
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
    }
    EXPECT_EQ(log.find("s3cr"), std::string::npos) << log;
    EXPECT_EQ(log.find("player"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ManifestFailureLog,
    testing::Values(
        ManifestFailure{"not_found", true,
                        {"run start: full check (no update recorded), update address ADDRESS, game \"bin/game.exe\"",
                         "manifest ADDRESSfiles.xml: HTTP status 404, 9 bytes received",
                         "box \"Error in XML file!\": ", "run end: failed"}},
        ManifestFailure{"refused", false,
                        {"manifest failed: ADDRESSfiles.xml: libcurl error 7 (Couldn't connect to server) \"",
                         "\"Failed to connect to 127.0.0.1 port ", "box \"Unable to download...\": \"\"", "run end: failed"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunLogOfSync, ADigestMismatchNamesThePath)
{
    const fs::path game = root.path() / "game";
    const fs::path tree = root.path() / "tree";
    WriteFile(game / "bin/game.exe", "#!/bin/sh\necho game\n");
    WriteFile(game / "data/one.dat", RandomBytes(3000, 1));
    WriteFile(game / "data/two.dat", RandomBytes(3000, 2));
    const auto published = testing_support::Run({ORVANE_PUBLISH_PATH, game.string(), tree.string()});
    ASSERT_EQ(published.exitCode, 0) << published.err;
    // The server's copy of one file holds the other's stream.
    testing_support::CopyFileOver(tree / "data/one.dat.bz2", tree / "data/two.dat.bz2");
    const PhpServer server(tree);

    const Outcome outcome = Sync(server.Url());

    EXPECT_EQ(outcome.exitCode, 1) << outcome.out << outcome.err;
    const std::string log = Log();
    ExpectWellFormed(log);
    for (const char* expected :
         {"manifest: 3 entries, no launcher entry", "check done: 3 of 3 entries to fetch",
          "download: 3 files", "digest mismatch: \"data\\two.dat\" (3000 bytes decoded)",
          "box \"data\\two.dat\": \"Hashes mismatch!\"", "run end: failed", "data.dat unchanged"})
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
}

} // namespace
