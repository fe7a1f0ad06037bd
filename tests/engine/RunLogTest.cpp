// The game folder's log: bounded by one old copy, never written through a link, no
// password in it, kept in the user's state folder where the game folder cannot take it,
// and for real failed runs of orvane-sync a first line naming the build, a line that
// names the cause with the server's answer first, and a User-Agent on every request.

#include "Units/BuildInfo.h"
#include "Units/RunLog.h"
#include "platform/GameFolder.h"
#include "platform/Text.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Loopback.h"
#include "tests/support/PhpServer.h"
#include "tests/support/SyncTool.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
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

// The user's own state folder as the system names it, and the launcher's folder there.
#ifdef _WIN32
constexpr char kUserStateVariable[] = "LOCALAPPDATA";
constexpr char kLauncherFolder[] = "Orvane";
#else
constexpr char kUserStateVariable[] = "XDG_STATE_HOME";
constexpr char kLauncherFolder[] = "orvane";
#endif

// Points the user's state folder at a folder of the test's while it lives.
class ScopedUserStateFolder {
public:
    explicit ScopedUserStateFolder(const fs::path& folder)
    {
        if (const char* value = std::getenv(kUserStateVariable))
            previous_ = value;
        Set(folder.string());
    }
    ~ScopedUserStateFolder() { Set(previous_); }

private:
    static void Set(const std::optional<std::string>& value)
    {
#ifdef _WIN32
        ::SetEnvironmentVariableA(kUserStateVariable, value ? value->c_str() : nullptr);
        _putenv_s(kUserStateVariable, value ? value->c_str() : "");
#else
        if (value)
            ::setenv(kUserStateVariable, value->c_str(), 1);
        else
            ::unsetenv(kUserStateVariable);
#endif
    }
    std::optional<std::string> previous_;
};

// The start of the first line of every run: the program, this build's version, its build.
std::string VersionLineStart(const std::string& program)
{
    return "] " + program + " " + std::string(BuildInfo::Version()) + " (";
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

// A game folder that cannot take the log (here a player's folder at its name; a read-only
// medium alike) has it in the user's state folder, under a name of that game folder's,
// saying so after the line that names the build.
TEST_F(LogFolder, AGameFolderThatCannotTakeTheLogHasItInTheUsersStateFolder)
{
    const TempDir user;
    const ScopedUserStateFolder userState(user.path() / "state");
    fs::create_directories(log / "player's folder");
    const fs::path elsewhere = user.path() / "state" / kLauncherFolder / platform::UserLogName(fs::current_path());

    {
        const RunLog::Session session;
        EXPECT_EQ(RunLog::Elsewhere(), elsewhere);
        RunLog::Write("an event");
    }

    EXPECT_EQ(RunLog::Elsewhere(), fs::path()) << "no log open";
    EXPECT_TRUE(fs::is_directory(log / "player's folder"));
    const std::string text = ReadFile(elsewhere);
    ExpectWellFormed(text);
    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_NE(lines[0].find(VersionLineStart("orvane-launcher")), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("] the game folder \"" + platform::PathText(fs::current_path()) +
                            "\" cannot take the log; it is kept here"),
              std::string::npos)
        << lines[1];
    EXPECT_TRUE(lines[2].ends_with("] an event")) << lines[2];
}

// Outside a run nothing is written (the engine also serves the publisher and tests), and
// where neither the game folder nor the user's folder can take the log, writing does nothing.
TEST_F(LogFolder, WithoutAWritableLogWritingDoesNothing)
{
    RunLog::Write("no session");
    EXPECT_FALSE(fs::exists(state));

    const TempDir user;
    WriteFile(user.path() / "a file", "");
    const ScopedUserStateFolder userState(user.path() / "a file" / "state"); // below a file: never made
    fs::create_directories(log / "player's folder"); // a folder with something in it stands at the log's place
    {
        const RunLog::Session session;
        EXPECT_EQ(RunLog::Elsewhere(), fs::path());
        WriteNumbered(0, 10);
    }
    EXPECT_TRUE(fs::is_directory(log / "player's folder"));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_EQ(ReadFile(user.path() / "a file"), "");
}

// Two installations keep their logs apart, whatever their folders are called.
TEST(RunLogText, UserLogNamesTellGameFoldersApart)
{
    const fs::path root = fs::current_path().root_path();
    const std::string a = platform::UserLogName(root / "games" / "Game");
    const std::string b = platform::UserLogName(root / "backup" / "Game");
    EXPECT_TRUE(std::regex_match(a, std::regex("Game-[0-9a-f]{8}\\.log"))) << a;
    EXPECT_NE(a, b);
    EXPECT_EQ(a, platform::UserLogName(root / "games" / "Game")) << "the same folder, the same log";

    const std::pair<fs::path, const char*> shapes[] = {
        {root / platform::PathFromUtf8("Gra \xC5\x81!"), "Gra____-"}, // a blank, a two-byte letter, a '!'
        {root / ".hidden", "_hidden-"},
        {root, "game-"},
        {root / std::string(60, 'x'), "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx-"}, // 40 characters at most
    };
    for (const auto& [folder, start] : shapes)
        EXPECT_TRUE(platform::UserLogName(folder).starts_with(start)) << platform::UserLogName(folder);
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
    EXPECT_NE(Lines(log).front().find(VersionLineStart("orvane-sync")), std::string::npos) << log;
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
                         "manifest: HTTP 404 for ADDRESSfiles.xml, 9 bytes received",
                         "box \"Error in XML file!\": ", "run end: failed"}},
        ManifestFailure{"refused", false,
                        {"manifest failed: no answer from ADDRESSfiles.xml: libcurl error 7 (Couldn't connect to server) \"",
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

// orvane-sync on a game folder that cannot take the log: the log is in the user's state
// folder, and the failed run's console says where, after the box that said why.
TEST_F(RunLogOfSync, AFailedRunSaysWhereTheLogIsWhenTheGameFolderCannotTakeIt)
{
    const fs::path empty = root.path() / "empty-tree";
    fs::create_directories(empty);
    fs::create_directories(client / platform::kStateFolder / RunLog::kFileName / "player's folder");
    const PhpServer server(empty);
    const fs::path user = root.path() / "user state";

    const ToolResult outcome = RunTool(SyncCommand({.address = server.Url(), .folder = client}), std::chrono::seconds(90),
                                       {{kUserStateVariable, platform::PathText(user)}});

    EXPECT_EQ(outcome.exitCode, 1) << outcome.output;
    std::vector<fs::path> logs;
    if (fs::is_directory(user / kLauncherFolder))
        for (const auto& entry : fs::directory_iterator(user / kLauncherFolder))
            logs.push_back(entry.path());
    ASSERT_EQ(logs.size(), 1u) << outcome.output;
    const std::string box = "Launcher log: The launcher's log cannot be kept in the game folder. It is here:\n" +
                            platform::PathText(logs[0]) + "\n";
    const size_t told = outcome.output.find(box);
    EXPECT_NE(told, std::string::npos) << outcome.output;
    EXPECT_LT(outcome.output.find("Error in XML file!"), told) << "after the box that said why\n" << outcome.output;
    const std::string log = ReadFile(logs[0]);
    ExpectWellFormed(log);
    EXPECT_NE(Lines(log).front().find(VersionLineStart("orvane-sync")), std::string::npos) << log;
    for (const char* expected : {"cannot take the log; it is kept here", "manifest: HTTP 404 for ", "run end: failed"})
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
}

// A copy the server will not give: the log's line gives the server's answer first, then
// libcurl's reading of it; and every request the run makes names the program, its version
// and the system.
struct RefusedCopy {
    const char* name;
    int status;
    int64_t size;        // as the manifest says: above 9 MiB it is fetched alone, else in a batch
    const char* request; // as the failure line names it
};

void PrintTo(const RefusedCopy& c, std::ostream* out) { *out << c.name; }

class RefusedCopyLog : public RunLogOfSync, public testing::WithParamInterface<RefusedCopy> {};

TEST_P(RefusedCopyLog, GivesTheHttpStatusFirstAndEveryRequestItsUserAgent)
{
    const std::string manifest = "<files>\n<normal path=\"data\\big.dat\" size=\"" + std::to_string(GetParam().size) +
                                 "\" hash=\"0123456789abcdef0123456789abcdef\"/>\n</files>\n";
    TestHttpServer server([&](const HttpRequest& request) {
        HttpResponse response;
        if (request.target == "/files.xml") {
            response.body = manifest;
        } else {
            response.status = GetParam().status;
            response.body = "<html><body>" + std::to_string(GetParam().status) + "</body></html>\n";
        }
        return response;
    });

    const Outcome outcome = Sync(server.Url());

    EXPECT_EQ(outcome.exitCode, 1) << outcome.out << outcome.err;
    const std::string log = Log();
    const std::string expected = "transfer failed at \"data\\big.dat\": HTTP " + std::to_string(GetParam().status) +
                                 " for " + server.Url() + GetParam().request +
                                 ": libcurl error 23 (Failed writing received data to disk"; // "/application" in newer libcurl
    EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;

    const std::vector<HttpRequest> requests = server.Requests();
    ASSERT_GE(requests.size(), 2u) << "the manifest and the copy";
    const std::string agent = "orvane-sync/" + std::string(BuildInfo::Version()) + " (";
    for (const HttpRequest& request : requests) {
        const auto found = request.headers.find("user-agent");
        ASSERT_NE(found, request.headers.end()) << request.method << " " << request.target;
        EXPECT_TRUE(found->second.starts_with(agent)) << found->second;
        EXPECT_TRUE(found->second.ends_with(")")) << found->second;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedCopyLog,
                         testing::Values(RefusedCopy{"missing_alone", 404, 10 * 1024 * 1024, "data/big.dat.bz2"},
                                         RefusedCopy{"server_error_alone", 500, 10 * 1024 * 1024, "data/big.dat.bz2"},
                                         RefusedCopy{"server_error_batch", 500, 1000, "download.php"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
