// The launcher's own files in the game folder's state folder, the journal and the lock:
// whatever a stray file or a hostile hand leaves at their names (a link to an outside
// file, a second name of one, a named pipe, a folder, a huge file), orvane-sync against
// PHP's server ends without hanging, installs the release, never reaches the outside
// file, and leaves a plain file behind; the lock still turns a second run away. And no
// spelling of the state folder lets a manifest path into it.

#include "platform/GameFolder.h"
#include "platform/Text.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PhpServer.h"
#include "tests/support/SyncTool.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

constexpr char kComplete[] = "status: Download complete, You may start the game\n";
constexpr char kUpToDate[] = "status: All files are up to date, You may start the game\n";
constexpr char kOutside[] = "an outside file, not the launcher's\n";
constexpr uintmax_t kHugeSize = uintmax_t{64} << 30; // read whole, it would never end

enum class Planted { SymbolicLink, HardLink, Pipe, EmptyFolder, HugeFile };

struct PlantedStateFile {
    const char* name;
    const char* file; // in the state folder
    Planted what;
    const char* logged; // the run log's line about it
};

void PrintTo(const PlantedStateFile& c, std::ostream* out) { *out << c.name; }

// A file of the size whose bytes take no room: the file system holds no block of it.
void MakeSparse(const fs::path& file, uintmax_t size)
{
#ifdef _WIN32
    const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    DWORD returned = 0;
    ::DeviceIoControl(handle, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    EXPECT_TRUE(::SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(handle));
    ::CloseHandle(handle);
#else
    std::ofstream{file};
    fs::resize_file(file, size);
#endif
}

class StateFiles : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!PhpServer::Available())
            return;
        release = std::make_unique<TempDir>();
        WriteFile(release->path() / "game/bin/game.exe", "#!/bin/sh\necho game\n");
        WriteFile(release->path() / "game/data/one.dat", RandomBytes(30000, 1));
        WriteFile(release->path() / "game/data/maps/two.dat", RandomBytes(5000, 2));
        const auto published = testing_support::Run({ORVANE_PUBLISH_PATH, platform::PathText(release->path() / "game"),
                                    platform::PathText(release->path() / "tree")});
        ASSERT_EQ(published.exitCode, 0) << published.err;
    }
    static void TearDownTestSuite() { release.reset(); }

    void SetUp() override
    {
        if (!PhpServer::Available())
            GTEST_SKIP() << "php with its bz2 extension is not installed";
        server = std::make_unique<PhpServer>(release->path() / "tree");
        fs::create_directories(state);
    }

    // Bounded: a run that waits on a pipe is killed and reported as timed out.
    Outcome Sync() const
    {
        return RunSync({.address = server->Url(), .folder = client});
    }

    void ExpectClientIsTheRelease() const
    {
        auto installed = Snapshot(client);
        EXPECT_EQ(installed.erase("bin/data.dat"), 1u);
        EXPECT_EQ(installed, Snapshot(release->path() / "game"));
    }

    void Plant(Planted what, const fs::path& at) const
    {
        switch (what) {
        case Planted::SymbolicLink:
            fs::create_symlink(outside, at);
            break;
        case Planted::HardLink:
            fs::create_hard_link(outside, at);
            break;
        case Planted::Pipe:
#ifndef _WIN32
            ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
#endif
            break;
        case Planted::EmptyFolder:
            fs::create_directories(at);
            break;
        case Planted::HugeFile:
            MakeSparse(at, kHugeSize);
            break;
        }
    }

    static inline std::unique_ptr<TempDir> release;
    TempDir root;
    fs::path client = root.path() / "client";
    fs::path state = client / platform::kStateFolder;
    fs::path outside = root.path() / "outside.txt";
    std::unique_ptr<PhpServer> server;
};

class PlantedAtAStateFile : public StateFiles, public testing::WithParamInterface<PlantedStateFile> {};

TEST_P(PlantedAtAStateFile, IsReplacedAndTheRunInstallsTheRelease)
{
    WriteFile(outside, kOutside);
    const fs::path at = state / GetParam().file;
    Plant(GetParam().what, at);

    const Outcome first = Sync();

    ASSERT_FALSE(first.timedOut) << first.out << first.err;
    EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
    EXPECT_NE(first.out.find(kComplete), std::string::npos) << first.out;
    EXPECT_EQ(ReadFile(outside), kOutside);
    EXPECT_EQ(fs::hard_link_count(outside), 1u) << "no name in the state folder is left on it";
    ExpectClientIsTheRelease();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
    EXPECT_EQ(fs::hard_link_count(at), 1u);
    EXPECT_LT(fs::file_size(at), GetParam().what == Planted::HugeFile && GetParam().file == std::string("lock")
                                     ? kHugeSize + 1 // a lock's size is never read: it stays as it was
                                     : 1024 * 1024);
    const std::string log = ReadFile(state / "launcher.log");
    EXPECT_NE(log.find(GetParam().logged), std::string::npos) << log;

    const Outcome next = Sync();
    ASSERT_FALSE(next.timedOut);
    EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
    EXPECT_NE(next.out.find(kUpToDate), std::string::npos) << next.out;
}

// A killed run's half-written files are those of the journal's last records: of a journal
// past its bound those are read, and the rest is not.
TEST_F(StateFiles, AJournalPastItsBoundIsReadFromItsEnd)
{
    const std::string leftover = "data/.orvane-99999-1.part";
    WriteFile(client / leftover, "half written");
    std::string records;
    while (records.size() < 5 * 1024 * 1024)
        records += std::string("data/.orvane-99999-0.part") + '\0'; // put in place long ago
    WriteFile(state / "partial", records + leftover + '\0');

    const Outcome outcome = Sync();

    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
    EXPECT_FALSE(fs::exists(client / leftover));
    ExpectClientIsTheRelease();
}

class PlantedAtTheLock : public PlantedAtAStateFile {};

// One run per folder, whatever stood at the lock's name: the folder held by this process
// turns orvane-sync away, and lets it in once let go.
TEST_P(PlantedAtTheLock, StillTurnsASecondRunAway)
{
    WriteFile(outside, kOutside);
    Plant(GetParam().what, state / GetParam().file);
    std::unique_ptr<platform::FolderLock> held;
    {
        const ScopedWorkingFolder inClient(client);
        held = platform::FolderLock::Acquire();
    }
    ASSERT_NE(held, nullptr);

    const Outcome turnedAway = Sync();
    ASSERT_FALSE(turnedAway.timedOut);
    EXPECT_EQ(turnedAway.exitCode, 1);
    EXPECT_NE(turnedAway.err.find("another update is running in this folder"), std::string::npos) << turnedAway.err;
    EXPECT_TRUE(Snapshot(client).empty());
    EXPECT_EQ(ReadFile(outside), kOutside);

    held.reset();
    const Outcome admitted = Sync();
    ASSERT_FALSE(admitted.timedOut);
    EXPECT_EQ(admitted.exitCode, 0) << admitted.err;
    ExpectClientIsTheRelease();
}

constexpr char kJournal[] = "partial";
constexpr char kLock[] = "lock";

const PlantedStateFile kAtTheJournal[] = {
#ifndef _WIN32 // Wine makes neither symbolic links nor named pipes
    {"symbolic_link", kJournal, Planted::SymbolicLink, "a link stood at .orvane/partial: removed"},
    {"pipe", kJournal, Planted::Pipe, "a named pipe stood at .orvane/partial: removed"},
#endif
    {"hard_link", kJournal, Planted::HardLink, "a second name of another file stood at .orvane/partial: removed"},
    {"folder", kJournal, Planted::EmptyFolder, "a folder stood at .orvane/partial: removed"},
    {"huge", kJournal, Planted::HugeFile, "the journal .orvane/partial held 68719476736 bytes: only its last 4194304 read"},
};

const PlantedStateFile kAtTheLock[] = {
#ifndef _WIN32
    {"symbolic_link", kLock, Planted::SymbolicLink, "a link stood at .orvane/lock: removed and a new file made"},
    {"pipe", kLock, Planted::Pipe, "a named pipe stood at .orvane/lock: removed and a new file made"},
#endif
    {"hard_link", kLock, Planted::HardLink, "a second name of another file stood at .orvane/lock: removed and a new file made"},
    {"folder", kLock, Planted::EmptyFolder, "a folder stood at .orvane/lock: removed and a new file made"},
    {"huge", kLock, Planted::HugeFile, "run start"}, // a lock's size means nothing
};

const auto kRowName = [](const auto& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(Journal, PlantedAtAStateFile, testing::ValuesIn(kAtTheJournal), kRowName);
INSTANTIATE_TEST_SUITE_P(Lock, PlantedAtAStateFile, testing::ValuesIn(kAtTheLock), kRowName);
INSTANTIATE_TEST_SUITE_P(Lock, PlantedAtTheLock, testing::ValuesIn(kAtTheLock), kRowName);

#ifdef _WIN32
// Windows reaches a folder by names other than its own: another case, and its short (8.3)
// name, which Wine makes as well. None of them takes a manifest path into the state folder.
TEST(StateFolderSpellings, NoneReachesTheStateFolder)
{
    const TempDir folder;
    const ScopedWorkingFolder inFolder(folder.path());
    const auto lock = platform::FolderLock::Acquire(); // makes the state folder
    ASSERT_NE(lock, nullptr);
    wchar_t shortPath[MAX_PATH];
    const DWORD length = ::GetShortPathNameW(fs::absolute(platform::kStateFolder).c_str(), shortPath, MAX_PATH);
    ASSERT_GT(length, 0u);
    const std::wstring shortName = fs::path(shortPath).filename().wstring();
    EXPECT_NE(shortName, L".orvane") << "no short name was made";

    for (const std::u16string& spelling : {std::u16string(u".ORVANE"), std::u16string(u".Orvane"),
                                          std::u16string(shortName.begin(), shortName.end())}) {
        UnicodeString failed;
        int error = 0;
        EXPECT_FALSE(platform::MakeFolders(spelling + u"\\maps", failed, error)) << platform::ToUtf8(spelling);
        EXPECT_EQ(failed, spelling);
        EXPECT_EQ(error, ERROR_ACCESS_DENIED);
        platform::FolderWalker walker;
        platform::StagingJournal journal;
        EXPECT_EQ(platform::StagedFile::Create(walker, journal, spelling + u"\\lock", error), nullptr);
        EXPECT_EQ(walker.Status(spelling + u"\\lock").kind, platform::NodeKind::Missing);
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(platform::kStateFolder))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"lock"});

    UnicodeString failed;
    int error = 0;
    EXPECT_TRUE(platform::MakeFolders(u"data\\maps", failed, error)) << "other folders are made";
}
#endif

} // namespace
