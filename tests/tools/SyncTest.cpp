// The whole chain as an admin and a player meet it: orvane-publish makes an update
// tree, PHP's server serves it with our download.php, orvane-sync installs it.

#include "Units/Settings.h"
#include "Units/UpdateOptions.h"
#include "platform/GameFolder.h"
#include "platform/Md5.h"
#include "platform/ResourceArchive.h"
#include "platform/Text.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Loopback.h"
#include "tests/support/PhpServer.h"
#include "tests/support/SyncTool.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace testing_support;
using testing_support::HttpRequest;
using testing_support::HttpResponse;

namespace {

class Sync : public testing::Test {
protected:
    // The game and its published tree are made once; each test works on copies.
    static void SetUpTestSuite()
    {
        if (!PhpServer::Available())
            return;
        original = std::make_unique<TempDir>();
        const fs::path game = original->path() / "game";
        WriteFile(game / "bin/game.exe", "#!/bin/sh\necho game\n");
        WriteFile(game / "config/user.cfg", "volume=7\n");
        // u8 names: a path made of narrow text would be read in the ANSI code page on Windows.
        WriteFile(game / u8"data/Mapa \u015Awiata/\u0105\u0119 \u00FC.txt", "non-ASCII and blanks\n");
        WriteFile(game / u8"data/Grosse Karte \u00FC.pak", RandomBytes(10 * 1024 * 1024, 1)); // fetched alone
        for (int i = 0; i < 40; ++i)
            WriteFile(game / ("data/small/file" + std::to_string(i) + ".dat"), RandomBytes(1000 + i * 50, i + 2));
        WriteFile(game / "readme & notes.txt", std::string(20000, 'r'));
        PublishTree(game, original->path() / "tree");
    }
    static void TearDownTestSuite() { original.reset(); }

    void SetUp() override
    {
        if (!PhpServer::Available())
            GTEST_SKIP() << "php with its bz2 extension is not installed";
        CopyFolderInto(original->path(), root.path());
        server = std::make_unique<PhpServer>(tree);
    }

    static void PublishTree(const fs::path& from, const fs::path& to)
    {
        const auto result = RunProcess({ORVANE_PUBLISH_PATH, platform::PathText(from), platform::PathText(to), "--critical", "bin/*",
                                        "--once", "config/*"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }

    void Publish() { PublishTree(game, tree); }

    Outcome RunSync(bool full = false)
    {
        return testing_support::RunSync(
            {.address = server->Url(), .folder = client, .full = full, .timeout = std::chrono::minutes(10)});
    }

    void ExpectClientEqualsGame()
    {
        auto installed = Snapshot(client);
        EXPECT_EQ(installed.erase("bin/data.dat"), 1u) << "the last update time is recorded beside the game";
        EXPECT_EQ(installed, Snapshot(game));
    }

    static inline std::unique_ptr<TempDir> original;
    TempDir root;
    fs::path game = root.path() / "game";
    fs::path tree = root.path() / "tree";
    fs::path client = root.path() / u8"gra gracza \u017C"; // a player's folder name beyond ASCII
    std::unique_ptr<PhpServer> server;
};

constexpr char kComplete[] = "status: Download complete, You may start the game\n";
constexpr char kUpToDate[] = "status: All files are up to date, You may start the game\n";

} // namespace

TEST_F(Sync, FreshInstallIsByteIdenticalAndASecondRunFetchesNothing)
{
    const auto first = RunSync();
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    EXPECT_NE(first.out.find(kComplete), std::string::npos) << first.out;
    EXPECT_EQ(first.err, "");
    ExpectClientEqualsGame();
    EXPECT_EQ(fs::file_size(client / "bin/data.dat"), 8u);

    const auto stamp = fs::last_write_time(client / "data/small/file3.dat");
    const auto second = RunSync();
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_NE(second.out.find(kUpToDate), std::string::npos) << second.out;
    EXPECT_EQ(fs::last_write_time(client / "data/small/file3.dat"), stamp) << "nothing was written again";
}

TEST_F(Sync, QuickRunRestoresCriticalFilesAndLeavesOnceFilesAlone)
{
    ASSERT_EQ(RunSync().exitCode, 0);
    WriteFile(client / "bin/game.exe", "tampered");
    WriteFile(client / "config/user.cfg", "volume=11\n");
    // Of the same length: a file whose length differs from the manifest's is fetched.
    std::string edited = ReadFile(client / "data/small/file5.dat");
    edited[0] = static_cast<char>(edited[0] ^ 1);
    WriteFile(client / "data/small/file5.dat", edited);
    WriteFile(client / "data/small/file6.dat", "cut short");

    const auto quick = RunSync();
    ASSERT_EQ(quick.exitCode, 0) << quick.err;
    EXPECT_EQ(ReadFile(client / "bin/game.exe"), ReadFile(game / "bin/game.exe"));
    EXPECT_EQ(ReadFile(client / "config/user.cfg"), "volume=11\n");
    EXPECT_EQ(ReadFile(client / "data/small/file5.dat"), edited) << "not read in a quick run";
    EXPECT_EQ(ReadFile(client / "data/small/file6.dat"), ReadFile(game / "data/small/file6.dat"));

    const auto full = RunSync(true);
    ASSERT_EQ(full.exitCode, 0) << full.err;
    EXPECT_EQ(ReadFile(client / "data/small/file5.dat"), ReadFile(game / "data/small/file5.dat"));
    EXPECT_EQ(ReadFile(client / "config/user.cfg"), "volume=11\n") << "a once file is never replaced";

    fs::remove(client / "config/user.cfg");
    ASSERT_EQ(RunSync().exitCode, 0);
    EXPECT_EQ(ReadFile(client / "config/user.cfg"), "volume=7\n") << "a missing once file is fetched";
}

TEST_F(Sync, NewerFilesOnTheServerAreFetched)
{
    ASSERT_EQ(RunSync().exitCode, 0);
    WriteFile(game / "data/small/file7.dat", "a new version");
    fs::last_write_time(game / "data/small/file7.dat", fs::file_time_type::clock::now() + std::chrono::hours(1));
    Publish();
    const auto result = RunSync();
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find(kComplete), std::string::npos);
    ExpectClientEqualsGame();
}

// One run per game folder: while another process holds the folder, a run is turned away
// and writes nothing.
TEST_F(Sync, FolderHeldByAnotherRunIsLeftAlone)
{
    fs::create_directories(client);
    std::unique_ptr<platform::FolderLock> held;
    {
        const ScopedWorkingFolder inClient(client);
        held = platform::FolderLock::Acquire();
    }
    ASSERT_NE(held, nullptr);

    const auto turnedAway = RunSync();
    EXPECT_EQ(turnedAway.exitCode, 1);
    EXPECT_NE(turnedAway.err.find("another update is running in this folder"), std::string::npos) << turnedAway.err;
    EXPECT_TRUE(Snapshot(client).empty());

    held.reset();
    EXPECT_EQ(RunSync().exitCode, 0);
    ExpectClientEqualsGame();
}

TEST_F(Sync, ACopyMissingOnTheServerFailsWithItsPath)
{
    fs::remove(tree / "data/small/file9.dat.bz2");
    const auto result = RunSync();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("Unable to download...: data\\small\\file9.dat\nPath is case-sensitive - try to correct it."),
              std::string::npos)
        << result.err << result.out;
    EXPECT_FALSE(fs::exists(client / "bin/data.dat")) << "a failed run records no update";
}

TEST_F(Sync, ACopyFailingItsDigestIsReportedAndNotRecorded)
{
    // The server's copy of one file holds another file's stream.
    CopyFileOver(tree / "data/small/file1.dat.bz2", tree / "data/small/file2.dat.bz2");
    const auto result = RunSync();
    EXPECT_NE(result.err.find("data\\small\\file2.dat: Hashes mismatch!"), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("status: Could not update files"), std::string::npos) << result.out;
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_FALSE(fs::exists(client / "bin/data.dat"));
    EXPECT_EQ(ReadFile(client / "data/small/file3.dat"), ReadFile(game / "data/small/file3.dat"))
        << "the other files are still installed";
}

namespace {

// Every entry below the folder, whatever it is (a device name on Windows is no regular
// file there), leaving out the launcher's state folder.
std::set<std::string> EntriesBelow(const fs::path& root)
{
    std::set<std::string> entries;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it.depth() == 0 && it->path().filename() == platform::kStateFolder) {
            it.disable_recursion_pending();
            continue;
        }
        entries.insert(platform::PathText(it->path().lexically_relative(root)));
    }
    return entries;
}

std::string XmlEscaped(const std::string& text)
{
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\t': escaped += "&#9;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

// The path as the file system must take it: on Windows with the "\\?\" prefix, which
// hands a name to the file system as it stands, so that a test can make what Windows'
// own paths would turn into a device or a trimmed name.
fs::path Verbatim(const fs::path& path)
{
#ifdef _WIN32
    return fs::path(L"\\\\?\\" + fs::absolute(path).make_preferred().wstring());
#else
    return path;
#endif
}

} // namespace

// A manifest path a player's Windows cannot hold is no valid release, on any system: the
// run refuses the manifest with its unsafe-path box and writes nothing, and the next
// start, once the admin has published a sound manifest, installs the release.
TEST_F(Sync, NamesWindowsCannotHoldAreRefusedInTheManifest)
{
    const std::string manifest = ReadFile(tree / "files.xml");
    const std::vector<std::string> unfit = {
        "con.txt", "AUX", "data\\nul.dat", "Com1.log", "lpt\xC2\xB9", "CONOUT$", "x.", "data\\y ",
        "a:b.txt", "data\\readme.txt:stream", "q?.txt", "a|b<c>", "quote\"d", "tab\tname",
        ".ORVANE\\journal", ".orvane.\\lock", "ORVANE~1\\lock",
        "_ORV~TMH\\journal", // Wine's short name of the state folder
    };
    for (const std::string& path : unfit) {
        SCOPED_TRACE(path);
        std::string hostile = manifest;
        hostile.insert(hostile.find("<files>\n") + 8, "<normal path=\"" + XmlEscaped(path) +
                                                         "\" size=\"14\" hash=\"d41d8cd98f00b204e9800998ecf8427e\"/>\n");
        WriteFile(tree / "files.xml", hostile);

        const auto refused = RunSync();

        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.err, "Error in XML file!: Unsafe path in the manifest: \"" + path + "\"\n");
        EXPECT_EQ(refused.out.find(kComplete), std::string::npos) << refused.out;
        EXPECT_EQ(EntriesBelow(client), std::set<std::string>{}) << "nothing is written";
    }

    WriteFile(tree / "files.xml", manifest);
    const auto next = RunSync();
    ASSERT_EQ(next.exitCode, 0) << next.err;
    EXPECT_NE(next.out.find(kComplete), std::string::npos) << next.out;
    ExpectClientEqualsGame();
}

// The publisher refuses the same names, every one listed (a folder once, not its
// files), and leaves the tree as it was. Under Wine, Windows' side cannot make a name
// with '?', '*', '|', '\' or a control character, and cannot name "a:b.txt" (a Windows
// path reads "a:" as a drive); the manifest table above covers those there.
TEST_F(Sync, ThePublisherListsEveryNameWindowsCannotHoldAndPublishesNothing)
{
    struct Unfit {
        std::string made;   // the file made in the game folder
        std::string listed; // what the publisher names
        bool windowsFolderHoldsIt;
    };
    const std::vector<Unfit> unfit = {
        {"con.txt", "con.txt", true},           {"AUX", "AUX", true},
        {"data/nul.dat", "data/nul.dat", true}, {"lpt\xC2\xB3.txt", "lpt\xC2\xB3.txt", true},
        {"x.", "x.", true},                     {"config/y ", "config/y ", true},
        {"prn/inside.txt", "prn", true},        {".ORVANE/lock", ".ORVANE", true},
        {"ORVANE~1", "ORVANE~1", true},         {"a:b.txt", "a:b.txt", false},
        {"q?.txt", "q?.txt", false},            {"star*", "star*", false},
        {"a|b", "a|b", false},                  {"tab\tname", "tab\tname", false},
        {"back\\slash.txt", "back\\slash.txt", false},
    };
    const std::string manifest = ReadFile(tree / "files.xml");
    std::vector<Unfit> made;
    for (const Unfit& file : unfit) {
#ifdef _WIN32
        if (!file.windowsFolderHoldsIt)
            continue;
#endif
        WriteFile(Verbatim(game / platform::PathFromUtf8(file.made)), "unfit");
        made.push_back(file);
        ASSERT_TRUE(EntriesBelow(game).contains(platform::PathText(platform::PathFromUtf8(file.listed).make_preferred())))
            << "the folder holds " << file.listed << " as it is written";
    }

    const auto refused = RunProcess({ORVANE_PUBLISH_PATH, platform::PathText(game), platform::PathText(tree)});

    EXPECT_EQ(refused.exitCode, 1);
    for (const Unfit& file : made)
        EXPECT_NE(refused.err.find(platform::PathText((game / platform::PathFromUtf8(file.listed)).make_preferred()) + ": "),
                  std::string::npos)
            << file.listed << "\n" << refused.err;
    EXPECT_NE(refused.err.find(std::to_string(made.size()) + " file(s) refused"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("inside.txt"), std::string::npos) << refused.err;
    EXPECT_EQ(ReadFile(tree / "files.xml"), manifest);
    for (const Unfit& file : made)
        testing_support::RemoveTree(Verbatim(game / platform::PathFromUtf8(file.listed)));
}

// Names that differ only as a case-insensitive disk cannot tell apart are one file on a
// player's disk: the publisher refuses the second, on every system. The final sigma and
// the sigma, the long s and the s meet in one upper-case letter, which is how Windows
// compares names (Wine's own disk holds both, so the game here can).
TEST_F(Sync, ThePublisherRefusesNamesOnlyLetterCaseTellsApart)
{
    const std::string manifest = ReadFile(tree / "files.xml");
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"data/\xCF\x83.txt", "data/\xCF\x82.txt"}, // σ and ς
        {"\xC5\xBF" "ave.dat", "save.dat"},         // ſ and s
    };
    for (const auto& [first, second] : pairs) {
        SCOPED_TRACE(second);
        WriteFile(game / platform::PathFromUtf8(first), "one");
        WriteFile(game / platform::PathFromUtf8(second), "two");
        const std::set<std::string> below = EntriesBelow(game);
        if (!below.contains(platform::PathText(platform::PathFromUtf8(second).make_preferred())) ||
            !below.contains(platform::PathText(platform::PathFromUtf8(first).make_preferred()))) {
            ADD_FAILURE() << "the folder does not hold both names";
            continue;
        }

        const auto refused = RunProcess({ORVANE_PUBLISH_PATH, platform::PathText(game), platform::PathText(tree)});

        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_NE(refused.err.find("is the same name as"), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("1 file(s) refused"), std::string::npos) << refused.err;
        EXPECT_EQ(ReadFile(tree / "files.xml"), manifest);
        fs::remove(game / platform::PathFromUtf8(first));
        fs::remove(game / platform::PathFromUtf8(second));
    }
}

// The admin's slips, as the tools name them: a glob written with Windows' separator
// takes the files it names there as everywhere, a glob that takes nothing is a warning,
// and an update tree that cannot be fetched, or an address that is none, is named with
// its cause.
TEST_F(Sync, GlobsWithBackslashesMarkTheirFilesAndOneMatchingNothingIsAWarning)
{
    const fs::path other = root.path() / "tree2";
    const auto published = RunProcess({ORVANE_PUBLISH_PATH, platform::PathText(game), platform::PathText(other),
                                       "--critical", "bin\\*", "--once", "config\\*", "--once", "saves\\*"});
    ASSERT_EQ(published.exitCode, 0) << published.err;
    EXPECT_NE(published.err.find("orvane-publish: warning: --once 'saves\\*' matches no file of "), std::string::npos)
        << published.err;
    EXPECT_EQ(std::count(published.err.begin(), published.err.end(), '\n'), 1) << published.err;
    const std::string manifest = ReadFile(other / "files.xml");
    EXPECT_NE(manifest.find("<critical path=\"bin\\game.exe\""), std::string::npos) << manifest;
    const size_t config = manifest.find("<normal path=\"config\\user.cfg\"");
    ASSERT_NE(config, std::string::npos) << manifest;
    EXPECT_NE(manifest.substr(config, manifest.find('\n', config) - config).find("once=\"once\""), std::string::npos);
}

TEST_F(Sync, AnUnreachableServerAndAnAddressWithoutItsSlashAreNamed)
{
    // Nothing listens on port 1: the transfer's own error is the cause.
    const auto unreachable =
        testing_support::RunSync({.address = "http://127.0.0.1:1/", .folder = client, .timeout = std::chrono::minutes(2)});
    EXPECT_EQ(unreachable.exitCode, 1);
    EXPECT_NE(unreachable.err.find("Unable to download...: manifest failed: no answer from http://127.0.0.1:1/files.xml: "),
              std::string::npos)
        << unreachable.err;
    EXPECT_NE(unreachable.err.find("libcurl error 7"), std::string::npos) << unreachable.err;

    const std::string address = server->Url() + "tree";
    const fs::path untouched = root.path() / "untouched";
    const auto noSlash = testing_support::RunSync({.address = address, .folder = untouched});
    EXPECT_EQ(noSlash.exitCode, 1);
    EXPECT_EQ(noSlash.err, address + ": not an update address: it must end with \"/\" (the server's folder that holds "
                                     "files.xml, such as " + address + "/)\n");
    EXPECT_FALSE(fs::exists(untouched)) << "nothing was started";
}

// A file standing in for the players' launcher: a program image and the resource archive
// confector writes, with the settings given and, when given, the update options' text.
void WriteLauncher(const fs::path& file, const Settings& settings, const std::string& updateOptions = "")
{
    platform::ResourceArchive archive;
    archive.Put({platform::ResourceKind::RcDataById, kSettingsResourceId, {}, *SerializeSettings(settings)});
    if (!updateOptions.empty())
        archive.Put({platform::ResourceKind::RcDataByName, 0, kUpdateOptionsResource,
                     std::vector<uint8_t>(updateOptions.begin(), updateOptions.end())});
    const auto tail = archive.Serialize();
    WriteFile(file, "a launcher's program image" + std::string(tail.begin(), tail.end()));
}

// orvane-sync --launcher runs as that launcher's players do: without an ADDRESS, with its
// update address and game path; a launcher it cannot use is one line and touches nothing.
TEST_F(Sync, ALaunchersOwnAddressAndGameAreUsedWithoutAnAddress)
{
    Settings settings;
    settings.updateAddress = platform::FromUtf8(server->Url());
    settings.gamePath = u"bin\\game.exe";
    const fs::path launcher = root.path() / "orvane-launcher";
    WriteLauncher(launcher, settings, "max-speed=1073741824\n");
    const auto installed = testing_support::Run({ORVANE_SYNC_PATH, "--launcher", platform::PathText(launcher), platform::PathText(client)},
                               std::chrono::minutes(10));
    ASSERT_EQ(installed.exitCode, 0) << installed.err;
    ExpectClientEqualsGame(); // data.dat beside the launcher's game path

    const fs::path untouched = root.path() / "untouched";
    const fs::path noAddress = root.path() / "no-address";
    WriteLauncher(noAddress, Settings());
    const fs::path damaged = root.path() / "damaged";
    WriteLauncher(damaged, settings, "public-key=RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3\nmirror=x\n");
    const std::pair<fs::path, std::string> refused[] = {
        {noAddress, ": has no update address in its settings; give ADDRESS before DIR\n"},
        {damaged, ": its update options are damaged (line 2: mirror 'x' does not start with http:// or https://); "
                  "players' launchers refuse to update with them\n"},
    };
    for (const auto& [file, problem] : refused) {
        const auto result = testing_support::Run({ORVANE_SYNC_PATH, "--launcher", platform::PathText(file), platform::PathText(untouched)},
                                std::chrono::minutes(1));
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, platform::PathText(file) + problem);
        EXPECT_FALSE(fs::exists(untouched)) << "nothing was started";
    }
}

// Nothing listens at the first address: the mirror serves the manifest, the large file
// and download.php's batches, under a speed cap that still lets the run through.
TEST_F(Sync, DeadFirstAddressTheMirrorServesTheRelease)
{
    const std::string dead = "http://127.0.0.1:" + std::to_string(FreePort()) + "/";
    const auto installed = testing_support::RunSync({.address = dead,
                                                     .folder = client,
                                                     .options = {"--mirror", server->Url(), "--max-speed", "512M"},
                                                     .timeout = std::chrono::minutes(10)});
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    EXPECT_NE(installed.out.find(kComplete), std::string::npos) << installed.out;
    ExpectClientEqualsGame();
    const std::string log = ReadFile(client / ".orvane" / "launcher.log");
    EXPECT_NE(log.find("] next address: " + server->Url() + " in place of " + dead), std::string::npos) << log;
}

// A mirror, a speed or a retry wait that cannot be used is one line naming the option,
// and nothing is started.
TEST_F(Sync, UnusableMirrorsAndSpeedsAreNamed)
{
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"--mirror", "http://127.0.0.1:1/updates"}, "--mirror: 'http://127.0.0.1:1/updates' does not end with \"/\""},
        {{"--mirror", "ftp://127.0.0.1/updates/"}, "--mirror: "},
        {{"--max-speed", "12X"}, "--max-speed: '12X' is not a speed"},
        {{"--max-speed", "0"}, "--max-speed: '0' is not a speed"},
        {{"--retry-waits", "1,-2"}, "--retry-waits: '1,-2' is not a list"},
    };
    const fs::path untouched = root.path() / "untouched";
    for (const auto& [options, problem] : refused) {
        const auto result = testing_support::RunSync({.address = server->Url(), .folder = untouched, .options = options});
        EXPECT_EQ(result.exitCode, 2) << options[1];
        EXPECT_TRUE(result.err.starts_with(problem)) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_FALSE(fs::exists(untouched)) << "nothing was started";
    }
}

namespace {

// A static server of an update tree that answers Range as web servers do (206 of the
// rest while If-Range names the copy's ETag) and counts the body bytes it sends. The
// first GET of stalled stops after stallAfter body bytes and then sends nothing more.
class RangeServer {
public:
    RangeServer(fs::path tree, std::string stalled, size_t stallAfter)
        : tree_(std::move(tree)), stalled_(std::move(stalled)), stallAfter_(stallAfter)
    {
    }

    std::string Url() const { return server_.Url(); }
    uint64_t BodyBytesSent() const { return sent_; }
    std::vector<std::string> RangesAsked() const
    {
        std::lock_guard lock(mutex_);
        return ranges_;
    }

private:
    HttpResponse Answer(const HttpRequest& request)
    {
        HttpResponse response;
        const fs::path file = tree_ / request.target.substr(1);
        if (request.method != "GET" || request.target.find("..") != std::string::npos || !fs::is_regular_file(file)) {
            response.status = 404;
            return response;
        }
        response.body = ReadFile(file);
        response.headers.push_back("ETag: \"one\"");
        response.headers.push_back("Accept-Ranges: bytes");
        const auto range = request.headers.find("range");
        const auto ifRange = request.headers.find("if-range");
        {
            std::lock_guard lock(mutex_);
            ranges_.push_back(range == request.headers.end() ? "" : range->second);
        }
        if (range != request.headers.end() && range->second.starts_with("bytes=") &&
            (ifRange == request.headers.end() || ifRange->second == "\"one\"")) {
            const size_t from = std::stoul(range->second.substr(6));
            response.status = 206;
            response.headers.push_back("Content-Range: bytes " + std::to_string(from) + "-" +
                                       std::to_string(response.body.size() - 1) + "/" + std::to_string(response.body.size()));
            response.body.erase(0, from);
        }
        if (request.target == stalled_ && !stalledOnce_.exchange(true)) {
            response.dropAfter = stallAfter_;
            response.stallAfterDrop = true;
        }
        sent_ += std::min(response.body.size(), response.dropAfter);
        return response;
    }

    fs::path tree_;
    std::string stalled_;
    size_t stallAfter_;
    std::atomic<bool> stalledOnce_{false};
    std::atomic<uint64_t> sent_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> ranges_;
    TestHttpServer server_{[this](const HttpRequest& request) { return Answer(request); }};
};

} // namespace

// A player's run killed at 90 % of a large file: the next run decodes what the first one
// kept and asks the server only for the rest.
TEST(SyncResume, ARunKilledNearTheEndOfALargeFileGoesOnFromWhereItStopped)
{
    TempDir root;
    const fs::path game = root.path() / "game";
    const fs::path tree = root.path() / "tree";
    const fs::path client = root.path() / "client";
    WriteFile(game / "big.dat", RandomBytes(12 * 1024 * 1024, 5));
    const auto published = RunProcess({ORVANE_PUBLISH_PATH, platform::PathText(game), platform::PathText(tree)});
    ASSERT_EQ(published.exitCode, 0) << published.err;
    const uint64_t copy = fs::file_size(tree / "big.dat.bz2");
    const uint64_t cut = copy * 9 / 10;
    RangeServer server(tree, "/big.dat.bz2", cut);

    const SyncRun run{.address = server.Url(), .folder = client, .game = "", .timeout = std::chrono::minutes(5)};
    {
        Child first(SyncCommand(run));
        ASSERT_TRUE(first.Started());
        const fs::path kept = client / ".orvane" / "kept.bz2";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        std::error_code error;
        // (A file not there yet has the size -1.)
        while (fs::file_size(kept, error) + 1 < cut + 1 && std::chrono::steady_clock::now() < deadline) {
            if (first.WaitFor(std::chrono::milliseconds(50))) {
                const Outcome ended = first.Wait(std::chrono::seconds(1));
                FAIL() << "the first run ended by itself: " << ended.out << ended.err;
            }
        }
        ASSERT_EQ(fs::file_size(kept, error), cut) << "the first run kept what it received";
        first.Kill(9);
        first.WaitFor(std::chrono::seconds(30));
    }
    const uint64_t sentBefore = server.BodyBytesSent();

    const Outcome second = RunSync(run);

    ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
    EXPECT_NE(second.out.find(kComplete), std::string::npos) << second.out;
    EXPECT_EQ(ReadFile(client / "big.dat"), ReadFile(game / "big.dat"));
    EXPECT_EQ(server.BodyBytesSent() - sentBefore, fs::file_size(tree / "files.xml") + copy - cut)
        << "the manifest and only the rest of the large file were sent again";
    EXPECT_EQ(server.RangesAsked().back(), "bytes=" + std::to_string(cut) + "-");
    EXPECT_FALSE(fs::exists(client / ".orvane" / "kept.bz2"));
    const std::string log = ReadFile(client / ".orvane" / "launcher.log");
    EXPECT_NE(log.find("resuming \"big.dat\": decoding the " + std::to_string(cut) + " bytes kept by an earlier run"),
              std::string::npos)
        << log;
}
