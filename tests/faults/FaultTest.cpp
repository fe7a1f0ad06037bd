// Faults as a player meets them, against real processes: orvane-sync plays the
// launcher, PHP's server runs our download.php, and a relay in between breaks replies
// on purpose. Every case checks that the player is told (a box on standard error, the
// status line, the exit code) and that nothing is lost: data.dat moves only after a
// run that succeeded, and the next start completes the installation.

#include "tests/faults/FaultFixture.h"

#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace fault_testing;

struct BrokenReply {
    const char* name;
    FaultProxy::Rule rule;
    std::string box; // the start of the line the player sees on standard error
};

void PrintTo(const BrokenReply& c, std::ostream* out) { *out << c.name; }

class BrokenReplies : public Faults, public testing::WithParamInterface<BrokenReply> {};

// Release 1 is installed; release 2's update is broken at every attempt of one
// request, then the player starts again. The quick check of that second start must
// still fetch what the broken run left half-written.
TEST_P(BrokenReplies, EveryTimeThePlayerIsToldAndTheNextStartCompletesTheUpdate)
{
    InstallRelease1();
    const auto recorded = DataDat();
    Serve(TreeOf(2));
    FaultProxy::Rule rule = GetParam().rule;
    rule.times = kEveryAttempt;
    proxy->AddRule(rule);

    const Outcome broken = Sync({"--stall-seconds", "1"});

    EXPECT_EQ(proxy->Faults(), kEveryAttempt);
    ExpectToldAndNotRecorded(broken, GetParam().box, recorded);
    ExpectNextStartCompletes(2);
}

// Broken once, the request's retry completes the update in the same run.
TEST_P(BrokenReplies, OnceTheRetryCompletesTheUpdate)
{
    InstallRelease1();
    Serve(TreeOf(2));
    proxy->AddRule(GetParam().rule);

    const Outcome outcome = Sync({"--stall-seconds", "1"});

    EXPECT_EQ(proxy->Faults(), 1);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
    EXPECT_NE(outcome.out.find(kCompleteStatus), std::string::npos) << outcome.out;
    ExpectInstalled(2);
    const std::string log = ReadFile(client / ".orvane/launcher.log");
    EXPECT_NE(log.find("] retry 1 of 3 in 0 s: "), std::string::npos) << log;
    EXPECT_EQ(log.find("] retry 2 of 3"), std::string::npos) << log;
}

constexpr size_t kIntoTheStream = 300'000;
const std::string kBatchFailure = std::string(kUnableToDownload) + "\nPath is case-sensitive";

INSTANTIATE_TEST_SUITE_P(
    Table, BrokenReplies,
    testing::Values(
        BrokenReply{"manifest_reset", {"GET /files.xml", 400, Fault::Reset}, std::string(kUnableToDownload) + "manifest failed: "},
        BrokenReply{"single_file_reset", {"GET /data/big.pak", kIntoTheStream, Fault::Reset}, "Unable to download...: data\\big.pak\n"},
        BrokenReply{"single_file_cut", {"GET /data/big.pak", kIntoTheStream, Fault::Close}, "Unable to download...: data\\big.pak\n"},
        BrokenReply{"batch_reset", {"POST /download.php", kIntoTheStream, Fault::Reset}, kBatchFailure},
        BrokenReply{"batch_cut", {"POST /download.php", kIntoTheStream, Fault::Close}, kBatchFailure},
        BrokenReply{"batch_stall", {"POST /download.php", kIntoTheStream, Fault::Stall}, kBatchFailure}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Faults, ServerKilledMidStreamAndRestartedTheNextStartCompletes)
{
    InstallRelease1();
    const auto recorded = DataDat();
    Serve(TreeOf(2));
    proxy->AddRule({"GET /data/big.pak", kIntoTheStream, Fault::Hold});

    testing_support::Child player(SyncCommand());
    ASSERT_TRUE(proxy->WaitForHold(30s)) << "the large file was never requested";
    server.reset(); // killed while its reply is on the way
    proxy->Release();
    const Outcome broken = player.Wait(60s);

    ExpectToldAndNotRecorded(broken, "Unable to download...: data\\big.pak\n", recorded);
    Serve(TreeOf(2));
    ExpectNextStartCompletes(2);
}

TEST_F(Faults, BytesAfterTheLastStreamAreReportedAndNothingIsLost)
{
    // The server's copy of the batch's last item carries trailing bytes.
    const fs::path tree = root.path() / "tree";
    fs::copy(TreeOf(1), tree, fs::copy_options::recursive);
    WriteFile(tree / "readme.txt.bz2", ReadFile(tree / "readme.txt.bz2") + "trailing bytes");
    Serve(tree);

    const Outcome outcome = Sync();

    ExpectToldAndNotRecorded(outcome, "BZ_Error: -2: ", std::nullopt);
    EXPECT_NE(outcome.err.find(kBatchFailure), std::string::npos) << outcome.err.substr(0, 2000);
    ExpectFilesOf(1); // every stream before the bytes was installed and verified

    const Outcome next = Sync();
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_NE(next.out.find("status: All files are up to date"), std::string::npos) << next.out;
}

// (A copy whose digest is wrong is the sync suite's ACopyFailingItsDigestIsReportedAndNotRecorded.)

TEST_F(Faults, FullDiskIsReportedAndTheNextStartWithRoomCompletes)
{
    ScopedTmpfs disk(client, "512k"); // less than the release needs
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.Why() << "); needs root";

    const Outcome full = Sync();

    ExpectToldAndNotRecorded(full, "Unable to download...: data\\big.pak\n", std::nullopt);
    EXPECT_NE(full.err.find(std::to_string(ENOSPC) + ": n = "), std::string::npos) << "the box names ENOSPC: " << full.err;
    ASSERT_TRUE(disk.Remount("size=64m"));
    ExpectNextStartCompletes(1);
}

TEST_F(Faults, ReadOnlyGameFolderIsReportedAndLosesNothing)
{
    ScopedTmpfs disk(client, "64m");
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.Why() << "); needs root";
    InstallRelease1();
    const auto recorded = DataDat();
    ASSERT_TRUE(disk.Remount("size=64m", MS_RDONLY));
    Serve(TreeOf(2));

    const Outcome readOnly = Sync();

    ExpectToldAndNotRecorded(readOnly, "Unable to download...: data\\big.pak\n", recorded);
    EXPECT_TRUE(HasBox(readOnly.err, std::to_string(EROFS))) << "the box names EROFS: " << readOnly.err;
    ExpectInstalled(1); // release 1 stays whole
    ASSERT_TRUE(disk.Remount("size=64m"));
    ExpectNextStartCompletes(2);
}

enum class Blocker { Socket, Fifo };

class UnreadableFile : public Faults, public testing::WithParamInterface<Blocker> {};

// Something other than a file at a game path (a socket, a named pipe that would wait
// for a peer) is wrong: a full check fetches the file in its place, never reading it.
TEST_P(UnreadableFile, IsReplacedByTheFile)
{
    InstallRelease1();
    const auto recorded = DataDat();
    const fs::path blocked = client / "data/small/file5.dat";
    fs::remove(blocked);
    if (GetParam() == Blocker::Socket) {
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(blocked.string().size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, blocked.c_str());
        ASSERT_EQ(::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(descriptor); // the socket file stays
    } else {
        ASSERT_EQ(::mkfifo(blocked.c_str(), 0644), 0);
    }

    const Outcome outcome = Sync({"--full"});

    EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_NE(outcome.out.find(kCompleteStatus), std::string::npos) << outcome.out;
    ExpectInstalled(1);
    EXPECT_EQ(DataDat(), recorded);
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnreadableFile, testing::Values(Blocker::Socket, Blocker::Fifo),
                         [](const auto& info) { return info.param == Blocker::Socket ? "socket" : "fifo"; });

// SIGKILL at random moments of a fresh install and of an update (fixed seed). After
// every kill data.dat is as before or records a run that really completed; the last
// start ends with the release installed and verified.
TEST_F(Faults, KilledAtRandomPointsTheNextStartCompletes)
{
    // Paced, a whole install takes long enough for the kills to fall inside it.
    proxy->SetPace(2'000'000);
    const auto started = std::chrono::steady_clock::now();
    {
        const TempDir scratch;
        const auto whole = RunSync({.address = proxy->Url(), .folder = scratch.path() / "client"});
        ASSERT_EQ(whole.exitCode, 0) << whole.err;
    }
    const auto wholeRun = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

    std::mt19937 random(6011);
    std::uniform_int_distribution<long> moment(0, wholeRun.count());
    constexpr int kRounds = 6;
    int killed = 0;
    for (int round = 0; round < kRounds; ++round) {
        const int version = round < kRounds / 2 ? 1 : 2;
        if (round == kRounds / 2)
            Serve(TreeOf(2));
        const auto before = DataDat();
        const auto delay = std::chrono::milliseconds(moment(random));
        SCOPED_TRACE("round " + std::to_string(round) + ", killed after " + std::to_string(delay.count()) + " ms");

        const Outcome outcome = SyncKilledAfter(delay);

        ASSERT_FALSE(outcome.timedOut);
        if (outcome.signal == SIGKILL)
            ++killed;
        else
            EXPECT_EQ(outcome.exitCode, 0) << outcome.err.substr(0, 2000);
        const auto now = DataDat();
        // An empty data.dat (killed between creating and writing it) reads as "no update
        // recorded", which only makes the next start check everything.
        const bool unchanged = now == before || (now && now->empty());
        if (!unchanged) {
            EXPECT_EQ(now, NewestTimestampBytes(TreeOf(version))) << "data.dat holds a value no run completed";
            ExpectInstalled(version); // recorded only after the whole release was in place
        }
        if (outcome.exitCode == 0)
            ExpectFilesOf(version);
    }
    EXPECT_GT(killed, 0) << "no round was killed while it ran";

    const auto before = DataDat();
    const Outcome last = Sync();
    EXPECT_EQ(last.exitCode, 0) << last.out << last.err.substr(0, 2000);
    ExpectFilesOf(2);
    // A start that finds everything in place fetches nothing and has nothing new to record.
    if (last.out.find(kCompleteStatus) != std::string::npos)
        EXPECT_EQ(DataDat(), NewestTimestampBytes(TreeOf(2)));
    else
        EXPECT_EQ(DataDat(), before);
}

} // namespace
