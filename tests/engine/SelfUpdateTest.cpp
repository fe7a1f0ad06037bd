// The launcher's self-update: when it fetches its copy, what it refuses, the script it
// writes, and that the script really swaps and restarts a stand-in launcher. The server
// is a real HTTP server on 127.0.0.1; the "launcher" is a small shell script, and the
// process the script ends is a sleeping child, never this test.

#include "Units/ConsoleWindow.h"
#include "Units/DownloaderThread.h"
#include "Units/Progress.h"
#include "Units/SelfUpdate.h"
#include "platform/GameFolder.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "tests/support/TempDir.h"
#include "tests/support/Bz2Streams.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <bzlib.h>
#include <curl/curl.h>

#include <chrono>
#include <csignal>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::HttpRequest;
using testing_support::HttpResponse;
using testing_support::ReadFile;
using testing_support::ScopedWorkingFolder;
using testing_support::TempDir;
using testing_support::TestHttpServer;
using testing_support::WriteFile;

constexpr char kOldLauncher[] = "#!/bin/sh\nexit 0\n";
// The new launcher tells that it was started, in the folder it was started in.
constexpr char kNewLauncher[] = "#!/bin/sh\necho started > started.marker\n";
constexpr char16_t kUnableToDownload[] = u"Unable to download...";

std::string Bz2(const std::string& data)
{
    return testing_support::Bz2Compress(data);
}

File SelfEntry(const UnicodeString& path, const std::string& content, int64_t size)
{
    File self;
    self.path = path;
    self.hash = platform::Md5Of(content.data(), content.size());
    self.size = size;
    return self;
}

bool WaitUntil(const std::function<bool()>& condition)
{
    return testing_support::WaitUntil(condition, std::chrono::seconds(10));
}

bool IsExecutable(const fs::path& file)
{
    return (fs::status(file).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

class SelfUpdateTest : public ::testing::Test {
protected:
    SelfUpdateTest()
    {
        InstallLauncher("orvane-launcher");
        char sleep[] = "sleep", seconds[] = "30";
        char* argv[] = {sleep, seconds, nullptr};
        EXPECT_EQ(posix_spawnp(&killTarget, "sleep", nullptr, nullptr, argv, environ), 0);
        SetLauncherProcessIdOverride(killTarget);
        platform::SetTerminateHandler([this] { ++terminations; });
    }

    ~SelfUpdateTest() override
    {
        SetScriptStarter({});
        SetLauncherProcessIdOverride(0);
        platform::SetExecutablePathOverride({});
        platform::SetTerminateHandler({});
        if (!killTargetReaped) {
            ::kill(killTarget, SIGKILL);
            ::waitpid(killTarget, nullptr, 0);
        }
    }

    void InstallLauncher(const std::string& name)
    {
        launcher = folder.path() / name;
        WriteFile(launcher, kOldLauncher);
        platform::SetExecutablePathOverride(launcher);
    }

    // Answers the request targets listed, 404 for anything else.
    void Serve(std::map<std::string, HttpResponse> replies)
    {
        server = std::make_unique<TestHttpServer>([replies = std::move(replies)](const HttpRequest& request) {
            const auto found = replies.find(request.target);
            return found != replies.end() ? found->second : HttpResponse{404, "Not found"};
        });
    }

    int Update(const File& self)
    {
        const std::string address = server ? server->Url() : "http://127.0.0.1:9/";
        run.reset();
        run = std::make_unique<TDownloaderThread>(
            true, window.MakeSettings(platform::FromUtf8(address), u"game", false), &window.taskbar, lastUpdate);
        run->curl = curl_easy_init();
        const int result = UpdateSelf(run.get(), self);
        window.windowThread.dispatcher().Drain();
        return result;
    }

    // Records the script as written, then starts it for real.
    void StartScriptsAfterReadingThem()
    {
        SetScriptStarter([this](const fs::path& script, const fs::path& scriptFolder) {
            startedScript = script;
            startedIn = scriptFolder;
            scriptText = ReadFile(script);
            StartUpdateScript(script, scriptFolder);
        });
    }

    // Waits for the new launcher's mark and for the script to have removed itself.
    bool ScriptHasFinished()
    {
        return WaitUntil([this] {
            // The started launcher creates the marker before it writes it: wait for the line.
            return !ReadFile(folder.path() / "started.marker").empty() && !fs::exists(folder.path() / "update.sh");
        });
    }

    // True when the kill target ended by the script's SIGTERM.
    bool KillTargetWasTerminated()
    {
        int status = 0;
        killTargetReaped = WaitUntil([&] { return ::waitpid(killTarget, &status, WNOHANG) == killTarget; });
        return killTargetReaped && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
    }

    void ExpectNotFetched(const UnicodeString& path)
    {
        const auto shown = boxes.Boxes();
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back().text, path);
        EXPECT_EQ(shown.back().caption, kUnableToDownload);
        EXPECT_EQ(shown.back().flags, platform::MB_ICONERROR);
        EXPECT_EQ(window.lblStatus.Tag(), 3);
        EXPECT_EQ(window.lblStatus.Caption(), run->Text(3));
        EXPECT_FALSE(fs::exists(folder.path() / "update.sh"));
        EXPECT_TRUE(startedScript.empty());
        EXPECT_EQ(terminations, 0);
        EXPECT_EQ(ReadFile(launcher), kOldLauncher);
    }

    ConsoleWindow window; // first: it reads the texts from this executable, not the stand-in
    TempDir folder;
    ScopedWorkingFolder inFolder{folder.path()};
    platform::MessageBoxRecorder boxes;
    fs::path launcher;
    pid_t killTarget = 0;
    bool killTargetReaped = false;
    int terminations = 0;
    fs::path startedScript, startedIn;
    std::string scriptText;
    std::unique_ptr<TestHttpServer> server;
    double lastUpdate = 0.0;
    std::unique_ptr<TDownloaderThread> run;
};

TEST_F(SelfUpdateTest, CurrentLauncherIsLeftAlone)
{
    Serve({});
    EXPECT_EQ(Update(SelfEntry(u"orvane-launcher", kOldLauncher, 40)), 0);

    EXPECT_TRUE(server->Requests().empty());
    EXPECT_FALSE(fs::exists(folder.path() / "update.sh"));
    EXPECT_EQ(boxes.Count(), 0u);
    EXPECT_EQ(terminations, 0);
    EXPECT_TRUE(window.lblStatus.History().empty());
}

struct Replacement {
    const char* name;
    std::string launcherName;
    UnicodeString selfPath;
    std::string requestTarget;
    fs::path writtenAs; // where the copy lies when the script starts
    fs::path installedAs;
    bool rename;
    bool staleCopyBeside; // an old "<installedAs>.new" that must not be installed
};

void PrintTo(const Replacement& c, std::ostream* out) { *out << c.name; }

class SelfReplacementTest : public SelfUpdateTest, public ::testing::WithParamInterface<Replacement> {};

TEST_P(SelfReplacementTest, ScriptSwapsAndRestartsTheLauncher)
{
    const Replacement& c = GetParam();
    InstallLauncher(c.launcherName);
    fs::create_directories(folder.path() / "bin");
    const fs::path staleCopy = folder.path() / (c.installedAs.string() + ".new");
    if (c.staleCopyBeside)
        WriteFile(staleCopy, "#!/bin/sh\necho stale > started.marker\n");
    const std::string copy = Bz2(kNewLauncher);
    Serve({{c.requestTarget, HttpResponse{200, copy}}});
    bool copyWasInPlace = false;
    SetScriptStarter([&](const fs::path& script, const fs::path& scriptFolder) {
        copyWasInPlace = ReadFile(folder.path() / c.writtenAs) == kNewLauncher;
        startedScript = script;
        startedIn = scriptFolder;
        scriptText = ReadFile(script);
        StartUpdateScript(script, scriptFolder);
    });

    ASSERT_EQ(Update(SelfEntry(c.selfPath, kNewLauncher, static_cast<int64_t>(copy.size()))), 1);

    EXPECT_EQ(window.lblStatus.History().front(), ComposeStatus(run->Text(4), platform::ShownPath(c.selfPath)));
    EXPECT_EQ(window.lblStatus.Caption(), u"Restarting the launcher...") << "the old window's last word";
    EXPECT_EQ(window.lblStatus.Tag(), 0);
    EXPECT_EQ(window.total_progress.Max(), static_cast<int64_t>(copy.size())) << "the total bar counts the copy";
    EXPECT_EQ(run->curl, nullptr);
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(copyWasInPlace);
    EXPECT_EQ(startedScript, folder.path() / "update.sh");
    EXPECT_EQ(startedIn, folder.path());
    EXPECT_EQ(scriptText, UpdateShText(killTarget, c.launcherName, c.selfPath, c.rename));

    ASSERT_TRUE(ScriptHasFinished());
    EXPECT_TRUE(KillTargetWasTerminated());
    EXPECT_EQ(ReadFile(folder.path() / "started.marker"), "started\n");
    EXPECT_EQ(ReadFile(folder.path() / c.installedAs), kNewLauncher);
    EXPECT_TRUE(IsExecutable(folder.path() / c.installedAs));
    EXPECT_EQ(fs::exists(staleCopy), c.staleCopyBeside);
    if (c.installedAs != c.launcherName) {
        EXPECT_FALSE(fs::exists(launcher));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Copies, SelfReplacementTest,
    ::testing::Values(
        Replacement{"SameNameWrittenAsNew", "Orvane's $HOME `x` launcher", u"Orvane's $HOME `x` launcher",
                    "/Orvane%27s%20%24HOME%20%60x%60%20launcher.bz2", "Orvane's $HOME `x` launcher.new",
                    "Orvane's $HOME `x` launcher", true, false},
        Replacement{"OtherNameWrittenDirectly", "orvane-launcher", u"bin\\-next launcher",
                    "/bin/-next%20launcher.bz2", "bin/-next launcher", "bin/-next launcher", false, true}),
    [](const ::testing::TestParamInfo<Replacement>& info) { return std::string(info.param.name); });

struct RefusedCopy {
    const char* name;
    HttpResponse reply; // for the copy of kNewLauncher
    bool mismatch;
};

void PrintTo(const RefusedCopy& c, std::ostream* out) { *out << c.name; }

class RefusedCopyTest : public SelfUpdateTest, public ::testing::WithParamInterface<RefusedCopy> {};

TEST_P(RefusedCopyTest, NoScriptAndTheLauncherStays)
{
    const RefusedCopy& c = GetParam();
    Serve({{"/orvane-launcher.bz2", c.reply}});
    StartScriptsAfterReadingThem();

    EXPECT_EQ(Update(SelfEntry(u"orvane-launcher", kNewLauncher, 60)), -1);

    ExpectNotFetched(u"orvane-launcher");
    if (c.mismatch) {
        ASSERT_EQ(boxes.Count(), 2u);
        EXPECT_EQ(boxes.Boxes()[0].text, u"Hashes mismatch!");
        EXPECT_EQ(boxes.Boxes()[0].caption, u"orvane-launcher");
    }
}

const std::string kFullCopy = Bz2(kNewLauncher);

INSTANTIATE_TEST_SUITE_P(
    Replies, RefusedCopyTest,
    ::testing::Values(RefusedCopy{"DigestMismatch", HttpResponse{200, Bz2("#!/bin/sh\necho tampered\n")}, true},
                      RefusedCopy{"NotFound", HttpResponse{404, "Not found"}, false},
                      RefusedCopy{"StreamCutShort", HttpResponse{200, kFullCopy.substr(0, kFullCopy.size() / 2)}, false},
                      RefusedCopy{"EmptyReply", HttpResponse{200, ""}, false}),
    [](const ::testing::TestParamInfo<RefusedCopy>& info) { return std::string(info.param.name); });

TEST_F(SelfUpdateTest, CopyIsRequestedWithSlashesAndPercentEncoding)
{
    Serve({});
    Update(SelfEntry(u"bin\\Orvane launcher \u00e4", kNewLauncher, 60));

    const auto requests = server->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/bin/Orvane%20launcher%20%C3%A4.bz2");
    EXPECT_EQ(SelfCopyAddress(u"https://h/u/", u"a+b%c~d_e-f.g"), "https://h/u/a%2Bb%25c~d_e-f.g.bz2");
}

TEST_F(SelfUpdateTest, UnreadableLauncherCountsAsOutdated)
{
    Serve({});
    launcher = folder.path() / "gone";
    platform::SetExecutablePathOverride(launcher);

    EXPECT_EQ(Update(SelfEntry(u"orvane-launcher", kNewLauncher, 60)), -1);

    EXPECT_EQ(server->Requests().size(), 1u);
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, platform::FromFsPath(launcher));
    EXPECT_EQ(shown[0].caption, u"2");
    EXPECT_EQ(shown[1].caption, kUnableToDownload);
}

TEST_F(SelfUpdateTest, PathsTheScriptCannotCarryAreRefused)
{
    Serve({});
    for (const UnicodeString& path : {UnicodeString(u"new\nline"), UnicodeString(u"carriage\rreturn"),
                                      UnicodeString(u"nul\0byte", 8), UnicodeString(u"escape\x1b[0m"),
                                      UnicodeString(u"delete\x7f"), UnicodeString(u"..\\outside"),
                                      UnicodeString(u"/etc/launcher"), UnicodeString(u"C:\\launcher"),
                                      UnicodeString(u"bin\\\\launcher")}) {
        SCOPED_TRACE(platform::ToUtf8(path));
        boxes.Clear();
        EXPECT_EQ(Update(SelfEntry(path, kNewLauncher, 60)), -1);
        ExpectNotFetched(path);
        EXPECT_EQ(boxes.Count(), 1u);
    }
    EXPECT_TRUE(server->Requests().empty());
    EXPECT_TRUE(IsScriptSafePath(u"Orvane's $HOME `x` %PATH% \u00e4\\launcher", false));
    // A batch file expands '%' even between quotes, and '"' would end the quoted name.
    EXPECT_TRUE(IsScriptSafePath(u"Orvane's launcher & co (\u00e4).exe", true));
    EXPECT_FALSE(IsScriptSafePath(u"%PATH%.exe", true));
    EXPECT_FALSE(IsScriptSafePath(u"a\" & calc & \".exe", true));
}

TEST_F(SelfUpdateTest, ScriptCarriesAwkwardNames)
{
    const std::string name = "-Orvane's $HOME `x` \xC3\xA4 launcher";
    const UnicodeString path = platform::FromUtf8(name);
    WriteFile(folder.path() / name, kOldLauncher);
    WriteFile(folder.path() / (name + ".new"), kNewLauncher);
    WriteFile(folder.path() / "update.sh", UpdateShText(killTarget, name, path, true));

    StartUpdateScript(folder.path() / "update.sh", folder.path());

    ASSERT_TRUE(ScriptHasFinished());
    EXPECT_TRUE(KillTargetWasTerminated());
    EXPECT_EQ(ReadFile(folder.path() / name), kNewLauncher);
    EXPECT_TRUE(IsExecutable(folder.path() / name));
    EXPECT_FALSE(fs::exists(folder.path() / (name + ".new")));
}

TEST(UpdateBatTextTest, MatchesTheWindowsScriptByteForByte)
{
    EXPECT_EQ(UpdateBatText(4321, u"Orvane.exe", u"Orvane.exe", true),
              "@echo off\r\n"
              "chcp 65001\r\n"
              "taskkill /PID 4321\r\n"
              "ping 127.0.0.1 -n 3 > nul\r\n"
              "del \"Orvane.exe\"\r\n"
              "ren \"Orvane.exe.new\" \"Orvane.exe\"\r\n"
              "start \"\" \"Orvane.exe\"\r\n"
              "del update.bat\r\n");
    EXPECT_EQ(UpdateBatText(7, u"Orvane.exe", u"Launcher \u00e4.exe", false),
              "@echo off\r\n"
              "chcp 65001\r\n"
              "taskkill /PID 7\r\n"
              "ping 127.0.0.1 -n 3 > nul\r\n"
              "del \"Orvane.exe\"\r\n"
              "start \"\" \"Launcher \xC3\xA4.exe\"\r\n"
              "del update.bat\r\n");
}

} // namespace
