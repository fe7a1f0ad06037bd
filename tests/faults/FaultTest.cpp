// Faults as a player meets them, against real processes: orvane-sync plays the
// launcher, PHP's server runs our download.php, and a relay in between breaks replies
// on purpose. Every case checks that the player is told (a box on standard error, the
// status line, the exit code) and that nothing is lost: data.dat moves only after a
// run that succeeded, and the next start completes the installation.

#include "tests/support/ChildProcess.h"
#include "tests/support/FaultProxy.h"
#include "tests/support/PhpServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace testing_support;
using namespace std::chrono_literals;
using testing_support::Outcome;
using Fault = FaultProxy::Fault;

namespace {

constexpr char kFailedStatus[] = "status: Could not update files\n";
constexpr char kCompleteStatus[] = "status: Download complete, You may start the game\n";
constexpr char kUnableToDownload[] = "Unable to download...: ";
constexpr char kDataDat[] = "bin/data.dat";

std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

void WriteDated(const fs::path& file, std::string_view bytes, fs::file_time_type when)
{
    WriteFile(file, bytes);
    fs::last_write_time(file, when);
}

// The 8 bytes a completed run against this tree records: the newest timestamp of its
// manifest, little-endian.
std::string NewestTimestampBytes(const fs::path& tree)
{
    const std::string manifest = ReadFile(tree / "files.xml");
    const std::regex attribute("timestamp=\"([0-9A-Fa-f]{1,16})\"");
    double newest = 0.0;
    for (auto it = std::sregex_iterator(manifest.begin(), manifest.end(), attribute); it != std::sregex_iterator(); ++it) {
        const uint64_t bits = std::stoull((*it)[1].str(), nullptr, 16);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        newest = std::max(newest, value);
    }
    uint64_t bits;
    std::memcpy(&bits, &newest, sizeof bits);
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>(bits >> (8 * i));
    return bytes;
}

// Whether standard error shows a box with this caption (printed as "caption: text").
bool HasBox(const std::string& err, const std::string& caption)
{
    return ("\n" + err).find("\n" + caption + ": ") != std::string::npos;
}

// Gives an entry the size of a file that is fetched alone: the run routes by the
// manifest's size, and a copy that really is that large would cost seconds to decode.
void DeclareLarge(const fs::path& manifest, const std::string& path)
{
    const std::string text = ReadFile(manifest);
    const std::string attribute = "path=\"" + path + "\" size=\"";
    const size_t at = text.find(attribute);
    ASSERT_NE(at, std::string::npos) << text;
    const size_t start = at + attribute.size();
    WriteFile(manifest, text.substr(0, start) + "10485760" + text.substr(text.find('"', start)));
}

int PortOf(const std::string& url)
{
    return std::stoi(url.substr(url.rfind(':') + 1));
}

// A small filesystem of its own at a folder; the folder is left as it was on the way out.
class ScopedTmpfs {
public:
    ScopedTmpfs(fs::path folder, const std::string& size) : folder_(std::move(folder))
    {
        fs::create_directories(folder_);
        mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0755").c_str()) == 0;
        error_ = mounted_ ? 0 : errno;
    }
    ~ScopedTmpfs()
    {
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

    bool Mounted() const { return mounted_; }
    std::string Why() const { return std::strerror(error_); }
    bool Remount(const char* options, unsigned long flags = 0)
    {
        return ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | flags, options) == 0;
    }

private:
    fs::path folder_;
    bool mounted_ = false;
    int error_ = 0;
};

class Faults : public testing::Test {
protected:
    // Two releases of a game and their update trees, made once: the second changes the
    // large file (fetched alone), a middle-sized one and two small ones (batched).
    static void SetUpTestSuite()
    {
        if (!PhpServer::Available())
            return;
        shared = std::make_unique<TempDir>();
        const auto released = fs::file_time_type::clock::now() - 48h;
        for (int version : {1, 2}) {
            const fs::path game = GameOf(version);
            const auto changed = version == 1 ? released : released + 24h;
            const unsigned seed = static_cast<unsigned>(version) * 1000;
            WriteDated(game / "bin/game.exe", "#!/bin/sh\necho game\n", released);
            WriteDated(game / "data/big.pak", RandomBytes(640 * 1024, seed + 1), changed);
            WriteDated(game / "data/mid.pak", RandomBytes(640 * 1024, seed + 2), changed);
            for (unsigned i = 0; i < 24; ++i) {
                const bool isChanged = i == 3 || i == 17;
                WriteDated(game / ("data/small/file" + std::to_string(i) + ".dat"),
                           RandomBytes(800 + i * 90, (isChanged ? seed : 0) + 10 + i), isChanged ? changed : released);
            }
            WriteDated(game / "readme.txt", "Release " + std::to_string(version) + "\n", changed);
            if (version == 2) // the publisher rewrites only what changed
                fs::copy(TreeOf(1), TreeOf(2), fs::copy_options::recursive);
            const auto published = testing_support::Run({ORVANE_PUBLISH_PATH, game.string(), TreeOf(version).string()});
            ASSERT_EQ(published.exitCode, 0) << published.err;
            DeclareLarge(TreeOf(version) / "files.xml", "data\\big.pak");
        }
        // Release 1 as a player has it installed.
        const PhpServer server(TreeOf(1));
        const auto installed = testing_support::Run(
            {ORVANE_SYNC_PATH, "--game", "bin/game.exe", server.Url(), (shared->path() / "installed1").string()});
        ASSERT_EQ(installed.exitCode, 0) << installed.err;
    }
    static void TearDownTestSuite() { shared.reset(); }

    static fs::path GameOf(int version) { return shared->path() / ("game" + std::to_string(version)); }
    static fs::path TreeOf(int version) { return shared->path() / ("tree" + std::to_string(version)); }

    void SetUp() override
    {
        if (!shared)
            GTEST_SKIP() << "php with its bz2 extension is not installed";
        Serve(TreeOf(1));
    }

    // (Re)starts the server on a tree; the relay keeps the address the player knows.
    void Serve(const fs::path& tree)
    {
        server.reset();
        server = std::make_unique<PhpServer>(tree);
        if (proxy)
            proxy->SetUpstream(PortOf(server->Url()));
        else
            proxy = std::make_unique<FaultProxy>(PortOf(server->Url()));
    }

    std::vector<std::string> SyncCommand(std::vector<std::string> options = {}) const
    {
        std::vector<std::string> argv{ORVANE_SYNC_PATH, "--game", "bin/game.exe"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(proxy->Url());
        argv.push_back(client.string());
        return argv;
    }

    Outcome Sync(std::vector<std::string> options = {})
    {
        return testing_support::Run(SyncCommand(std::move(options)), 60s);
    }

    void InstallRelease1()
    {
        fs::create_directories(client);
        fs::copy(shared->path() / "installed1", client, fs::copy_options::recursive);
        ExpectInstalled(1);
    }

    std::optional<std::string> DataDat() const
    {
        if (!fs::exists(client / kDataDat))
            return std::nullopt;
        return ReadFile(client / kDataDat);
    }

    void ExpectFilesOf(int version)
    {
        auto installed = Snapshot(client);
        installed.erase(kDataDat);
        EXPECT_TRUE(installed == Snapshot(GameOf(version))) << "the installation differs from release " << version;
    }

    // The installation is exactly the release, and data.dat records it.
    void ExpectInstalled(int version)
    {
        ExpectFilesOf(version);
        EXPECT_EQ(DataDat(), NewestTimestampBytes(TreeOf(version)));
    }

    // A failed run: the player was told, and data.dat is as it was.
    void ExpectToldAndNotRecorded(const Outcome& outcome, const std::string& box,
                                  const std::optional<std::string>& dataDatBefore)
    {
        EXPECT_FALSE(outcome.timedOut) << "the run did not end by itself";
        EXPECT_EQ(outcome.exitCode, 1) << outcome.out << outcome.err;
        EXPECT_NE(outcome.err.find(box), std::string::npos) << outcome.err.substr(0, 2000);
        EXPECT_NE(outcome.out.find(kFailedStatus), std::string::npos) << outcome.out;
        EXPECT_EQ(DataDat(), dataDatBefore) << "data.dat changed after a failed run";
    }

    void ExpectNextStartCompletes(int version)
    {
        const Outcome next = Sync();
        EXPECT_EQ(next.exitCode, 0) << next.out << next.err.substr(0, 2000);
        EXPECT_NE(next.out.find(kCompleteStatus), std::string::npos) << next.out;
        ExpectInstalled(version);
    }

    static inline std::unique_ptr<TempDir> shared;
    TempDir root;
    fs::path client = root.path() / "client";
    std::unique_ptr<PhpServer> server;
    std::unique_ptr<FaultProxy> proxy;
};

struct BrokenReply {
    const char* name;
    FaultProxy::Rule rule;
    std::string box; // the start of the line the player sees on standard error
};

void PrintTo(const BrokenReply& c, std::ostream* out) { *out << c.name; }

class BrokenReplies : public Faults, public testing::WithParamInterface<BrokenReply> {};

// Release 1 is installed; release 2's update is broken once, then the player starts
// again. The quick check of that second start must still fetch what the broken run
// left half-written.
TEST_P(BrokenReplies, ThePlayerIsToldAndTheNextStartCompletesTheUpdate)
{
    InstallRelease1();
    const auto recorded = DataDat();
    Serve(TreeOf(2));
    proxy->AddRule(GetParam().rule);

    const Outcome broken = Sync({"--stall-seconds", "1"});

    EXPECT_EQ(proxy->Faults(), 1);
    ExpectToldAndNotRecorded(broken, GetParam().box, recorded);
    ExpectNextStartCompletes(2);
}

constexpr size_t kIntoTheStream = 300'000;
const std::string kBatchFailure = std::string(kUnableToDownload) + "\nPath is case-sensitive";

INSTANTIATE_TEST_SUITE_P(
    Table, BrokenReplies,
    testing::Values(
        BrokenReply{"manifest_reset", {"GET /files.xml", 400, Fault::Reset}, std::string(kUnableToDownload) + "\n"},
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
        const auto whole = testing_support::Run(
            {ORVANE_SYNC_PATH, "--game", "bin/game.exe", proxy->Url(), (scratch.path() / "client").string()}, 60s);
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

        testing_support::Child player(SyncCommand());
        std::this_thread::sleep_for(delay);
        player.Kill(SIGKILL);
        const Outcome outcome = player.Wait(60s);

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
