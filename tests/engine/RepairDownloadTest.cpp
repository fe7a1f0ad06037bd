// The repair download against a real HTTP server on 127.0.0.1: which entries come by
// GET and which in batches, how paths and the batch list travel, the one retry after a
// text answer, and how every kind of failed reply ends the stage.

#include "tests/engine/TransferTestSupport.h"

#include "Units/Resume.h"
#include "Units/TransferState.h"
#include "platform/GameFolder.h"
#include "platform/Text.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestHttpServer.h"

#include <curl/curl.h>
#ifdef _WIN32
#include <windows.h>
#endif
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>

namespace {

using namespace transfer_testing;
using platform::MB_ICONERROR;
using platform::MB_OK;
using platform::ToUnicode;
using testing_support::HttpRequest;
using testing_support::HttpResponse;

constexpr int64_t MiB = 1'048'576;
constexpr char kEtagV1[] = "\"v1\"";
constexpr char kErrorPage[] = "<html><body><h1>404 Not Found</h1></body></html>";

std::string PercentDecode(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The item of an entry as the batch list and the server name it: the manifest path
// in UTF-8, backslashes kept, and ".bz2".
std::string Item(const UnicodeString& path)
{
    return platform::ToUtf8(path) + ".bz2";
}

// The update server: the ".bz2" copies by GET and download.php's replies by POST. It
// logs each request ("GET <target as sent>" or "POST <decoded list text>"); items can be
// made to be missing for a number of requests, and every reply can be reshaped.
class FakeUpdateServer {
public:
    struct Missing {
        int times;
        std::string reply;
    };
    // How a GET with a Range is answered: the whole copy (as PHP's own server does), or
    // the rest where If-Range, if sent, names the copy's ETag, or the rest whatever
    // If-Range says (a server that ignores it).
    enum class Ranges { Ignored, Honoured, IfRangeIgnored };
    struct RangeAsked {
        std::string range;
        std::string ifRange;
    };

    void Publish(const UnicodeString& path, std::string_view content)
    {
        std::lock_guard lock(mutex_);
        streams_[Item(path)] = Bz2Compress(content);
    }
    // Publishes a copy of its own (another encoder's) with its ETag.
    void PublishCopy(const UnicodeString& path, std::string copy, std::string etag)
    {
        std::lock_guard lock(mutex_);
        streams_[Item(path)] = std::move(copy);
        etag_ = std::move(etag);
    }
    // The same, from inside a reshape, which runs under the server's lock.
    void PublishCopyUnlocked(const UnicodeString& path, std::string copy, std::string etag)
    {
        streams_[Item(path)] = std::move(copy);
        etag_ = std::move(etag);
    }
    void ServeRanges(Ranges ranges)
    {
        std::lock_guard lock(mutex_);
        ranges_ = ranges;
    }
    // The Range and If-Range headers of each GET, as sent ("" where none).
    std::vector<RangeAsked> RangesAsked() const
    {
        std::lock_guard lock(mutex_);
        return rangesAsked_;
    }
    // The reply bytes sent (bodies only, up to where a reply was cut).
    uint64_t BodyBytesSent() const
    {
        std::lock_guard lock(mutex_);
        return bodyBytes_;
    }
    void MakeMissing(const UnicodeString& path, int times, std::string reply)
    {
        std::lock_guard lock(mutex_);
        missing_[Item(path)] = {times, std::move(reply)};
    }
    void Reshape(std::function<void(HttpResponse&)> shape)
    {
        std::lock_guard lock(mutex_);
        shape_ = std::move(shape);
    }
    std::vector<std::string> Log() const
    {
        std::lock_guard lock(mutex_);
        return log_;
    }
    // The log from inside a reshape, which runs under the server's lock.
    const std::vector<std::string>& LogUnlocked() const { return log_; }
    void ClearLog()
    {
        std::lock_guard lock(mutex_);
        log_.clear();
    }
    std::string Url() const { return server_.Url(); }

private:
    HttpResponse Answer(const HttpRequest& request)
    {
        std::lock_guard lock(mutex_);
        HttpResponse response;
        if (request.method == "POST" && request.target == "/download.php")
            AnswerBatch(request.body, response);
        else
            AnswerFile(request, response);
        if (shape_)
            shape_(response);
        bodyBytes_ += std::min(response.body.size(), response.dropAfter);
        return response;
    }

    void AnswerBatch(const std::string& body, HttpResponse& response)
    {
        const std::string listText = body.starts_with("files=") ? Bz2Decompress(PercentDecode(body.substr(6))) : "";
        log_.push_back("POST " + listText);
        std::istringstream items(listText);
        for (std::string item; std::getline(items, item, '*');) {
            auto missing = missing_.find(item);
            if (missing != missing_.end() && missing->second.times > 0) {
                --missing->second.times;
                response.body += missing->second.reply;
                return;
            }
            auto stream = streams_.find(item);
            if (stream == streams_.end()) {
                response.body += "Missing " + item;
                return;
            }
            response.body += stream->second;
        }
    }

    static std::string HeaderOf(const HttpRequest& request, const std::string& name)
    {
        const auto found = request.headers.find(name);
        return found == request.headers.end() ? std::string() : found->second;
    }

    // A Range of the form "bytes=N-" answered as the server is set to.
    void AnswerRange(const HttpRequest& request, HttpResponse& response)
    {
        const std::string range = HeaderOf(request, "range");
        const std::string ifRange = HeaderOf(request, "if-range");
        if (!etag_.empty())
            response.headers.push_back("ETag: " + etag_);
        if (ranges_ != Ranges::Ignored)
            response.headers.push_back("Accept-Ranges: bytes");
        if (range.empty() || ranges_ == Ranges::Ignored || !range.starts_with("bytes=") ||
            (ranges_ == Ranges::Honoured && !ifRange.empty() && ifRange != etag_))
            return;
        const size_t from = std::stoul(range.substr(6));
        const size_t size = response.body.size();
        if (from >= size) {
            response.status = 416;
            response.headers.push_back("Content-Range: bytes */" + std::to_string(size));
            response.body.clear();
            return;
        }
        response.status = 206;
        response.headers.push_back("Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" +
                                   std::to_string(size));
        response.body.erase(0, from);
    }

    void AnswerFile(const HttpRequest& request, HttpResponse& response)
    {
        const std::string& target = request.target;
        log_.push_back("GET " + target);
        rangesAsked_.push_back({HeaderOf(request, "range"), HeaderOf(request, "if-range")});
        std::string item = PercentDecode(target.substr(1));
        std::replace(item.begin(), item.end(), '/', '\\');
        const auto stream = streams_.find(item);
        if (stream == streams_.end()) {
            response.status = 404;
            response.body = kErrorPage;
            return;
        }
        response.body = stream->second;
        AnswerRange(request, response);
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::string> streams_;
    std::map<std::string, Missing> missing_;
    std::function<void(HttpResponse&)> shape_;
    std::vector<std::string> log_;
    Ranges ranges_ = Ranges::Ignored;
    std::string etag_;
    std::vector<RangeAsked> rangesAsked_;
    uint64_t bodyBytes_ = 0;
    testing_support::TestHttpServer server_{[this](const HttpRequest& request) { return Answer(request); }};
};

class RepairDownloadTest : public RunFixture, public ::testing::Test {
protected:
    RepairDownloadTest()
    {
        MakeRun(platform::FromUtf8(update.Url()), u"bin\\game.exe");
        run->curl = curl_easy_init(); // the run's shared handle, made by the run itself in the program
    }

    // Publishes each entry's content and returns the list as the run hands it over:
    // the entries (sizes as the manifest says), then the end mark.
    FileList Publish(const std::vector<std::pair<File, std::string>>& entries)
    {
        std::vector<File> files;
        for (const auto& [entry, content] : entries) {
            update.Publish(entry.path, content);
            files.push_back(entry);
        }
        return WithEndMark(files);
    }

    bool Download(FileList& list)
    {
        run->total = SumOfSizes(list);
        return DownloadFiles(run.get(), list);
    }

    void ExpectFailedWith(const UnicodeString& text)
    {
        const std::vector<Box> shown = Shown(boxes);
        ASSERT_FALSE(shown.empty()) << "no box was shown";
        EXPECT_EQ(shown.back(), (Box{text, u"Unable to download...", MB_ICONERROR}));
        EXPECT_EQ(window.lblStatus.Tag(), kStatusFailed);
        EXPECT_EQ(window.lblStatus.Caption(), window.texts.at(kStatusFailed));
        EXPECT_EQ(run->file, -1);
    }

    UnicodeString BatchFailureText(const UnicodeString& reply) const
    {
        return reply + u"\n" + window.texts.at(kStatusCaseSensitive);
    }

    FakeUpdateServer update;
};

// data\fN.dat with its own content.
UnicodeString NumberedPath(size_t n)
{
    return u"data\\f" + ToUnicode(static_cast<long long>(n)) + u".dat";
}
std::string NumberedContent(size_t n)
{
    return SampleContent(500 + 37 * n, static_cast<int>(n));
}

// The list text of a batch of numbered entries ("2 3 4").
std::string BatchText(const std::string& numbers)
{
    std::istringstream words(numbers);
    std::string text;
    for (size_t n; words >> n;)
        text += (text.empty() ? "" : "*") + Item(NumberedPath(n));
    return text;
}

TEST_F(RepairDownloadTest, EmptyListIsUpToDate)
{
    FileList list;

    EXPECT_TRUE(Download(list));

    EXPECT_EQ(window.lblStatus.Tag(), kStatusUpToDate);
    EXPECT_EQ(window.lblStatus.Caption(), window.texts.at(kStatusUpToDate));
    EXPECT_EQ(update.Log(), std::vector<std::string>{});
    EXPECT_EQ(Shown(boxes), std::vector<Box>{});
}

struct RoutingCase {
    const char* name;
    std::vector<int64_t> sizes; // as the manifest says; large entries first, as the run orders them
    std::vector<std::string> requests; // "GET i" or "POST i j ..." by entry number
};

// A request as the server logs it, from its shorthand: "GET i" or "POST i j ...".
std::string Expanded(const std::string& shorthand)
{
    const bool get = shorthand.starts_with("GET ");
    std::istringstream numbers(shorthand.substr(get ? 4 : 5));
    std::string rest;
    std::getline(numbers, rest);
    return get ? "GET /data/f" + rest + ".dat.bz2" : "POST " + BatchText(rest);
}

class RoutingTest : public RepairDownloadTest, public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(RoutingTest, LargeEntriesComeAloneAndTheRestInBatches)
{
    std::vector<std::pair<File, std::string>> entries;
    for (size_t n = 0; n < GetParam().sizes.size(); ++n)
        entries.push_back({Entry(NumberedPath(n), NumberedContent(n), GetParam().sizes[n]), NumberedContent(n)});
    FileList list = Publish(entries);

    EXPECT_TRUE(Download(list));

    std::vector<std::string> expected;
    for (const std::string& shorthand : GetParam().requests)
        expected.push_back(Expanded(shorthand));
    EXPECT_EQ(update.Log(), expected);
    for (size_t n = 0; n < entries.size(); ++n)
        EXPECT_EQ(Read("data/f" + std::to_string(n) + ".dat"), NumberedContent(n)) << n;
    EXPECT_EQ(Shown(boxes), std::vector<Box>{});
    EXPECT_EQ(window.lblStatus.Tag(), kStatusDownloadComplete);
    EXPECT_EQ(window.lblStatus.Caption(), window.texts.at(kStatusDownloadComplete));
    EXPECT_EQ(window.total_progress.Max(), static_cast<int64_t>(run->total));
    EXPECT_EQ(window.taskbarList.states, std::vector<platform::TBPFLAG>{platform::TBPF_NORMAL});
    EXPECT_TRUE(std::filesystem::is_directory(Path("bin"))); // the game's folder
}

INSTANTIATE_TEST_SUITE_P(
    Lists, RoutingTest,
    ::testing::Values(
        RoutingCase{"two_large_three_small", {10 * MiB, 10 * MiB, MiB, MiB, MiB}, {"GET 0", "GET 1", "POST 2 3 4"}},
        RoutingCase{"large_only", {10 * MiB, 12 * MiB}, {"GET 0", "GET 1"}},
        RoutingCase{"nine_of_5_MiB",
                    {5 * MiB, 5 * MiB, 5 * MiB, 5 * MiB, 5 * MiB, 5 * MiB, 5 * MiB, 5 * MiB, 5 * MiB},
                    {"POST 0 1 2 3", "POST 4 5 6 7", "POST 8"}},
        RoutingCase{"threshold_is_batched", {9'437'184}, {"POST 0"}},
        RoutingCase{"one_byte_more_comes_alone", {9'437'185}, {"GET 0"}},
        RoutingCase{"sum_at_the_limit_takes_one_more", {9'437'184, 9'437'184, MiB, MiB}, {"POST 0 1 2", "POST 3"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Many small files are split by count and by the length of their list as well, so
// that no request reaches the server's bounds: 2,000 items at most, and a list closed
// once it reaches 512 KiB.
TEST_F(RepairDownloadTest, BatchesCloseByItemCountAndListLength)
{
    // Long paths go through folders of 200 characters: no single name may pass 255 bytes.
    const auto batchSizes = [this](size_t count, size_t pathLength) {
        update.ClearLog();
        std::string folder;
        while (folder.size() + 201 + 10 < pathLength)
            folder += std::string(200, 'p') + "\\";
        std::vector<std::pair<File, std::string>> entries;
        for (size_t n = 0; n < count; ++n) {
            std::string name = std::to_string(n) + ".dat";
            name.insert(0, pathLength - folder.size() - name.size(), 'n');
            entries.push_back({Entry(platform::FromUtf8(folder + name), "x"), "x"});
        }
        FileList list = Publish(entries);
        EXPECT_TRUE(Download(list));
        std::vector<size_t> sizes;
        for (const std::string& request : update.Log())
            sizes.push_back(static_cast<size_t>(std::count(request.begin(), request.end(), '*')) + 1);
        return sizes;
    };
    EXPECT_EQ(batchSizes(2'001, 12), (std::vector<size_t>{2'000, 1}));
    // 210 items of 2,500 bytes (with ".bz2*"): the list reaches 512 KiB at the 210th.
    EXPECT_EQ(batchSizes(250, 2'495), (std::vector<size_t>{210, 40}));
}

TEST_F(RepairDownloadTest, PathsTravelPercentEncodedByGetAndAsTheyAreInTheBatchList)
{
    const UnicodeString large = u"data\\new file \u00FC.dat";
    const UnicodeString small = u"data\\sub dir\\\u00E9 \u00F1.dat";
    FileList list = Publish({{Entry(large, "large one", 10 * MiB), "large one"}, {Entry(small, "small one"), "small one"}});

    EXPECT_TRUE(Download(list));

    EXPECT_EQ(update.Log(), (std::vector<std::string>{"GET /data/new%20file%20%C3%BC.dat.bz2",
                                                      "POST data\\sub dir\\\xC3\xA9 \xC3\xB1.dat.bz2"}));
    EXPECT_EQ(Read("data/new file \xC3\xBC.dat"), "large one");
    EXPECT_EQ(Read("data/sub dir/\xC3\xA9 \xC3\xB1.dat"), "small one");
}

struct MissingCase {
    const char* name;
    size_t missingEntry;
    int times;
    std::string reply; // empty: "Missing " and the item
    bool succeeds;
    UnicodeString shown; // what the failure box shows before the line break
    std::vector<std::string> batches;
};

class MissingTest : public RepairDownloadTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingTest, TextAnswerIsRetriedOnceFromItsEntry)
{
    const MissingCase& c = GetParam();
    std::vector<std::pair<File, std::string>> entries;
    for (size_t n = 0; n < 3; ++n)
        entries.push_back({Entry(NumberedPath(n), NumberedContent(n)), NumberedContent(n)});
    FileList list = Publish(entries);
    const UnicodeString missingPath = NumberedPath(c.missingEntry);
    update.MakeMissing(missingPath, c.times, c.reply.empty() ? "Missing " + Item(missingPath) : c.reply);

    EXPECT_EQ(Download(list), c.succeeds);

    std::vector<std::string> expected;
    for (const std::string& numbers : c.batches)
        expected.push_back("POST " + BatchText(numbers));
    EXPECT_EQ(update.Log(), expected);
    for (size_t n = 0; n < c.missingEntry; ++n)
        EXPECT_EQ(Read("data/f" + std::to_string(n) + ".dat"), NumberedContent(n));
    if (c.succeeds) {
        for (size_t n = c.missingEntry; n < 3; ++n)
            EXPECT_EQ(Read("data/f" + std::to_string(n) + ".dat"), NumberedContent(n));
        EXPECT_EQ(Shown(boxes), std::vector<Box>{});
        EXPECT_EQ(window.lblStatus.Tag(), kStatusDownloadComplete);
    } else {
        EXPECT_EQ(Shown(boxes).size(), 1u);
        ExpectFailedWith(BatchFailureText(c.shown));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, MissingTest,
    ::testing::Values(MissingCase{"second_once", 1, 1, "", true, u"", {"0 1 2", "1 2"}},
                      MissingCase{"first_once", 0, 1, "", true, u"", {"0 1 2", "0 1 2"}},
                      MissingCase{"second_twice", 1, 2, "", false, u"data\\f1.dat", {"0 1 2", "1 2"}},
                      MissingCase{"bare_word_twice", 1, 2, "Missing", false, u"", {"0 1 2", "1 2"}}),
    [](const auto& info) { return std::string(info.param.name); });

enum class Fetch { Alone, InBatch };

struct FailureCase {
    const char* name;
    Fetch fetch;
    std::function<void(HttpResponse&)> shape;
    bool stalls = false;
    bool textAnswer = false;
    bool retried = true; // asked for again (once, in this suite) before the box
};

class FailedReplyTest : public RepairDownloadTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedReplyTest, EndsTheStageWithItsBox)
{
    const FailureCase& c = GetParam();
    const std::string content = SampleContent(60'000, 7);
    const File entry = c.fetch == Fetch::Alone ? Entry(u"data\\a.dat", content, 10 * MiB) : Entry(u"data\\a.dat", content);
    FileList list = Publish({{entry, content}});
    update.Reshape(c.shape);
    if (c.stalls)
        run->stallSeconds = 1;

    EXPECT_FALSE(Download(list));

    if (c.fetch == Fetch::Alone)
        ExpectFailedWith(u"data\\a.dat");
    else
        ExpectFailedWith(BatchFailureText(c.textAnswer ? platform::FromUtf8(kErrorPage) : u""));
    EXPECT_EQ(run->current, list.data());
    EXPECT_EQ(update.Log().size(), c.retried ? 2u : 1u);
}

void CutInHalf(HttpResponse& response) { response.dropAfter = response.body.size() / 2; }

const std::vector<FailureCase> kFailures = {
    {"empty_reply", Fetch::Alone, [](HttpResponse& r) { r.body.clear(); }},
    {"dropped_mid_stream", Fetch::Alone, CutInHalf},
    {"ended_mid_stream_without_length", Fetch::Alone, [](HttpResponse& r) { CutInHalf(r); r.sendLength = false; }},
    {"error_page", Fetch::Alone, [](HttpResponse& r) { r.status = 404; r.body = kErrorPage; }, false, true, false},
    {"stalled_after_the_headers", Fetch::Alone, [](HttpResponse& r) { r.dropAfter = 0; r.stallAfterDrop = true; }, true},
    {"batch_empty_reply", Fetch::InBatch, [](HttpResponse& r) { r.body.clear(); }},
    {"batch_dropped_mid_stream", Fetch::InBatch, CutInHalf},
    {"batch_ended_mid_stream_without_length", Fetch::InBatch, [](HttpResponse& r) { CutInHalf(r); r.sendLength = false; }},
    {"batch_error_page", Fetch::InBatch, [](HttpResponse& r) { r.status = 500; r.body = kErrorPage; }, false, true},
    // libcurl averages the speed over a few seconds, so a stall after data takes that much longer.
    {"batch_stalled_mid_stream", Fetch::InBatch, [](HttpResponse& r) { CutInHalf(r); r.stallAfterDrop = true; }, true},
};

INSTANTIATE_TEST_SUITE_P(Replies, FailedReplyTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// A reply cut inside a stream is asked for again from the entry it stopped in: the
// entries before it stay as they came, the broken entry's staged bytes go, and the
// bytes counted end at the release's own (the total bar never runs past it).
struct RetriedCase {
    const char* name;
    std::vector<int64_t> sizes;        // as the manifest says; 0: the copy's own size
    std::string cutRequest;            // the request whose first reply is cut ("GET /..." or "POST")
    size_t cutEntry;                   // the entry the cut falls in
    std::vector<std::string> requests; // as RoutingTest names them
};

class RetriedReplyTest : public RepairDownloadTest, public ::testing::WithParamInterface<RetriedCase> {};

TEST_P(RetriedReplyTest, StartsTheEntryAgainAndTheTotalsStayTrue)
{
    const RetriedCase& c = GetParam();
    std::vector<std::pair<File, std::string>> entries;
    uint64_t copies = 0;
    for (size_t n = 0; n < c.sizes.size(); ++n) {
        entries.push_back({Entry(NumberedPath(n), NumberedContent(n), c.sizes[n] ? c.sizes[n] : -1), NumberedContent(n)});
        copies += Bz2Compress(NumberedContent(n)).size();
    }
    FileList list = Publish(entries);
    // The reply is cut halfway into the entry's stream, after those before it in the reply.
    size_t cutAt = Bz2Compress(NumberedContent(c.cutEntry)).size() / 2;
    for (size_t n = 0; c.cutRequest == "POST" && n < c.cutEntry; ++n)
        cutAt += Bz2Compress(NumberedContent(n)).size();
    auto cut = std::make_shared<bool>(false);
    update.Reshape([this, c, cut, cutAt](HttpResponse& response) {
        if (!*cut && update.LogUnlocked().back().starts_with(c.cutRequest)) {
            *cut = true;
            response.dropAfter = cutAt;
        }
    });

    EXPECT_TRUE(Download(list));

    std::vector<std::string> expected;
    for (const std::string& shorthand : c.requests)
        expected.push_back(Expanded(shorthand));
    EXPECT_EQ(update.Log(), expected);
    for (size_t n = 0; n < entries.size(); ++n)
        EXPECT_EQ(Read("data/f" + std::to_string(n) + ".dat"), NumberedContent(n)) << n;
    EXPECT_EQ(Shown(boxes), std::vector<Box>{});
    EXPECT_EQ(run->received, copies);
    EXPECT_EQ(window.total_progress.Position(), static_cast<int64_t>(copies));
    EXPECT_EQ(window.lblStatus.Tag(), kStatusDownloadComplete);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, RetriedReplyTest,
    ::testing::Values(RetriedCase{"alone", {10 * MiB, 10 * MiB, 0}, "GET /data/f1", 1, {"GET 0", "GET 1", "GET 1", "POST 2"}},
                      RetriedCase{"in_a_batch", {0, 0, 0, 0}, "POST", 2, {"POST 0 1 2 3", "POST 2 3"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A file fetched alone that breaks off near its end: what the next request asks for,
// and what the server sends again, whatever it makes of the Range.
class ResumeTest : public RepairDownloadTest {
protected:
    ResumeTest()
    {
        update.PublishCopy(kPath, firstCopy, kEtagV1);
        update.ServeRanges(FakeUpdateServer::Ranges::Honoured);
    }

    FileList List() const { return WithEndMark({Entry(kPath, content, 10 * MiB)}); }

    // The first GET's reply stops after cut bytes of its body.
    void CutFirstReply()
    {
        auto cut = std::make_shared<bool>(false);
        update.Reshape([this, cut](HttpResponse& response) {
            if (!*cut && update.LogUnlocked().back().starts_with("GET")) {
                *cut = true;
                response.dropAfter = cutAt;
            }
        });
    }

    void ExpectInPlaceAndNothingKept()
    {
        EXPECT_EQ(Read("data/big.dat"), content);
        EXPECT_EQ(Shown(boxes), std::vector<Box>{});
        EXPECT_EQ(window.lblStatus.Tag(), kStatusDownloadComplete);
        EXPECT_FALSE(std::filesystem::exists(Path(".orvane/kept.bz2")));
        EXPECT_FALSE(std::filesystem::exists(Path(".orvane/kept")));
    }

    std::string RangeFromCut() const { return "bytes=" + std::to_string(cutAt) + "-"; }

    const UnicodeString kPath = u"data\\big.dat";
    const std::string content = SampleContent(600'000, 7);
    const std::string firstCopy = Bz2Compress(content);
    // The same file made again by another encoder's settings: other bytes, another size.
    const std::string secondCopy = CompressBz2(content.data(), content.size(), 1, 0, 0);
    const size_t cutAt = firstCopy.size() * 9 / 10;
};

struct InRunCase {
    const char* name;
    FakeUpdateServer::Ranges ranges;
    bool republished; // another copy of the same file is published once the first reply broke
    // The Range and If-Range of each GET ("cut" stands for the Range from the cut).
    std::vector<std::pair<std::string, std::string>> asked;
    // The body bytes sent in all, from the cut and the two copies' sizes; none: not checked.
    std::function<uint64_t(uint64_t cut, uint64_t first, uint64_t second)> sent;
};

void PrintTo(const InRunCase& c, std::ostream* os) { *os << c.name; }

class InRunResumeTest : public ResumeTest, public ::testing::WithParamInterface<InRunCase> {};

TEST_P(InRunResumeTest, AsksForTheRestAndStartsAgainWhenItIsNotTheSameCopy)
{
    const InRunCase& c = GetParam();
    update.ServeRanges(c.ranges);
    if (!c.republished)
        CutFirstReply();
    else
        update.Reshape([this, cut = false](HttpResponse& response) mutable {
            if (!cut) {
                cut = true;
                response.dropAfter = cutAt;
                update.PublishCopyUnlocked(kPath, secondCopy, "\"v2\"");
            }
        });
    FileList list = List();
    run->retryWaits.assign(2, std::chrono::milliseconds(0));

    EXPECT_TRUE(Download(list));

    std::vector<std::pair<std::string, std::string>> asked;
    for (const auto& [range, ifRange] : update.RangesAsked())
        asked.push_back({range == RangeFromCut() ? "cut" : range, ifRange});
    EXPECT_EQ(asked, c.asked);
    if (c.sent) {
        EXPECT_EQ(update.BodyBytesSent(), c.sent(cutAt, firstCopy.size(), secondCopy.size()));
    }
    ExpectInPlaceAndNothingKept();
}

INSTANTIATE_TEST_SUITE_P(
    Servers, InRunResumeTest,
    ::testing::Values(
        InRunCase{"rest_sent", FakeUpdateServer::Ranges::Honoured, false, {{"", ""}, {"cut", "\"v1\""}},
                  [](uint64_t, uint64_t first, uint64_t) { return first; }},
        InRunCase{"range_ignored", FakeUpdateServer::Ranges::Ignored, false, {{"", ""}, {"cut", "\"v1\""}},
                  [](uint64_t cut, uint64_t first, uint64_t) { return cut + first; }},
        InRunCase{"copy_changed", FakeUpdateServer::Ranges::Honoured, true, {{"", ""}, {"cut", "\"v1\""}},
                  [](uint64_t cut, uint64_t, uint64_t second) { return cut + second; }},
        // The rest of another copy: its size gives it away, and the file starts again.
        InRunCase{"rest_of_another_copy", FakeUpdateServer::Ranges::IfRangeIgnored, true,
                  {{"", ""}, {"cut", "\"v1\""}, {"", ""}}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// What a run keeps of a copy it could not finish: the next run decodes it and asks only
// for the rest.
TEST_F(ResumeTest, RunThatFailsKeepsWhatArrivedAndTheNextGoesOnFromThere)
{
    CutFirstReply();
    run->retryWaits.clear();
    FileList list = List();
    EXPECT_FALSE(Download(list));
    EXPECT_EQ(Read(".orvane/kept.bz2"), firstCopy.substr(0, cutAt));
    EXPECT_FALSE(std::filesystem::exists(Path("data/big.dat")));
    boxes.Clear();

    MakeRun(platform::FromUtf8(update.Url()), u"bin\\game.exe");
    run->curl = curl_easy_init();
    const uint64_t sentBefore = update.BodyBytesSent();
    FileList again = List();
    EXPECT_TRUE(Download(again));

    EXPECT_EQ(update.BodyBytesSent() - sentBefore, firstCopy.size() - cutAt);
    EXPECT_EQ(update.RangesAsked().back().range, RangeFromCut());
    EXPECT_EQ(run->received, firstCopy.size());
    ExpectInPlaceAndNothingKept();
}

// A copy of several streams (as pbzip2 writes one) is one file: its streams follow one
// another into it, and a reply that breaks right after one of them goes on with the rest,
// the manifest's length telling that more is to come.
TEST_F(ResumeTest, CopyOfSeveralStreamsIsOneFileEvenWhenItBreaksBetweenThem)
{
    const std::string firstStream = Bz2Compress(content.substr(0, 200'000));
    update.PublishCopy(kPath, firstStream + Bz2Compress(content.substr(200'000)), kEtagV1);
    update.Reshape([this, cut = false, at = firstStream.size()](HttpResponse& response) mutable {
        if (!cut && update.LogUnlocked().back().starts_with("GET")) {
            cut = true;
            response.dropAfter = at;
        }
    });
    FileList list = List();
    list[0].length = static_cast<int64_t>(content.size());
    run->retryWaits.assign(1, std::chrono::milliseconds(0));

    EXPECT_TRUE(Download(list));

    EXPECT_EQ(update.RangesAsked().back().range, "bytes=" + std::to_string(firstStream.size()) + "-");
    ExpectInPlaceAndNothingKept();
}

// A server that does not say it takes ranges (PHP's own) would send the whole copy
// again: nothing is kept for a next run to decode in vain.
TEST_F(ResumeTest, NothingIsKeptFromAServerThatTakesNoRanges)
{
    update.ServeRanges(FakeUpdateServer::Ranges::Ignored);
    CutFirstReply();
    run->retryWaits.clear();
    FileList list = List();
    EXPECT_FALSE(Download(list));
    EXPECT_FALSE(std::filesystem::exists(Path(".orvane/kept.bz2")));
    EXPECT_FALSE(std::filesystem::exists(Path(".orvane/kept")));
}

struct KeptCase {
    const char* name;
    // What the state folder holds when the run starts, from the copy served.
    std::function<std::string(const std::string& copy)> keptBytes;
    std::string keptContent; // the content the record names ("": the entry's own)
    std::string keptEtag;
    std::vector<std::string> ranges; // each GET's Range ("rest": from the kept bytes' end)
    // The body bytes sent in all, from the kept bytes' size and the copy's.
    std::function<uint64_t(uint64_t kept, uint64_t copy)> sent;
};

uint64_t TheRest(uint64_t kept, uint64_t copy) { return copy - kept; }
uint64_t TheWholeCopy(uint64_t, uint64_t copy) { return copy; }

void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }

class KeptResumeTest : public ResumeTest, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(KeptResumeTest, KeptBytesAreUsedOnlyWhenTheyAreTheCopysBeginning)
{
    const KeptCase& c = GetParam();
    const std::string kept = c.keptBytes(firstCopy);
    const File keptEntry = Entry(kPath, c.keptContent.empty() ? content : c.keptContent, 10 * MiB);
    std::filesystem::create_directories(Path(".orvane"));
    testing_support::WriteFile(Path(".orvane/kept.bz2"), kept);
    testing_support::WriteFile(Path(".orvane/kept"),
                               FormatKeptRecord(RecordOf(keptEntry, {static_cast<int64_t>(firstCopy.size()), c.keptEtag, ""})));
    FileList list = List();

    EXPECT_TRUE(Download(list));

    std::vector<std::string> ranges;
    for (const auto& asked : update.RangesAsked())
        ranges.push_back(asked.range == "bytes=" + std::to_string(kept.size()) + "-" ? "rest" : asked.range);
    EXPECT_EQ(ranges, c.ranges);
    EXPECT_EQ(update.BodyBytesSent(), c.sent(kept.size(), firstCopy.size()));
    ExpectInPlaceAndNothingKept();
}

INSTANTIATE_TEST_SUITE_P(
    StateFolders, KeptResumeTest,
    ::testing::Values(
        KeptCase{"beginning", [](const std::string& copy) { return copy.substr(0, copy.size() * 9 / 10); }, "", kEtagV1,
                 {"rest"}, TheRest},
        KeptCase{"whole_copy", [](const std::string& copy) { return copy; }, "", kEtagV1, {},
                 [](uint64_t, uint64_t) -> uint64_t { return 0; }},
        KeptCase{"damaged",
                 [](const std::string& copy) {
                     std::string kept = copy.substr(0, copy.size() * 9 / 10);
                     kept[kept.size() / 2] ^= 0x20;
                     return kept;
                 },
                 "", kEtagV1, {"rest", ""}, [](uint64_t kept, uint64_t copy) { return copy - kept + copy; }},
        KeptCase{"another_file", [](const std::string& copy) { return copy.substr(0, copy.size() / 2); }, "other", kEtagV1,
                 {""}, TheWholeCopy},
        KeptCase{"another_copy", [](const std::string& copy) { return copy.substr(0, copy.size() / 2); }, "", "\"v0\"",
                 {"rest"}, TheWholeCopy}),
    [](const auto& info) { return std::string(info.param.name); });

// A name longer than any folder may have: no folder by that name can ever be made.
const UnicodeString kTooLongName(300, u'x');

// Folders are made without following links: a file of an earlier release or a link
// standing where the release needs a folder is replaced by the folder (the link's
// target stays as it was), and a folder that cannot be made is named once.
#ifndef _WIN32 // links, and a tree deeper than the standard library's removal can take
TEST_F(RepairDownloadTest, CreateDirectoriesMakesEachFolderAndNamesOneItCannot)
{
    const testing_support::TempDir outside;
    testing_support::WriteFile(Path("maps"), "a file of the previous release");
    std::filesystem::create_symlink(outside.path(), Path("linked"));
    FileList list = WithEndMark({Entry(u"a\\b\\c.dat", ""), Entry(u"a\\d.dat", ""), Entry(u"maps\\x.dat", ""),
                                 Entry(u"linked\\sub\\y.dat", ""), Entry(kTooLongName + u"\\p\\z.dat", ""),
                                 Entry(kTooLongName + u"\\q.dat", ""), Entry(u"top.dat", ""),
                                 Entry(u"slashed/sub\\e.dat", ""), Entry(u"v/w.dat", "")});

    CreateDirectories(list);

    for (const char* folder : {"a/b", "maps", "linked/sub", "slashed/sub", "v"}) {
        EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(Path(folder)))) << folder;
        EXPECT_FALSE(std::filesystem::is_symlink(Path(folder))) << folder;
    }
    EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
    EXPECT_EQ(Shown(boxes), (std::vector<Box>{{kTooLongName, ToUnicode(testing_support::kNameTooLongError), MB_OK}}));
}

// Folders are made a component at a time, so a path deeper than the system lets one
// name at once is made like any other, and the memory used follows the entries alone.
TEST_F(RepairDownloadTest, FoldersDeeperThanOnePathCanNameAreMade)
{
    UnicodeString folder = u"d";
    while (folder.size() < 4'000)
        folder += u"\\d"; // 2,000 levels, 4,000 characters: more than PATH_MAX
    FileList list = WithEndMark({Entry(folder + u"\\a.dat", ""), Entry(folder + u"\\b.dat", "")});

    CreateDirectories(list);

    platform::FolderWalker walker;
    EXPECT_EQ(walker.Status(folder).kind, platform::NodeKind::Folder);
    EXPECT_EQ(Shown(boxes), std::vector<Box>{});
    walker.Forget();
    // The standard library's removal names whole paths; rm walks the tree as it goes.
    EXPECT_EQ(testing_support::Run({"rm", "-rf", Path("d").string()}).exitCode, 0);
}
#endif

// A folder that cannot be made does not stop the stage by itself: its file then cannot
// be opened, and that fails the transfer.
TEST_F(RepairDownloadTest, FolderThatCannotBeMadeFailsAtItsFile)
{
    FileList list = Publish({{Entry(kTooLongName + u"\\x.dat", "x"), "x"}, {Entry(u"z.dat", "z"), "z"}});

    EXPECT_FALSE(Download(list));

    std::vector<Box> shown = Shown(boxes);
#ifdef _WIN32
    // The numbers are the file system's own: Windows calls a name past 255 characters
    // invalid, Wine's host "not found" for a folder and "too long" for a file.
    for (Box& box : shown)
        if (box.caption != u"Unable to download..." && !box.caption.empty() &&
            box.caption.find_first_not_of(u"0123456789") == UnicodeString::npos)
            box.caption = ToUnicode(testing_support::kNameTooLongError);
#endif
    EXPECT_EQ(shown,
              (std::vector<Box>{{kTooLongName, ToUnicode(testing_support::kNameTooLongError), MB_OK},
                                {window.texts.at(kStatusFileInUse), ToUnicode(testing_support::kNameTooLongError), MB_ICONERROR},
                                {BatchFailureText(u""), u"Unable to download...", MB_ICONERROR}}));
    EXPECT_FALSE(std::filesystem::exists(Path("z.dat")));
}

TEST_F(RepairDownloadTest, GameFolderThatCannotBeMadeIsReportedAndTheStageGoesOn)
{
    MakeRun(platform::FromUtf8(update.Url()), kTooLongName + u"\\game.exe");
    run->curl = curl_easy_init();
    FileList list = Publish({{Entry(u"a.dat", "content"), "content"}});

    EXPECT_TRUE(Download(list));

    EXPECT_EQ(Shown(boxes), (std::vector<Box>{{u"Nie utworzono dla run_custom", u"", MB_ICONERROR}}));
    EXPECT_EQ(Read("a.dat"), "content");
}

// The refusals of the transfer end the run with one box each: a copy that decodes past
// its length names its path; a folder standing where a file goes says what to do.
TEST_F(RepairDownloadTest, RefusedEntriesEndTheRunWithOneBox)
{
    const std::string large(10'000'000, 'L');
    File big = Entry(u"big.dat", large, LargeFileThreshold + 1);
    big.length = 1'000;
    FileList alone = Publish({{big, large}});
    EXPECT_FALSE(Download(alone));
    ExpectFailedWith(u"big.dat");
    EXPECT_EQ(Shown(boxes).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(Path("big.dat")));

    boxes.Clear();
    std::filesystem::create_directories(Path("maps/keep"));
    FileList batched = Publish({{Entry(u"a.dat", "a"), "a"}, {Entry(u"maps", "m"), "m"}});
    EXPECT_FALSE(Download(batched));
    ExpectFailedWith(FolderInTheWayText(u"maps"));
    EXPECT_EQ(Shown(boxes).size(), 1u);
    EXPECT_EQ(Read("a.dat"), "a");
}

#ifdef _WIN32
// The game still running holds its files open without leave to replace them: the run
// ends with the one box that asks the player to close the game, captioned with the
// system's error, and the file stays as it was. Both ways of fetching meet it.
TEST_F(RepairDownloadTest, FileHeldOpenByTheRunningGameIsReportedAsInUse)
{
    const std::string large(10'000'000, 'L');
    for (const File& held : {Entry(u"game.dat", "new"), Entry(u"game.dat", large, LargeFileThreshold + 1)}) {
        SCOPED_TRACE(held.size);
        boxes.Clear();
        testing_support::WriteFile(Path("game.dat"), "running");
        const HANDLE game = ::CreateFileW(Path("game.dat").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(game, INVALID_HANDLE_VALUE);
        FileList list = Publish({{held, held.size > LargeFileThreshold ? large : "new"}});

        EXPECT_FALSE(Download(list));
        ::CloseHandle(game);

        const std::vector<Box> shown = Shown(boxes);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, window.texts.at(kStatusFileInUse));
        EXPECT_TRUE(shown[0].caption == ToUnicode(ERROR_ACCESS_DENIED) || shown[0].caption == ToUnicode(ERROR_SHARING_VIOLATION))
            << platform::ToUtf8(shown[0].caption);
        EXPECT_EQ(shown[0].flags, MB_ICONERROR);
        EXPECT_EQ(window.lblStatus.Tag(), kStatusFailed);
        EXPECT_EQ(Read("game.dat"), "running");
        for (const auto& [name, content] : testing_support::Snapshot(dir.path()))
            EXPECT_TRUE(name == "game.dat" || name.starts_with(platform::kStateFolder)) << name << " is left";
    }
}
#endif

TEST_F(RepairDownloadTest, ErrorInsideTheWriteCallbackReachesTheRun)
{
    window.texts.resize(kStatusDownloading); // the status text it needs is missing
    FileList list = Publish({{Entry(u"a.dat", "content"), "content"}});

    EXPECT_THROW(Download(list), std::out_of_range);
    EXPECT_EQ(run->file, -1);
}

} // namespace
