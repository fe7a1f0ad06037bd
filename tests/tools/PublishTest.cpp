// The publisher, run as the admin runs it; its manifest is read back by the engine.

#include "Units/file_utils.h"
#include "platform/Md5.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"
#include "tests/server/Bz2Streams.h"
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
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

struct Outcome {
    int exitCode = -1;
    std::string errors;
};

Outcome RunPublish(const std::vector<std::string>& arguments, const fs::path& scratch)
{
    std::vector<std::string> all = {ORVANE_PUBLISH_EXE};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    const fs::path log = scratch / "publish-stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start " + all[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(log)};
}

void SetModified(const fs::path& file, time_t seconds, long nanoseconds)
{
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0)
        throw std::runtime_error("utimensat failed for " + file.string());
}

struct Identity {
    ino_t inode = 0;
    timespec modified{};
    bool operator==(const Identity& other) const
    {
        return inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

Identity IdentityOf(const fs::path& file)
{
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        throw std::runtime_error("stat failed for " + file.string());
    return {info.st_ino, info.st_mtim};
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

UnicodeString ManifestPathOf(std::string relative)
{
    std::replace(relative.begin(), relative.end(), '/', '\\');
    return platform::FromUtf8(relative);
}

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
    void SetUp() override
    {
        for (const GameFile& file : files_) {
            WriteFile(game_ / file.relative, file.content);
            SetModified(game_ / file.relative, file.seconds, file.nanoseconds);
        }
        WriteFile(launcher_, "launcher build 1");
    }

    Outcome Publish()
    {
        return RunPublish({game_.string(), out_.string(), "--critical", "data/*", "--once", "*.cfg", "--self",
                           launcher_.string()},
                          scratch_.path());
    }

    fs::path CopyOf(const std::string& relative) const { return out_ / (relative + ".bz2"); }

    std::map<UnicodeString, File> ReadManifest(File& self)
    {
        platform::MessageBoxRecorder boxes;
        std::ifstream stream(out_ / "files.xml", std::ios::binary);
        FileSet set = MakeFileSet();
        EXPECT_TRUE(ParseManifest(stream, set, self));
        EXPECT_EQ(boxes.Count(), 0u);
        std::map<UnicodeString, File> byPath;
        for (const File& record : set)
            byPath.emplace(record.path, record);
        return byPath;
    }

    TempDir scratch_;
    const fs::path game_ = scratch_.path() / "game";
    const fs::path out_ = game_ / "update";
    const fs::path launcher_ = scratch_.path() / "build" / "orvane-launcher";
    std::vector<GameFile> files_ = {
        {"readme.txt", "hello players\n", 1'700'000'000, 250'000'000, false, false},
        {"empty.bin", "", 0, 0, false, false},
        {"data/maps/level one.map", std::string(300'000, 'm') + "end", 1'700'000'100, 0, true, false},
        {"data/\xC3\x9Cn\xC3\xAF & <co>/say \"hi\" 'there'.txt", "escaped", 1'600'000'000, 999'999'999, true, false},
        {"bin/game.cfg", "volume=3", 1'650'000'000, 1, false, true},
    };
};

TEST_F(PublishTest, ManifestDescribesEveryCopyAndReadsBack)
{
    const Outcome outcome = Publish();
    ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;

    File self;
    const std::map<UnicodeString, File> entries = ReadManifest(self);
    ASSERT_EQ(entries.size(), files_.size()) << "the output folder inside the game folder is no entry";
    for (const GameFile& file : files_) {
        SCOPED_TRACE(file.relative);
        const auto found = entries.find(ManifestPathOf(file.relative));
        ASSERT_NE(found, entries.end());
        const File& record = found->second;
        const std::string copy = ReadFile(CopyOf(file.relative));
        EXPECT_EQ(Bz2Decompress(copy), file.content);
        EXPECT_EQ(record.size, static_cast<int64_t>(copy.size()));
        EXPECT_EQ(record.hash, platform::Md5Of(file.content.data(), file.content.size()));
        const double unixSeconds = static_cast<double>(file.seconds) + static_cast<double>(file.nanoseconds) / 1e9;
        const double expected = unixSeconds / 86400.0 + 25569.0;
        EXPECT_EQ(std::bit_cast<uint64_t>(record.timestamp), std::bit_cast<uint64_t>(expected));
        EXPECT_EQ(record.critical, file.critical);
        EXPECT_EQ(record.once, file.once);
    }

    EXPECT_EQ(self.path, u"orvane-launcher");
    const std::string launcherCopy = ReadFile(CopyOf("orvane-launcher"));
    EXPECT_EQ(Bz2Decompress(launcherCopy), "launcher build 1");
    EXPECT_EQ(self.size, static_cast<int64_t>(launcherCopy.size()));
    EXPECT_EQ(self.hash, platform::Md5Of("launcher build 1", 16));
}

TEST_F(PublishTest, ManifestHasTheConventionalLayout)
{
    ASSERT_EQ(Publish().exitCode, 0);

    std::istringstream manifest(ReadFile(out_ / "files.xml"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(manifest, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), files_.size() + 4);
    EXPECT_EQ(lines[0], "<?xml version=\"1.0\" encoding=\"UTF-8\"?>") << "no byte-order mark";
    EXPECT_EQ(lines[1], "<files>");
    EXPECT_EQ(lines[2].rfind("<self path=\"orvane-launcher\" size=\"", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find(" length=\""), std::string::npos) << lines[2];
    EXPECT_EQ(lines[2].find("timestamp"), std::string::npos);
    EXPECT_EQ(lines.back(), "</files>");

    const std::string text = ReadFile(out_ / "files.xml");
    // The unix epoch is day 25569.0 of the date-time scale.
    // length: the file's own size, which players' launchers hold a copy to.
    EXPECT_NE(text.find("<normal path=\"empty.bin\" size=\"14\" hash=\"d41d8cd98f00b204e9800998ecf8427e\" "
                        "length=\"0\" timestamp=\"40D8F84000000000\"/>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<normal path=\"bin\\game.cfg\" size=\""), std::string::npos);
    EXPECT_NE(text.find("once=\"once\"/>"), std::string::npos);
    EXPECT_NE(text.find("path=\"data\\\xC3\x9Cn\xC3\xAF &amp; &lt;co&gt;\\say &quot;hi&quot; &apos;there&apos;.txt\""),
              std::string::npos)
        << text;
}

TEST_F(PublishTest, SecondRunRewritesOnlyWhatChanged)
{
    ASSERT_EQ(Publish().exitCode, 0);
    WriteFile(out_ / "keep.txt", "not the publisher's");
    WriteFile(out_ / "foreign.bz2", "not listed");
    std::map<std::string, Identity> before;
    for (const GameFile& file : files_)
        before[file.relative] = IdentityOf(CopyOf(file.relative));
    before["orvane-launcher"] = IdentityOf(CopyOf("orvane-launcher"));

    WriteFile(game_ / "readme.txt", "hello again\n");
    fs::remove(game_ / "bin" / "game.cfg");
    fs::resize_file(CopyOf("data/maps/level one.map"), 10); // a damaged copy is made again
    ASSERT_EQ(Publish().exitCode, 0);

    EXPECT_EQ(Bz2Decompress(ReadFile(CopyOf("readme.txt"))), "hello again\n");
    EXPECT_NE(IdentityOf(CopyOf("readme.txt")), before["readme.txt"]);
    EXPECT_EQ(Bz2Decompress(ReadFile(CopyOf("data/maps/level one.map"))), files_[2].content);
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
    WriteFile(game_ / "orvane-launcher", "old launcher left in the game folder");
    ASSERT_EQ(Publish().exitCode, 0);

    File self;
    const std::map<UnicodeString, File> entries = ReadManifest(self);
    EXPECT_FALSE(entries.contains(u"orvane-launcher"));
    EXPECT_EQ(Bz2Decompress(ReadFile(CopyOf("orvane-launcher"))), "launcher build 1");
}

TEST_F(PublishTest, BadInputGetsOneLineAndNoManifest)
{
    struct Case {
        std::string what;
        std::function<std::vector<std::string>()> prepare;
        int exitCode;
        std::string named;
    };
    const fs::path missing = scratch_.path() / "no-such-game";
    const std::vector<Case> cases = {
        {"game folder missing", [&] { return std::vector<std::string>{missing.string(), out_.string()}; }, 1,
         missing.string()},
        {"backslash in a name",
         [&] {
             WriteFile(game_ / "bad\\name.txt", "x");
             return std::vector<std::string>{game_.string(), out_.string()};
         },
         1, "bad\\name.txt"},
        {"star in a name",
         [&] {
             WriteFile(game_ / "bad*name.txt", "x");
             return std::vector<std::string>{game_.string(), out_.string()};
         },
         1, "bad*name.txt"},
        {"names differing in case only",
         [&] {
             WriteFile(game_ / "README.TXT", "x");
             return std::vector<std::string>{game_.string(), out_.string()};
         },
         1, "readme"},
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
        const Outcome outcome = RunPublish(c.prepare(), fresh.path());

        EXPECT_EQ(outcome.exitCode, c.exitCode);
        EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 1) << outcome.errors;
        EXPECT_NE(Lower(outcome.errors).find(Lower(c.named)), std::string::npos) << outcome.errors;
        EXPECT_FALSE(fs::exists(out_ / "files.xml"));
        for (const std::string bad : {"bad\\name.txt", "bad*name.txt", "README.TXT"})
            fs::remove(game_ / bad);
    }
}

} // namespace
