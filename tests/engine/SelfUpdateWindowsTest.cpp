// The self-update on Windows: the launcher writes update.bat byte for byte and starts it
// hidden through cmd, which ends the old process, swaps the files and starts the new copy.
// The "launcher" is a small stand-in program; the process the script ends is a waiting
// copy of it, never this test.

#include "Units/ConsoleWindow.h"
#include "Units/DownloaderThread.h"
#include "Units/SelfUpdate.h"
#include "platform/Exception.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/Bz2Streams.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <bzlib.h>
#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testing_support::Child;
using testing_support::HttpRequest;
using testing_support::HttpResponse;
using testing_support::ReadFile;
using testing_support::ScopedWorkingFolder;
using testing_support::Snapshot;
using testing_support::TempDir;
using testing_support::TestHttpServer;
using testing_support::WriteFile;

using testing_support::Bz2Compress;
using testing_support::WaitUntil;

class SelfUpdateWindowsTest : public ::testing::Test {
protected:
    SelfUpdateWindowsTest()
    {
        platform::SetTerminateHandler([this] { ++terminations; });
    }

    ~SelfUpdateWindowsTest() override
    {
        SetScriptStarter({});
        SetLauncherProcessIdOverride(0);
        platform::SetExecutablePathOverride({});
        platform::SetTerminateHandler({});
    }

    int Update(const File& self, const std::string& address)
    {
        run = std::make_unique<TDownloaderThread>(
            true, window.MakeSettings(platform::FromUtf8(address), u"game.exe", false), &window.taskbar, lastUpdate);
        run->curl = curl_easy_init();
        const int result = UpdateSelf(run.get(), self);
        window.windowThread.dispatcher().Drain();
        return result;
    }

    void InstallLauncher(const std::string& name)
    {
        launcher = folder.path() / name;
        WriteFile(launcher, kOldLauncher);
        platform::SetExecutablePathOverride(launcher);
    }

    // Serves the stand-in launcher's copy at the entry's address; the entry for it.
    File ServeCopy(const UnicodeString& path)
    {
        newCopy = ReadFile(ORVANE_STAND_IN_LAUNCHER);
        const std::string compressed = Bz2Compress(newCopy);
        server = std::make_unique<TestHttpServer>([target = SelfCopyAddress(u"/", path), compressed](const HttpRequest& request) {
            return request.target == target ? HttpResponse{200, compressed} : HttpResponse{404, "Not found"};
        });
        File self;
        self.path = path;
        self.hash = platform::Md5Of(newCopy.data(), newCopy.size());
        self.size = static_cast<int64_t>(compressed.size());
        return self;
    }

    // The update with a waiting copy of the stand-in as the process the script ends;
    // the script is read before it starts.
    int UpdateAsRunningLauncher(const File& self)
    {
        oldProcess = std::make_unique<Child>(std::vector<std::string>{ORVANE_STAND_IN_LAUNCHER, "--wait"});
        EXPECT_TRUE(oldProcess->Started());
        SetLauncherProcessIdOverride(oldProcess->ProcessId());
        SetScriptStarter([this](const fs::path& script, const fs::path& scriptFolder) {
            scriptText = ReadFile(script);
            StartUpdateScript(script, scriptFolder);
        });
        return Update(self, server->Url());
    }

    // The files of the folder once the script has ended, after the new launcher has
    // left its mark (which is taken out).
    std::map<std::string, std::string> FilesAfterTheScript()
    {
        EXPECT_TRUE(WaitUntil([&] { return fs::exists(folder.path() / "started.marker") && !fs::exists(folder.path() / "update.bat"); },
                              std::chrono::seconds(30)))
            << "the script ran to its end and started the new launcher";
        std::map<std::string, std::string> files = Snapshot(folder.path());
        files.erase("started.marker");
        return files;
    }

    // The next start of the launcher in place finds itself current: no request, no script.
    void ExpectNextStartIsCurrent(const File& self)
    {
        const size_t requests = server->Requests().size();
        scriptText.clear();
        EXPECT_EQ(Update(self, server->Url()), 0);
        EXPECT_EQ(server->Requests().size(), requests);
        EXPECT_TRUE(scriptText.empty());
    }

    static constexpr char kOldLauncher[] = "the old launcher";
    ConsoleWindow window;
    TempDir folder;
    ScopedWorkingFolder inFolder{folder.path()};
    platform::MessageBoxRecorder boxes;
    int terminations = 0;
    double lastUpdate = 0.0;
    std::unique_ptr<TDownloaderThread> run;
    fs::path launcher;
    std::string newCopy;
    std::unique_ptr<TestHttpServer> server;
    std::unique_ptr<Child> oldProcess;
    std::string scriptText;
};

// The whole replacement through Windows' own command interpreter: the copy arrives
// beside the launcher as ".new", update.bat is written as the launcher has always
// written it, and running it leaves the new launcher in place, started, and no script.
TEST_F(SelfUpdateWindowsTest, ScriptSwapsAndStartsTheNewCopy)
{
    const std::string name = "Orvane launcher (test) & co.exe";
    const fs::path launcher = folder.path() / name;
    WriteFile(launcher, "the old launcher");
    platform::SetExecutablePathOverride(launcher);
    const std::string newCopy = ReadFile(ORVANE_STAND_IN_LAUNCHER);
    ASSERT_FALSE(newCopy.empty());
    Child oldProcess({ORVANE_STAND_IN_LAUNCHER, "--wait"});
    ASSERT_TRUE(oldProcess.Started());
    SetLauncherProcessIdOverride(oldProcess.ProcessId());

    TestHttpServer server([&](const HttpRequest& request) {
        return request.target == "/Orvane%20launcher%20%28test%29%20%26%20co.exe.bz2" ? HttpResponse{200, Bz2Compress(newCopy)}
                                                                                       : HttpResponse{404, "Not found"};
    });
    std::string scriptText;
    SetScriptStarter([&](const fs::path& script, const fs::path& scriptFolder) {
        EXPECT_EQ(script, folder.path() / "update.bat");
        EXPECT_EQ(scriptFolder, folder.path());
        scriptText = ReadFile(script);
        StartUpdateScript(script, scriptFolder);
    });
    File self;
    self.path = platform::FromUtf8(name);
    self.hash = platform::Md5Of(newCopy.data(), newCopy.size());
    self.size = static_cast<int64_t>(Bz2Compress(newCopy).size());

    ASSERT_EQ(Update(self, server.Url()), 1);

    EXPECT_EQ(scriptText, UpdateBatText(oldProcess.ProcessId(), self.path, self.path, true));
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(folder.path() / "started.marker") && !fs::exists(folder.path() / "update.bat"); },
                          std::chrono::seconds(30)))
        << "the script ran to its end";
    EXPECT_EQ(ReadFile(launcher), newCopy);
    EXPECT_FALSE(fs::exists(folder.path() / (name + ".new")));
    EXPECT_EQ(boxes.Count(), 0u);
}

// A name that the batch file would expand ('%') or end early ('"') is never fetched,
// whether the entry's or the running launcher's own (its "del" line would name another file).
TEST_F(SelfUpdateWindowsTest, NameTheScriptCannotCarryIsNotFetched)
{
    TestHttpServer server([&](const HttpRequest&) { return HttpResponse{404, "Not found"}; });
    const std::pair<std::string, UnicodeString> cases[] = {{"launcher.exe", u"%COMSPEC%.exe"},
                                                           {"launcher.exe", u"a\" & b \".exe"},
                                                           {"100%SystemRoot% launcher.exe", u"launcher.exe"}};
    for (const auto& [launcherName, path] : cases) {
        SCOPED_TRACE(launcherName + " / " + platform::ToUtf8(path));
        const fs::path launcher = folder.path() / launcherName;
        WriteFile(launcher, "the old launcher");
        platform::SetExecutablePathOverride(launcher);
        boxes.Clear();
        File self;
        self.path = path;
        self.size = 10;
        EXPECT_EQ(Update(self, server.Url()), -1);
        ASSERT_EQ(boxes.Count(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].text, path);
        EXPECT_EQ(boxes.Boxes()[0].caption, u"Unable to download...");
        EXPECT_EQ(ReadFile(launcher), "the old launcher");
    }
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_FALSE(fs::exists(folder.path() / "update.bat"));
    EXPECT_EQ(terminations, 0);
}

// Another spelling of the launcher's own file (letter case, a trailing dot or blank, its
// 8.3 alias) is the launcher itself: its copy goes beside it as ".new" and the script
// renames it, so the launcher keeps its name. A spelling the manifest may not carry is
// refused before anything is fetched. Either way the launcher is never lost.
struct Spelling {
    const char* name;
    std::function<UnicodeString(const fs::path& launcher)> of;
};

void PrintTo(const Spelling& c, std::ostream* out) { *out << c.name; }

class SameFileSpellingTest : public SelfUpdateWindowsTest, public ::testing::WithParamInterface<Spelling> {};

UnicodeString ShortName(const fs::path& file)
{
    wchar_t buffer[MAX_PATH];
    const DWORD length = ::GetShortPathNameW(file.c_str(), buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    return platform::FromFsPath(fs::path(std::wstring(buffer, length)).filename());
}

TEST_P(SameFileSpellingTest, LauncherKeepsItsNameAndIsReplaced)
{
    const std::string name = "Orvane launcher.exe";
    InstallLauncher(name);
    const UnicodeString spelling = GetParam().of(launcher);
    if (spelling == platform::FromUtf8(name))
        GTEST_SKIP() << "the system made no other spelling of the file";
    EXPECT_TRUE(IsLauncherFile(launcher, spelling));
    const File self = ServeCopy(spelling);

    if (!IsScriptSafePath(spelling, true)) {
        EXPECT_EQ(Update(self, server->Url()), -1);
        EXPECT_TRUE(server->Requests().empty());
        EXPECT_EQ(Snapshot(folder.path()), (std::map<std::string, std::string>{{name, kOldLauncher}}));
        return;
    }
    ASSERT_EQ(UpdateAsRunningLauncher(self), 1);
    EXPECT_EQ(scriptText, UpdateBatText(oldProcess->ProcessId(), platform::FromUtf8(name), platform::FromUtf8(name), true));
    EXPECT_EQ(FilesAfterTheScript(), (std::map<std::string, std::string>{{name, newCopy}}));
    ExpectNextStartIsCurrent(self);
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, SameFileSpellingTest,
    ::testing::Values(Spelling{"LetterCase", [](const fs::path&) { return UnicodeString(u"ORVANE LAUNCHER.exe"); }},
                      Spelling{"TrailingDot", [](const fs::path&) { return UnicodeString(u"Orvane launcher.exe."); }},
                      Spelling{"TrailingBlank", [](const fs::path&) { return UnicodeString(u"Orvane launcher.exe "); }},
                      Spelling{"ShortName", [](const fs::path& launcher) { return ShortName(launcher); }}),
    [](const ::testing::TestParamInfo<Spelling>& info) { return std::string(info.param.name); });

// The launcher stays in its own folder, the game folder, whatever folder its entry
// names; a stale ".new" beside it is replaced by the verified copy, never started.
struct Placement {
    const char* name;
    UnicodeString selfPath;
    std::map<std::string, std::string> before; // besides the launcher
};

void PrintTo(const Placement& c, std::ostream* out) { *out << c.name; }

class PlacementTest : public SelfUpdateWindowsTest, public ::testing::WithParamInterface<Placement> {};

TEST_P(PlacementTest, LauncherIsReplacedInItsOwnFolder)
{
    const Placement& c = GetParam();
    const std::string name = "orvane-launcher.exe";
    InstallLauncher(name);
    for (const auto& [file, content] : c.before) {
        fs::create_directories((folder.path() / file).parent_path());
        WriteFile(folder.path() / file, content);
    }
    const File self = ServeCopy(c.selfPath);

    ASSERT_EQ(UpdateAsRunningLauncher(self), 1);

    EXPECT_EQ(scriptText, UpdateBatText(oldProcess->ProcessId(), u"orvane-launcher.exe", u"orvane-launcher.exe", true));
    std::map<std::string, std::string> expected = c.before;
    expected.erase("orvane-launcher.exe.new");
    expected[name] = newCopy;
    EXPECT_EQ(FilesAfterTheScript(), expected);
    ExpectNextStartIsCurrent(self);
}

INSTANTIATE_TEST_SUITE_P(
    Places, PlacementTest,
    ::testing::Values(Placement{"SubfolderEntryOnAFreshInstall", u"bin\\orvane-launcher.exe", {}},
                      Placement{"SubfolderEntryWithALauncherThereAlready", u"bin\\orvane-launcher.exe",
                                {{"bin/orvane-launcher.exe", "the launcher in bin"}}},
                      Placement{"StaleCopyBesideTheLauncher", u"orvane-launcher.exe",
                                {{"orvane-launcher.exe.new", "a stale copy"}}}),
    [](const ::testing::TestParamInfo<Placement>& info) { return std::string(info.param.name); });

// A second name of an outside file at update.bat is replaced, never written through; a
// folder there is an error naming it, and the launcher stays as it was. (Wine makes
// no reparse points nor pipes; the Linux suite plants links and a pipe.)
TEST_F(SelfUpdateWindowsTest, ScriptIsAFileOfItsOwn)
{
    InstallLauncher("orvane-launcher.exe");
    TempDir outsideFolder;
    const fs::path outside = outsideFolder.path() / "outside.txt";
    WriteFile(outside, "outside\n");
    const fs::path script = folder.path() / "update.bat";
    const File self = ServeCopy(u"orvane-launcher.exe");

    for (const bool withFile : {false, true}) {
        SCOPED_TRACE(withFile ? "folder with a file" : "empty folder");
        fs::create_directory(script);
        if (withFile)
            WriteFile(script / "kept.txt", "kept\n");
        try {
            Update(self, server->Url());
            ADD_FAILURE() << "no error";
        } catch (const platform::Exception& error) {
            EXPECT_EQ(error.Message(), u"Cannot create file \"" + platform::FromFsPath(script) +
                                           u"\": a folder stands at its name.");
        }
        EXPECT_EQ(terminations, 0);
        std::map<std::string, std::string> expected{{"orvane-launcher.exe", kOldLauncher}};
        if (withFile)
            expected["update.bat/kept.txt"] = "kept\n";
        EXPECT_EQ(Snapshot(folder.path()), expected);
        EXPECT_FALSE(fs::exists(folder.path() / "orvane-launcher.exe.new"));
        testing_support::RemoveTree(script);
    }

    fs::create_hard_link(outside, script);
    ASSERT_EQ(UpdateAsRunningLauncher(self), 1);
    EXPECT_EQ(FilesAfterTheScript(), (std::map<std::string, std::string>{{"orvane-launcher.exe", newCopy}}));
    EXPECT_EQ(ReadFile(outside), "outside\n");
    ExpectNextStartIsCurrent(self);
}

} // namespace
