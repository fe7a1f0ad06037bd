// The publisher, run as the admin runs it; its manifest is read back by the engine.

#include "Units/Settings.h"
#include "Units/file_utils.h"
#include "platform/ResourceArchive.h"
#include "platform/Md5.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"
#include "tests/support/Bz2Streams.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// What one publisher run leaves for a test to judge: its exit code and its error text. The -1
// matches none of the codes the tests expect (0, 1 and 2), so a result that was never filled in
// can't pass for one. Standard output isn't kept; a test that needs it calls testing_support::Run
// itself.
struct Published {
    int exitCode = -1;
    std::string errors;
};

// Puts the publisher's path in front as the program name, so callers pass just what an admin would
// type after it.
Published RunPublish(const std::vector<std::string>& arguments, const fs::path&)
{
    std::vector<std::string> argv = {ORVANE_PUBLISH_EXE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const Outcome outcome = testing_support::Run(argv);
    return {outcome.exitCode, outcome.err};
}

// Sets access and modification time alike, to the nanosecond. A failure throws, so no test goes on
// with a date it did not ask for.
void SetModified(const fs::path& file, time_t seconds, long nanoseconds)
{
    // AT_FDCWD matters just for relative paths, which are taken from the current folder. The flag
    // 0 means a symbolic link is followed and its target gets the date.
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0)
        throw std::runtime_error("utimensat failed for " + file.string());
}

// Tells whether a file was left alone between two runs. A copy replaced by a new file normally has
// another inode, and one rewritten in place has another modification time, so equality of both
// stands for "not touched". Contents are not compared here.
struct Identity {
    ino_t inode = 0;
    timespec modified{};
    // timespec has no comparison of its own, so its two fields are compared one by one. The !=
    // that EXPECT_NE needs is derived from this operator by C++20.
    bool operator==(const Identity& other) const
    {
        return inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

Identity IdentityOf(const fs::path& file)
{
    // The word struct is required: the function stat has the same name and would hide the type.
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        throw std::runtime_error("stat failed for " + file.string());
    return {info.st_ino, info.st_mtim};
}

// A launcher build as confector leaves it: the program, then its resource archive with
// the settings.
std::string ConfiguredLauncher(const std::string& program, const std::string& address = "http://updates.example/")
{
    // The archive is appended straight after the program's bytes, with the settings as raw data
    // under kSettingsResourceId. The program text can be anything, so tests vary it to get
    // launchers with different hashes. An empty address is accepted here, which
    // ALauncherWithoutAnUpdateAddressIsRefused depends on.
    Settings settings;
    settings.updateAddress = platform::FromUtf8(address);
    settings.gamePath = u"bin/game";
    platform::ResourceArchive archive;
    archive.Put({platform::ResourceKind::RcDataById, kSettingsResourceId, "", *SerializeSettings(settings)});
    const std::vector<uint8_t> bytes = archive.Serialize();
    return program + std::string(bytes.begin(), bytes.end());
}

// Used to compare messages without regard to case. The lambda takes unsigned char because tolower
// is undefined for negative values, which bytes of non-ASCII paths would be where char is signed.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Turns a test's path into the manifest's spelling: "bin/game.cfg" becomes "bin\game.cfg" in
// UTF-16. Replacing bytes before decoding works because '/' never occurs inside a multi-byte UTF-8
// character.
UnicodeString ManifestPathOf(std::string relative)
{
    std::replace(relative.begin(), relative.end(), '/', '\\');
    return platform::FromUtf8(relative);
}

// One row serves both as the file to create and as the entry expected for it. The flags critical
// and once are not passed to the publisher; they must agree with what the globs in Publish()
// select.
struct GameFile {
    std::string relative;
    std::string content;
    time_t seconds;
    long nanoseconds;
    bool critical;
    bool once;
};

// A game folder with nested folders, names that need escaping and non-ASCII letters,
// an empty file, the output folder inside it, and a launcher beside it.
class PublishTest : public ::testing::Test {
protected:
    // The date is set after the content, since writing a file resets its modification time. The
    // output folder is not made here: the publisher has to create it.
    void SetUp() override
    {
        for (const GameFile& file : files_) {
            WriteFile(game_ / file.relative, file.content);
            SetModified(game_ / file.relative, file.seconds, file.nanoseconds);
        }
        WriteFile(launcher_, ConfiguredLauncher("launcher build 1"));
    }

    Published Publish()
    {
        return RunPublish({game_.string(), out_.string(), "--critical", "data/*", "--once", "*.cfg", "--self",
                           launcher_.string()},
                          scratch_.path());
    }

    // The suffix is added to the whole name and replaces no extension: "readme.txt" gives
    // "update/readme.txt.bz2" inside the game folder.
    fs::path CopyOf(const std::string& relative) const { return out_ / (relative + ".bz2"); }

    // Parses the published manifest with the engine's own reader, fills self from the launcher's
    // entry and returns the other entries by path. Its checks are EXPECTs, so after a failed parse
    // the caller still goes on with whatever was read.
    std::map<UnicodeString, File> ReadManifest(File& self)
    {
        // Has to exist before ParseManifest runs, so that a message box raised while parsing is
        // counted and fails the check below.
        platform::MessageBoxRecorder boxes;
        std::ifstream stream(out_ / "files.xml", std::ios::binary);
        FileSet set = MakeFileSet();
        EXPECT_TRUE(ParseManifest(stream, set, self));
        EXPECT_EQ(boxes.Count(), 0u);
        std::map<UnicodeString, File> byPath;
        // Lookups by path are what the tests need. emplace keeps the first record of a path, so a
        // repeated path would show up as a count that is too small.
        for (const File& record : set)
            byPath.emplace(record.path, record);
        return byPath;
    }

    // Members are initialised in the order they are declared, and the paths below are built from
    // scratch_, so it must stay first. It is also destroyed last of these.
    TempDir scratch_;
    const fs::path game_ = scratch_.path() / "game";
    // Lies inside the game folder on purpose: a publisher that walked into its own output would
    // list its copies as game files.
    const fs::path out_ = game_ / "update";
    const fs::path launcher_ = scratch_.path() / "build" / "orvane-launcher";
    // Tests refer to rows 1, 2 and 3 by index, so new rows belong at the end. The dates cover the
    // epoch itself and fractions of 1 and 999,999,999 nanoseconds, and the map file, at 300,003
    // bytes, is by far the largest.
    std::vector<GameFile> files_ = {
        {"readme.txt", "hello players\n", 1'700'000'000, 250'000'000, false, false},
        {"empty.bin", "", 0, 0, false, false},
        {"data/maps/level one.map", std::string(300'000, 'm') + "end", 1'700'000'100, 0, true, false},
        {"data/\xC3\x9Cn\xC3\xAF & co/say 'hi' there.txt", "escaped", 1'600'000'000, 999'999'999, true, false},
        {"bin/game.cfg", "volume=3", 1'650'000'000, 1, false, true},
    };
};

// Days since 1899-12-30, as the manifest's timestamps count.
double DateTimeNow()
{
    // 25569 is the number of days from 1899-12-30 to 1970-01-01. Unix second 1,700,000,000 is
    // 19675.926 days, which gives 45244.926 on this scale.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9) / 86400.0 + 25569.0;
}

TEST_F(PublishTest, ManifestDescribesEveryCopyAndReadsBack)
{
    // The clock is read on both sides of the run, so each timestamp can be held between the two
    // readings without knowing the exact moment of publishing.
    const double before = DateTimeNow();
    const Published outcome = Publish();
    const double after = DateTimeNow();
    ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;

    File self;
    const std::map<UnicodeString, File> entries = ReadManifest(self);
    // Has to hold before the loop: the lookups below find missing entries, but just the count
    // shows an extra one.
    ASSERT_EQ(entries.size(), files_.size()) << "the output folder inside the game folder is no entry";
    for (const GameFile& file : files_) {
        SCOPED_TRACE(file.relative);
        const auto found = entries.find(ManifestPathOf(file.relative));
        ASSERT_NE(found, entries.end());
        const File& record = found->second;
        const std::string copy = ReadFile(CopyOf(file.relative));
        EXPECT_EQ(Bz2Decompress(copy), file.content);
        // The fields measure different things: size is that of the compressed copy, while hash and
        // length describe the unpacked content.
        EXPECT_EQ(record.size, static_cast<int64_t>(copy.size()));
        EXPECT_EQ(record.hash, platform::Md5Of(file.content.data(), file.content.size()));
        // First published now, whatever the file's own date says.
        EXPECT_GE(record.timestamp, before);
        EXPECT_LE(record.timestamp, after);
        EXPECT_EQ(record.length, static_cast<int64_t>(file.content.size()));
        EXPECT_EQ(record.critical, file.critical);
        EXPECT_EQ(record.once, file.once);
    }

    EXPECT_EQ(self.path, u"orvane-launcher");
    const std::string launcherCopy = ReadFile(CopyOf("orvane-launcher"));
    const std::string launcher = ReadFile(launcher_);
    EXPECT_EQ(Bz2Decompress(launcherCopy), launcher);
    EXPECT_EQ(self.size, static_cast<int64_t>(launcherCopy.size()));
    // The hash covers the whole launcher file, the program together with its appended settings, so
    // a change of address alone also makes it a different launcher.
    EXPECT_EQ(self.hash, platform::Md5Of(launcher.data(), launcher.size()));
}

TEST_F(PublishTest, ManifestHasTheConventionalLayout)
{
    ASSERT_EQ(Publish().exitCode, 0);

    std::istringstream manifest(ReadFile(out_ / "files.xml"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(manifest, line);)
        lines.push_back(line);
    // The four extra lines are the XML declaration, the opening tag, the self entry and the
    // closing tag. With five game files that makes nine, one line for each entry.
    ASSERT_EQ(lines.size(), files_.size() + 4);
    EXPECT_EQ(lines[0], "<?xml version=\"1.0\" encoding=\"UTF-8\"?>") << "no byte-order mark";
    EXPECT_EQ(lines[1], "<files>");
    // rfind with position 0 can match only at the start of the line, so this is a "begins with"
    // test.
    EXPECT_EQ(lines[2].rfind("<self path=\"orvane-launcher\" size=\"", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find(" length=\""), std::string::npos) << lines[2];
    EXPECT_EQ(lines[2].find("timestamp"), std::string::npos);
    EXPECT_EQ(lines.back(), "</files>");

    // empty.bin is the entry whose values are known beforehand: a bzip2 stream of nothing is 14
    // bytes (4 of header, 6 of end mark, 4 of checksum), and the hash is the MD5 of no bytes. The
    // timestamp's value is left open because it depends on when the test runs.
    const std::string text = ReadFile(out_ / "files.xml");
    // The unix epoch is day 25569.0 of the date-time scale.
    // length: the file's own size, which players' launchers hold a copy to.
    EXPECT_NE(text.find("<normal path=\"empty.bin\" size=\"14\" hash=\"d41d8cd98f00b204e9800998ecf8427e\" "
                        "length=\"0\" timestamp=\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<normal path=\"bin\\game.cfg\" size=\""), std::string::npos);
    EXPECT_NE(text.find("once=\"once\"/>"), std::string::npos);
    // The ampersand and the apostrophes are escaped, while the non-ASCII letters stand as plain
    // UTF-8 bytes, as the declared encoding allows.
    EXPECT_NE(text.find("path=\"data\\\xC3\x9Cn\xC3\xAF &amp; co\\say &apos;hi&apos; there.txt\""),
              std::string::npos)
        << text;
}

TEST_F(PublishTest, SecondRunRewritesOnlyWhatChanged)
{
    ASSERT_EQ(Publish().exitCode, 0);
    // Neither file is named in the first manifest. Both must survive the second run, unlike the
    // copy of bin/game.cfg, which the manifest did list.
    WriteFile(out_ / "keep.txt", "not the publisher's");
    WriteFile(out_ / "foreign.bz2", "not listed");
    std::map<std::string, Identity> before;
    // Taken between the two runs, because a rewritten copy can be told from a kept one just by
    // comparing with its earlier inode and time.
    for (const GameFile& file : files_)
        before[file.relative] = IdentityOf(CopyOf(file.relative));
    before["orvane-launcher"] = IdentityOf(CopyOf("orvane-launcher"));

    WriteFile(game_ / "readme.txt", "hello again\n");
    // After this, "--once *.cfg" matches nothing. That is a warning and no refusal, so the second
    // run must still end with 0.
    fs::remove(game_ / "bin" / "game.cfg");
    fs::resize_file(CopyOf("data/maps/level one.map"), 10); // a damaged copy is made again
    ASSERT_EQ(Publish().exitCode, 0);

    EXPECT_EQ(Bz2Decompress(ReadFile(CopyOf("readme.txt"))), "hello again\n");
    EXPECT_NE(IdentityOf(CopyOf("readme.txt")), before["readme.txt"]);
    EXPECT_EQ(Bz2Decompress(ReadFile(CopyOf("data/maps/level one.map"))), files_[2].content);
    // These are the copies nothing was done to: readme.txt was edited, the map's copy was cut
    // short and game.cfg was removed.
    for (const std::string& unchanged : {files_[1].relative, files_[3].relative, std::string("orvane-launcher")})
        EXPECT_EQ(IdentityOf(CopyOf(unchanged)), before[unchanged]) << unchanged;
    EXPECT_FALSE(fs::exists(CopyOf("bin/game.cfg")));
    EXPECT_TRUE(fs::exists(out_ / "keep.txt"));
    EXPECT_TRUE(fs::exists(out_ / "foreign.bz2"));

    File self;
    const std::map<UnicodeString, File> entries = ReadManifest(self);
    EXPECT_EQ(entries.size(), files_.size() - 1);
    EXPECT_FALSE(entries.contains(u"bin\\game.cfg"));
    const std::string readme = "hello again\n";
    EXPECT_EQ(entries.at(u"readme.txt").hash, platform::Md5Of(readme.data(), readme.size()));
}

TEST_F(PublishTest, LauncherInTheGameFolderIsOnlyTheSelfEntry)
{
    // Plain text without launcher resources, so it isn't refused as a second launcher. It is left
    // out because it has the name the launcher is published under.
    WriteFile(game_ / "orvane-launcher", "old launcher left in the game folder");
    ASSERT_EQ(Publish().exitCode, 0);

    File self;
    const std::map<UnicodeString, File> entries = ReadManifest(self);
    EXPECT_FALSE(entries.contains(u"orvane-launcher"));
    // Both files would be published under the same copy name; the content must come from the one
    // given with --self.
    EXPECT_EQ(Bz2Decompress(ReadFile(CopyOf("orvane-launcher"))), ReadFile(launcher_));
}

TEST_F(PublishTest, BadInputGetsOneLineAndNoManifest)
{
    // prepare runs just before its own case, so it can write the files it needs and then return
    // the arguments. named is a piece of the expected message, compared without regard to case.
    struct Case {
        std::string what;
        std::function<std::vector<std::string>()> prepare;
        int exitCode;
        std::string named;
    };
    // Never created; it serves both as a missing game folder and as a missing launcher.
    const fs::path missing = scratch_.path() / "no-such-game";
    const std::vector<Case> cases = {
        {"game folder missing", [&] { return std::vector<std::string>{missing.string(), out_.string()}; }, 1,
         missing.string()},
        {"a file that is not a launcher",
         [&] {
             WriteFile(scratch_.path() / "game.exe", "a game's program");
             return std::vector<std::string>{game_.string(), out_.string(), "--self",
                                             (scratch_.path() / "game.exe").string()};
         },
         1, "game.exe: is not a launcher (it carries no launcher resources)"},
        {"a launcher without settings",
         [&] {
             // An archive with one string in it is enough to be taken for a launcher, so this case
             // gets past the check that the previous one fails and stops at the missing settings.
             platform::ResourceArchive archive;
             archive.Put({platform::ResourceKind::String, 0, "", {'x'}});
             const std::vector<uint8_t> bytes = archive.Serialize();
             WriteFile(scratch_.path() / "plain-launcher", "a build nobody configured" + std::string(bytes.begin(), bytes.end()));
             return std::vector<std::string>{game_.string(), out_.string(), "--self",
                                             (scratch_.path() / "plain-launcher").string()};
         },
         1, "has no settings; configure it first with confector set"},
        {"a reserved name for the launcher",
         [&] {
             return std::vector<std::string>{game_.string(), out_.string(), "--self", launcher_.string(),
                                             "--self-name", "update.sh"};
         },
         1, "cannot be the launcher's name"},
        {"a launcher name players' launchers would refuse",
         [&] {
             return std::vector<std::string>{game_.string(), out_.string(), "--self", launcher_.string(),
                                             "--self-name", "Orvane.NEW"};
         },
         1, "cannot be the launcher's name"},
        {"a launcher name Windows cannot hold",
         [&] {
             // CON is a reserved device name on Windows in upper or lower case, and an extension
             // does not lift that.
             return std::vector<std::string>{game_.string(), out_.string(), "--self", launcher_.string(),
                                             "--self-name", "Con.exe"};
         },
         1, "is a device name on Windows"},
        {"launcher missing",
         [&] { return std::vector<std::string>{game_.string(), out_.string(), "--self", missing.string()}; }, 1,
         missing.string()},
        {"no arguments", [] { return std::vector<std::string>{}; }, 2, "usage"},
        {"unknown option",
         [&] { return std::vector<std::string>{game_.string(), out_.string(), "--fast"}; }, 2, "usage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir fresh;
        const Published outcome = RunPublish(c.prepare(), fresh.path());

        EXPECT_EQ(outcome.exitCode, c.exitCode);
        EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 1) << outcome.errors;
        EXPECT_NE(Lower(outcome.errors).find(Lower(c.named)), std::string::npos) << outcome.errors;
        // The cases share one output folder, so this must be checked after each: a manifest left
        // by one case would be found by the next.
        EXPECT_FALSE(fs::exists(out_ / "files.xml"));
    }
}

// Whatever the input file is called, the launcher goes out under the name players
// run, and the admin is told which server it is configured for.
TEST_F(PublishTest, LauncherGoesOutUnderThePlayersNameWithItsAddressShown)
{
    const fs::path build = scratch_.path() / "t2";
    WriteFile(build, ConfiguredLauncher("launcher build 2", "http://10.1.2.3/orvane/"));
    // Run directly, because the line that names the address goes to standard output, which
    // RunPublish does not return.
    const auto published = testing_support::Run({ORVANE_PUBLISH_EXE, game_.string(), out_.string(), "--self", build.string()});
    ASSERT_EQ(published.exitCode, 0) << published.err;
    EXPECT_NE(published.out.find("\"orvane-launcher\", configured for http://10.1.2.3/orvane/"), std::string::npos)
        << published.out;
    File self;
    ReadManifest(self);
    EXPECT_EQ(self.path, u"orvane-launcher");
    EXPECT_FALSE(fs::exists(CopyOf("t2")));

    // The second run publishes into the same folder, so this also covers a launcher whose public
    // name changes between releases.
    ASSERT_EQ(RunPublish({game_.string(), out_.string(), "--self", build.string(), "--self-name", "Orvane.x86_64"},
                         scratch_.path())
                  .exitCode,
              0);
    ReadManifest(self);
    EXPECT_EQ(self.path, u"Orvane.x86_64");
}

// A timestamp is when the content was first published: a file's own date counts for
// nothing, an unchanged file keeps its timestamp across releases, and content that
// changed (a backup restored with its old date, too) gets the publishing time.
TEST_F(PublishTest, TimestampsFollowTheContentNotTheFileDates)
{
    WriteFile(game_ / "future.dat", "dated 2031");
    // 1,940,000,000 falls in the year 2031. If the file's date were used, the timestamp would be
    // later than now and the check below would fail.
    SetModified(game_ / "future.dat", 1'940'000'000, 0);
    ASSERT_EQ(Publish().exitCode, 0);
    File self;
    const auto first = ReadManifest(self);
    EXPECT_LE(first.at(u"future.dat").timestamp, DateTimeNow());

    SetModified(game_ / "readme.txt", 1'800'000'000, 0); // touched, content unchanged
    // The content changes while the date moves back to 2001. A publisher that compared dates to
    // find changes would miss it, or carry the old date into the manifest.
    WriteFile(game_ / "empty.bin", "restored from a backup");
    SetModified(game_ / "empty.bin", 1'000'000'000, 0); // with its old date
    const double before = DateTimeNow();
    ASSERT_EQ(Publish().exitCode, 0);
    const auto second = ReadManifest(self);

    // Compared exactly, not within a tolerance: a kept timestamp must pass through the old
    // manifest and into the new one without drifting.
    EXPECT_EQ(second.at(u"readme.txt").timestamp, first.at(u"readme.txt").timestamp);
    EXPECT_EQ(second.at(u"future.dat").timestamp, first.at(u"future.dat").timestamp);
    EXPECT_GE(second.at(u"empty.bin").timestamp, before);
}

// The names the launcher keeps for itself are left out, a line each; nothing of them
// reaches players.
TEST_F(PublishTest, TheLaunchersOwnNamesAreLeftOut)
{
    for (const char* name : {"bin/data.dat", "data.dat", "update.sh", "update.bat", "orvane-launcher.new", ".orvane/lock"})
        WriteFile(game_ / name, "the admin's own installation");
    const Published outcome = Publish();
    ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;

    File self;
    const auto entries = ReadManifest(self);
    // The count equals that of the ordinary files, so none of the names planted above became an
    // entry.
    EXPECT_EQ(entries.size(), files_.size());
    // The list differs from the one above in its last name: the folder .orvane is reported as a
    // whole, not the lock file inside it.
    for (const char* name : {"bin/data.dat", "data.dat", "update.sh", "update.bat", "orvane-launcher.new", ".orvane"})
        EXPECT_NE(outcome.errors.find((game_ / name).string() + ": left out: "), std::string::npos) << outcome.errors;
}

// A link that leads outside the game folder would hand every player a file of the
// admin's machine: refused, with every other refusal of the run. A link to a file
// inside is published as that file's content; a link to a folder is left out.
TEST_F(PublishTest, LinksOutsideTheGameFolderAndLookAlikeNamesAreAllRefusedInOneRun)
{
    WriteFile(scratch_.path() / "secret", "the admin's own file");
    fs::create_symlink(scratch_.path() / "secret", game_ / "passwd");
    // Beside the game folder, under a name that begins like it: outside all the same.
    WriteFile(scratch_.path() / "game-private" / "secret", "the admin's own file");
    // The path of "game-private" begins with the path of "game", so comparing the two as plain
    // text would wrongly take this target for one inside the game folder.
    fs::create_symlink(scratch_.path() / "game-private" / "secret", game_ / "x");
    fs::create_symlink(game_ / "readme.txt", game_ / "readme-link.txt");
    fs::create_symlink(game_ / "data", game_ / "data-link");
    // Differs from readme.txt only in case, so the two would be one file on a player's Windows.
    // The next pairs do the same with a non-ASCII letter and with two Unicode spellings of one
    // name.
    WriteFile(game_ / "README.TXT", "x");
    WriteFile(game_ / "\xC3\x84rger.txt", "x");     // Ärger
    WriteFile(game_ / "\xC3\xA4rger.txt", "x");     // ärger
    WriteFile(game_ / "caf\xC3\xA9.txt", "x");      // café, composed
    WriteFile(game_ / "cafe\xCC\x81.txt", "x");     // café, decomposed

    const Published refused = Publish();

    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_FALSE(fs::exists(out_ / "files.xml"));
    EXPECT_NE(refused.errors.find((game_ / "passwd").string() + ": is a link to"), std::string::npos) << refused.errors;
    EXPECT_NE(refused.errors.find((game_ / "x").string() + ": is a link to"), std::string::npos) << refused.errors;
    // Five refusals (two links and three pairs of look-alike names), one line for the folder link
    // that is left out, and the closing count make seven.
    EXPECT_EQ(std::count(refused.errors.begin(), refused.errors.end(), '\n'), 7) << refused.errors;
    EXPECT_NE(refused.errors.find("5 file(s) refused"), std::string::npos) << refused.errors;

    // Removing one name of each pair is enough to end the clash. readme-link.txt and data-link
    // stay, so the next run shows how links inside the folder are treated.
    for (const char* name : {"passwd", "x", "README.TXT", "\xC3\x84rger.txt", "caf\xC3\xA9.txt"})
        fs::remove(game_ / name);
    const Published published = Publish();
    ASSERT_EQ(published.exitCode, 0) << published.errors;
    File self;
    const auto entries = ReadManifest(self);
    EXPECT_TRUE(entries.contains(u"readme-link.txt"));
    EXPECT_EQ(Bz2Decompress(ReadFile(CopyOf("readme-link.txt"))), "hello players\n");
    EXPECT_FALSE(entries.contains(u"data-link"));
}

// A launcher of ours among the game's files would reach every player as a game file
// named like their launcher (or beside it), fetched again at every start and never
// used: it goes out only as the launcher's own entry.
TEST_F(PublishTest, ALauncherAmongTheGameFilesGoesOutOnlyAsTheSelfEntry)
{
    // The two flags combine: without anySelf no --self is passed; with it, withSelf chooses
    // between the planted launcher and the one from the build folder.
    struct Case {
        std::string what;
        std::string planted; // a configured launcher in the game folder
        bool withSelf;       // --self names the planted launcher (otherwise the build's, or none)
        bool anySelf;
        std::string refusal; // empty: published
    };
    // The case that is published must stay last. The output folder is shared, and its manifest
    // would make the files.xml check fail for any refusal that came after it.
    const std::vector<Case> cases = {
        {"the players' name, no --self", "orvane-launcher", false, false,
         "is a launcher (it carries the launcher's resources); publish it as the launcher's own entry with --self PATH, "
         "or move it out of the game folder"},
        {"in a subfolder, no --self", "bin/launcher-old", false, false, "with --self PATH"},
        {"beside the launcher --self names", "bin/launcher-old", false, true, "not the one --self names"},
        {"--self names it, in a subfolder", "bin/launcher-new", true, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path planted = game_ / c.planted;
        WriteFile(planted, ConfiguredLauncher("a launcher build in the game folder"));
        std::vector<std::string> arguments = {game_.string(), out_.string()};
        if (c.anySelf)
            arguments.insert(arguments.end(), {"--self", c.withSelf ? planted.string() : launcher_.string()});

        const Published outcome = RunPublish(arguments, scratch_.path());

        if (!c.refusal.empty()) {
            EXPECT_EQ(outcome.exitCode, 1);
            EXPECT_NE(outcome.errors.find(planted.string() + ": is a launcher"), std::string::npos) << outcome.errors;
            EXPECT_NE(outcome.errors.find(c.refusal), std::string::npos) << outcome.errors;
            EXPECT_FALSE(fs::exists(out_ / "files.xml"));
        } else {
            ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;
            File self;
            const auto entries = ReadManifest(self);
            // Both temporaries live until the end of the full expression, so the pointer into the
            // first is still valid while the hash is computed.
            EXPECT_EQ(self.hash, platform::Md5Of(ReadFile(planted).data(), ReadFile(planted).size()));
            EXPECT_EQ(entries.size(), files_.size()) << "the launcher is no game file as well";
        }
        // The next case must find just its own launcher in the game folder, or it would be refused
        // for this one.
        fs::remove(planted);
    }
}

// A launcher whose settings carry no update address would replace every player's
// launcher with one that can never update again. confector itself writes no such
// settings; a launcher configured otherwise (or by an older confector) is refused.
TEST_F(PublishTest, ALauncherWithoutAnUpdateAddressIsRefused)
{
    const fs::path unconfigured = scratch_.path() / "unconfigured";
    platform::ResourceArchive archive;
    archive.Put({platform::ResourceKind::String, 0, "", {'x'}});
    const std::vector<uint8_t> bytes = archive.Serialize();
    WriteFile(unconfigured, "launcher build" + std::string(bytes.begin(), bytes.end()));
    // The archive made above lets confector accept the file as a launcher, so what it refuses is
    // the missing address. It refuses with 2, where the publisher ends with 1.
    const auto confector = testing_support::Run({CONFECTOR_PATH, "set", unconfigured.string(), "--game", "bin/game"});
    EXPECT_EQ(confector.exitCode, 2) << confector.err;
    EXPECT_NE(confector.err.find("has no update address"), std::string::npos) << confector.err;

    const fs::path withoutAddress = scratch_.path() / "without-address";
    // Built by the helper, because confector has just declined to write such settings.
    WriteFile(withoutAddress, ConfiguredLauncher("launcher build", ""));
    const Published refused = RunPublish({game_.string(), out_.string(), "--self", withoutAddress.string()}, scratch_.path());

    EXPECT_EQ(refused.exitCode, 1);
    // The whole error text is compared, so any further line fails the test. The path appears
    // twice: once as the culprit and once in the command the admin can copy.
    EXPECT_EQ(refused.errors, withoutAddress.string() + ": has no update address in its settings; give it one with "
                                                         "confector set " + withoutAddress.string() + " --address URL "
                                                         "(players' launchers would replace themselves with it and never "
                                                         "update again)\n");
    EXPECT_FALSE(fs::exists(out_ / "files.xml"));
}

// Admins on Windows write globs as the manifest's paths are written, with '\'; either
// separator takes the same files. A glob that takes no file is a warning naming it and
// its option, and the rest is published.
TEST_F(PublishTest, GlobsTakeEitherSeparatorAndOneMatchingNothingIsAWarning)
{
    const auto published = testing_support::Run({ORVANE_PUBLISH_EXE, game_.string(), out_.string(), "--critical",
                                                 "data\\maps\\*", "--once", "bin\\*.cfg", "--once", "config\\*",
                                                 "--critical", "nothing/*"});
    ASSERT_EQ(published.exitCode, 0) << published.err;
    // Warnings repeat the glob as it was typed, backslash included. They are grouped by option:
    // the one for --critical comes first although its glob is last on the command line.
    EXPECT_EQ(published.err, "orvane-publish: warning: --critical 'nothing/*' matches no file of " + game_.string() +
                                 "\norvane-publish: warning: --once 'config\\*' matches no file of " + game_.string() +
                                 "\n");
    File self;
    const auto entries = ReadManifest(self);
    EXPECT_TRUE(entries.at(u"data\\maps\\level one.map").critical);
    EXPECT_FALSE(entries.at(ManifestPathOf(files_[3].relative)).critical);
    EXPECT_TRUE(entries.at(u"bin\\game.cfg").once);
    EXPECT_FALSE(entries.at(u"readme.txt").once);
}

// A web server's user reads the tree: under umask 077 the copies, the manifest and the
// folders made for them are still open to everyone, and a copy an earlier run left
// closed is opened when it is kept.
TEST_F(PublishTest, TheTreeIsReadableByEveryoneWhateverTheUmask)
{
    // Keeps just the read, write and run bits for owner, group and others, so special bits do not
    // disturb the comparisons.
    const auto modeOf = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
    // The publisher inherits this mask as a child process. 077 would turn a file created as 0666
    // into 0600 and a folder created as 0777 into 0700, so the modes expected below need to be set
    // explicitly.
    const mode_t previous = ::umask(077);
    const Published first = Publish();
    ASSERT_EQ(first.exitCode, 0) << first.errors;
    // The content of readme.txt has not changed, so the second run keeps this copy; its mode has
    // to be corrected without the copy being made again.
    fs::permissions(CopyOf("readme.txt"), fs::perms(0600));
    const Published second = Publish();
    ::umask(previous);
    ASSERT_EQ(second.exitCode, 0) << second.errors;

    EXPECT_EQ(modeOf(out_ / "files.xml"), fs::perms(0644));
    EXPECT_EQ(modeOf(out_), fs::perms(0755));
    for (const GameFile& file : files_)
        EXPECT_EQ(modeOf(CopyOf(file.relative)), fs::perms(0644)) << file.relative;
    // These folders exist only because copies were placed in them, and a closed one would hide the
    // readable files below it.
    EXPECT_EQ(modeOf(out_ / "data/maps"), fs::perms(0755));
    EXPECT_EQ(modeOf(out_ / "bin"), fs::perms(0755));
}

// A program of the game keeps its run bit on the way to players.
TEST_F(PublishTest, RunBitTravelsWithTheFile)
{
    WriteFile(game_ / "bin/helper", "#!/bin/sh\n");
    // Just the owner's run bit is added and the other permissions stay as they are, so this one
    // bit must be enough to mark the entry executable.
    fs::permissions(game_ / "bin/helper", fs::perms::owner_exec, fs::perm_options::add);
    ASSERT_EQ(Publish().exitCode, 0);
    File self;
    const auto entries = ReadManifest(self);
    EXPECT_TRUE(entries.at(u"bin\\helper").executable);
    EXPECT_FALSE(entries.at(u"readme.txt").executable);
}

} // namespace
