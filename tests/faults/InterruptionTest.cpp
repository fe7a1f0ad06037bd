// Interruptions as players and admins cause them, one row each: a connection that drops
// while a lost file is fetched again, a player who closes the launcher mid-download, a
// copy that fails its digest or decodes without end, links and swaps in the game
// folder, two launchers on one folder. Every row ends with the next start: its status
// and every file byte-identical with the release, or a run that says it failed. No row
// may end "up to date" over a wrong file.

#include "tests/faults/FaultFixture.h"

#include <csignal>
#include <thread>

namespace {

using namespace fault_testing;

constexpr char kUpToDateStatus[] = "status: All files are up to date, You may start the game\n";

// Adds an attribute to one entry of a manifest.
void AddAttribute(const fs::path& manifest, const std::string& path, const std::string& attribute)
{
    const std::string text = ReadFile(manifest);
    const size_t at = text.find("path=\"" + path + "\"");
    ASSERT_NE(at, std::string::npos) << text;
    const size_t end = text.find("/>", at);
    WriteFile(manifest, text.substr(0, end) + " " + attribute + text.substr(end));
}

// Every temporary file a run may leave, anywhere below the folder.
std::vector<std::string> Leftovers(const fs::path& root)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.path().filename().string().ends_with(".part"))
            found.push_back(entry.path().string());
    return found;
}

class Interruptions : public Faults {
protected:
    fs::path CopyOfTree(int version)
    {
        const fs::path tree = root.path() / "tree";
        fs::copy(TreeOf(version), tree, fs::copy_options::recursive);
        return tree;
    }

    // Publishes a release made from release 1 by a change to its game folder.
    fs::path PublishChanged(const std::function<void(const fs::path&)>& change)
    {
        changedGame = root.path() / "changed-game";
        fs::copy(GameOf(1), changedGame, fs::copy_options::recursive);
        change(changedGame);
        const fs::path tree = root.path() / "changed-tree";
        const auto published = testing_support::Run({ORVANE_PUBLISH_PATH, changedGame.string(), tree.string()});
        EXPECT_EQ(published.exitCode, 0) << published.err;
        return tree;
    }

    void ExpectFilesOf(const fs::path& game)
    {
        auto installed = Snapshot(client);
        installed.erase(kDataDat);
        EXPECT_TRUE(installed == Snapshot(game)) << "the installation differs from " << game;
    }

    // The next start ends with every file of the release in place and recorded, whether
    // it fetched what the interruption left or found it all there already.
    void ExpectNextStartEndsWith(const fs::path& game, const fs::path& tree)
    {
        const Outcome next = Sync();
        EXPECT_EQ(next.exitCode, 0) << next.out << next.err.substr(0, 2000);
        EXPECT_TRUE(next.out.find(kCompleteStatus) != std::string::npos ||
                    next.out.find(kUpToDateStatus) != std::string::npos)
            << next.out;
        ExpectFilesOf(game);
        EXPECT_EQ(DataDat(), NewestTimestampBytes(tree));
        EXPECT_EQ(Leftovers(client), std::vector<std::string>{}) << "temporary files stay behind";
    }

    fs::path changedGame;
};

TEST_F(Interruptions, ConnectionDropsWhileALostOldFileIsFetchedAgain)
{
    InstallRelease1();
    const auto recorded = DataDat();
    fs::remove(client / "data/big.pak"); // older than data.dat: the quick check sees it missing
    proxy->AddRule({"GET /data/big.pak", 300'000, Fault::Close, kEveryAttempt});

    const Outcome broken = Sync();

    ExpectToldAndNotRecorded(broken, "Unable to download...: data\\big.pak\n", recorded);
    EXPECT_FALSE(fs::exists(client / "data/big.pak")) << "a part of the file was put in place";
    ExpectNextStartEndsWith(GameOf(1), TreeOf(1));
}

// Close ends the process at once, as a kill does: nothing half-written is kept, and
// what the killed run left is cleared by the next one.
TEST_F(Interruptions, LauncherEndedWhileALostOldFileIsFetchedAgain)
{
    InstallRelease1();
    const auto recorded = DataDat();
    fs::remove(client / "data/big.pak");
    proxy->AddRule({"GET /data/big.pak", 300'000, Fault::Hold});

    testing_support::Child player(SyncCommand());
    ASSERT_TRUE(proxy->WaitForHold(30s)) << "the file was never requested";
    std::this_thread::sleep_for(200ms); // its bytes so far are written
    player.Kill(SIGKILL);
    player.Wait(30s);
    proxy->Release();

    EXPECT_EQ(DataDat(), recorded);
    EXPECT_FALSE(fs::exists(client / "data/big.pak"));
    EXPECT_FALSE(Leftovers(client).empty()) << "the kill came too late to leave a temporary file";
    ExpectNextStartEndsWith(GameOf(1), TreeOf(1));
}

// The next file of a batch used to be created empty before its bytes arrived; a once
// file cut there stayed empty for good, since once files are judged by existence.
TEST_F(Interruptions, FirstInstallCutInsideAOnceFile)
{
    const fs::path tree = CopyOfTree(1);
    AddAttribute(tree / "files.xml", "data\\mid.pak", "once=\"once\"");
    Serve(tree);
    proxy->AddRule({"POST /download.php", 300'000, Fault::Reset, kEveryAttempt}); // inside data/mid.pak

    const Outcome broken = Sync();

    ExpectToldAndNotRecorded(broken, kUnableToDownload, std::nullopt);
    EXPECT_FALSE(fs::exists(client / "data/mid.pak"));
    ExpectNextStartEndsWith(GameOf(1), tree);
}

TEST_F(Interruptions, CopyFailingItsDigestThenTheServerIsCorrected)
{
    InstallRelease1();
    const auto recorded = DataDat();
    const fs::path tree = CopyOfTree(2);
    fs::copy_file(tree / "data/small/file3.dat.bz2", tree / "data/small/file17.dat.bz2",
                  fs::copy_options::overwrite_existing);
    Serve(tree);

    const Outcome wrong = Sync();

    EXPECT_TRUE(HasBox(wrong.err, "data\\small\\file17.dat")) << wrong.err;
    EXPECT_NE(wrong.out.find(kFailedStatus), std::string::npos) << wrong.out;
    EXPECT_EQ(DataDat(), recorded);
    EXPECT_EQ(ReadFile(client / "data/small/file17.dat"), ReadFile(GameOf(1) / "data/small/file17.dat"))
        << "the wrong copy was put in place";
    Serve(TreeOf(2));
    ExpectNextStartEndsWith(GameOf(2), TreeOf(2));
}

// A copy of a few hundred bytes that decodes to 256 MiB: the run stops at the file's
// length and keeps nothing of it.
TEST_F(Interruptions, CopyThatDecodesPastItsLength)
{
    const fs::path tree = CopyOfTree(1);
    const auto made = testing_support::Run(
        {"sh", "-c", "head -c 268435456 /dev/zero | bzip2 -9 > '" + (tree / "readme.txt.bz2").string() + "'"}, 120s);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    Serve(tree);

    const Outcome bomb = Sync();

    ExpectToldAndNotRecorded(bomb, "Unable to download...: readme.txt\n", std::nullopt);
    EXPECT_FALSE(fs::exists(client / "readme.txt"));
    for (const auto& entry : fs::recursive_directory_iterator(client)) {
        if (entry.is_regular_file()) {
            EXPECT_LT(entry.file_size(), 1u << 20) << entry.path();
        }
    }
    Serve(TreeOf(1));
    ExpectNextStartEndsWith(GameOf(1), TreeOf(1));
}

// Links in the game folder, to a folder and to a file outside it: both are replaced
// by what the release holds, and nothing outside is read or written.
TEST_F(Interruptions, LinksInTheGameFolderAreReplacedNotWrittenThrough)
{
    InstallRelease1();
    const TempDir outside;
    WriteFile(outside.path() / "victim.txt", "not the game's");
    fs::create_directories(outside.path() / "elsewhere");
    fs::remove_all(client / "data/small");
    fs::create_directory_symlink(outside.path() / "elsewhere", client / "data/small");
    fs::remove(client / "readme.txt");
    fs::create_symlink(outside.path() / "victim.txt", client / "readme.txt");

    const Outcome linked = Sync();

    EXPECT_EQ(linked.exitCode, 0) << linked.out << linked.err.substr(0, 2000);
    EXPECT_EQ(ReadFile(outside.path() / "victim.txt"), "not the game's");
    EXPECT_TRUE(fs::is_empty(outside.path() / "elsewhere"));
    EXPECT_FALSE(fs::is_symlink(client / "data/small"));
    EXPECT_FALSE(fs::is_symlink(client / "readme.txt"));
    ExpectNextStartEndsWith(GameOf(1), TreeOf(1));
}

TEST_F(Interruptions, SecondRunOnTheSameFolderIsTurnedAway)
{
    InstallRelease1();
    Serve(TreeOf(2));
    proxy->AddRule({"GET /data/big.pak", 100'000, Fault::Hold});
    testing_support::Child first(SyncCommand());
    ASSERT_TRUE(proxy->WaitForHold(30s));

    const Outcome second = Sync();

    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.err.find("another update is running in this folder"), std::string::npos) << second.err;
    EXPECT_EQ(second.out, "");
    proxy->Release(); // the first run's transfer breaks, and its retry goes on as it would alone
    first.Wait(60s);
    ExpectNextStartEndsWith(GameOf(2), TreeOf(2));
}

// A release that makes a file into a folder: the file of the earlier release gives way.
TEST_F(Interruptions, FileBecomesAFolder)
{
    InstallRelease1();
    const fs::path tree = PublishChanged([](const fs::path& game) {
        fs::remove(game / "readme.txt");
        WriteFile(game / "readme.txt/notes.txt", "Release 3\n");
    });
    Serve(tree);

    ExpectNextStartEndsWith(changedGame, tree);
}

// A release that makes a folder into a file: the release's own files in it go, but a
// folder still holding the player's files is the player's to move, and the run says so
// in one box; once it is moved, the next start completes.
TEST_F(Interruptions, FolderBecomesAFile)
{
    InstallRelease1();
    const auto recorded = DataDat();
    WriteFile(client / "data/small/saved.game", "the player's own\n");
    const fs::path tree = PublishChanged([](const fs::path& game) {
        fs::remove_all(game / "data/small");
        WriteFile(game / "data/small", "now a file\n");
    });
    Serve(tree);

    const Outcome blocked = Sync();

    ExpectToldAndNotRecorded(blocked, "\"data\\small\" is a folder, but the update puts a file there.", recorded);
    EXPECT_EQ(std::count(blocked.err.begin(), blocked.err.end(), '\n'), 1) << "one box: " << blocked.err;
    EXPECT_TRUE(fs::is_directory(client / "data/small"));
    fs::remove_all(client / "data/small");
    ExpectNextStartEndsWith(changedGame, tree);
}

// A server that sends the manifest at 2 bytes a second would never finish: the run ends
// it by its average speed, not only when no byte comes at all.
TEST_F(Interruptions, ManifestTrickleEndsTheRun)
{
    InstallRelease1();
    const auto recorded = DataDat();
    proxy->SetPace(2);

    const auto started = std::chrono::steady_clock::now();
    const Outcome slow = Sync({"--stall-seconds", "2"});

    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    ExpectToldAndNotRecorded(slow, std::string(kUnableToDownload) + "manifest failed: ", recorded);
    proxy->SetPace(0);
    ExpectNextStartEndsWith(GameOf(1), TreeOf(1));
}

// SIGKILL at seeded random moments while old files that the player lost are fetched
// again: after every kill each file present is the release's, whole; none is a part.
TEST_F(Interruptions, KilledAtRandomPointsWhileRepairingOldFiles)
{
    InstallRelease1();
    proxy->SetPace(1'500'000);
    const std::vector<std::string> lost = {"data/big.pak", "data/mid.pak", "data/small/file3.dat",
                                           "data/small/file11.dat", "readme.txt"};
    std::mt19937 random(1907);
    std::uniform_int_distribution<int> moment(50, 900);
    int killed = 0;
    for (int round = 0; round < 5; ++round) {
        for (const std::string& path : lost)
            fs::remove(client / path);
        const auto delay = std::chrono::milliseconds(moment(random));
        SCOPED_TRACE("round " + std::to_string(round) + ", killed after " + std::to_string(delay.count()) + " ms");

        const Outcome outcome = SyncKilledAfter(delay);
        killed += outcome.signal == SIGKILL ? 1 : 0;

        for (const std::string& path : lost) {
            if (fs::exists(client / path)) {
                EXPECT_EQ(ReadFile(client / path), ReadFile(GameOf(1) / path)) << path << " is not whole";
            }
        }
    }
    EXPECT_GT(killed, 0) << "no round was killed while it ran";
    proxy->SetPace(0);
    ExpectNextStartEndsWith(GameOf(1), TreeOf(1));
}

} // namespace
