// Signed releases end to end: orvane-publish signs the tree, PHP's server serves it, and
// the update run with the release's public key installs it, or refuses it before
// anything is written to the game folder.

#include "Units/ConsoleWindow.h"
#include "Units/DownloaderThread.h"
#include "Units/ReleaseSignature.h"
#include "Units/UpdateOptions.h"
#include "platform/MessageBox.h"
#include "platform/Resources.h"
#include "platform/Text.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PhpServer.h"
#include "tests/support/SigningKeys.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

using namespace testing_support;

namespace {

constexpr char16_t kComplete[] = u"Download complete, You may start the game";
constexpr char16_t kFailed[] = u"Could not update files";
constexpr char16_t kUnableToDownload[] = u"Unable to download...";
// The releases differ only in bin/game.exe, so going from one to the other changes one file and
// must leave data/a.dat as it is.
const std::map<std::string, std::string> kReleaseOne{{"bin/game.exe", "game, release one"}, {"data/a.dat", "first"}};
const std::map<std::string, std::string> kReleaseTwo{{"bin/game.exe", "game, release two"}, {"data/a.dat", "first"}};

UnicodeString LanguageText(int id)
{
    return platform::LoadStr(id);
}

// Builds a trusted comment with a chosen signing time, so tests can put releases in a fixed order
// without depending on the clock.
std::string Comment(int64_t seconds)
{
    return publish::TrustedCommentFor(seconds, "files.xml");
}

// Publish fills the tree that the PHP server serves, Start runs one update in the game folder
// against a given address and key, and the helpers below read what the run left behind. Game
// folder, keys and tree last for the whole test, so several runs in one test build on each other.
class SignedRelease : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the tests can use server
        // without a null check.
        if (!PhpServer::Available())
            GTEST_SKIP() << "php with its bz2 extension is not installed";
        server = std::make_unique<PhpServer>(tree.path());
        // The secret key is kept in a folder of its own, outside the tree that is served.
        WriteFile(keyFolder.path() / "release.key", keys.SecretKeyFile());
    }

    // The release's files published into the tree with orvane-publish --sign.
    void Publish(const std::map<std::string, std::string>& files)
    {
        // The source folder lasts only for this call; the server sees what orvane-publish put into
        // the tree. A second call publishes into the same tree, as a new release would.
        TempDir source;
        for (const auto& [path, content] : files) {
            std::filesystem::create_directories((source.path() / path).parent_path());
            WriteFile(source.path() / path, content);
        }
        const Outcome published = testing_support::Run({ORVANE_PUBLISH_PATH, platform::PathText(source.path()),
                                       platform::PathText(tree.path()), "--sign",
                                       platform::PathText(keyFolder.path() / "release.key")});
        // A failed ASSERT returns from Publish only, so the test that called it still continues.
        ASSERT_EQ(published.exitCode, 0) << published.err;
    }

    // Holds copies of what the player saw, because the window and the recorder end with Start.
    struct Result {
        std::vector<platform::RecordedBox> boxes;
        UnicodeString status;
    };

    Result Start(const std::string& address, const std::string& publicKey, const TStringList* texts = nullptr,
                 const UpdateOptions* options = nullptr, const std::string& optionsProblem = "")
    {
        // The recorder exists before the window and the run, so boxes from either are recorded and
        // none is put on the screen.
        platform::MessageBoxRecorder boxes;
        ConsoleWindow window;
        DownloadSettings settings = window.MakeSettings(platform::FromUtf8(address), u"bin/game.exe", false);
        settings.publicKey = publicKey;
        // The options are applied after publicKey is set, so a key that they carry takes effect
        // even when the caller passes an empty one. The tests of update options rely on this.
        if (options) {
            ApplyUpdateOptions(*options, settings);
            settings.optionsProblem = optionsProblem;
        }
        if (texts)
            settings.texts = texts;
        {
            // The inner block destroys the run before the boxes and the status text are read, so
            // the result is taken once the run is over.
            TDownloaderThread run(true, settings, &window.taskbar, lastUpdate);
            window.RunUpdate(run);
        }
        return {boxes.Boxes(), window.lblStatus.Caption()};
    }

    std::map<std::string, std::string> GameFiles() const
    {
        // bin/data.dat is the launcher's own record of the update and not a file of the release,
        // so it is dropped before the folder is compared with a release.
        std::map<std::string, std::string> files = Snapshot(game.path());
        files.erase("bin/data.dat");
        return files;
    }
    std::string Log() const { return ReadFile(game.path() / ".orvane" / "launcher.log"); }
    std::filesystem::path TimeRecord() const { return game.path() / ".orvane" / "signature-time"; }

    // The run refused the release with our box and left the game folder as it was.
    void ExpectRefused(const Result& result, int textId, const std::map<std::string, std::string>& before,
                       const std::string& logged)
    {
        // Exactly one box is required before boxes[0] is read. The `before` map must hold the
        // files as they were ahead of the run, so that any file added, changed or removed by a
        // refused release shows up.
        ASSERT_EQ(result.boxes.size(), 1u);
        EXPECT_EQ(result.boxes[0].caption, kUnableToDownload);
        EXPECT_EQ(result.boxes[0].text, LanguageText(textId));
        EXPECT_EQ(result.boxes[0].flags, platform::MB_ICONERROR);
        EXPECT_EQ(result.status, kFailed);
        EXPECT_EQ(GameFiles(), before);
        const std::string log = Log();
        // The box gives the player a general text; the exact reason stands only in the log, so
        // this line tells one kind of refusal from another.
        EXPECT_NE(log.find("refused: " + logged), std::string::npos) << log;
    }

    // Members are destroyed in reverse order, and the order here matters: the server stops before
    // its tree is deleted, and the working folder is left before the game folder is deleted.
    TempDir game;
    ScopedWorkingFolder inGame{game.path()};
    TempDir tree;
    TempDir keyFolder;
    SigningKeys keys = MakeSigningKeys();
    std::unique_ptr<PhpServer> server;
    double lastUpdate = 0;
};

TEST_F(SignedRelease, SignedReleaseIsInstalledAndItsTimeRecorded)
{
    Publish(kReleaseOne);
    const Result result = Start(server->Url(), keys.publicKeyLine);
    EXPECT_TRUE(result.boxes.empty());
    EXPECT_EQ(result.status, kComplete);
    EXPECT_EQ(GameFiles(), kReleaseOne);
    const std::string signature = ReadFile(tree.path() / "files.xml.minisig");
    std::string problem;
    const auto parsed = release_signature::ParseSignature(signature, problem);
    ASSERT_TRUE(parsed) << problem;
    // The recorded time is the one in the signature's trusted comment, written in decimal with a
    // newline, and not the time of the installation.
    EXPECT_EQ(ReadFile(TimeRecord()), std::to_string(*release_signature::TrustedTimestamp(parsed->trustedComment)) + "\n");
    EXPECT_NE(Log().find("manifest signature good: key " + release_signature::KeyIdText(keys.secret.keyId)),
              std::string::npos);
}

// Each refusal on an empty game folder: nothing of the release is written, and the log
// names why.
TEST_F(SignedRelease, UnsignedChangedOrForeignManifestsAreRefused)
{
    Publish(kReleaseOne);
    // Both files are read now because the last block below deletes the signature from the tree.
    const std::string manifest = ReadFile(tree.path() / "files.xml");
    const std::string signature = ReadFile(tree.path() / "files.xml.minisig");
    const SigningKeys other = MakeSigningKeys();
    const std::map<std::string, std::string> nothing;

    {
        SCOPED_TRACE("a man in the middle changes one byte of the manifest");
        std::string changed = manifest;
        const size_t at = changed.find("game.exe");
        ASSERT_NE(at, std::string::npos);
        // Changes one letter and keeps the length, so only checking the signature against the
        // content can notice it.
        changed[at] = 'G';
        // Serves the changed manifest together with the genuine signature, so the key matches and
        // the content does not.
        TestHttpServer middle(ServeFiles({{"files.xml", changed}, {"files.xml.minisig", signature}}));
        ExpectRefused(Start(middle.Url(), keys.publicKeyLine), 14, nothing,
                      "the manifest's signature does not match the manifest");
        // The manifest and its signature are the only requests: the check comes before any file of
        // the release is fetched.
        ASSERT_EQ(middle.Requests().size(), 2u) << "nothing fetched past the signature";
        EXPECT_EQ(middle.Requests()[1].target, "/files.xml.minisig");
    }
    {
        SCOPED_TRACE("another key's signature");
        // The signature is valid for the manifest but comes from a key other than the launcher's,
        // and the log must name both key ids so the two can be compared.
        ExpectRefused(Start(server->Url(), other.publicKeyLine), 14, nothing,
                      "the manifest's signature made by another key (key " +
                          release_signature::KeyIdText(keys.secret.keyId) + ", the launcher's is " +
                          release_signature::KeyIdText(other.secret.keyId) + ")");
    }
    {
        SCOPED_TRACE("a key in the settings that cannot be read");
        // The key line is cut to 23 characters. A key that cannot be read must lead to a refusal;
        // treating it like an empty key would turn the signature check off.
        ExpectRefused(Start(server->Url(), "RWQ" + keys.publicKeyLine.substr(3, 20)), 14, nothing,
                      "the release's public key in the settings cannot be used");
    }
    {
        SCOPED_TRACE("no signature beside the manifest (404), shown in Arabic");
        // From here on the tree is unsigned, which the run without a key at the end of this test
        // also uses.
        std::filesystem::remove(tree.path() / "files.xml.minisig");
        // The text list loaded with 100 gives text 114 where the default list gives 14.
        // ExpectRefused is not used here, because it compares the caption and status with the
        // English texts.
        const TStringList arabic = LoadLanguageTexts(100);
        const Result result = Start(server->Url(), keys.publicKeyLine, &arabic);
        ASSERT_EQ(result.boxes.size(), 1u);
        EXPECT_EQ(result.boxes[0].text, LanguageText(114));
        EXPECT_EQ(GameFiles(), nothing);
        EXPECT_NE(Log().find("refused: the manifest's signature could not be fetched (HTTP 404"), std::string::npos);
    }
    // After four refused runs, neither the update record nor the signature time may exist; either
    // one would make a later run believe that something had been installed.
    EXPECT_FALSE(std::filesystem::exists(game.path() / "bin" / "data.dat"));
    EXPECT_FALSE(std::filesystem::exists(TimeRecord()));

    // The same tree without a key in the settings: as before signatures, installed.
    const Result unsigned_ = Start(server->Url(), "");
    // An empty key means that no signature is required, so the tree that was just refused for its
    // missing signature now installs.
    EXPECT_TRUE(unsigned_.boxes.empty());
    EXPECT_EQ(GameFiles(), kReleaseOne);
    EXPECT_FALSE(std::filesystem::exists(TimeRecord())) << "only a checked signature's time is recorded";
}

// A launcher whose update options are damaged may have lost a key: as the window reads
// them, every manifest is refused, signed or not, and the log says why at the run's start.
TEST_F(SignedRelease, DamagedUpdateOptionsRefuseEveryManifestAndSayWhy)
{
    Publish(kReleaseOne);
    const std::string damaged = "public-key=" + keys.publicKeyLine + "\nmax-speed=fast\n";
    std::string problem;
    const UpdateOptions options =
        UpdateOptionsInForce(std::vector<uint8_t>(damaged.begin(), damaged.end()), &problem);
    // The tree is properly signed and the key argument is empty, which alone would allow any
    // manifest. The refusal therefore comes from what ApplyUpdateOptions puts into the settings
    // for damaged options.
    ExpectRefused(Start(server->Url(), "", nullptr, &options, problem), 14, {},
                  "the release's public key in the settings cannot be used");
    EXPECT_NE(Log().find("the launcher's update options are damaged (line 2: max-speed 'fast' is not a number of "
                         "bytes a second from 1): every manifest is refused until confector sets them again"),
              std::string::npos)
        << Log();

    // Options that read well are named on the run's start line.
    UpdateOptions good;
    // The mirror is the server itself, and the key reaches the run only through these options, as
    // Start is given an empty one.
    good.mirrors = {server->Url()};
    good.publicKey = keys.publicKeyLine;
    // 1 << 30 is 1073741824, the number expected in the log line below, and it still fits a 32-bit
    // int.
    good.maxBytesPerSecond = 1 << 30;
    ASSERT_TRUE(Start(server->Url(), "", nullptr, &good).boxes.empty());
    EXPECT_NE(Log().find(", 1 mirror, signed releases only, at most 1073741824 bytes a second"), std::string::npos)
        << Log();
}

// An old signed release replayed by whoever sits between the players and the server
// is refused once a newer one is installed; a signature that names no time is taken
// without that check.
TEST_F(SignedRelease, OlderSignedReleaseIsRefused)
{
    Publish(kReleaseOne);
    // Replaces the signature that Publish made with one of a fixed time. The copy has to be taken
    // after this step, so that the old tree keeps the time 1700000000.
    SignTree(tree.path(), keys, Comment(1'700'000'000));
    TempDir oldTree;
    CopyFolderInto(tree.path(), oldTree.path());
    ASSERT_TRUE(Start(server->Url(), keys.publicKeyLine).boxes.empty());

    Publish(kReleaseTwo);
    // Signed 100 seconds after the first release, which is the difference between 22:13:20 and
    // 22:15:00 in the refusal text further down.
    SignTree(tree.path(), keys, Comment(1'700'000'100));
    const Result two = Start(server->Url(), keys.publicKeyLine);
    EXPECT_TRUE(two.boxes.empty());
    EXPECT_EQ(two.status, kComplete);
    EXPECT_EQ(GameFiles(), kReleaseTwo);
    EXPECT_EQ(ReadFile(TimeRecord()), "1700000100\n");

    // The old tree's signature is genuine and made with the right key, so only the recorded time
    // can give the replay away.
    PhpServer replay(oldTree.path());
    ExpectRefused(Start(replay.Url(), keys.publicKeyLine), 15, kReleaseTwo,
                  "the manifest was signed at 2023-11-14T22:13:20Z, before the one last installed completely "
                  "(2023-11-14T22:15:00Z): an older release is offered");

    // The same release signed again at the same time is no older: taken.
    EXPECT_TRUE(Start(server->Url(), keys.publicKeyLine).boxes.empty());

    // This trusted comment carries no timestamp, so there is nothing to compare and the older
    // files are installed over release two.
    SignTree(oldTree.path(), keys, "file:files.xml");
    const Result untimed = Start(replay.Url(), keys.publicKeyLine);
    EXPECT_TRUE(untimed.boxes.empty());
    EXPECT_EQ(GameFiles(), kReleaseOne);
    EXPECT_NE(Log().find("its trusted comment names no time: it is not compared with the last release"),
              std::string::npos);
    // The record keeps the newer time, so a later manifest that does name a time is still compared
    // with 1700000100.
    EXPECT_EQ(ReadFile(TimeRecord()), "1700000100\n") << "a release without a time leaves the record";
}

#ifndef _WIN32
// A release signed by minisign itself, from a key it made, is taken.
TEST_F(SignedRelease, SignatureMinisignMadeIsAccepted)
{
    // minisign is an optional tool: if it cannot be run, the test is skipped and not failed.
    if (testing_support::Run({"minisign", "-v"}).exitCode != 0)
        GTEST_SKIP() << "minisign is not installed (Debian package minisign)";
    Publish(kReleaseOne);
    const std::filesystem::path pub = keyFolder.path() / "minisign.pub";
    const std::filesystem::path key = keyFolder.path() / "minisign.key";
    // -W makes a key without a password, so neither this command nor the signing below stops to
    // ask for one.
    ASSERT_EQ(testing_support::Run({"minisign", "-G", "-W", "-p", pub.string(), "-s", key.string()}).exitCode, 0);
    // Without an output name, minisign writes files.xml.minisig beside the manifest and so
    // replaces the signature that Publish made with the fixture's key.
    const Outcome signedByMinisign =
        testing_support::Run({"minisign", "-S", "-s", key.string(), "-m", (tree.path() / "files.xml").string()});
    ASSERT_EQ(signedByMinisign.exitCode, 0) << signedByMinisign.err;

    // The whole public key file is passed, with the comment line that minisign puts above the key,
    // so the settings must accept that form as well as a bare key line.
    const Result result = Start(server->Url(), ReadFile(pub));
    EXPECT_TRUE(result.boxes.empty());
    EXPECT_EQ(GameFiles(), kReleaseOne);
    EXPECT_NE(Log().find("manifest signature good"), std::string::npos);
}
#endif

} // namespace
