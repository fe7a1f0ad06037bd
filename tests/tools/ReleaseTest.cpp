// Two releases in a row, as a player's folder meets them: orvane-publish makes each tree,
// PHP's server serves it, orvane-sync installs it. What the second release no longer lists
// goes when it is still as installed; the player's own files stay.

#include "Units/ConsoleWindow.h"
#include "Units/DownloaderThread.h"
#include "platform/GameFolder.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PhpServer.h"
#include "tests/support/SyncTool.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

class Release : public testing::Test {
protected:
    void SetUp() override
    {
        if (!PhpServer::Available())
            GTEST_SKIP() << "php with its bz2 extension is not installed";
        // The first release.
        WriteFile(game / "bin/game.exe", "#!/bin/sh\necho game\n");
        WriteFile(game / "data/kept.pak", RandomBytes(3000, 1));
        WriteFile(game / "data/old.pak", RandomBytes(2000, 2));
        WriteFile(game / "data/edited.pak", RandomBytes(2000, 3));
        WriteFile(game / "maps/forest/a.map", RandomBytes(1500, 4));
        WriteFile(game / "maps/forest/deep/b.map", RandomBytes(1500, 5));
        WriteFile(game / "plugins/extra/x.dll", RandomBytes(1200, 6));
        Publish();
        server = std::make_unique<PhpServer>(tree);
        const Outcome first = Sync();
        ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    }

    void Publish()
    {
        const auto result = RunProcess({ORVANE_PUBLISH_PATH, platform::PathText(game), platform::PathText(tree)});
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }

    // The second release: three files dropped (one of them alone in its folders) and a
    // folder of the first turned into a file.
    void PublishSecondRelease()
    {
        RemoveTree(game / "data/old.pak");
        RemoveTree(game / "data/edited.pak");
        RemoveTree(game / "plugins");
        RemoveTree(game / "maps/forest");
        WriteFile(game / "maps/forest", "the forest is one file now");
        Publish();
    }

    Outcome Sync(std::vector<std::string> options = {})
    {
        return RunSync({.address = server->Url(), .folder = client, .options = std::move(options)});
    }

    // Every file of the folder, the state folder's included (its lock aside, which a run
    // may take), with its content.
    static std::map<std::string, std::string> Everything(const fs::path& root)
    {
        std::map<std::string, std::string> files = Snapshot(root);
        for (const auto& entry : fs::directory_iterator(root / platform::kStateFolder))
            if (entry.path().filename() != "lock")
                files[".orvane/" + platform::PathText(entry.path().filename())] = ReadFile(entry.path());
        return files;
    }

    // A line orvane-sync prints for a path of the manifest, in the system's own spelling
    // of paths.
    static std::string Line(const std::string& what, std::string path)
    {
#ifdef _WIN32
        std::replace(path.begin(), path.end(), '/', '\\');
#endif
        return what + ": " + path + "\n";
    }

    TempDir root;
    fs::path game = root.path() / "game";
    fs::path tree = root.path() / "tree";
    fs::path client = root.path() / "client";
    std::unique_ptr<PhpServer> server;
};

} // namespace

TEST_F(Release, DroppedFilesGoAndAFolderBecomesAFileWhileThePlayersOwnFilesStay)
{
    WriteFile(client / "data/edited.pak", "the player's own version");
    WriteFile(client / "data/notes.txt", "made by the player");
    PublishSecondRelease();

    const Outcome second = Sync();
    ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
    EXPECT_EQ(second.err, "");

    auto expected = Snapshot(game);
    expected["bin/data.dat"] = ReadFile(client / "bin/data.dat");
    expected["data/edited.pak"] = "the player's own version";
    expected["data/notes.txt"] = "made by the player";
    EXPECT_EQ(Snapshot(client), expected);
    EXPECT_FALSE(fs::exists(client / "plugins")) << "folders left empty go";
    EXPECT_TRUE(fs::is_regular_file(client / "maps/forest"));
    std::string log = ReadFile(client / ".orvane/launcher.log");
    std::replace(log.begin(), log.end(), '\\', '/'); // the manifest's separators, as published
    EXPECT_NE(log.find("removed \"data/old.pak\""), std::string::npos) << log;
    EXPECT_NE(log.find("kept \"data/edited.pak\": changed since it was installed"), std::string::npos) << log;

    // The second release is now the record: dropping a file it installed removes it.
    RemoveTree(game / "maps/forest");
    Publish();
    const Outcome third = Sync();
    ASSERT_EQ(third.exitCode, 0) << third.out << third.err;
    EXPECT_FALSE(fs::exists(client / "maps")) << third.out;
    EXPECT_EQ(ReadFile(client / "data/edited.pak"), "the player's own version");
}

TEST_F(Release, APlayersFileInTheFolderTurnedIntoAFileKeepsTheFolderAndTheBox)
{
    WriteFile(client / "maps/forest/deep/saved.game", "the player's save");
    PublishSecondRelease();

    const Outcome second = Sync();
    EXPECT_EQ(second.exitCode, 1) << second.out << second.err;
    EXPECT_NE(second.err.find("is a folder, but the update puts a file there"), std::string::npos) << second.err;
    EXPECT_EQ(ReadFile(client / "maps/forest/deep/saved.game"), "the player's save");
    EXPECT_FALSE(fs::exists(client / "maps/forest/a.map")) << "the release's own files under it go all the same";
    EXPECT_FALSE(fs::exists(client / "maps/forest/deep/b.map"));
    EXPECT_FALSE(fs::exists(client / "data/old.pak"));
}

// The record is written again when a file's content changed under the same path, and
// left as it is when the release is the one recorded.
TEST_F(Release, TheRecordFollowsAChangedDigestAndStaysForTheSameRelease)
{
    const fs::path record = client / ".orvane/installed";
    const std::string first = ReadFile(record);
    const auto firstTime = fs::last_write_time(record);
    ASSERT_EQ(Sync().exitCode, 0);
    EXPECT_EQ(ReadFile(record), first);
    EXPECT_EQ(fs::last_write_time(record), firstTime) << "the same release is not recorded again";

    WriteFile(game / "data/kept.pak", RandomBytes(3000, 7)); // same path and length
    Publish();
    const Outcome second = Sync();
    ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
    const std::string next = ReadFile(record);
    ASSERT_EQ(next.size(), first.size());
    EXPECT_NE(next, first) << "the new digest is recorded";

    // The changed file dropped by the next release is removed: the record holds its new digest.
    RemoveTree(game / "data/kept.pak");
    Publish();
    ASSERT_EQ(Sync().exitCode, 0);
    EXPECT_FALSE(fs::exists(client / "data/kept.pak"));
}

TEST_F(Release, ADamagedRecordRemovesNothing)
{
    const fs::path record = client / ".orvane/installed";
    std::string bytes = ReadFile(record);
    ASSERT_GT(bytes.size(), 40u);
    bytes[20] = static_cast<char>(bytes[20] ^ 1);
    WriteFile(record, bytes);
    PublishSecondRelease();
    RemoveTree(game / "maps/forest"); // no folder in the way: the run ends complete
    Publish();

    const Outcome second = Sync();
    ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
    EXPECT_TRUE(fs::exists(client / "data/old.pak"));
    EXPECT_TRUE(fs::exists(client / "plugins/extra/x.dll"));
    EXPECT_NE(ReadFile(record), bytes) << "a complete run records its release again";
}

TEST_F(Release, AManifestOfNoFilesRemovesNothingAndKeepsTheRecord)
{
    const std::string record = ReadFile(client / ".orvane/installed");
    RemoveTree(game);
    fs::create_directories(game);
    Publish();

    const Outcome empty = Sync();
    EXPECT_EQ(empty.exitCode, 0) << empty.out << empty.err;
    EXPECT_TRUE(fs::exists(client / "data/old.pak"));
    EXPECT_TRUE(fs::exists(client / "bin/game.exe"));
    EXPECT_EQ(ReadFile(client / ".orvane/installed"), record);
}

// With the release's public key set, a manifest whose signature cannot be checked (the
// tree is unsigned) is refused before anything of the previous release goes.
TEST_F(Release, NothingGoesBeforeTheManifestIsAccepted)
{
    PublishSecondRelease();
    const auto before = Snapshot(client);
    const std::string record = ReadFile(client / ".orvane/installed");
    {
        const ScopedWorkingFolder inClient(client);
        const platform::MessageBoxRecorder boxes;
        ConsoleWindow window;
        DownloadSettings settings = window.MakeSettings(platform::FromUtf8(server->Url()), u"bin/game.exe", false);
        settings.publicKey = "RWQBAgMEBQYHCAABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f";
        double lastUpdate = 0;
        {
            TDownloaderThread run(true, settings, &window.taskbar, lastUpdate);
            window.RunUpdate(run);
        }
        EXPECT_EQ(boxes.Count(), 1u);
    }
    EXPECT_TRUE(Snapshot(client) == before) << "the game folder changed";
    EXPECT_TRUE(fs::exists(client / "data/old.pak"));
    EXPECT_EQ(ReadFile(client / ".orvane/installed"), record);
}

TEST_F(Release, ADryRunListsWhatARunWouldDoAndChangesNothing)
{
    WriteFile(client / "data/edited.pak", "the player's own version");
    WriteFile(client / "data/kept.pak", "damaged"); // of another length: fetched again
    PublishSecondRelease();
    const auto before = Everything(client);

    const Outcome dry = Sync({"--dry-run"});
    ASSERT_EQ(dry.exitCode, 0) << dry.out << dry.err;
    for (const std::string& line : {Line("fetch", "maps/forest"), Line("fetch", "data/kept.pak"),
                                    Line("remove", "data/old.pak"), Line("remove", "maps/forest/a.map"),
                                    Line("remove", "maps/forest/deep/b.map"), Line("remove", "plugins/extra/x.dll")})
        EXPECT_NE(dry.out.find(line), std::string::npos) << line << dry.out;
    EXPECT_EQ(dry.out.find("edited.pak"), std::string::npos) << "changed by the player: never removed\n" << dry.out;
    EXPECT_EQ(dry.out.find("game.exe"), std::string::npos) << dry.out;
    EXPECT_EQ(Everything(client), before);
    EXPECT_TRUE(fs::is_directory(client / "maps/forest/deep"));

    // The real run does what the dry run listed.
    ASSERT_EQ(Sync().exitCode, 0);
    EXPECT_FALSE(fs::exists(client / "data/old.pak"));
    EXPECT_EQ(ReadFile(client / "maps/forest"), "the forest is one file now");
}

#ifndef _WIN32
// Wine makes no links; the Windows side opens a reparse point as itself the same way.
TEST_F(Release, ALinkAtADroppedFilesNameIsNotFollowed)
{
    // Links to files of the same content as installed, and to a folder holding one.
    const fs::path outside = root.path() / "outside";
    const std::string installed = ReadFile(client / "data/old.pak");
    WriteFile(outside / "old.pak", installed);
    WriteFile(outside / "extra/x.dll", ReadFile(client / "plugins/extra/x.dll"));
    fs::remove(client / "data/old.pak");
    fs::create_symlink(outside / "old.pak", client / "data/old.pak");
    RemoveTree(client / "plugins/extra");
    fs::create_directory_symlink(outside / "extra", client / "plugins/extra");
    PublishSecondRelease();

    const Outcome second = Sync();
    ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
    EXPECT_TRUE(fs::is_symlink(client / "data/old.pak"));
    EXPECT_TRUE(fs::is_symlink(client / "plugins/extra"));
    EXPECT_EQ(ReadFile(outside / "old.pak"), installed);
    EXPECT_TRUE(fs::exists(outside / "extra/x.dll"));
}
#endif
