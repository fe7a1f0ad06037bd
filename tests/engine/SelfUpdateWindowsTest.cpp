// The self-update on Windows: the launcher writes update.bat byte for byte and starts it
// hidden through cmd, which ends the old process, swaps the files and starts the new copy.
// The "launcher" is a small stand-in program; the process the script ends is a waiting
// copy of it, never this test.

#include "Units/ConsoleWindow.h"
#include "Units/DownloaderThread.h"
#include "Units/SelfUpdate.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/Bz2Streams.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <bzlib.h>
#include <curl/curl.h>

#include <chrono>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testing_support::Child;
using testing_support::HttpRequest;
using testing_support::HttpResponse;
using testing_support::ReadFile;
using testing_support::ScopedWorkingFolder;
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

    ConsoleWindow window;
    TempDir folder;
    ScopedWorkingFolder inFolder{folder.path()};
    platform::MessageBoxRecorder boxes;
    int terminations = 0;
    double lastUpdate = 0.0;
    std::unique_ptr<TDownloaderThread> run;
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

// A name that the batch file would expand ('%') or end early ('"') is never fetched.
TEST_F(SelfUpdateWindowsTest, NameTheScriptCannotCarryIsNotFetched)
{
    TestHttpServer server([&](const HttpRequest&) { return HttpResponse{404, "Not found"}; });
    const fs::path launcher = folder.path() / "launcher.exe";
    WriteFile(launcher, "the old launcher");
    platform::SetExecutablePathOverride(launcher);
    for (const UnicodeString& path : {UnicodeString(u"%COMSPEC%.exe"), UnicodeString(u"a\" & b \".exe")}) {
        SCOPED_TRACE(platform::ToUtf8(path));
        boxes.Clear();
        File self;
        self.path = path;
        self.size = 10;
        EXPECT_EQ(Update(self, server.Url()), -1);
        ASSERT_EQ(boxes.Count(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].text, path);
        EXPECT_EQ(boxes.Boxes()[0].caption, u"Unable to download...");
    }
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_FALSE(fs::exists(folder.path() / "update.bat"));
    EXPECT_EQ(terminations, 0);
}

} // namespace
