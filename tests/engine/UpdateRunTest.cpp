#include "Units/ConsoleWindow.h"
#include "Units/DownloaderThread.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"

#include <gtest/gtest.h>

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
