#include "Units/ConsoleWindow.h"
#include "Units/DownloaderThread.h"
#include "Units/RunLog.h"
#include "Units/Settings.h"
#include "platform/GameFolder.h"
#include "platform/Md5.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"
#include "tests/support/Loopback.h"
#include "tests/support/PhpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <atomic>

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
            DownloadSettings settings = window.MakeSettings(platform::FromUtf8(address), u"game", fullCheck);
            if (configure)
                configure(settings);
            TDownloaderThread run(true, settings, &window.taskbar, lastUpdate);
            run.retryWaits = retryWaits;
            window.RunUpdate(run);
            manifestBase = run.manifestBase;
        }
        return {boxes.Boxes()};
    }

    std::string Log() const
    {
        const std::filesystem::path log = folder.path() / platform::kStateFolder / RunLog::kFileName;
        return std::filesystem::exists(log) ? ReadFile(log) : std::string();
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
    // The run's settings beyond the address (mirrors, a speed cap), and its retries: at
    // once here, so that a failing server costs no waits.
    std::function<void(DownloadSettings&)> configure;
    std::vector<std::chrono::milliseconds> retryWaits{3, std::chrono::milliseconds(0)};
    UnicodeString manifestBase; // the run's, once it ended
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
    return platform::HexOf(platform::Md5Of(content.data(), content.size()));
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

// Retries and further addresses, against servers that fail on purpose. The release is
// one file, fetched alone by a GET (the manifest gives it the size of a large one).

constexpr char kBigPath[] = "data\\big.dat";
constexpr char kBigCopy[] = "data/big.dat.bz2";

std::map<std::string, std::string> OneFileRelease(const std::string& content)
{
    const std::string large = " size=\"10485760\" timestamp=\"" + TimestampText(kReleaseOne) + "\"";
    return {{"files.xml", "<files>\n" + EntryXml(kBigPath, content, kReleaseOne, large) + "</files>\n"},
            {kBigCopy, Copy(content)}};
}

// Serves the files; the first `times` requests of target get the fault instead.
TestHttpServer::Handler Failing(std::map<std::string, std::string> files, const std::string& target, int times,
                                std::function<void(HttpResponse&)> fault)
{
    auto left = std::make_shared<std::atomic<int>>(times);
    return [serve = ServeFiles(std::move(files)), target, left, fault](const HttpRequest& request) {
        HttpResponse response = serve(request);
        if (request.target == "/" + target && left->fetch_sub(1) > 0)
            fault(response);
        return response;
    };
}

size_t RequestsFor(const TestHttpServer& server, const std::string& target)
{
    const std::vector<HttpRequest> requests = server.Requests();
    return static_cast<size_t>(std::count_if(requests.begin(), requests.end(),
                                             [&](const HttpRequest& r) { return r.target == "/" + target; }));
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

std::string DeadAddress()
{
    return "http://127.0.0.1:" + std::to_string(FreePort()) + "/";
}

void Unavailable(HttpResponse& response)
{
    response.status = 503;
    response.body = "<html><body>503 Service Unavailable</body></html>";
}

struct TransientCase {
    const char* name;
    const char* target;
    int times;
    std::function<void(HttpResponse&)> fault;
};

void PrintTo(const TransientCase& c, std::ostream* out) { *out << c.name; }

class TransientFailure : public UpdateRun, public testing::WithParamInterface<TransientCase> {};

// The request is made again, its file received from its start: the run completes, each
// retry has its line in the log and the status said it was waiting.
TEST_P(TransientFailure, IsRetriedAndTheRunCompletes)
{
    const TransientCase& c = GetParam();
    const std::string content = RandomBytes(300'000, 5);
    TestHttpServer server(Failing(OneFileRelease(content), c.target, c.times, c.fault));
    retryWaits.assign(3, std::chrono::milliseconds(1));

    const RunResult result = Run(server.Url());

    EXPECT_TRUE(result.boxes.empty());
    EXPECT_EQ(window.lblStatus.Caption(), kComplete);
    EXPECT_EQ(Snapshot(folder.path() / "data"), (std::map<std::string, std::string>{{"big.dat", content}}))
        << "the file is whole and nothing of a broken reply stays beside it";
    EXPECT_EQ(RequestsFor(server, c.target), static_cast<size_t>(c.times) + 1);
    const std::string log = Log();
    EXPECT_EQ(Count(log, "] retry "), static_cast<size_t>(c.times)) << log;
    EXPECT_NE(log.find("] retry 1 of 3 in 0.001 s: "), std::string::npos) << log;
    const auto& statuses = window.lblStatus.History();
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), u"Connection lost, trying again in 1 s..."), statuses.end());
    ExpectEndState();
}

INSTANTIATE_TEST_SUITE_P(
    Table, TransientFailure,
    testing::Values(TransientCase{"manifest_unavailable_twice", "files.xml", 2, Unavailable},
                    TransientCase{"file_unavailable_twice", kBigCopy, 2, Unavailable},
                    TransientCase{"file_cut_mid_stream", kBigCopy, 1,
                                  [](HttpResponse& r) { r.dropAfter = r.body.size() / 2; }},
                    TransientCase{"file_cut_mid_stream_without_length", kBigCopy, 3,
                                  [](HttpResponse& r) {
                                      r.dropAfter = r.body.size() / 2;
                                      r.sendLength = false;
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing listens at the update address: the mirror is asked at once, serves the
// manifest and the file, and the signature would be fetched from it.
TEST_F(UpdateRun, DeadFirstAddressTheMirrorServesTheRelease)
{
    const std::string content = RandomBytes(1000, 6);
    TestHttpServer mirror(ServeFiles(OneFileRelease(content)));
    const std::string dead = DeadAddress();
    configure = [&](DownloadSettings& settings) { settings.mirrors = {platform::FromUtf8(mirror.Url())}; };

    const RunResult result = Run(dead);

    EXPECT_TRUE(result.boxes.empty());
    EXPECT_EQ(window.lblStatus.Caption(), kComplete);
    EXPECT_EQ(ReadFile(folder.path() / "data/big.dat"), content);
    EXPECT_EQ(manifestBase, platform::FromUtf8(mirror.Url()));
    const std::string log = Log();
    EXPECT_NE(log.find("] next address: " + mirror.Url() + " in place of " + dead + " (2 of 2 tried): "),
              std::string::npos)
        << log;
    EXPECT_EQ(Count(log, "] next address: "), 1u) << "later requests start from the mirror\n" << log;
    EXPECT_EQ(log.find("] retry "), std::string::npos) << log;
}

// The address that served the manifest lacks the file: the next one has it. A 404 is
// asked for once per address.
TEST_F(UpdateRun, FileMissingOnOneAddressComesFromTheNext)
{
    const std::string content = RandomBytes(1000, 7);
    std::map<std::string, std::string> manifestOnly = OneFileRelease(content);
    manifestOnly.erase(kBigCopy);
    TestHttpServer first(ServeFiles(manifestOnly));
    TestHttpServer second(ServeFiles(OneFileRelease(content)));
    configure = [&](DownloadSettings& settings) { settings.mirrors = {platform::FromUtf8(second.Url())}; };

    const RunResult result = Run(first.Url());

    EXPECT_TRUE(result.boxes.empty());
    EXPECT_EQ(ReadFile(folder.path() / "data/big.dat"), content);
    EXPECT_EQ(manifestBase, platform::FromUtf8(first.Url()));
    EXPECT_EQ(RequestsFor(first, kBigCopy), 1u);
    EXPECT_EQ(RequestsFor(second, kBigCopy), 1u);
    EXPECT_EQ(RequestsFor(second, "files.xml"), 0u);
}

TEST_F(UpdateRun, EveryAddressDeadEndsWithTheUsualBox)
{
    const std::string dead = DeadAddress();
    const std::string alsoDead = DeadAddress();
    configure = [&](DownloadSettings& settings) { settings.mirrors = {platform::FromUtf8(alsoDead)}; };

    const RunResult result = Run(dead);

    ASSERT_EQ(result.boxes.size(), 1u);
    EXPECT_EQ(result.boxes[0].text, u"");
    EXPECT_EQ(result.boxes[0].caption, u"Unable to download...");
    EXPECT_EQ(window.lblStatus.Caption(), kFailed);
    const std::string log = Log();
    EXPECT_EQ(Count(log, "] next address: "), 1u) << log;
    EXPECT_EQ(Count(log, "] retry "), 3u) << "the last address is given its retries\n" << log;
    ExpectEndState();
}

// Bytes spread over time, checked coarsely: libcurl takes what one call can read at
// once (up to about 1.6 MB here) before the cap holds it back, so 3 MiB under a cap of
// 1 MiB a second cannot arrive in much less than a second and a half.
TEST_F(UpdateRun, SpeedCapSpreadsTheTransferOverTime)
{
    const std::string content = RandomBytes(3 * 1024 * 1024, 8);
    TestHttpServer server(ServeFiles(OneFileRelease(content)));
    configure = [](DownloadSettings& settings) { settings.maxBytesPerSecond = 1024 * 1024; };

    const auto started = std::chrono::steady_clock::now();
    const RunResult result = Run(server.Url());
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_TRUE(result.boxes.empty());
    EXPECT_EQ(ReadFile(folder.path() / "data/big.dat"), content);
    EXPECT_GE(took, std::chrono::seconds(1));
}

// A run told to end while it waits to retry (the launcher closing) ends at once rather
// than after its wait.
TEST_F(UpdateRun, EndedWhileWaitingToRetryStopsPromptly)
{
    TestHttpServer server([](const HttpRequest&) {
        HttpResponse response;
        Unavailable(response);
        return response;
    });
    MessageBoxRecorder boxes;
    auto run = std::make_unique<TDownloaderThread>(
        true, window.MakeSettings(platform::FromUtf8(server.Url()), u"game", false), &window.taskbar, lastUpdate);
    run->retryWaits = {std::chrono::seconds(60)};
    run->Start();
    ASSERT_TRUE(WaitUntil([&] { return Log().find("] retry 1 of 1 in 60 s: ") != std::string::npos; },
                          std::chrono::seconds(30)))
        << Log();

    const auto stopping = std::chrono::steady_clock::now();
    run.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(10));
    EXPECT_EQ(RequestsFor(server, "files.xml"), 1u);
}

} // namespace
