// The launcher's self-update: when it fetches its copy, what it refuses, the script it
// writes, and that the script really swaps and restarts a stand-in launcher. The server
// is a real HTTP server on 127.0.0.1; the "launcher" is a small shell script, and the
// process the script ends is a sleeping child, never this test.

#include "Units/ConsoleWindow.h"
#include "Units/DownloaderThread.h"
#include "Units/Progress.h"
#include "Units/Resume.h"
#include "Units/RunLog.h"
#include "Units/SelfUpdate.h"
#include "platform/Exception.h"
#include "platform/GameFolder.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "tests/support/Bz2Streams.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>
#include <csignal>
#include <map>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testing_support::Bz2Compress;
using testing_support::HttpRequest;
using testing_support::HttpResponse;
using testing_support::ReadFile;
using testing_support::ScopedWorkingFolder;
using testing_support::Snapshot;
using testing_support::TempDir;
using testing_support::TestHttpServer;
using testing_support::WriteFile;

constexpr char kOldLauncher[] = "#!/bin/sh\nexit 0\n";
// The new launcher tells that it was started, in the folder it was started in.
constexpr char kNewLauncher[] = "#!/bin/sh\necho started > started.marker\n";
// Caption of the box shown when a copy is not fetched; the box's text is then the entry's path.
constexpr char16_t kUnableToDownload[] = u"Unable to download...";

// The hash is taken from the uncompressed launcher, while the size is the caller's own figure.
// Tests that serve a good copy pass the length of the compressed stream, since that is what the
// progress bar counts; tests that expect no good copy pass a made-up 40 or 60.
File SelfEntry(const UnicodeString& path, const std::string& content, int64_t size)
{
    File self;
    self.path = path;
    self.hash = platform::Md5Of(content.data(), content.size());
    self.size = size;
    return self;
}

// Ten seconds is the limit for a script to end, not a fixed delay: the wait is over as soon as the
// condition holds.
bool WaitUntil(const std::function<bool()>& condition)
{
    return testing_support::WaitUntil(condition, std::chrono::seconds(10));
}

bool IsExecutable(const fs::path& file)
{
    return (fs::status(file).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

// The overrides, the script starter and the terminate handler are global to the process, so the
// constructor sets them and the destructor resets them. A test that changes one of them needs no
// cleanup of its own.
class SelfUpdateTest : public ::testing::Test {
protected:
    // The members already exist when this body runs, so the launcher can go into the temporary
    // folder and the child's process id is known.
    SelfUpdateTest()
    {
        InstallLauncher("orvane-launcher");
        EXPECT_TRUE(killTarget.Started());
        // The script is written with this id in its kill line. Without the override it would name
        // the process that runs the tests.
        SetLauncherProcessIdOverride(killTarget.ProcessId());
        // Counts the requests to end the program instead of obeying them, so the test lives on to
        // check what the update left.
        platform::SetTerminateHandler([this] { ++terminations; });
    }

    // The handler and most starters capture the fixture or locals of a test. This body runs before
    // the members are destroyed, so no hook is left pointing at them.
    ~SelfUpdateTest() override
    {
        SetScriptStarter({});
        SetLauncherProcessIdOverride(0);
        platform::SetExecutablePathOverride({});
        platform::SetTerminateHandler({});
    }

    // The launcher the fixture installed before makes way.
    void InstallLauncher(const std::string& name)
    {
        // The path is still empty on the constructor's call. On a later call the earlier launcher
        // is removed, so that the folder holds one launcher and whole-folder comparisons come out
        // right.
        if (!launcher.empty())
            fs::remove(launcher);
        launcher = folder.path() / name;
        WriteFile(launcher, kOldLauncher);
        platform::SetExecutablePathOverride(launcher);
    }

    // Answers the request targets listed, 404 for anything else.
    void Serve(std::map<std::string, HttpResponse> replies)
    {
        // The table moves into the handler, so it lives as long as the server. Keys are compared
        // with the target exactly as requested, with the leading slash and percent-encoding, for
        // example "/bin/-next%20launcher.bz2".
        server = std::make_unique<TestHttpServer>([replies = std::move(replies)](const HttpRequest& request) {
            const auto found = replies.find(request.target);
            return found != replies.end() ? found->second : HttpResponse{404, "Not found"};
        });
    }

    // One start of the launcher as far as the self-update goes, run on the test's own thread. It
    // may be called repeatedly; an exception from UpdateSelf passes through to the test.
    int Update(const File& self)
    {
        const std::string address = server ? server->Url() : "http://127.0.0.1:9/";
        // Ends the previous run first. The assignment below builds the new object before it drops
        // the old one, so without this two runs would exist at once on the same window.
        run.reset();
        run = std::make_unique<TDownloaderThread>(
            true, window.MakeSettings(platform::FromUtf8(address), u"game", false), &window.taskbar, lastUpdate);
        // UpdateSelf is called directly here, so the transfer handle has to be supplied. After a
        // successful update the tests expect it to be null again.
        run->curl = curl_easy_init();
        const int result = UpdateSelf(run.get(), self);
        // Carries out what the update queued for the window's thread, so that the label and
        // progress bar are up to date when the test looks at them.
        window.windowThread.dispatcher().Drain();
        return result;
    }

    // Records the script as written, then starts it for real.
    void StartScriptsAfterReadingThem()
    {
        SetScriptStarter([this](const fs::path& script, const fs::path& scriptFolder) {
            startedScript = script;
            startedIn = scriptFolder;
            // The script deletes itself when it ends, so its text has to be read before it is
            // started.
            scriptText = ReadFile(script);
            StartUpdateScript(script, scriptFolder);
        });
    }

    // Waits for the new launcher's mark and for the script to have removed itself.
    bool ScriptHasFinished()
    {
        // Both signs are needed. The marker shows that the new launcher ran, and the missing
        // script shows that the last step is done; a snapshot taken between the two could still
        // contain update.sh.
        return WaitUntil([this] {
            // The started launcher creates the marker before it writes it: wait for the line.
            return !ReadFile(folder.path() / "started.marker").empty() && !fs::exists(folder.path() / "update.sh");
        });
    }

    // True when the kill target ended by the script's SIGTERM.
    bool KillTargetWasTerminated()
    {
        // The signal is checked as well as the end, because the child would also end by itself
        // after its 30 seconds of sleep, and that must not count as the script's work.
        const testing_support::Outcome end = killTarget.Wait(std::chrono::seconds(10));
        return !end.timedOut && end.signal == SIGTERM;
    }

    // Checks the whole outcome of a refusal: the last box, the status label, no script, no request
    // to terminate, the old launcher intact and no leftover copy. It looks at the last box because
    // a hash mismatch shows another one before it.
    void ExpectNotFetched(const UnicodeString& path)
    {
        const auto shown = boxes.Boxes();
        // Guards the back() calls below. A failed ASSERT leaves this helper only; the calling test
        // goes on.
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
        EXPECT_FALSE(fs::exists(launcher.string() + ".new")) << "no copy is left that no script will use";
    }

    // The next start of the launcher now in place finds itself current: no request, no script.
    void ExpectNextStartIsCurrent(const fs::path& installed, const File& self)
    {
        // The installed path is passed in because an update may have given the launcher a new
        // name. The entry must be the one just installed, so that its hash matches the file.
        platform::SetExecutablePathOverride(installed);
        // The server still lists the requests of the update before, so the count is compared with
        // this figure and not with zero.
        const size_t requests = server->Requests().size();
        // The update before filled this in; cleared, it can show whether a second script is
        // started.
        startedScript.clear();
        EXPECT_EQ(Update(self), 0);
        EXPECT_EQ(server->Requests().size(), requests);
        EXPECT_TRUE(startedScript.empty());
    }

    ConsoleWindow window; // first: it reads the texts from this executable, not the stand-in
    // Declared before inFolder, which is initialised from its path. Members are destroyed in
    // reverse order, so inFolder goes before the folder itself.
    TempDir folder;
    ScopedWorkingFolder inFolder{folder.path()};
    platform::MessageBoxRecorder boxes;
    fs::path launcher;
    // What the update script ends in place of the old launcher.
    testing_support::Child killTarget{std::vector<std::string>{"sleep", "30"}};
    int terminations = 0;
    // Filled in by the script starters, and empty as long as no script was started.
    fs::path startedScript, startedIn;
    std::string scriptText;
    std::unique_ptr<TestHttpServer> server;
    double lastUpdate = 0.0;
    // Declared last and so destroyed first, while the window whose taskbar it points to still
    // exists.
    std::unique_ptr<TDownloaderThread> run;
};

// The entry's size of 40 is deliberately not the 17 bytes of the old launcher. The result is still
// 0, so it is the matching hash that makes a launcher current. The server would record any request
// and answer it with 404.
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

// The launcher stays in its own folder, the game folder, whatever folder its entry
// names; the entry's name becomes the launcher's name, unless it is another name of
// the launcher's own file. Each row ends with the files of the folder and the next start.
struct Replacement {
    const char* name;
    std::string launcherName;
    // The path as the entry gives it, with backslashes between folders.
    UnicodeString selfPath;
    // What the server must be asked for: the same path with forward slashes, percent-encoded, with
    // ".bz2" added.
    std::string requestTarget;
    std::map<std::string, std::string> before; // besides the launcher
    std::string hardLinkToLauncher;             // a second name of the launcher, if any
    std::string writtenAs;                      // where the copy lies when the script starts
    std::string installedAs;
    // True when the copy waits under the installed name plus ".new" and the script has to rename
    // it; false when it was written under its final name at once.
    bool rename;
    std::map<std::string, std::string> after; // the folder once the new launcher has started
};

// GoogleTest finds this by argument type and uses it in failure messages; without it a row would
// be printed as raw bytes.
void PrintTo(const Replacement& c, std::ostream* out) { *out << c.name; }

class SelfReplacementTest : public SelfUpdateTest, public ::testing::WithParamInterface<Replacement> {};

// Follows one row from the request to the restarted launcher. The state before the script runs is
// checked first, then the script's effect on the folder, and last that another start finds nothing
// to do.
TEST_P(SelfReplacementTest, ScriptSwapsAndRestartsTheLauncher)
{
    const Replacement& c = GetParam();
    InstallLauncher(c.launcherName);
    for (const auto& [file, content] : c.before) {
        // Rows such as "bin/orvane-launcher" need their folder first; for a file directly in the
        // game folder this does nothing.
        fs::create_directories((folder.path() / file).parent_path());
        WriteFile(folder.path() / file, content);
    }
    if (!c.hardLinkToLauncher.empty())
        fs::create_hard_link(launcher, folder.path() / c.hardLinkToLauncher);
    const std::string copy = Bz2Compress(kNewLauncher);
    Serve({{c.requestTarget, HttpResponse{200, copy}}});
    bool copyWasInPlace = false;
    // Replaces the fixture's usual starter because the copy must be looked at too, and the script
    // moves it once it runs. In the row for "-next launcher" the copy already bears its final name
    // here; in the others it ends in ".new".
    SetScriptStarter([&](const fs::path& script, const fs::path& scriptFolder) {
        copyWasInPlace = ReadFile(folder.path() / c.writtenAs) == kNewLauncher;
        startedScript = script;
        startedIn = scriptFolder;
        scriptText = ReadFile(script);
        StartUpdateScript(script, scriptFolder);
    });
    const File self = SelfEntry(c.selfPath, kNewLauncher, static_cast<int64_t>(copy.size()));

    ASSERT_EQ(Update(self), 1);

    EXPECT_EQ(window.lblStatus.History().front(), ComposeStatus(run->Text(4), platform::ShownPath(c.selfPath)));
    EXPECT_EQ(window.lblStatus.Caption(), u"Restarting the launcher...") << "the old window's last word";
    EXPECT_EQ(window.lblStatus.Tag(), 0);
    EXPECT_EQ(window.total_progress.Max(), static_cast<int64_t>(copy.size())) << "the total bar counts the copy";
    EXPECT_EQ(run->curl, nullptr);
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(copyWasInPlace);
    EXPECT_EQ(startedScript, folder.path() / "update.sh");
    EXPECT_EQ(startedIn, folder.path());
    // The expected text is built from the child's process id and the row's names, so a wrong name
    // or a wrong choice of renaming shows up here before the effect of the script is judged.
    EXPECT_EQ(scriptText, UpdateShText(killTarget.ProcessId(), c.launcherName, c.installedAs, c.rename));

    // Nothing below holds before the script has ended, so the test stops here if it does not.
    ASSERT_TRUE(ScriptHasFinished());
    EXPECT_TRUE(KillTargetWasTerminated());
    std::map<std::string, std::string> expected = c.after;
    // The line written by kNewLauncher. Had the stale copy been started, the marker would read
    // "stale" and the comparison would fail.
    expected["started.marker"] = "started\n";
    EXPECT_EQ(Snapshot(folder.path()), expected);
    EXPECT_TRUE(IsExecutable(folder.path() / c.installedAs));
    ExpectNextStartIsCurrent(folder.path() / c.installedAs, self);
}

// Writes to the same marker as the new launcher but with another word, so the marker tells which
// of the two ran.
const std::string kStale = "#!/bin/sh\necho stale > started.marker\n";

// An entry whose last part equals the launcher's name is written as ".new" and renamed:
// "bin\orvane-launcher" is requested under /bin/ yet lands as "orvane-launcher.new" in the game
// folder. "-next launcher" is a different name, so it is written directly and the planted "-next
// launcher.new" stays untouched. In the hard link row "second name" keeps the old content, because
// the launcher is replaced by a rename and not overwritten in place.
INSTANTIATE_TEST_SUITE_P(
    Copies, SelfReplacementTest,
    ::testing::Values(
        Replacement{"SameNameWrittenAsNew", "Orvane's $HOME `x` launcher", u"Orvane's $HOME `x` launcher",
                    "/Orvane%27s%20%24HOME%20%60x%60%20launcher.bz2", {}, "", "Orvane's $HOME `x` launcher.new",
                    "Orvane's $HOME `x` launcher", true, {{"Orvane's $HOME `x` launcher", kNewLauncher}}},
        Replacement{"StaleCopyBesideTheLauncherIsNeverStarted", "orvane-launcher", u"orvane-launcher",
                    "/orvane-launcher.bz2", {{"orvane-launcher.new", kStale}}, "", "orvane-launcher.new",
                    "orvane-launcher", true, {{"orvane-launcher", kNewLauncher}}},
        Replacement{"OtherNameInASubfolderIsWrittenBesideTheLauncher", "orvane-launcher", u"bin\\-next launcher",
                    "/bin/-next%20launcher.bz2", {{"-next launcher.new", kStale}}, "", "-next launcher",
                    "-next launcher", false, {{"-next launcher", kNewLauncher}, {"-next launcher.new", kStale}}},
        Replacement{"SubfolderEntryOnAFreshInstall", "orvane-launcher", u"bin\\orvane-launcher",
                    "/bin/orvane-launcher.bz2", {}, "", "orvane-launcher.new", "orvane-launcher", true,
                    {{"orvane-launcher", kNewLauncher}}},
        Replacement{"SubfolderEntryWithALauncherThereAlready", "orvane-launcher", u"bin\\orvane-launcher",
                    "/bin/orvane-launcher.bz2", {{"bin/orvane-launcher", kOldLauncher}}, "", "orvane-launcher.new",
                    "orvane-launcher", true, {{"orvane-launcher", kNewLauncher}, {"bin/orvane-launcher", kOldLauncher}}},
        Replacement{"HardLinkedNameOfTheLauncher", "orvane-launcher", u"second name", "/second%20name.bz2", {},
                    "second name", "orvane-launcher.new", "orvane-launcher", true,
                    {{"orvane-launcher", kNewLauncher}, {"second name", kOldLauncher}}}),
    [](const ::testing::TestParamInfo<Replacement>& info) { return std::string(info.param.name); });

// Another name of the launcher's own file is the launcher; a different file, or a link
// to it, is not. Linux tells letter case apart.
TEST_F(SelfUpdateTest, LauncherFileIsToldByIdentity)
{
    fs::create_hard_link(launcher, folder.path() / "hard link");
    fs::create_symlink(launcher, folder.path() / "symbolic link");
    // Same bytes as the launcher but a separate file, so comparing contents would give the wrong
    // answer. The "missing" row asks for a plain false and no error.
    WriteFile(folder.path() / "ORVANE-LAUNCHER", kOldLauncher);
    const std::pair<UnicodeString, bool> cases[] = {{u"orvane-launcher", true},  {u"hard link", true},
                                                    {u"symbolic link", false},   {u"ORVANE-LAUNCHER", false},
                                                    {u"missing", false}};
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(IsLauncherFile(launcher, name), expected) << platform::ToUtf8(name);
}

// The entry's hash differs from the launcher's, so an update would be due; that the launcher lies
// outside the game folder is the reason for the 0.
TEST_F(SelfUpdateTest, LauncherOutsideTheGameFolderIsLeftAlone)
{
    TempDir elsewhere;
    // InstallLauncher can only install into the game folder, so its steps are done by hand here.
    // With the fixture's launcher removed, the game folder is empty and has to stay so.
    fs::remove(launcher);
    launcher = elsewhere.path() / "orvane-launcher";
    WriteFile(launcher, kOldLauncher);
    platform::SetExecutablePathOverride(launcher);
    Serve({});

    EXPECT_EQ(Update(SelfEntry(u"orvane-launcher", kNewLauncher, 60)), 0);

    EXPECT_TRUE(server->Requests().empty());
    EXPECT_EQ(ReadFile(launcher), kOldLauncher);
    EXPECT_TRUE(Snapshot(folder.path()).empty());
    // The extra parentheses keep the commas of the map's type and its braces from being read as
    // separate macro arguments.
    EXPECT_TRUE(Snapshot(elsewhere.path()) == (std::map<std::string, std::string>{{"orvane-launcher", kOldLauncher}}));
}

// Whatever stands at the script's name is replaced, never written through nor waited
// on; a folder there is an error that names it, and the launcher stays as it was.
struct PlantedScript {
    const char* name;
    // Puts something at the script's path before the update; the second path is a file outside the
    // game folder that a link can lead to.
    std::function<void(const fs::path& script, const fs::path& outside)> plant;
    // True when a folder is planted: the update then throws, where in the other rows it succeeds.
    bool folder;
};

void PrintTo(const PlantedScript& c, std::ostream* out) { *out << c.name; }

class PlantedScriptTest : public SelfUpdateTest, public ::testing::WithParamInterface<PlantedScript> {};

TEST_P(PlantedScriptTest, ScriptIsAFileOfItsOwn)
{
    const PlantedScript& c = GetParam();
    // A folder of its own, so the outside file does not appear in snapshots of the game folder.
    TempDir outsideFolder;
    const fs::path outside = outsideFolder.path() / "outside.txt";
    WriteFile(outside, "outside\n");
    const fs::path script = folder.path() / "update.sh";
    c.plant(script, outside);
    const std::string copy = Bz2Compress(kNewLauncher);
    Serve({{"/orvane-launcher.bz2", HttpResponse{200, copy}}});
    StartScriptsAfterReadingThem();
    const File self = SelfEntry(u"orvane-launcher", kNewLauncher, static_cast<int64_t>(copy.size()));
    // Must be open during the update, because the note about the replaced file is looked up in the
    // run's log further down.
    RunLog::Session log;

    if (c.folder) {
        for (int start = 0; start < 2; ++start) { // the next start meets the same folder
            try {
                Update(self);
                // Reached only if Update returned normally, which would mean that the folder went
                // unnoticed.
                ADD_FAILURE() << "no error";
            } catch (const platform::Exception& error) {
                EXPECT_EQ(error.Message(), u"Cannot create file \"" + platform::FromFsPath(script) +
                                               u"\": a folder stands at its name.");
            }
            EXPECT_TRUE(startedScript.empty());
            EXPECT_EQ(terminations, 0);
            EXPECT_EQ(ReadFile(launcher), kOldLauncher);
            // The exception must not leave the fetched copy behind, as no script will put it in
            // place.
            EXPECT_FALSE(fs::exists(folder.path() / "orvane-launcher.new"));
        }
        EXPECT_TRUE(fs::is_directory(script));
    } else {
        ASSERT_EQ(Update(self), 1);
        EXPECT_EQ(scriptText, UpdateShText(killTarget.ProcessId(), "orvane-launcher", "orvane-launcher", true));
        EXPECT_NE(ReadFile(folder.path() / ".orvane" / RunLog::kFileName).find("; it is replaced"), std::string::npos);
        ASSERT_TRUE(ScriptHasFinished());
        EXPECT_EQ(Snapshot(folder.path()), (std::map<std::string, std::string>{{"orvane-launcher", kNewLauncher},
                                                                                {"started.marker", "started\n"}}));
        EXPECT_TRUE(IsExecutable(launcher));
        ExpectNextStartIsCurrent(launcher, self);
    }
    // Checked for every row. Had the script been written through the symbolic or hard link, its
    // text would stand here in place of the old line.
    EXPECT_EQ(ReadFile(outside), "outside\n");
}

// The pipe row is the one that could hang: opening a pipe for writing waits until someone reads
// from it. The two folder rows differ in whether the folder could simply be removed.
INSTANTIATE_TEST_SUITE_P(
    Plants, PlantedScriptTest,
    ::testing::Values(
        PlantedScript{"SymbolicLinkToAnOutsideFile",
                      [](const fs::path& script, const fs::path& outside) { fs::create_symlink(outside, script); }, false},
        PlantedScript{"HardLinkToAnOutsideFile",
                      [](const fs::path& script, const fs::path& outside) { fs::create_hard_link(outside, script); },
                      false},
        PlantedScript{"Fifo", [](const fs::path& script, const fs::path&) { ASSERT_EQ(::mkfifo(script.c_str(), 0644), 0); },
                      false},
        PlantedScript{"EmptyFolder", [](const fs::path& script, const fs::path&) { fs::create_directory(script); }, true},
        PlantedScript{"FolderWithAFile",
                      [](const fs::path& script, const fs::path&) {
                          fs::create_directory(script);
                          WriteFile(script / "kept.txt", "kept\n");
                      },
                      true}),
    [](const ::testing::TestParamInfo<PlantedScript>& info) { return std::string(info.param.name); });

struct RefusedCopy {
    const char* name;
    HttpResponse reply; // for the copy of kNewLauncher
    // True when the stream unpacks cleanly to the wrong content, which brings a box about the hash
    // before the usual one.
    bool mismatch;
};

void PrintTo(const RefusedCopy& c, std::ostream* out) { *out << c.name; }

class RefusedCopyTest : public SelfUpdateTest, public ::testing::WithParamInterface<RefusedCopy> {};

// Whatever is wrong with the reply, the outcome is the same -1 and an untouched folder. The
// starter is installed so that a script started by mistake would be noticed in startedScript.
TEST_P(RefusedCopyTest, NoScriptAndTheLauncherStays)
{
    const RefusedCopy& c = GetParam();
    Serve({{"/orvane-launcher.bz2", c.reply}});
    StartScriptsAfterReadingThem();

    EXPECT_EQ(Update(SelfEntry(u"orvane-launcher", kNewLauncher, 60)), -1);

    ExpectNotFetched(u"orvane-launcher");
    if (c.mismatch) {
        // The two boxes use their parts the other way round: the hash box has the file's name as
        // its caption, the final box has it as its text.
        ASSERT_EQ(boxes.Count(), 2u);
        EXPECT_EQ(boxes.Boxes()[0].text, u"Hashes mismatch!");
        EXPECT_EQ(boxes.Boxes()[0].caption, u"orvane-launcher");
    }
}

// Kept outside the tests because the rows below cut it in half or add bytes to it.
const std::string kFullCopy = Bz2Compress(kNewLauncher);

INSTANTIATE_TEST_SUITE_P(
    Replies, RefusedCopyTest,
    ::testing::Values(RefusedCopy{"DigestMismatch", HttpResponse{200, Bz2Compress("#!/bin/sh\necho tampered\n")}, true},
                      RefusedCopy{"NotFound", HttpResponse{404, "Not found"}, false},
                      RefusedCopy{"StreamCutShort", HttpResponse{200, kFullCopy.substr(0, kFullCopy.size() / 2)}, false},
                      RefusedCopy{"EmptyReply", HttpResponse{200, ""}, false},
                      // The copy is whole and in place when the bytes after it fail the transfer.
                      RefusedCopy{"BytesAfterTheStream", HttpResponse{200, kFullCopy + "trailing"}, false}),
    [](const ::testing::TestParamInfo<RefusedCopy>& info) { return std::string(info.param.name); });

// The launcher's copy goes on where it broke off: in the same run after a cut reply, and
// in the next run from the bytes an earlier one kept.
TEST_F(SelfUpdateTest, BrokenCopyIsAskedOnlyForItsRest)
{
    // Random bytes hardly compress, so the stream stays large enough to be cut and continued. This
    // launcher is never started; the bytes only make up its content.
    const std::string newLauncher = kNewLauncher + ("# " + testing_support::RandomBytes(300'000, 3) + "\n");
    const std::string copy = Bz2Compress(newLauncher);
    // Multiplies before dividing: 300,000 bytes would give 270,000, whereas 9 / 10 taken first is
    // 0 in whole numbers.
    const size_t cut = copy.size() * 9 / 10;
    const File self = SelfEntry(u"orvane-launcher", newLauncher, static_cast<int64_t>(copy.size()));
    for (const bool nextRun : {false, true}) {
        SCOPED_TRACE(nextRun ? "kept by an earlier run" : "cut in this run");
        // The starter in this test runs no script, so the first pass leaves its copy here. It has
        // to go before the second; on the first pass there is nothing to remove and that is no
        // error.
        fs::remove(folder.path() / "orvane-launcher.new");
        if (nextRun) {
            fs::create_directories(folder.path() / ".orvane");
            WriteFile(folder.path() / ".orvane/kept.bz2", copy.substr(0, cut));
            // The kept bytes count only together with a record that fits them. This one is made
            // from the same entry and carries the total size and the ETag that the server will
            // send.
            WriteFile(folder.path() / ".orvane/kept", FormatKeptRecord(RecordOf(self, {static_cast<int64_t>(copy.size()), "\"c\"", ""})));
        }
        int replies = 0;
        server = std::make_unique<TestHttpServer>([&](const HttpRequest& request) {
            HttpResponse response{200, copy};
            response.headers.push_back("ETag: \"c\"");
            response.headers.push_back("Accept-Ranges: bytes");
            const auto range = request.headers.find("range");
            if (range != request.headers.end()) {
                // Skips the six characters of "bytes="; the number ends at the dash, so
                // "bytes=270000-" gives 270000.
                const size_t from = std::stoul(range->second.substr(6));
                response.status = 206;
                // The last position is inclusive, hence size minus one: the rest of 300,000 bytes
                // from 270,000 is "270000-299999/300000".
                response.headers.push_back("Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(copy.size() - 1) +
                                           "/" + std::to_string(copy.size()));
                response.body.erase(0, from);
            } else if (replies == 0) {
                // Breaks off the first full reply. In the second pass the first request already
                // asks for a range, so nothing is cut there.
                response.dropAfter = cut;
            }
            ++replies;
            return response;
        });
        bool copyWasInPlace = false;
        SetScriptStarter([&](const fs::path&, const fs::path&) {
            copyWasInPlace = ReadFile(folder.path() / "orvane-launcher.new") == newLauncher;
        });

        EXPECT_EQ(Update(self), 1);

        const auto requests = server->Requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().headers.at("range"), "bytes=" + std::to_string(cut) + "-");
        EXPECT_EQ(requests.back().headers.at("if-range"), "\"c\"");
        // The first pass needs the cut request and one for the rest; the second begins with the
        // kept bytes and needs just the one.
        EXPECT_EQ(requests.size(), nextRun ? 1u : 2u);
        EXPECT_TRUE(copyWasInPlace);
        EXPECT_FALSE(fs::exists(folder.path() / ".orvane/kept.bz2")) << "what was kept goes with the copy in place";
    }
}

// The result of the update does not matter, since the server answers 404; the request it made is
// what counts.
TEST_F(SelfUpdateTest, CopyIsRequestedWithSlashesAndPercentEncoding)
{
    Serve({});
    Update(SelfEntry(u"bin\\Orvane launcher \u00e4", kNewLauncher, 60));

    const auto requests = server->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/bin/Orvane%20launcher%20%C3%A4.bz2");
    // A plus sign and a percent sign are encoded, while "~", "_", "-" and "." stay as they are.
    // The base address already ends in a slash, so none is added.
    EXPECT_EQ(SelfCopyAddress(u"https://h/u/", u"a+b%c~d_e-f.g"), "https://h/u/a%2Bb%25c~d_e-f.g.bz2");
}

// With no file to hash the launcher cannot be shown to be current, so the copy is asked for once;
// the 404 then makes the result -1. ExpectNotFetched does not fit here, because it expects the old
// launcher at that path.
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
    // The explicit length of 8 keeps the part after the zero character (3 + 1 + 4); without it the
    // string would end at "nul" and be an ordinary name.
    for (const UnicodeString& path : {UnicodeString(u"new\nline"), UnicodeString(u"carriage\rreturn"),
                                      UnicodeString(u"nul\0byte", 8), UnicodeString(u"escape\x1b[0m"),
                                      UnicodeString(u"delete\x7f"), UnicodeString(u"..\\outside"),
                                      UnicodeString(u"/etc/launcher"), UnicodeString(u"C:\\launcher"),
                                      UnicodeString(u"bin\\\\launcher"), UnicodeString(u"bin\\.orvane")}) {
        SCOPED_TRACE(platform::ToUtf8(path));
        // Each path must bring exactly one box, so those of the path before are dropped.
        boxes.Clear();
        EXPECT_EQ(Update(SelfEntry(path, kNewLauncher, 60)), -1);
        ExpectNotFetched(path);
        EXPECT_EQ(boxes.Count(), 1u);
    }
    // Holds for the whole loop: the paths are refused before the server is asked, not after a
    // failed fetch.
    EXPECT_TRUE(server->Requests().empty());
    // The second argument picks the kind of script. "%PATH%" is allowed for the shell script here
    // and refused for the batch file below.
    EXPECT_TRUE(IsScriptSafePath(u"Orvane's $HOME `x` %PATH% \u00e4\\launcher", false));
    // A batch file expands '%' even between quotes, and '"' would end the quoted name.
    EXPECT_TRUE(IsScriptSafePath(u"Orvane's launcher & co (\u00e4).exe", true));
    EXPECT_FALSE(IsScriptSafePath(u"%PATH%.exe", true));
    EXPECT_FALSE(IsScriptSafePath(u"a\" & calc & \".exe", true));
}

// Runs the script by itself, without an update: the files are laid out by hand and must all exist
// before it starts. The leading dash could be taken for an option, and the quote, "$" and
// backticks mean something to the shell.
TEST_F(SelfUpdateTest, ScriptCarriesAwkwardNames)
{
    const std::string name = "-Orvane's $HOME `x` \xC3\xA4 launcher";
    WriteFile(folder.path() / name, kOldLauncher);
    WriteFile(folder.path() / (name + ".new"), kNewLauncher);
    WriteFile(folder.path() / "update.sh", UpdateShText(killTarget.ProcessId(), name, name, true));

    StartUpdateScript(folder.path() / "update.sh", folder.path());

    ASSERT_TRUE(ScriptHasFinished());
    EXPECT_TRUE(KillTargetWasTerminated());
    EXPECT_EQ(ReadFile(folder.path() / name), kNewLauncher);
    EXPECT_TRUE(IsExecutable(folder.path() / name));
    EXPECT_FALSE(fs::exists(folder.path() / (name + ".new")));
}

// The script deletes the old launcher only once the new one stands: with its copy
// gone, the launcher it was to replace stays as it was.
TEST_F(SelfUpdateTest, ScriptKeepsTheLauncherWhenTheCopyIsMissing)
{
    // Neither pass writes the new copy, so the step that needs it must fail, once as a rename and
    // once as a file under another name.
    for (const bool rename : {true, false}) {
        SCOPED_TRACE(rename ? "renamed copy" : "copy under another name");
        WriteFile(folder.path() / "update.sh",
                  UpdateShText(killTarget.ProcessId(), "orvane-launcher", rename ? "orvane-launcher" : "next", rename));
        StartUpdateScript(folder.path() / "update.sh", folder.path());
        // Waits for the script's removal alone. ScriptHasFinished would also wait for the marker,
        // which no launcher in this folder writes.
        ASSERT_TRUE(WaitUntil([&] { return !fs::exists(folder.path() / "update.sh"); }));
        EXPECT_EQ(Snapshot(folder.path()), (std::map<std::string, std::string>{{"orvane-launcher", kOldLauncher}}));
    }
}

TEST(UpdateBatTextTest, MatchesTheWindowsScriptByteForByte)
{
    // Builds the text without running it. The copy lies under ".new", so a "ren" line stands
    // between deleting the old launcher and starting the new one.
    EXPECT_EQ(UpdateBatText(4321, u"Orvane.exe", u"Orvane.exe", true),
              "@echo off\r\n"
              "chcp 65001\r\n"
              "taskkill /PID 4321\r\n"
              "ping 127.0.0.1 -n 3 > nul\r\n"
              "del \"Orvane.exe\"\r\n"
              "ren \"Orvane.exe.new\" \"Orvane.exe\"\r\n"
              "start \"\" \"Orvane.exe\"\r\n"
              "del update.bat\r\n");
    // The copy already has its final name, so there is no "ren" line: the old name is deleted and
    // the new one started. The umlaut is written as the two UTF-8 bytes C3 A4, which fits the code
    // page set by "chcp 65001".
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
