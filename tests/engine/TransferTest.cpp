// The streaming write callback, fed chunk by chunk as libcurl would: streams back to
// back walk the list, each file verified by its digest, and every way a reply or the
// disk can let the transfer down.

#include "tests/engine/TransferTestSupport.h"

#include "Units/Progress.h"
#include "Units/TransferState.h"
#include "platform/GameFolder.h"
#include "platform/PerfCounter.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "tests/support/Bz2Streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <filesystem>
#include <thread>

namespace {

using namespace transfer_testing;
using platform::MB_ICONERROR;
using platform::MB_OK;
using platform::ToUnicode;

class WriteCallbackTest : public RunFixture, public ::testing::Test {
protected:
    WriteCallbackTest() { MakeRun(u"http://127.0.0.1:1/"); }
    void TearDown() override { platform::SetExecutablePathOverride({}); }

    // What the caller does as a phase begins.
    void BeginPhase(std::vector<File> entries)
    {
        list = WithEndMark(std::move(entries));
        run->current = list.data();
        run->total = SumOfSizes(list);
        run->received = 0;
        run->hashMismatch = false;
        run->sampleTime = platform::QueryPerformanceCounter();
    }

    // Hands the bytes over in chunks of chunkSize (0: all in one), then ends the reply;
    // false as soon as the callback refuses a chunk, or the reply's end fails.
    bool Feed(std::string_view bytes, size_t chunkSize = 0)
    {
        const size_t step = chunkSize ? chunkSize : std::max<size_t>(bytes.size(), 1);
        for (size_t at = 0; at < bytes.size(); at += step) {
            const size_t length = std::min(step, bytes.size() - at);
            if (TDownloaderThread::WriteCallback(const_cast<char*>(bytes.data() + at), 1, length, run.get()) != length)
                return false;
        }
        return SettleReply(*run, CURLE_OK) == CURLE_OK; // as the callers do after a perform
    }

    const File* EndMark() const { return &list.back(); }

    FileList list;
};

class StreamsBackToBackTest : public WriteCallbackTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(StreamsBackToBackTest, EachStreamLandsInItsOwnVerifiedFile)
{
    const std::string big = SampleContent(200'000, 1); // several 64 KiB output blocks
    const std::string small = SampleContent(1'000, 2);
    std::filesystem::create_directory(Path("data"));
    BeginPhase({Entry(u"data\\big.dat", big), Entry(u"empty.dat", ""), Entry(u"data\\small.dat", small)});
    const std::string reply = Bz2Compress(big) + Bz2Compress("") + Bz2Compress(small);

    ASSERT_TRUE(Feed(reply, GetParam()));

    EXPECT_EQ(Read("data/big.dat"), big);
    EXPECT_TRUE(std::filesystem::is_regular_file(Path("empty.dat")));
    EXPECT_EQ(Read("empty.dat"), "");
    EXPECT_EQ(Read("data/small.dat"), small);
    EXPECT_EQ(Shown(boxes), std::vector<Box>{});
    EXPECT_FALSE(run->hashMismatch);
    EXPECT_EQ(run->current, EndMark());
    EXPECT_EQ(run->file, -1);
    EXPECT_FALSE(run->transfer->Decoding());

    EXPECT_EQ(run->received, reply.size());
    EXPECT_EQ(window.total_progress.Position(), static_cast<int64_t>(reply.size()));
    EXPECT_EQ(window.file_progress.Max(), list[2].size);
    EXPECT_EQ(window.file_progress.Position(), list[2].size);
    EXPECT_EQ(window.lblStatus.Tag(), -kStatusDownloading);
    // A stream that begins and ends inside one chunk may never reach the window.
    ASSERT_FALSE(window.lblStatus.History().empty());
    // The manifest's data\big.dat, as paths are written on this system.
#ifndef _WIN32
    EXPECT_EQ(platform::ShownPath(u"data\\big.dat"), u"data/big.dat");
#endif
    EXPECT_EQ(window.lblStatus.History().front(), u"Downloading " + platform::ShownPath(u"data\\big.dat"));
    EXPECT_EQ(window.lblStatus.History().back(), u"Downloading " + platform::ShownPath(u"data\\small.dat"));
    EXPECT_TRUE(window.downloadStatus.Visible());
    EXPECT_TRUE(window.speedStatus.Visible());
    EXPECT_EQ(window.downloadStatus.Caption(), DownloadText(run->received, run->total));
}

// 0 stands for the whole reply in one chunk.
INSTANTIATE_TEST_SUITE_P(ChunkSizes, StreamsBackToBackTest, ::testing::Values(1, 7, 4096, 0));

TEST_F(WriteCallbackTest, PassesOverEntriesThatNeedNoTransfer)
{
    testing_support::WriteFile(Path("keep.dat"), "local copy");
    testing_support::WriteFile(Path("last.dat"), "local copy too");
    File keep;
    keep.path = u"keep.dat";
    File last;
    last.path = u"last.dat";
    BeginPhase({Entry(u"a.dat", "first"), keep, Entry(u"b.dat", "second"), last});

    ASSERT_TRUE(Feed(Bz2Compress("first") + Bz2Compress("second")));

    EXPECT_EQ(Read("a.dat"), "first");
    EXPECT_EQ(Read("keep.dat"), "local copy");
    EXPECT_EQ(Read("b.dat"), "second");
    EXPECT_EQ(Read("last.dat"), "local copy too");
    EXPECT_EQ(run->current, EndMark());
    EXPECT_EQ(Shown(boxes), std::vector<Box>{});
}

struct LauncherNameCase {
    const char* name;
    UnicodeString firstPath;
    std::string destination;
};

class LauncherNameTest : public WriteCallbackTest, public ::testing::WithParamInterface<LauncherNameCase> {};

// Outside the self-update, an entry that happens to bear the launcher's name is a file
// of the game like any other: it goes to its own path, and no ".new" copy is left that
// no script would pick up.
TEST_P(LauncherNameTest, GameEntriesGoToTheirOwnPathsWhateverTheLaunchersName)
{
    const LauncherNameCase& c = GetParam();
    platform::SetExecutablePathOverride(dir.path() / "Launcher");
    std::filesystem::create_directory(Path("bin"));
    BeginPhase({Entry(c.firstPath, "new copy"), Entry(u"other.dat", "other")});

    ASSERT_TRUE(Feed(Bz2Compress("new copy") + Bz2Compress("other")));

    EXPECT_EQ(Read(c.destination), "new copy");
    const std::filesystem::path named = platform::ToFsPath(c.firstPath);
    EXPECT_EQ(std::filesystem::exists(named), named == c.destination);
    EXPECT_FALSE(std::filesystem::exists(Path("Launcher.new")));
    EXPECT_EQ(Read("other.dat"), "other");
}

INSTANTIATE_TEST_SUITE_P(
    Names, LauncherNameTest,
    ::testing::Values(LauncherNameCase{"exact", u"Launcher", "Launcher"},
                      LauncherNameCase{"other_case", u"launcher", "launcher"},
                      LauncherNameCase{"in_a_folder", u"bin\\Launcher", "bin/Launcher"},
                      LauncherNameCase{"longer", u"Launcher.exe", "Launcher.exe"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WriteCallbackTest, LauncherNameLaterInAPhaseIsWrittenUnderItsOwnName)
{
    platform::SetExecutablePathOverride(dir.path() / "Launcher");
    BeginPhase({Entry(u"Launcher", "copy one"), Entry(u"other.dat", "other"), Entry(u"Launcher", "copy two")});

    ASSERT_TRUE(Feed(Bz2Compress("copy one") + Bz2Compress("other") + Bz2Compress("copy two")));

    EXPECT_FALSE(std::filesystem::exists(Path("Launcher.new")));
    EXPECT_EQ(Read("Launcher"), "copy two");
}

// A copy that fails its digest (or its length) is never put in place: what stood
// there stays, so that no later run can trust it.
TEST_F(WriteCallbackTest, CopyFailingItsDigestOrLengthLeavesThePreviousFileAndTheNextEntriesArrive)
{
    std::filesystem::create_directory(Path("data"));
    testing_support::WriteFile(Path("data/a.dat"), "the previous release");
    File longer = Entry(u"c.dat", "third");
    longer.length = 6; // the digest matches, the manifest's length does not
    BeginPhase({Entry(u"data\\a.dat", "what the manifest describes"), Entry(u"b.dat", "second"), longer});

    ASSERT_TRUE(Feed(Bz2Compress("what the server sent") + Bz2Compress("second") + Bz2Compress("third")));

    EXPECT_EQ(Shown(boxes), (std::vector<Box>{{u"Hashes mismatch!", u"data\\a.dat", MB_ICONERROR},
                                              {u"Hashes mismatch!", u"c.dat", MB_ICONERROR}}));
    EXPECT_TRUE(run->hashMismatch);
    EXPECT_EQ(Read("data/a.dat"), "the previous release");
    EXPECT_EQ(Read("b.dat"), "second");
    EXPECT_FALSE(std::filesystem::exists(Path("c.dat")));
    EXPECT_EQ(run->current, EndMark());
    EXPECT_EQ(testing_support::Snapshot(dir.path()).size(), 2u) << "no temporary file stays";
}

// A new version shorter than the file it replaces leaves nothing of the old tail.
TEST_F(WriteCallbackTest, ShorterNewVersionReplacesTheWholeFile)
{
    testing_support::WriteFile(Path("a.dat"), SampleContent(100'000, 9));
    BeginPhase({Entry(u"a.dat", "short")});

    ASSERT_TRUE(Feed(Bz2Compress("short")));

    EXPECT_EQ(Read("a.dat"), "short");
}

#ifndef _WIN32 // modes, links and file size limits are the Linux side's
// A program of the game is made runnable once in place; any other file keeps the mode
// of the file it replaces.
TEST_F(WriteCallbackTest, ProgramsBecomeRunnableAndReplacedFilesKeepTheirMode)
{
    testing_support::WriteFile(Path("kept.cfg"), "old");
    std::filesystem::permissions(Path("kept.cfg"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    File program = Entry(u"helper", "#!/bin/sh\n");
    program.executable = true;
    BeginPhase({program, Entry(u"kept.cfg", "new")});

    ASSERT_TRUE(Feed(Bz2Compress("#!/bin/sh\n") + Bz2Compress("new")));

    using std::filesystem::perms;
    EXPECT_NE(std::filesystem::status(Path("helper")).permissions() & perms::owner_exec, perms::none);
    EXPECT_EQ(std::filesystem::status(Path("kept.cfg")).permissions(), perms::owner_read | perms::owner_write);
}

#endif

// A small copy that decodes to far more than the manifest's length stops there and
// leaves nothing behind, instead of filling the disk.
TEST_F(WriteCallbackTest, CopyDecodingPastItsLengthIsRefusedAndLeavesNothing)
{
    const std::string bomb(3'000'000, '\0');
    File entry = Entry(u"bomb.dat", bomb);
    entry.length = 1'000;
    BeginPhase({entry, Entry(u"b.dat", "second")});

    EXPECT_FALSE(Feed(Bz2Compress(bomb) + Bz2Compress("second"), 64));

    ASSERT_TRUE(run->transfer->refusal.has_value());
    EXPECT_EQ(run->transfer->refusal->text, u"bomb.dat");
    EXPECT_EQ(Shown(boxes), std::vector<Box>{});
    EXPECT_EQ(run->file, -1);
    EXPECT_TRUE(testing_support::Snapshot(dir.path()).empty()) << "nothing of the copy stays";
}

// The largest file below the folder now (files may come and go while it looks).
uintmax_t LargestFileIn(const std::filesystem::path& folder)
{
    uintmax_t largest = 0;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const uintmax_t size = std::filesystem::file_size(it->path(), error);
        if (!error)
            largest = std::max(largest, size);
        error.clear();
    }
    return largest;
}

// The length bounds what a stream decodes in all, not block by block: a copy of a few
// hundred bytes that decodes to 256 MiB of zeros stops once it passes 1 MiB, and its
// temporary file never holds more than that and one decoded block.
TEST_F(WriteCallbackTest, LengthBoundsTheWholeStreamWhileItIsWritten)
{
    constexpr int64_t kLength = 1 << 20;
    constexpr uintmax_t kMostWritten = kLength + BlockWriter::kBlockSize;
    const std::string bomb = testing_support::Bz2CompressRepeated('\0', size_t{256} << 20);
    File entry = Entry(u"bomb.dat", "", static_cast<int64_t>(bomb.size()));
    entry.length = kLength;
    BeginPhase({entry, Entry(u"b.dat", "second")});

    std::atomic<bool> done{false};
    std::atomic<uintmax_t> largest{0};
    std::thread watcher([&] {
        while (!done.load()) {
            largest = std::max(largest.load(), LargestFileIn(dir.path()));
            std::this_thread::yield();
        }
    });
    const bool taken = Feed(bomb + Bz2Compress("second"), 32);
    done = true;
    watcher.join();

    EXPECT_FALSE(taken);
    EXPECT_LE(largest.load(), kMostWritten) << "the temporary file grew past the length";
    EXPECT_GT(run->transfer->decoded, kLength);
    // The decoder hands a block's bytes out at most kHeldOutput at a time: that much
    // may be counted past the length, none of it written.
    EXPECT_LE(run->transfer->decoded, kLength + static_cast<int64_t>(Bzip2BlockDecoder::kHeldOutput));
    ASSERT_TRUE(run->transfer->refusal.has_value());
    EXPECT_EQ(run->transfer->refusal->text, u"bomb.dat");
    EXPECT_TRUE(testing_support::Snapshot(dir.path()).empty()) << "nothing of the copy stays";
}

#ifndef _WIN32
// What stands at a destination is replaced, never written through: a link to a file
// outside the game folder keeps its target as it was.
TEST_F(WriteCallbackTest, LinkAtTheDestinationIsReplacedNotWrittenThrough)
{
    const testing_support::TempDir outside;
    testing_support::WriteFile(outside.path() / "victim", "not the game's");
    std::filesystem::create_symlink(outside.path() / "victim", Path("a.dat"));
    std::filesystem::create_symlink(outside.path(), Path("linked"));
    BeginPhase({Entry(u"a.dat", "first"), Entry(u"linked\\b.dat", "second")});

    EXPECT_FALSE(Feed(Bz2Compress("first") + Bz2Compress("second")));

    EXPECT_FALSE(std::filesystem::is_symlink(Path("a.dat")));
    EXPECT_EQ(Read("a.dat"), "first");
    EXPECT_EQ(testing_support::ReadFile(outside.path() / "victim"), "not the game's");
    EXPECT_EQ(Shown(boxes), (std::vector<Box>{{u"linked\\b.dat", ToUnicode(testing_support::kNotAFolderError), MB_OK}}));
    EXPECT_EQ(testing_support::Snapshot(outside.path()).size(), 1u) << "nothing written through the folder link";
}
#endif

// An empty folder where a file goes gives way; one with something in it is the
// player's to move, and the transfer stops with a box that says so.
TEST_F(WriteCallbackTest, FolderWhereAFileGoes)
{
    std::filesystem::create_directory(Path("empty"));
    std::filesystem::create_directories(Path("maps/keep"));
    BeginPhase({Entry(u"empty", "first"), Entry(u"maps", "second")});

    EXPECT_FALSE(Feed(Bz2Compress("first") + Bz2Compress("second")));

    EXPECT_EQ(Read("empty"), "first");
    EXPECT_TRUE(std::filesystem::is_directory(Path("maps/keep")));
    ASSERT_TRUE(run->transfer->refusal.has_value());
    EXPECT_EQ(run->transfer->refusal->text, FolderInTheWayText(u"maps"));
    EXPECT_EQ(Shown(boxes), std::vector<Box>{});
}

struct TextReplyCase {
    const char* name;
    std::string reply;
    UnicodeString text;
};

class TextReplyTest : public WriteCallbackTest, public ::testing::WithParamInterface<TextReplyCase> {};

TEST_P(TextReplyTest, AbortsQuietlyKeepsTheTextAndARepeatedRequestContinues)
{
    const std::string content = SampleContent(3'000, 4);
    BeginPhase({Entry(u"a.dat", content)});

    EXPECT_FALSE(Feed(GetParam().reply));

    EXPECT_EQ(run->lastReply, GetParam().text);
    EXPECT_EQ(run->decodeResult, BZ_DATA_ERROR_MAGIC);
    EXPECT_EQ(run->received, 0u);
    EXPECT_EQ(Shown(boxes), std::vector<Box>{});

    ASSERT_TRUE(Feed(Bz2Compress(content)));
    EXPECT_EQ(Read("a.dat"), content);
    EXPECT_EQ(run->current, EndMark());
    EXPECT_EQ(Shown(boxes), std::vector<Box>{});
}

INSTANTIATE_TEST_SUITE_P(
    Replies, TextReplyTest,
    ::testing::Values(TextReplyCase{"missing", "Missing data\\a.dat.bz2", u"Missing data\\a.dat.bz2"},
                      TextReplyCase{"error_page", "<html><body><h1>404 Not Found</h1></body></html>",
                                    u"<html><body><h1>404 Not Found</h1></body></html>"},
                      TextReplyCase{"utf8", "Missing d\xC3\xA9j\xC3\xA0.bz2", u"Missing d\u00E9j\u00E0.bz2"},
                      TextReplyCase{"single_byte", "Missing caf\xE9.bz2", u"Missing caf\u00E9.bz2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WriteCallbackTest, TextAfterAStreamKeepsWhatCameBeforeIt)
{
    const std::string first = Bz2Compress("first");
    BeginPhase({Entry(u"a.dat", "first"), Entry(u"b.dat", "second")});

    EXPECT_FALSE(Feed(first + "Missing b.dat.bz2"));

    EXPECT_EQ(Read("a.dat"), "first");
    EXPECT_EQ(run->current, &list[1]);
    EXPECT_EQ(run->received, first.size());
    EXPECT_TRUE(run->lastReply.ends_with(u"Missing b.dat.bz2"));
    EXPECT_GE(run->file, 0);

    ASSERT_TRUE(Feed(Bz2Compress("second")));
    EXPECT_EQ(Read("b.dat"), "second");
    EXPECT_EQ(run->current, EndMark());
    EXPECT_EQ(run->file, -1);
}

TEST_F(WriteCallbackTest, BytesAfterTheLastStreamAreADecoderError)
{
    BeginPhase({Entry(u"a.dat", "first")});
    ASSERT_TRUE(Feed(Bz2Compress("first")));

    EXPECT_FALSE(Feed("trailing"));

    EXPECT_EQ(Shown(boxes), (std::vector<Box>{{u"trailing", u"BZ_Error: -2", MB_OK}}));
    EXPECT_EQ(Read("a.dat"), "first");
    EXPECT_EQ(run->file, -1);
}

TEST_F(WriteCallbackTest, DamagedStreamClosesTheFileWithADecoderError)
{
    const std::string content = SampleContent(20'000, 5);
    std::string stream = Bz2Compress(content);
    stream[stream.size() / 2] = static_cast<char>(stream[stream.size() / 2] ^ 0x55);
    BeginPhase({Entry(u"a.dat", content)});

    EXPECT_FALSE(Feed(stream));

    EXPECT_EQ(Shown(boxes), (std::vector<Box>{{platform::FromSystemCodePage(stream), u"BZ_Error: -4", MB_OK}}));
    EXPECT_EQ(run->decodeResult, BZ_DATA_ERROR);
    EXPECT_EQ(run->file, -1);
    EXPECT_FALSE(run->transfer->Decoding());
}

TEST_F(WriteCallbackTest, FirstFileThatCannotBeOpenedIsReportedAsInUse)
{
    testing_support::WriteFile(Path("data"), "a file where the folder should be");
    BeginPhase({Entry(u"data\\a.dat", "first")});

    EXPECT_FALSE(Feed(Bz2Compress("first")));

    EXPECT_EQ(Shown(boxes), (std::vector<Box>{{window.texts.at(kStatusFileInUse), ToUnicode(testing_support::kNotAFolderError), MB_ICONERROR}}));
}

TEST_F(WriteCallbackTest, LaterFileThatCannotBeOpenedIsNamed)
{
    testing_support::WriteFile(Path("data"), "a file where the folder should be");
    BeginPhase({Entry(u"a.dat", "first"), Entry(u"data\\b.dat", "second")});

    EXPECT_FALSE(Feed(Bz2Compress("first") + Bz2Compress("second")));

    EXPECT_EQ(Shown(boxes), (std::vector<Box>{{u"data\\b.dat", ToUnicode(testing_support::kNotAFolderError), MB_OK}}));
    EXPECT_EQ(Read("a.dat"), "first");
}

#ifndef _WIN32
struct WriteFailureCase {
    const char* name;
    size_t contentLength;
    size_t firstBlock; // decoded bytes of the first step, which the full disk cuts short
};

class WriteFailureTest : public WriteCallbackTest, public ::testing::WithParamInterface<WriteFailureCase> {};

// The process may write no file past 500 bytes: the disk is full as far as the
// transfer can tell, and the box names the bytes written and the error.
TEST_P(WriteFailureTest, FullDiskAbortsWithTheByteCounts)
{
    constexpr rlim_t kLimit = 500;
    const std::string content = SampleContent(GetParam().contentLength, 6);
    const std::string copy = Bz2Compress(content);
    BeginPhase({Entry(u"a.dat", content)});
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    limited.rlim_cur = kLimit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);

    const bool taken = Feed(copy);

    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(taken);
    const UnicodeString text = u"n = " + ToUnicode(static_cast<long long>(kLimit)) +
                               u", sizeof(buffer) - strm.avail_out = " +
                               ToUnicode(static_cast<long long>(GetParam().firstBlock));
    EXPECT_EQ(Shown(boxes), (std::vector<Box>{{text, ToUnicode(EFBIG), MB_ICONERROR}}));
    EXPECT_FALSE(std::filesystem::exists(Path("a.dat")));
}

INSTANTIATE_TEST_SUITE_P(Blocks, WriteFailureTest,
                         ::testing::Values(WriteFailureCase{"at_the_stream_end", 1'000, 1'000},
                                           WriteFailureCase{"before_the_stream_end", 100'000, 65'536}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

TEST_F(WriteCallbackTest, ErrorInsideTheCallbackIsKeptForTheCaller)
{
    window.texts.resize(kStatusDownloading); // the status text it needs is missing
    BeginPhase({Entry(u"a.dat", "first")});

    EXPECT_FALSE(Feed(Bz2Compress("first")));

    EXPECT_THROW(RethrowCallbackError(*run), std::out_of_range);
    EXPECT_EQ(run->file, -1);
    EXPECT_NO_THROW(RethrowCallbackError(*run));
}

} // namespace
