#pragma once
// The fault suites' fixture: two releases of a small game, their update trees, release 1
// as a player has it installed, and orvane-sync (playing the launcher) talking to PHP's
// server through a relay that can break replies.

#include "tests/support/ChildProcess.h"
#include "tests/support/FaultProxy.h"
#include "tests/support/PhpServer.h"
#include "tests/support/SyncTool.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <csignal>
#include <string>
#include <thread>
#include <sys/mount.h>
#include <vector>

namespace fault_testing {

namespace fs = std::filesystem;
using namespace testing_support;
using namespace std::chrono_literals;
using testing_support::Outcome;
using Fault = FaultProxy::Fault;


inline constexpr char kFailedStatus[] = "status: Could not update files\n";
inline constexpr char kCompleteStatus[] = "status: Download complete, You may start the game\n";
inline constexpr char kUnableToDownload[] = "Unable to download...: ";
inline constexpr char kDataDat[] = "bin/data.dat";
// A rule breaking this many connections breaks a request and its three retries.
inline constexpr int kEveryAttempt = 4;

inline void WriteDated(const fs::path& file, std::string_view bytes, fs::file_time_type when)
{
    WriteFile(file, bytes);
    fs::last_write_time(file, when);
}

// The 8 bytes a completed run against this tree records: the newest timestamp of its
// manifest, little-endian.
inline std::string NewestTimestampBytes(const fs::path& tree)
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
inline bool HasBox(const std::string& err, const std::string& caption)
{
    return ("\n" + err).find("\n" + caption + ": ") != std::string::npos;
}

// Gives an entry the size of a file that is fetched alone: the run routes by the
// manifest's size, and a copy that really is that large would cost seconds to decode.
inline void DeclareLarge(const fs::path& manifest, const std::string& path)
{
    const std::string text = ReadFile(manifest);
    const std::string attribute = "path=\"" + path + "\" size=\"";
    const size_t at = text.find(attribute);
    ASSERT_NE(at, std::string::npos) << text;
    const size_t start = at + attribute.size();
    WriteFile(manifest, text.substr(0, start) + "10485760" + text.substr(text.find('"', start)));
}

inline int PortOf(const std::string& url)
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
        // A game folder that cannot take the log moves it to the user's state folder:
        // the suite's own, not the real user's.
        ::setenv("XDG_STATE_HOME", (shared->path() / "state").c_str(), 1);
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
        const auto installed = RunSync({.address = server.Url(), .folder = shared->path() / "installed1"});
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

    SyncRun Player(std::vector<std::string> options = {}) const
    {
        return {.address = proxy->Url(), .folder = client, .options = std::move(options)};
    }
    std::vector<std::string> SyncCommand() const { return testing_support::SyncCommand(Player()); }
    Outcome Sync(std::vector<std::string> options = {}) { return RunSync(Player(std::move(options))); }

    // A run killed (SIGKILL) after the delay, or its own ending when it came first.
    Outcome SyncKilledAfter(std::chrono::milliseconds delay)
    {
        testing_support::Child player(SyncCommand());
        std::this_thread::sleep_for(delay);
        player.Kill(SIGKILL);
        return player.Wait(60s);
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

} // namespace fault_testing
