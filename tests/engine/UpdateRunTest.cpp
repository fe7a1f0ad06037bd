#include "Units/ConsoleWindow.h"
#include "Units/DownloaderThread.h"
#include "Units/Settings.h"
#include "platform/Md5.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"
#include "tests/support/PhpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

using namespace testing_support;
using platform::MessageBoxRecorder;

namespace {

constexpr char kHash[] = "0123456789abcdef0123456789abcdef";

struct RunResult {
    std::vector<platform::RecordedBox> boxes;
};

class UpdateRun : public testing::Test {
protected:
    RunResult Run(const std::string& address, bool fullCheck = false)
    {
        MessageBoxRecorder boxes;
        {
            TDownloaderThread run(true, window.MakeSettings(platform::FromUtf8(address), u"game", fullCheck),
                                  &window.taskbar, lastUpdate);
            window.RunUpdate(run);
        }
        return {boxes.Boxes()};
    }

    void ExpectEndState()
    {
        EXPECT_EQ(window.file_progress.Position(), 1);
        EXPECT_EQ(window.file_progress.Max(), 1);
        EXPECT_EQ(window.total_progress.Position(), 1);
        EXPECT_EQ(window.total_progress.Max(), 1);
        EXPECT_FALSE(window.downloadStatus.Visible());
        EXPECT_FALSE(window.speedStatus.Visible());
        EXPECT_EQ(window.downloadStatus.Caption(), u"");
        EXPECT_EQ(window.speedStatus.Caption(), u"");
        EXPECT_TRUE(window.StartBtn.Enabled());
        EXPECT_TRUE(window.FullCheckBtn.Enabled());
        ASSERT_FALSE(window.taskbarList.states.empty());
        EXPECT_EQ(window.taskbarList.states.back(), platform::TBPF_NOPROGRESS);
    }

    TempDir folder;
    ScopedWorkingFolder inFolder{folder.path()};
    ConsoleWindow window;
    double lastUpdate = 0;
};

std::string PaddedManifest(size_t size)
{
    std::string xml = "<files><!--";
    xml += std::string(size - xml.size() - std::string("--></files>").size(), 'x');
    return xml + "--></files>";
}

} // namespace

TEST_F(UpdateRun, UnreachableServer)
{
    TestHttpServer closed(ServeFiles({}));
    const std::string address = closed.Url();
    closed.Stop(); // nothing listens there any more
    const auto result = Run(address);

    ASSERT_EQ(result.boxes.size(), 1u);
    EXPECT_EQ(result.boxes[0].text, u"");
    EXPECT_EQ(result.boxes[0].caption, u"Unable to download...");
    EXPECT_EQ(result.boxes[0].flags, platform::MB_ICONERROR);
    EXPECT_EQ(window.lblStatus.Caption(), u"Could not update files");
    EXPECT_EQ(window.lblStatus.Tag(), 3);
    EXPECT_EQ(window.lblStatus.History().front(), u"Downloading updates list");
    ExpectEndState();
}

TEST_F(UpdateRun, MalformedManifestLeavesTheStatusEmpty)
{
    TestHttpServer server(ServeFiles({{"files.xml", "<files><normal"}}));
    const auto result = Run(server.Url());
    ASSERT_EQ(result.boxes.size(), 1u);
    EXPECT_EQ(result.boxes[0].caption, u"Error in XML file!");
    EXPECT_EQ(window.lblStatus.Caption(), u"");
    EXPECT_EQ(window.lblStatus.Tag(), 8);
    ExpectEndState();
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].target, "/files.xml");
}

TEST_F(UpdateRun, ManifestWithLengthScalesTheBars)
{
    TestHttpServer server(ServeFiles({{"files.xml", PaddedManifest(1'500'000)}}));
    const auto result = Run(server.Url());
    EXPECT_TRUE(result.boxes.empty());
    const auto& texts = window.downloadStatus.History();
    ASSERT_FALSE(texts.empty());
    // The last manifest text before the transfer lines are cleared.
    const auto last = std::find_if(texts.rbegin(), texts.rend(), [](const auto& t) { return !t.empty(); });
    EXPECT_EQ(*last, u"1.5 MB of 1.5 MB");
    EXPECT_EQ(window.lblStatus.Caption(), u"All files are up to date, You may start the game");
    ExpectEndState();
}

TEST_F(UpdateRun, ManifestWithoutLengthShowsThePreviousMaximum)
{
    TestHttpServer server([](const HttpRequest&) {
        HttpResponse response{200, PaddedManifest(1'500'000)};
        response.sendLength = false;
        response.chunkSize = 256 * 1024;
        return response;
    });
    const auto result = Run(server.Url());
    EXPECT_TRUE(result.boxes.empty());
    const auto& texts = window.downloadStatus.History();
    const auto last = std::find_if(texts.rbegin(), texts.rend(), [](const auto& t) { return !t.empty(); });
    ASSERT_NE(last, texts.rend());
    EXPECT_EQ(*last, u"1.5 MB of 0.0 MB") << "the design maximum of 100 stays";
    ExpectEndState();
}

// Every control call happens on the window's thread: the run's thread only hands its
// changes over. A bar that notes the threads calling it sees a single one, also for a
// manifest without a length, whose text names the bar's maximum.
TEST_F(UpdateRun, OnlyTheWindowsThreadCallsTheBars)
{
    class WatchedBar : public ConsoleBar {
    public:
        void SetPosition(int64_t position) override { Note(), ConsoleBar::SetPosition(position); }
        int64_t Position() const override { return Note(), ConsoleBar::Position(); }
        void SetMax(int64_t max) override { Note(), ConsoleBar::SetMax(max); }
        int64_t Max() const override { return Note(), ConsoleBar::Max(); }
        std::set<std::thread::id> Callers() const
        {
            std::lock_guard lock(mutex_);
            return callers_;
        }

    private:
        void Note() const
        {
            std::lock_guard lock(mutex_);
            callers_.insert(std::this_thread::get_id());
        }
        mutable std::mutex mutex_;
        mutable std::set<std::thread::id> callers_;
    };
    TestHttpServer server([](const HttpRequest&) {
        HttpResponse response{200, PaddedManifest(600'000)};
        response.sendLength = false;
        response.chunkSize = 64 * 1024;
        return response;
    });
    WatchedBar fileBar, totalBar;
    totalBar.SetMax(2'000'000); // what an earlier run left
    DownloadSettings settings = window.MakeSettings(platform::FromUtf8(server.Url()), u"game", false);
    settings.file_progress = &fileBar;
    settings.total_progress = &totalBar;
    {
        TDownloaderThread run(true, settings, &window.taskbar, lastUpdate);
        window.RunUpdate(run);
    }
    std::set<std::thread::id> callers = fileBar.Callers();
    callers.erase(std::this_thread::get_id()); // the test's own SetMax above
    const std::set<std::thread::id> totalCallers = totalBar.Callers();
    callers.insert(totalCallers.begin(), totalCallers.end());
    callers.erase(std::this_thread::get_id());
    EXPECT_EQ(callers.size(), 1u) << "the bars are called from more than the window's thread";
    const auto& texts = window.downloadStatus.History();
    const auto last = std::find_if(texts.rbegin(), texts.rend(), [](const auto& t) { return !t.empty(); });
    ASSERT_NE(last, texts.rend());
    EXPECT_EQ(*last, u"0.6 MB of 2.0 MB");
}

TEST_F(UpdateRun, LowerCaseLengthHeaderIsNotRead)
{
    TestHttpServer server([](const HttpRequest&) {
        HttpResponse response{200, PaddedManifest(1'200'000)};
        response.sendLength = false;
        response.headers = {"content-length: 1200000"};
        return response;
    });
    Run(server.Url());
    const auto& texts = window.downloadStatus.History();
    const auto last = std::find_if(texts.rbegin(), texts.rend(), [](const auto& t) { return !t.empty(); });
    ASSERT_NE(last, texts.rend());
    EXPECT_EQ(*last, u"1.2 MB of 0.0 MB");
}

TEST_F(UpdateRun, ErrorInsideTheRunIsReportedAndButtonsStayDisabled)
{
    TestHttpServer server(ServeFiles({{"files.xml", "<files><self path=\"l\" hash=\"xyz\"/></files>"}}));
    const auto result = Run(server.Url());
    ASSERT_EQ(result.boxes.size(), 1u);
    EXPECT_EQ(result.boxes[0].text, u"Invalid hash: xyz");
    EXPECT_EQ(result.boxes[0].caption, u"Orvane");
    EXPECT_FALSE(window.StartBtn.Enabled());
    EXPECT_FALSE(window.FullCheckBtn.Enabled());
}

TEST_F(UpdateRun, AddressMustEndWithSlash)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char16_t* address : {u"http://127.0.0.1:1/updates", u""}) {
        EXPECT_EXIT(
            {
                TDownloaderThread run(true, window.MakeSettings(address, u"game", false), &window.taskbar, lastUpdate);
            },
            testing::ExitedWithCode(1), "Address is not ending with \"/\"! \\(Did you use Confector\\?\\)");
    }
}

TEST(RunOrder, BigFilesFirst)
{
    const int64_t MiB = 1024 * 1024;
    FileList list;
    for (int64_t size : {5 * MiB, 10 * MiB, 1 * MiB, 12 * MiB, int64_t{0}}) {
        File f;
        f.size = size;
        f.path = size ? platform::ToUnicode(size / MiB) : u"";
        list.push_back(f);
    }
    MoveBigFilesFirst(list);
    std::vector<int64_t> sizes;
    for (const File& f : list)
        sizes.push_back(f.size / MiB);
    EXPECT_EQ(sizes, (std::vector<int64_t>{10, 12, 1, 5, 0}));

    FileList edge(2);
    edge[0].size = LargeFileThreshold;
    edge[1].size = LargeFileThreshold + 1;
    MoveBigFilesFirst(edge);
    EXPECT_EQ(edge[0].size, LargeFileThreshold + 1) << "exactly 9 MiB does not count as big";
}

TEST(RunOrder, NewestTimestampIsTheFirstLargest)
{
    FileList list(4);
    list[0].timestamp = 1.0;
    list[1].timestamp = 3.0;
    list[2].timestamp = 3.0;
    list[2].path = u"second";
    EXPECT_EQ(NewestTimestamp(list), 3.0);
    EXPECT_EQ(NewestTimestamp({}), 0.0);
    FileList negative(1);
    negative[0].timestamp = -2.0;
    EXPECT_EQ(NewestTimestamp(negative), -2.0);
}

namespace {

constexpr char16_t kComplete[] = u"Download complete, You may start the game";
constexpr char16_t kUpToDate[] = u"All files are up to date, You may start the game";
constexpr char16_t kFailed[] = u"Could not update files";
constexpr double kReleaseOne = 46000.25; // the times a publisher writes (days since 1899)
constexpr double kReleaseTwo = 46001.5;

// The copy of a file as the server holds it.
std::string Copy(const std::string& content)
{
    return CompressBz2(content.data(), content.size(), 9, 0, 0);
}

std::string Md5Text(std::string_view content)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t byte : platform::Md5Of(content.data(), content.size())) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

std::string TimestampText(double time)
{
    uint64_t bits;
    std::memcpy(&bits, &time, sizeof bits);
    char text[17];
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(bits));
    return text;
}

// data.dat's 8 bytes for a time.
std::string Recorded(double time)
{
    std::string bytes(sizeof time, '\0');
    std::memcpy(bytes.data(), &time, sizeof time);
    return bytes;
}

// An entry as the publisher writes it: the size of the copy, the time; attributes
// replaces both when a row spoils them.
std::string EntryXml(const std::string& path, const std::string& content, double time,
                     const std::string& attributes = "")
{
    return "<normal path=\"" + path + "\" hash=\"" + Md5Text(content) + "\"" +
           (attributes.empty() ? " size=\"" + std::to_string(Copy(content).size()) +
                                     "\" timestamp=\"" + TimestampText(time) + "\""
                               : attributes) +
           "/>\n";
}

// Releases published into a tree that PHP's server serves with download.php, and starts
// of the launcher in the game folder, each reading data.dat as the launcher's start does.
class ReleaseRun : public UpdateRun {
protected:
    void SetUp() override
    {
        if (!PhpServer::Available())
            GTEST_SKIP() << "php with its bz2 extension is not installed";
        server = std::make_unique<PhpServer>(tree.path());
    }

    // The copies of the files ('/' between folders) and a manifest of the entries.
    void Publish(const std::map<std::string, std::string>& files, const std::string& entries)
    {
        for (const auto& [path, content] : files) {
            std::filesystem::create_directories((tree.path() / path).parent_path());
            WriteFile(tree.path() / (path + ".bz2"), Copy(content));
        }
        WriteFile(tree.path() / "files.xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files>\n" + entries + "</files>\n");
    }

    RunResult Start()
    {
        lastUpdate = ReadLastUpdate(DataDatPath(u"game")).value_or(0.0);
        return Run(server->Url());
    }

    // The game folder's files but data.dat.
    std::map<std::string, std::string> GameFiles() const
    {
        std::map<std::string, std::string> files = Snapshot(folder.path());
        files.erase("data.dat");
        return files;
    }
    std::string DataDat() const
    {
        return std::filesystem::exists(folder.path() / "data.dat") ? ReadFile(folder.path() / "data.dat") : "(none)";
    }

    TempDir tree;
    std::unique_ptr<PhpServer> server;
};

// An entry without a size, or with size 0, would need no transfer: the manifest is
// refused, at this start and the next, and nothing is called complete.
TEST_F(ReleaseRun, EntryWithoutASizeIsRefusedAtEveryStart)
{
    Publish({{"a.dat", "first"}, {"data/b.dat", "second"}},
            EntryXml("a.dat", "first", kReleaseOne) +
                EntryXml("data\\b.dat", "second", kReleaseOne, " timestamp=\"" + TimestampText(kReleaseOne) + "\""));
    for (int start = 1; start <= 2; ++start) {
        const RunResult result = Start();
        ASSERT_EQ(result.boxes.size(), 1u) << "start " << start;
        EXPECT_EQ(result.boxes[0].text, u"Invalid size: \"\" for \"data\\b.dat\"");
        EXPECT_EQ(result.boxes[0].caption, u"Error in XML file!");
        EXPECT_EQ(window.lblStatus.Caption(), u"");
        EXPECT_EQ(GameFiles(), (std::map<std::string, std::string>{}));
        EXPECT_EQ(DataDat(), "(none)");
        ExpectEndState();
    }
}

// One file listed with '/' and with '\\': one entry, one item in the batch that
// download.php answers (it refuses a list naming a file twice).
TEST_F(ReleaseRun, FileListedWithBothSeparatorsIsFetchedOnce)
{
    const std::map<std::string, std::string> release{{"data/a.txt", "text"}, {"b.dat", "second"}};
    Publish(release, EntryXml("data/a.txt", "text", kReleaseOne) + EntryXml("data\\a.txt", "text", kReleaseOne) +
                         EntryXml("b.dat", "second", kReleaseOne));

    EXPECT_TRUE(Start().boxes.empty());
    EXPECT_EQ(window.lblStatus.Caption(), kComplete);
    EXPECT_EQ(GameFiles(), release);
    EXPECT_EQ(DataDat(), Recorded(kReleaseOne));

    EXPECT_TRUE(Start().boxes.empty());
    EXPECT_EQ(window.lblStatus.Caption(), kUpToDate);
    EXPECT_EQ(GameFiles(), release);
}

// A time that is not a number is refused; the largest time is taken, and once the
// admin publishes sane times again, the time it left in data.dat decides nothing: the
// next start checks every file by its digest and records the manifest's newest time.
TEST_F(ReleaseRun, TimesThatWouldFreezeTheQuickCheck)
{
    Publish({{"a.dat", "first"}}, EntryXml("a.dat", "first", std::numeric_limits<double>::infinity()));
    const RunResult refused = Start();
    ASSERT_EQ(refused.boxes.size(), 1u);
    EXPECT_EQ(refused.boxes[0].text, u"Invalid timestamp: \"7FF0000000000000\" for \"a.dat\"");
    EXPECT_EQ(GameFiles(), (std::map<std::string, std::string>{}));
    EXPECT_EQ(DataDat(), "(none)");

    Publish({{"a.dat", "first"}, {"b.dat", "second"}},
            EntryXml("a.dat", "first", std::numeric_limits<double>::max()) + EntryXml("b.dat", "second", kReleaseOne));
    EXPECT_TRUE(Start().boxes.empty());
    EXPECT_EQ(window.lblStatus.Caption(), kComplete);
    EXPECT_EQ(DataDat(), Recorded(std::numeric_limits<double>::max()));

    const std::map<std::string, std::string> release{{"a.dat", "first, fixed"}, {"b.dat", "second"}};
    Publish(release, EntryXml("a.dat", "first, fixed", kReleaseTwo) + EntryXml("b.dat", "second", kReleaseOne));
    EXPECT_TRUE(Start().boxes.empty());
    EXPECT_EQ(window.lblStatus.Caption(), kComplete);
    EXPECT_EQ(GameFiles(), release);
    EXPECT_EQ(DataDat(), Recorded(kReleaseTwo));

    EXPECT_TRUE(Start().boxes.empty());
    EXPECT_EQ(window.lblStatus.Caption(), kUpToDate);
    EXPECT_EQ(GameFiles(), release);
}

// The times an earlier launcher may have left in data.dat from such a manifest decide
// nothing either: the start checks every file and records the manifest's newest time.
TEST_F(ReleaseRun, RecordedTimeThatIsNoTimeMakesTheCheckFull)
{
    const std::map<std::string, std::string> release{{"a.dat", "release two"}, {"b.dat", "second"}};
    Publish(release, EntryXml("a.dat", "release two", kReleaseTwo) + EntryXml("b.dat", "second", kReleaseOne));
    for (const double recorded : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(recorded);
        WriteFile(folder.path() / "a.dat", "release one");
        WriteFile(folder.path() / "b.dat", "second");
        WriteFile(folder.path() / "data.dat", Recorded(recorded));

        EXPECT_TRUE(Start().boxes.empty());
        EXPECT_EQ(window.lblStatus.Caption(), kComplete);
        EXPECT_EQ(GameFiles(), release);
        EXPECT_EQ(DataDat(), Recorded(kReleaseTwo));
    }
}

// A copy that fails its digest is no update: data.dat keeps its bytes, so that the
// next start judges the file again (and again refuses the copy).
TEST_F(ReleaseRun, DigestMismatchLeavesDataDatAsItWas)
{
    const std::map<std::string, std::string> installed{{"a.dat", "release one"}, {"b.dat", "second"}};
    Publish(installed, EntryXml("a.dat", "release one", kReleaseOne) + EntryXml("b.dat", "second", kReleaseOne));
    EXPECT_TRUE(Start().boxes.empty());
    ASSERT_EQ(GameFiles(), installed);
    const std::string recorded = DataDat();
    ASSERT_EQ(recorded, Recorded(kReleaseOne));

    // The manifest describes release two; the copy on the server is something else.
    Publish({{"a.dat", "a damaged copy"}}, EntryXml("a.dat", "release two", kReleaseTwo) +
                                               EntryXml("b.dat", "second", kReleaseOne));
    for (int start = 1; start <= 2; ++start) {
        const RunResult result = Start();
        ASSERT_EQ(result.boxes.size(), 1u) << "start " << start;
        EXPECT_EQ(result.boxes[0].text, u"Hashes mismatch!");
        EXPECT_EQ(result.boxes[0].caption, u"a.dat");
        EXPECT_EQ(window.lblStatus.Caption(), kFailed);
        EXPECT_EQ(DataDat(), recorded);
        EXPECT_EQ(GameFiles(), installed);
    }
}

} // namespace
