// Local verification: which entries the checker threads leave to be fetched, in which
// order, with which total, and what the window shows meanwhile. Real files in a
// temporary game folder; the console window supplies the window thread.

#include "Units/ConsoleWindow.h"
#include "Units/DownloaderThread.h"
#include "Units/FileCheck.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"
#include "tests/support/SystemErrors.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <iterator>
#include <thread>
#include <tuple>
#include <cmath>
#include <cstring>
#include <limits>
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

using testing_support::ReadFile;
using testing_support::ScopedWorkingFolder;
using testing_support::TempDir;
using testing_support::WriteFile;

struct EntryValues {
    UnicodeString path;
    std::string content; // the content the manifest expects
    int64_t size = 100;
    bool critical = false;
    bool once = false;
    double timestamp = 0.0;
};

File MakeEntry(const EntryValues& values)
{
    File entry;
    entry.path = values.path;
    entry.hash = platform::Md5Of(values.content.data(), values.content.size());
    entry.size = values.size;
    entry.critical = values.critical;
    entry.once = values.once;
    entry.timestamp = values.timestamp;
    return entry;
}

std::vector<UnicodeString> Paths(const FileList& list)
{
    std::vector<UnicodeString> paths;
    for (const File& entry : list)
        paths.push_back(entry.path);
    return paths;
}

#ifndef _WIN32
// A socket at the path: it exists and is no directory, but opening it for reading fails
// even for root, so any attempt to digest it shows up as a box.
class SocketFile {
public:
    explicit SocketFile(const std::string& path) : descriptor_(::socket(AF_UNIX, SOCK_STREAM, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (descriptor_ < 0 || ::bind(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ADD_FAILURE() << "cannot bind a socket at " << path;
    }
    ~SocketFile() { ::close(descriptor_); }

private:
    int descriptor_;
};
#endif

class FileCheckTest : public ::testing::Test {
protected:
    FileCheckTest()
        : run(true, window.MakeSettings(u"http://127.0.0.1:8080/", u"game", false), &window.taskbar, lastUpdate)
    {
    }

    void Check(FileList& list, bool quick, double last)
    {
        CheckFiles(&run, list, quick, last);
        window.windowThread.dispatcher().Drain();
    }

    ConsoleWindow window;
    TempDir folder;
    ScopedWorkingFolder inFolder{folder.path()};
    platform::MessageBoxRecorder boxes;
    double lastUpdate = 0.0;
    TDownloaderThread run;
};

TEST_F(FileCheckTest, EmptyListStaysEmpty)
{
    FileList list;
    window.total_progress.SetMax(55);
    Check(list, false, 0.0);

    EXPECT_TRUE(list.empty());
    EXPECT_EQ(run.total, 0u);
    EXPECT_EQ(window.total_progress.Max(), 0);
    EXPECT_EQ(window.total_progress.Position(), 0);
    EXPECT_EQ(window.lblStatus.Tag(), 1);
    EXPECT_EQ(window.lblStatus.History(), (std::vector<UnicodeString>{run.Text(1), u""}));
}

#ifndef _WIN32 // links, pipes and /proc: the Linux side of the game folder
TEST_F(FileCheckTest, FullCheckKeepsWhatIsMissingOrWrongCriticalFirst)
{
    WriteFile("good.pak", "good");
    WriteFile("wrong.pak", "changed locally");
    WriteFile("data/sub/nested.pak", "nested");
    WriteFile("once.cfg", "the player's own settings");
    std::filesystem::create_directory("dir.pak");
    std::filesystem::create_symlink("nowhere", "dangling.pak");
    std::filesystem::create_symlink("good.pak", "link.pak");
    const TempDir outside;
    WriteFile(outside.path() / "nested.pak", "nested");
    std::filesystem::create_symlink(outside.path(), "linked");
    ::mkfifo("fifo.pak", 0644);

    FileList list;
    for (const EntryValues& values : std::vector<EntryValues>{
             {u"dangling.pak", "x", 1},
             {u"data\\sub\\nested.pak", "nested", 2, true},
             {u"dir.pak", "x", 4},
             {u"good.pak", "good", 8},
             {u"link.pak", "good", 16},
             {u"missing.pak", "x", 32, true},
             {u"once.cfg", "defaults", 64, false, true},
             {u"once-missing.cfg", "defaults", 128, false, true},
             {u"wrong.pak", "original", 256, true},
             {u"linked\\nested.pak", "nested", 512},
             {u"fifo.pak", "x", 1024, false, true},
         })
        list.push_back(MakeEntry(values));

    Check(list, false, 0.0);

    // One forward pass: the critical entries in their order, the others swapped behind
    // them. Only regular files count: links (even to a good file, even through a linked
    // folder), folders and pipes are fetched in their place, and none of them is read.
    EXPECT_EQ(Paths(list), (std::vector<UnicodeString>{u"missing.pak", u"wrong.pak", u"link.pak", u"dangling.pak",
                                                        u"once-missing.cfg", u"dir.pak", u"linked\\nested.pak",
                                                        u"fifo.pak", u""}));
    EXPECT_EQ(list.back().size, 0);
    EXPECT_EQ(run.total, 32u + 256u + 1u + 128u + 4u + 16u + 512u + 1024u);
    EXPECT_EQ(window.total_progress.Max(), 11);
    EXPECT_EQ(window.total_progress.Position(), 11);
    EXPECT_EQ(window.lblStatus.Caption(), u"");
    EXPECT_EQ(boxes.Count(), 0u);
    EXPECT_EQ(ReadFile("once.cfg"), "the player's own settings");
}
#endif

TEST_F(FileCheckTest, AllCriticalKeepTheirOrder)
{
    FileList list;
    for (const char16_t* path : {u"c.pak", u"a.pak", u"b.pak"})
        list.push_back(MakeEntry({path, "x", 10, true}));
    Check(list, false, 0.0);
    EXPECT_EQ(Paths(list), (std::vector<UnicodeString>{u"c.pak", u"a.pak", u"b.pak", u""}));
}

TEST_F(FileCheckTest, QuickCheckJudgesOnlyCriticalEntriesByDigest)
{
    // Every local file differs from its entry: what the quick check keeps, it did not read.
    for (const char* name : {"critical.pak", "nan.pak", "newer.pak", "older.pak", "same.pak"})
        WriteFile(name, "changed locally");
    WriteFile("critical-good.pak", "content");
    const double last = 1000.0;

    FileList list;
    for (const EntryValues& values : std::vector<EntryValues>{
             {u"critical-good.pak", "content", 1, true, false, 10.0},
             {u"critical.pak", "content", 2, true, false, 10.0},
             {u"nan.pak", "content", 4, false, false, std::numeric_limits<double>::quiet_NaN()},
             {u"newer.pak", "content", 8, false, false, 1000.5},
             {u"older.pak", "content", 16, false, false, 999.0},
             {u"same.pak", "content", 32, false, false, 1000.0},
             {u"absent.pak", "content", 64, false, false, 10.0},
         })
        list.push_back(MakeEntry(values));

    Check(list, true, last);

    EXPECT_EQ(Paths(list), (std::vector<UnicodeString>{u"critical.pak", u"nan.pak", u"newer.pak", u"absent.pak", u""}));
    EXPECT_EQ(run.total, 2u + 4u + 8u + 64u);
    EXPECT_EQ(boxes.Count(), 0u);
}

// Where the manifest gives the file's own length, a file of another length is fetched
// in a quick check too (one look, no read); a once file stays judged by existence.
TEST_F(FileCheckTest, QuickCheckFetchesAFileWhoseLengthDiffers)
{
    WriteFile("cut.pak", "cont");
    WriteFile("whole.pak", "changed");
    WriteFile("settings.cfg", "the player's own, longer");
    FileList list;
    for (auto [path, length, once] : std::vector<std::tuple<UnicodeString, int64_t, bool>>{
             {u"cut.pak", 7, false}, {u"whole.pak", 7, false}, {u"settings.cfg", 7, true}}) {
        File entry = MakeEntry({path, "content", 10, false, once, 10.0});
        entry.length = length;
        list.push_back(entry);
    }

    Check(list, true, 1000.0);

    EXPECT_EQ(Paths(list), (std::vector<UnicodeString>{u"cut.pak", u""}));
}

TEST_F(FileCheckTest, FileThatCannotBeOpenedIsFetchedAfterItsBox)
{
    platform::Md5Digest digest{};
    WriteFile("data", "a file where a folder should be");

    EXPECT_FALSE(FileMd5(u"data\\locked.pak", digest));

    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, u"data\\locked.pak");
    EXPECT_EQ(boxes.Boxes()[0].caption, platform::ToUnicode(testing_support::kNotAFolderError));
}

#ifndef _WIN32
// Every logical processor gets a checker of its own, all at work at once.
TEST_F(FileCheckTest, OneCheckerPerLogicalProcessor)
{
    const auto threads = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator());
    };
    FileList list;
    for (int i = 0; i < 400; ++i) {
        const UnicodeString path = u"file" + platform::ToUnicode(i) + u".pak";
        WriteFile(platform::ToFsPath(path), "x");
        list.push_back(MakeEntry({path, "x", 1, true}));
    }
    // The bar is moved on the window thread before each digest, while the checkers live.
    struct CountingBar : ConsoleBar {
        std::function<void()> onPosition;
        void SetPosition(int64_t position) override
        {
            ConsoleBar::SetPosition(position);
            onPosition();
        }
    } bar;
    const long before = threads();
    long most = 0;
    bar.onPosition = [&] { most = std::max(most, threads() - before); };
    run.settings.total_progress = &bar;

    Check(list, false, 0.0);

    EXPECT_EQ(most, static_cast<long>(std::max(1u, std::thread::hardware_concurrency())));
}
#endif

TEST_F(FileCheckTest, EntryOfSizeZeroStopsEveryChecker)
{
    WriteFile("a.pak", "a");
    WriteFile("b.pak", "b");
    WriteFile("c.pak", "c");
    // In a quick check the checkers take entries judged by a look in runs: a run must
    // end before the entry of size 0 as a single take does.
    for (const bool quick : {false, true}) {
        FileList list;
        for (const EntryValues& values : std::vector<EntryValues>{
                 {u"a.pak", "a", 10, false, false, 10.0},
                 {u"b.pak", "b", 0, false, false, 10.0},
                 {u"c.pak", "c", 30, false, false, 10.0},
                 {u"d.pak", "d", 40, false, false, 10.0},
             })
            list.push_back(MakeEntry(values));

        Check(list, quick, 1000.0);

        // c.pak is good on disk but never judged.
        EXPECT_EQ(Paths(list), (std::vector<UnicodeString>{u"c.pak", u"d.pak", u""})) << "quick " << quick;
        EXPECT_EQ(run.total, 70u) << "quick " << quick;
    }
}

// A quick check of more entries than one run: every entry is judged once, whichever
// checker takes it, across folders and runs, the critical ones by their digest.
TEST_F(FileCheckTest, QuickCheckOfManyRunsJudgesEveryEntry)
{
    FileList list;
    std::vector<UnicodeString> kept;
    uint64_t keptBytes = 0;
    for (int i = 0; i < 1500; ++i) {
        const UnicodeString path = u"data" + platform::ToUnicode(i / 100) + u"\\f" + platform::ToUnicode(i) + u".pak";
        const bool critical = i < 40;
        File entry = MakeEntry({path, "content", i + 1, critical, false, 10.0});
        entry.length = 7;
        const bool missing = i % 7 == 3;
        const std::string content = i % 11 == 5 ? "changed" : i % 13 == 6 ? "cut" : "content";
        if (!missing)
            WriteFile(platform::ToFsPath(path), content);
        // A quick look sees the length only; a digest sees the change.
        const bool good = !missing && content != "cut" && !(critical && content == "changed");
        if (!good) {
            kept.push_back(path);
            keptBytes += static_cast<uint64_t>(i + 1);
        }
        list.push_back(entry);
    }
    kept.push_back(u"");
    const int64_t entries = static_cast<int64_t>(list.size());

    Check(list, true, 1000.0);

    EXPECT_EQ(Paths(list), kept);
    EXPECT_EQ(run.total, keptBytes);
    EXPECT_EQ(window.total_progress.Max(), entries);
    EXPECT_EQ(window.total_progress.Position(), entries);
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(FileCheckTest, MoreCheckersThanEntries)
{
    WriteFile("only.pak", "only");
    FileList list{MakeEntry({u"only.pak", "only", 5})};
    Check(list, false, 0.0);

    EXPECT_TRUE(list.empty());
    EXPECT_EQ(run.total, 0u);
    EXPECT_EQ(window.total_progress.Position(), 1);
}

TEST_F(FileCheckTest, TerminatedRunLeavesListAndWindowAlone)
{
    FileList list{MakeEntry({u"b.pak", "x", 5}), MakeEntry({u"a.pak", "x", 5, true})};
    run.Terminate();
    Check(list, false, 0.0);

    EXPECT_EQ(Paths(list), (std::vector<UnicodeString>{u"b.pak", u"a.pak"}));
    EXPECT_TRUE(window.lblStatus.History().empty());
}

TEST(FileMd5Test, DigestsWholeFileInBlocks)
{
    const TempDir folder;
    std::string content(3 * 65536 + 17, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    WriteFile(folder.path() / "big.bin", content);

    platform::Md5Digest digest{};
    EXPECT_TRUE(FileMd5(platform::FromFsPath(folder.path() / "big.bin"), digest));
    EXPECT_EQ(digest, platform::Md5Of(content.data(), content.size()));
}

TEST(FileMd5Test, MissingFileShowsPathAndErrorNumber)
{
    const TempDir folder;
    platform::MessageBoxRecorder boxes;
    const UnicodeString path = platform::FromFsPath(folder.path() / "absent.bin");

    platform::Md5Digest digest{};
    EXPECT_FALSE(FileMd5(path, digest));
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, path);
    EXPECT_EQ(boxes.Boxes()[0].caption, u"2");
    EXPECT_EQ(boxes.Boxes()[0].flags, platform::MB_OK);
}

} // namespace
