// The speed line while a real server stalls part-way through a copy: it falls to zero
// while nothing arrives, instead of keeping the figure of the last bytes.

#include "tests/engine/TransferTestSupport.h"

#include "tests/support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace transfer_testing;
using testing_support::HttpRequest;
using testing_support::HttpResponse;

class TransferSpeed : public RunFixture, public testing::Test {};

TEST_F(TransferSpeed, FallsToZeroWhileTheServerSendsNothing)
{
    const std::string content = SampleContent(400'000, 5);
    const std::string copy = Bz2Compress(content);
    testing_support::TestHttpServer server([&copy](const HttpRequest&) {
        HttpResponse response;
        response.body = copy;
        response.dropAfter = copy.size() / 2;
        response.stallAfterDrop = true;
        return response;
    });
    MakeRun(platform::FromUtf8(server.Url()), u"bin\\game.exe");
    run->stallSeconds = 3; // libcurl gives up after this long below its low-speed limit
    run->retryWaits.clear(); // the figures of one stalled request, not of its retry
    FileList list = WithEndMark({Entry(u"data\\big.pak", content, 10 * 1'048'576)}); // fetched alone
    run->total = SumOfSizes(list);

    EXPECT_FALSE(DownloadFiles(run.get(), list));

    // Every figure came after the half copy had arrived: the first counts it, the later
    // ones only the silence.
    const std::vector<UnicodeString>& speeds = window.speedStatus.History();
    const auto first = std::find_if(speeds.begin(), speeds.end(), [](const UnicodeString& s) { return !s.empty(); });
    ASSERT_NE(first, speeds.end()) << "no figure was shown during the stall";
    EXPECT_NE(*first, u"0 B/s");
    const auto zero = std::find(first, speeds.end(), u"0 B/s");
    ASSERT_NE(zero, speeds.end()) << "the figure never fell to zero";
    EXPECT_TRUE(std::all_of(zero, speeds.end(), [](const UnicodeString& s) { return s == u"0 B/s" || s.empty(); }));
    EXPECT_FALSE(Shown(boxes).empty()) << "the stalled copy still fails";
}

} // namespace
