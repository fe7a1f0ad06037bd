// confector on a real executable: a copy of the built orvane-res, given the string
// table as the build gives every launcher its resources, stands in for the launcher,
// so the test can check that it still runs after its settings were written.

#include "Units/CommunityLinks.h"
#include "Units/NewsPanel.h"
#include "Units/Settings.h"
#include "Units/UpdateOptions.h"
#include "platform/ResourceArchive.h"
#include "platform/Resources.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <span>
#include <sstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

using testing_support::RunTool;
using testing_support::ToolResult;

// Takes the arguments by value so that the tool's path can be put in front without touching the
// caller's list. An empty list is allowed and runs confector bare, which the help test relies on.
ToolResult Confector(std::vector<std::string> args)
{
    args.insert(args.begin(), CONFECTOR_PATH);
    return RunTool(args);
}

// The first line feed must also be the last character, so a second line or a missing line end
// fails: "x: bad\n" has 7 characters and its first line feed at 6. The test for empty output comes
// before back(), which must not be called on an empty string.
bool IsOneLineNaming(const std::string& output, const std::string& file)
{
    return output.find(file) != std::string::npos && !output.empty() && output.back() == '\n' &&
           output.find('\n') == output.size() - 1;
}

// The build's string table, which SetUp attaches to the launcher. It gives the copy the archive
// that confector demands before it accepts a file.
const std::string kStrings = std::string(ORVANE_SOURCE_DIR) + "/resources/strings.txt";

// What `show` prints for a web address never set: the launcher's built-in one, marked.
const std::regex kDefaultLine("(website|panel|chat|social|extra|news): (https?://[^ ]+|\\(none\\)) \\(default\\)|"
                               "news-panel: 772,8,752,21 \\(default\\)");

// A minisign public key's line, and what `show` prints without mirrors, key or cap.
constexpr char kKey[] = "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3";
// The tail of the `show` output. The update options are printed last, so the tests can append this
// to a whole expected text or match it with ends_with.
constexpr char kNoUpdateOptions[] = "mirror: (none)\npublic-key: (none)\nmax-speed: (none)\n";

// Each test gets a new fixture object, hence its own folder and launcher. SetUp leaves that
// launcher with an archive but without settings, so a test that needs settings first runs `set`
// with an address.
class ConfectorTest : public ::testing::Test {
protected:
    // The steps build on each other: the copy has to exist and be executable before it can run
    // itself as the attach tool, and the snapshot comes last so that it includes the archive.
    void SetUp() override
    {
        fs::copy_file(ORVANE_RES_PATH, launcher);
        // The first test compares the mode with this value again after confector has written the
        // file.
        fs::permissions(launcher, fs::perms(0750));
        // The copy is both the program that runs and the file it attaches to, so a launcher that
        // cannot start already fails here.
        const auto attach = RunTool({launcher, "attach", launcher, "--strings", kStrings});
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with a
        // half-made launcher.
        ASSERT_EQ(attach.exitCode, 0) << attach.output;
        // Taken after the attach, so it holds image and archive but no settings. DefaultLinks
        // builds its scratch launcher from it, and two tests compare the launcher with it.
        original = testing_support::ReadFile(launcher);
    }

    // Drops the exit code: if `show` fails, its error text is returned and the comparison with the
    // expected lines fails on that.
    std::string Show() { return Confector({"show", launcher}).output; }

    // The web address lines `show` prints while none is set (the built-in ones, each
    // checked to be marked as a default), all of them or the one of a key.
    std::string DefaultLinks(const std::string& key = "")
    {
        // Works on a fresh copy of the original bytes, so the answer doesn't depend on what the
        // test has already set in its launcher, and the launcher itself is not changed.
        const std::string copy = (dir.path() / "defaults").string();
        testing_support::WriteFile(copy, original);
        // `show` refuses a launcher without settings, so the copy needs an address first. No web
        // address is given, which leaves those at their defaults.
        EXPECT_EQ(Confector({"set", copy, "--address", "http://a/"}).exitCode, 0);
        std::istringstream shown(Confector({"show", copy}).output);
        std::string lines;
        int count = 0;
        for (std::string line; std::getline(shown, line);) {
            // Skips the lines for settings and update options, including those that say "(none)"
            // without the mark.
            if (line.find("(default)") == std::string::npos)
                continue;
            // regex_match has to cover the whole line, so extra text before or after a default is
            // reported too.
            EXPECT_TRUE(std::regex_match(line, kDefaultLine)) << line;
            ++count;
            // The colon and blank belong to the key: "news" must pick "news: ..." and not
            // "news-panel: ...". With an empty key the text holds all the default lines in the
            // order shown.
            if (key.empty() || line.starts_with(key + ": "))
                lines += line + "\n";
        }
        // Six web addresses and the news panel. They are counted before the key filter, so the
        // check also holds when a caller asks for one key.
        EXPECT_EQ(count, 7);
        return lines;
    }

    // The launcher's resource archive, read as the launcher reads it.
    platform::ResourceArchive Archive() const
    {
        // Reads the file anew on every call, so a test sees what the last confector run left on
        // disk.
        const auto bytes = platform::ReadWholeFile(launcher);
        auto archive = bytes ? platform::ResourceArchive::ParseRequired(*bytes) : std::nullopt;
        // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value.
        // After a failure the caller gets an empty archive and goes on.
        EXPECT_TRUE(archive) << "the launcher's archive is unreadable";
        return archive ? *archive : platform::ResourceArchive();
    }

    // Gives a named resource as text. A missing resource yields "(none)" while an empty one yields
    // "", so the tests can tell a removed entry from one that was merely emptied.
    std::string Entry(std::string_view name) const
    {
        // The archive is kept in a variable because the entry is a pointer obtained from it and is
        // still used two lines further down.
        const auto archive = Archive();
        const auto* entry = archive.FindRcData(name);
        return entry ? std::string(entry->data.begin(), entry->data.end()) : "(none)";
    }

    // Like Entry, for the web addresses: the stored lines as they are, without the defaults that
    // `show` fills in.
    std::string Links() const
    {
        const auto archive = Archive();
        const auto* entry = archive.FindRcData(kCommunityLinksResource);
        return entry ? std::string(entry->data.begin(), entry->data.end()) : "(none)";
    }

    // Must stay the first member: launcher's initializer calls dir.path(), and members are
    // initialized in the order they are declared.
    testing_support::TempDir dir;
    // The blank in the name is deliberate test data: it sends a path that needs quoting through
    // every run, and the hint checked in ShowWithoutSettingsIsAnError must put quotes around it.
    std::string launcher = (dir.path() / "orvane launcher").string();
    std::string original;
};

TEST_F(ConfectorTest, SetShowAndTheExecutableStillRuns)
{
    // Gives a value for all six settings, with a backslash in the game path and a letter beyond
    // ASCII in the shortcut, so that each has to survive the command line, the file and the
    // printing.
    const auto set = Confector({"set", launcher, "--address", "http://updates.example.org/orvane/", "--game",
                                "bin\\game.exe", "--shortcut", "Orvane Online \u00e9", "--skip-shortcut", "1",
                                "--spare-text", "spare", "--spare-switch", "0"});
    ASSERT_EQ(set.exitCode, 0) << set.output;
    EXPECT_EQ(Show(), "address: http://updates.example.org/orvane/\n"
                      "game: bin\\game.exe\n"
                      "shortcut: Orvane Online \u00e9\n"
                      "skip-shortcut: 1\n"
                      "spare-text: spare\n"
                      "spare-switch: 0\n" +
                          DefaultLinks() + kNoUpdateOptions);

    // The image before the archive is untouched, the mode kept, and it still runs.
    const std::string now = testing_support::ReadFile(launcher);
    // The archive lies at the end of the file, so the size of the original minus its archive is
    // the length of the image. With 1000 bytes and an archive of 200, the first 800 are compared.
    const size_t image = original.size() - platform::ResourceArchive::ArchiveSize(
                                               std::span(reinterpret_cast<const uint8_t*>(original.data()), original.size()));
    // The length comes from the original and not from the new file, whose archive has grown by the
    // settings.
    EXPECT_EQ(now.compare(0, image, original, 0, image), 0);
    EXPECT_EQ(fs::status(launcher).permissions(), fs::perms(0750));
    // Running the changed launcher on itself proves two things at once: the system still loads it,
    // and its own resource reader finds the new entry.
    const auto list = RunTool({launcher, "list", launcher});
    EXPECT_EQ(list.exitCode, 0) << list.output;
    EXPECT_NE(list.output.find("rcdata-id 64832"), std::string::npos) << list.output;

    // The launcher's own reader sees what the tool wrote.
    platform::SetResourceFile(launcher);
    const Settings settings(kSettingsResourceId, 0.0);
    // Undone as soon as the settings are loaded, so that later lookups in this process do not read
    // from a temporary file that is going to be deleted.
    platform::SetResourceFile({});
    EXPECT_EQ(settings.updateAddress, u"http://updates.example.org/orvane/");
    EXPECT_EQ(settings.gamePath, u"bin\\game.exe");
    // Settings holds UTF-16 text while the command line and `show` use narrow strings, so the
    // accented letter checks the conversion as well.
    EXPECT_EQ(settings.shortcutName, u"Orvane Online \u00e9");
    EXPECT_TRUE(settings.skipShortcut);
    EXPECT_EQ(settings.spareText, u"spare");
    EXPECT_FALSE(settings.spareSwitch);
}

// Three `set` runs in a row on one launcher, each giving other options. What an earlier run stored
// must still be there after the later ones.
TEST_F(ConfectorTest, OptionsNotGivenKeepTheirValue)
{
    // Uses the form with an equals sign; other calls pass the value as a separate argument, and
    // both have to work.
    ASSERT_EQ(Confector({"set", launcher, "--address=http://a.example/x/"}).exitCode, 0);
    // With only an address given, the other texts are stored as empty and both switches as 0.
    EXPECT_EQ(Show(), "address: http://a.example/x/\ngame: \nshortcut: \nskip-shortcut: 0\n"
                      "spare-text: \nspare-switch: 0\n" +
                          DefaultLinks() + kNoUpdateOptions);

    ASSERT_EQ(Confector({"set", launcher, "--game", "game.exe", "--shortcut", "Orvane", "--spare-switch", "1"})
                  .exitCode,
              0);
    // Gives a single switch, so the other five settings, including the spare switch just set to 1,
    // have to be carried over from the file.
    ASSERT_EQ(Confector({"set", launcher, "--skip-shortcut", "1"}).exitCode, 0);
    EXPECT_EQ(Show(), "address: http://a.example/x/\ngame: game.exe\nshortcut: Orvane\nskip-shortcut: 1\n"
                      "spare-text: \nspare-switch: 1\n" +
                          DefaultLinks() + kNoUpdateOptions);
    EXPECT_EQ(Links(), "(none)") << "no web address given, no resource for them";
}

TEST_F(ConfectorTest, OtherResourcesOfTheArchiveAreKept)
{
    const auto before = RunTool({launcher, "list", launcher}).output;
    ASSERT_EQ(Confector({"set", launcher, "--address", "http://a/"}).exitCode, 0);
    const auto after = RunTool({launcher, "list", launcher});
    ASSERT_EQ(after.exitCode, 0);
    // The old listing must be the beginning of the new one. That covers the order of the entries
    // as well as their presence, with the settings listed after them.
    EXPECT_EQ(after.output.substr(0, before.size()), before);
    EXPECT_NE(after.output.find("rcdata-id 64832"), std::string::npos);
}

TEST_F(ConfectorTest, WrongValuesAreRefusedAndTheFileIsUnchanged)
{
    // A row of wrong options, passed after "set" and the launcher's path. The values come in pairs
    // with their option, which the trace below needs to name the last pair.
    struct Refused {
        std::vector<std::string> options;
        // Options such as --game are refused while no address is stored and valid later. In the
        // second round they would succeed and change the file, so those rows are left out there.
        bool onlyWithoutSettings = false; // allowed once an address is there
    };
    // Nearly all rows that test another option also carry a valid address. Without it, the missing
    // address would be reason enough for a refusal and the wrong value would prove nothing.
    const Refused refused[] = {
        {{"--address", "http://updates.example.org/orvane"}},
        {{"--address", ""}},
        {{"--game", "game.exe"}, true},
        {{"--website", "https://orvane.example/"}, true},
        {{"--address", "http://a/", "--skip-shortcut", "2"}},
        {{"--address", "http://a/", "--spare-switch", "yes"}},
        {{"--address", "http://a/", "--skip-shortcut", ""}},
        {{"--address", "http://a/", "--website", "ftp://orvane.example/"}},
        {{"--address", "http://a/", "--panel", "https://orvane.example/my page"}},
        {{"--address", "http://a/", "--chat", "https://orvane.example/\nx"}},
        {{"--address", "http://a/", "--social", "https://orvane.example/\xC2\x85"}}, // NEL, a control character
        {{"--address", "http://a/", "--extra", "https://"}},
        {{"--address", "http://a/", "--news", "orvane.example/news"}},
        {{"--address", "http://a/", "--news", "https://orvane.example/\xFF"}},
        {{"--address", "http://a/", "--game", "C:\\Gry\\bin\\game.exe"}},
        {{"--address", "http://a/", "--game", "/usr/games/game"}},
        {{"--address", "http://a/", "--game", "\\\\server\\share\\game.exe"}},
        {{"--address", "http://a/", "--game", "..\\..\\evil.exe"}},
        {{"--address", "http://a/", "--game", "bin/../../evil.exe"}},
        {{"--address", "http://a/", "--game", "bin//game.exe"}},
        {{"--address", "http://a/", "--game", "bin/CON/game.exe"}},
        {{"--address", "http://a/", "--game", ".orvane/lock"}},
        {{"--address", "http://a/", "--game", ""}},
        {{"--address", "http://a/", "--shortcut", "Orvane/Test"}},
        {{"--address", "http://a/", "--shortcut", "Orvane\\Test"}},
        {{"--address", "http://a/", "--shortcut", "LPT1"}},
        {{"--address", "http://a/", "--shortcut", "Orvane: Online"}},
    };
    // Round 0 runs on a launcher without settings, round 1 on one that has an address and a game.
    // A refusal must neither create settings nor alter existing ones.
    for (int configured = 0; configured < 2; ++configured) {
        if (configured) {
            ASSERT_EQ(Confector({"set", launcher, "--address", "http://kept.example/", "--game", "g.exe"}).exitCode, 0);
        }
        // Taken once per round, after the settings of round 1 were written, so that this intended
        // change isn't counted as damage.
        const std::string before = testing_support::ReadFile(launcher);
        for (const auto& [options, onlyWithoutSettings] : refused) {
            if (configured && onlyWithoutSettings)
                continue;
            std::vector<std::string> args = {"set", launcher};
            args.insert(args.end(), options.begin(), options.end());
            const auto result = Confector(args);
            SCOPED_TRACE(options[options.size() - 2] + " " + options.back());
            // Exit code 2 means that the command line is at fault. Trouble with the file itself,
            // such as a missing archive or damaged settings, gives 1 in the tests below.
            EXPECT_EQ(result.exitCode, 2);
            EXPECT_TRUE(IsOneLineNaming(result.output, launcher)) << result.output;
            EXPECT_EQ(testing_support::ReadFile(launcher), before);
        }
    }
    // The message has to name the missing final slash, which is the one thing wrong with this
    // address.
    EXPECT_NE(Confector({"set", launcher, "--address", "http://a"}).output.find("\"/\""), std::string::npos);
    EXPECT_NE(Confector({"set", launcher, "--website", "ftp://a.example/"})
                  .output.find("--website 'ftp://a.example/' does not start with http:// or https://"),
              std::string::npos);
    EXPECT_NE(Confector({"set", launcher, "--chat", "https://a.example/\tx"}).output.find("--chat contains a blank"),
              std::string::npos);

    // Each refusal names its cause.
    const std::pair<std::vector<std::string>, std::string> causes[] = {
        {{"--game", "C:\\Gry\\bin\\game.exe"}, "--game 'C:\\Gry\\bin\\game.exe' is an absolute path"},
        {{"--game", "..\\..\\evil.exe"}, "leaves the launcher's folder"},
        {{"--game", "bin/CON/game.exe"}, "'CON' is not a name players' Windows can hold"},
        {{"--shortcut", "Orvane/Test"}, "--shortcut 'Orvane/Test' must be a file name, without folders"},
        {{"--shortcut", "LPT1"}, "--shortcut 'LPT1' is not a name players' Windows can hold"},
    };
    // Exit code and unchanged file were checked in the rounds above for these same values, so here
    // just the wording is compared.
    for (const auto& [options, cause] : causes) {
        std::vector<std::string> args = {"set", launcher, "--address", "http://a/"};
        args.insert(args.end(), options.begin(), options.end());
        EXPECT_NE(Confector(args).output.find(cause), std::string::npos) << cause;
    }
}

// A game path inside the launcher's folder in either separator, and a shortcut name with
// blanks and letters beyond ASCII, are taken as given.
TEST_F(ConfectorTest, GamePathsInsideTheFolderAndPlainShortcutNamesAreTaken)
{
    // Each pass overwrites the game path of the one before. `show` must print the separator as it
    // was given, so a conversion between "/" and "\\" would fail here.
    for (const std::string game : {"bin\\game.exe", "bin/game.exe", "game.exe", "Gra \u017C/bin/game.exe"}) {
        const auto set = Confector({"set", launcher, "--address", "http://a/", "--game", game, "--shortcut", "Orvane \u00e9"});
        EXPECT_EQ(set.exitCode, 0) << game << ": " << set.output;
        EXPECT_NE(Show().find("game: " + game + "\n"), std::string::npos) << game;
    }
}

// Ours is a file with our resource archive, which the build gives every launcher: any
// other file, however it is asked for, is left as it was.
TEST_F(ConfectorTest, AFileThatIsNotALauncherIsRefusedUntouched)
{
    const auto text = (dir.path() / "notes.txt").string();
    testing_support::WriteFile(text, "not a launcher\n");
    // The same executable the launcher is made from, but without the attach step. It shows that
    // the archive decides and not the file format.
    const auto elf = (dir.path() / "plain-elf").string();
    fs::copy_file(ORVANE_RES_PATH, elf); // built without resources

    for (const std::string& file : {text, elf}) {
        const std::string before = testing_support::ReadFile(file);
        // Covers both kinds of `set`, settings and web addresses, and reading with `show`. All
        // three must check for the archive before they do anything else with the file.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"set", file, "--address", "http://a.example/"},
              std::vector<std::string>{"set", file, "--news", "https://a.example/news"},
              std::vector<std::string>{"show", file}}) {
            SCOPED_TRACE(file + " " + args[0] + " " + args.back());
            const auto result = Confector(args);
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_TRUE(IsOneLineNaming(result.output, file)) << result.output;
            EXPECT_NE(result.output.find("not an Orvane launcher"), std::string::npos) << result.output;
            EXPECT_EQ(testing_support::ReadFile(file), before);
        }
    }
}

TEST_F(ConfectorTest, WebAddressesAreSetShownAndKeptApartFromTheSettings)
{
    ASSERT_EQ(Confector({"set", launcher, "--address", "http://a.example/x/", "--game", "game.exe", "--website",
                         "https://orvane.example/", "--news=https://orvane.example/news?lang=en"})
                  .exitCode,
              0);
    // Reads the file again on each call, so comparing two calls compares two states on disk. The
    // settings must exist by then, which the ASSERT just above has made sure of.
    const auto settings = [this] { return Archive().FindRcData(kSettingsResourceId)->data; };
    const auto settingsBefore = settings();

    // Only addresses given: the settings resource stays byte for byte; "" clears one.
    const auto set = Confector({"set", launcher, "--chat", "https://chat.example/invite", "--extra", "http://x.example/",
                                "--website", ""});
    ASSERT_EQ(set.exitCode, 0) << set.output;
    EXPECT_EQ(settings(), settingsBefore);
    // Shows three states side by side: the cleared website prints "(none)" without a mark, panel
    // and social were not given and print their marked defaults, and the rest print what was set.
    EXPECT_EQ(Show(), "address: http://a.example/x/\ngame: game.exe\nshortcut: \nskip-shortcut: 0\n"
                      "spare-text: \nspare-switch: 0\n"
                      "website: (none)\n" + DefaultLinks("panel") + "chat: https://chat.example/invite\n" +
                          DefaultLinks("social") + "extra: http://x.example/\nnews: https://orvane.example/news?lang=en\n" +
                          DefaultLinks("news-panel") + kNoUpdateOptions);
    // A cleared address keeps its line with nothing after the equals sign, while one that was not
    // given has no line. The order is fixed: news was set in the first run and still comes last.
    EXPECT_EQ(Links(), "website=\nchat=https://chat.example/invite\nextra=http://x.example/\n"
                       "news=https://orvane.example/news?lang=en\n");

    // Only settings given: the addresses stay.
    const std::string links = Links();
    // The other direction: a run that gives just a setting must leave the resource with the web
    // addresses alone.
    ASSERT_EQ(Confector({"set", launcher, "--shortcut", "Orvane"}).exitCode, 0);
    EXPECT_EQ(Links(), links);
}

// Mirrors, the key and the speed cap: kept in a resource of their own, the mirrors in
// the order given and replaced as a list, the key taken from its line or its file,
// "none" removing each, and the settings left byte for byte.
TEST_F(ConfectorTest, UpdateOptionsAreSetShownAndCleared)
{
    ASSERT_EQ(Confector({"set", launcher, "--address", "http://a.example/x/"}).exitCode, 0);
    // Copied before any update option is given, to compare with the settings after they have been
    // written.
    const auto settingsBefore = Archive().FindRcData(kSettingsResourceId)->data;
    const auto keyFile = dir.path() / "minisign.pub";
    // A key file with its comment line and Windows line ends. The tool has to skip the first line
    // and drop the carriage return, or the stored key would differ from kKey.
    testing_support::WriteFile(keyFile, "untrusted comment: minisign public key 5FE7620F18B442E8\r\n" +
                                            std::string(kKey) + "\r\n");

    // Repeating --mirror adds to the list within one run, in either spelling of the option.
    auto set = Confector({"set", launcher, "--mirror", "https://m1.example/o/", "--mirror=http://m2.example/",
                          "--public-key", keyFile.string(), "--max-speed", "512K"});
    ASSERT_EQ(set.exitCode, 0) << set.output;
    EXPECT_EQ(Archive().FindRcData(kSettingsResourceId)->data, settingsBefore);
    // The cap is stored in bytes: 512K becomes 512 x 1024 = 524288. Every mirror has a line of its
    // own, in the order of the command line.
    EXPECT_EQ(Entry(kUpdateOptionsResource), "mirror=https://m1.example/o/\nmirror=http://m2.example/\npublic-key=" +
                                                 std::string(kKey) + "\nmax-speed=524288\n");
    EXPECT_TRUE(Show().ends_with("mirror: https://m1.example/o/\nmirror: http://m2.example/\npublic-key: " +
                                 std::string(kKey) + "\nmax-speed: 524288 bytes a second\n"))
        << Show();

    // One option given: the others stay; the mirrors given replace the list.
    ASSERT_EQ(Confector({"set", launcher, "--mirror", "https://m3.example/"}).exitCode, 0);
    // Both earlier mirrors are gone because a run that names mirrors replaces the whole list. Key
    // and cap were not given and stay.
    EXPECT_EQ(Entry(kUpdateOptionsResource),
              "mirror=https://m3.example/\npublic-key=" + std::string(kKey) + "\nmax-speed=524288\n");
    // Here the key is passed as the line itself instead of a file name. "none" for the cap removes
    // its line and leaves the mirror alone.
    ASSERT_EQ(Confector({"set", launcher, "--max-speed", "none", "--public-key", kKey}).exitCode, 0);
    EXPECT_EQ(Entry(kUpdateOptionsResource), "mirror=https://m3.example/\npublic-key=" + std::string(kKey) + "\n");

    ASSERT_EQ(Confector({"set", launcher, "--mirror", "none", "--public-key", "none"}).exitCode, 0);
    // Once no option is left, the resource itself goes; an empty one would read as "" here.
    EXPECT_EQ(Entry(kUpdateOptionsResource), "(none)");
    EXPECT_TRUE(Show().ends_with(kNoUpdateOptions)) << Show();
}

TEST_F(ConfectorTest, WrongUpdateOptionsAreRefusedAndTheFileIsUnchanged)
{
    // Stores a cap first, so that there are options in the file which a refused run could spoil.
    ASSERT_EQ(Confector({"set", launcher, "--address", "http://a.example/x/", "--max-speed", "1M"}).exitCode, 0);
    const std::string before = testing_support::ReadFile(launcher);
    const auto notAKey = dir.path() / "not-a-key";
    // Laid out like a key file, with a comment line first, but its second line isn't a key. The
    // message must then name the file and not the text inside it.
    testing_support::WriteFile(notAKey, "untrusted comment: a note\nhello\n");
    // The two bent keys fail for different reasons: dropping the first character makes the key too
    // short, while "AB" in place of "RW" keeps the length and breaks the start. The two large
    // speeds differ as well: 99999999999G is beyond 64 bits, whereas 2000000000M would fit and is
    // still refused.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"--mirror", "http://m.example/no-slash"}, "does not end with \"/\""},
        {{"--mirror", "ftp://m.example/"}, "does not start with http:// or https://"},
        {{"--mirror", ""}, "--mirror is empty"},
        {{"--mirror", "https://m.example/", "--mirror", "https://m.example/a b/"}, "contains a blank"},
        {{"--public-key", std::string(kKey).substr(1)}, "is not a minisign public key"},
        {{"--public-key", "AB" + std::string(kKey).substr(2)}, "does not start with \"RW\""},
        {{"--public-key", notAKey.string()}, "file '" + notAKey.string() + "' is not a minisign public key"},
        {{"--max-speed", "fast"}, "'fast' is not a speed"},
        {{"--max-speed", "-5"}, "'-5' is not a speed"},
        {{"--max-speed", "99999999999G"}, "is not a speed"},
        {{"--max-speed", "2000000000M"}, "is not a speed"},
    };
    for (const auto& [options, cause] : refused) {
        std::vector<std::string> args = {"set", launcher};
        args.insert(args.end(), options.begin(), options.end());
        SCOPED_TRACE(options.back());
        const auto result = Confector(args);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(IsOneLineNaming(result.output, launcher)) << result.output;
        EXPECT_NE(result.output.find(cause), std::string::npos) << result.output;
        EXPECT_EQ(testing_support::ReadFile(launcher), before);
    }
}

// A damaged entry may have held a key: confector says so and replaces it only whole,
// and a launcher that reads it refuses every manifest instead of running without a key.
TEST_F(ConfectorTest, DamagedUpdateOptionsAreReplacedOnlyWhole)
{
    ASSERT_EQ(Confector({"set", launcher, "--address", "http://a/"}).exitCode, 0);
    const auto damaged = dir.path() / "options";
    testing_support::WriteFile(damaged, "public-key=" + std::string(kKey) + "\nmax-speed=fast\n");
    // Attaches the entry with the launcher's own tool, since confector would refuse to write such
    // a value.
    ASSERT_EQ(RunTool({launcher, "attach", launcher, "--rcdata-name", kUpdateOptionsResource, damaged.string()})
                  .exitCode,
              0);
    const std::string before = testing_support::ReadFile(launcher);
    // The partial `set` would replace exactly the line that is broken, yet it is refused, because
    // the rest of a damaged entry can't be relied on to be kept.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"show", launcher},
                                                 std::vector<std::string>{"set", launcher, "--max-speed", "1M"}}) {
        const auto result = Confector(args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(IsOneLineNaming(result.output, launcher)) << result.output;
        EXPECT_NE(result.output.find("line 2: max-speed"), std::string::npos) << result.output;
        EXPECT_EQ(testing_support::ReadFile(launcher), before);
    }

    std::string damage;
    const auto bytes = testing_support::ReadFile(damaged.string());
    // Calls the function directly with the damaged bytes, and receives the description of the
    // damage through the second argument.
    const UpdateOptions inForce = UpdateOptionsInForce(std::vector<uint8_t>(bytes.begin(), bytes.end()), &damage);
    EXPECT_NE(damage.find("line 2"), std::string::npos) << damage;
    EXPECT_FALSE(inForce.publicKey.empty()) << "no key would let unsigned manifests through";
    // PublicKeyProblem returns an empty text for a usable key. The key in force is thus present
    // but unusable: a check against it is demanded and cannot succeed.
    EXPECT_FALSE(PublicKeyProblem(inForce.publicKey).empty());

    // Naming all three options makes the replacement whole. "none" counts as naming one, so
    // nothing of the old entry is needed any more.
    const auto whole = Confector({"set", launcher, "--mirror", "none", "--public-key", kKey, "--max-speed", "none"});
    ASSERT_EQ(whole.exitCode, 0) << whole.output;
    EXPECT_EQ(Entry(kUpdateOptionsResource), "public-key=" + std::string(kKey) + "\n");
}

TEST(UpdateOptionsFormat, ReadsWhatConfectorWritesAndRefusesTheRest)
{
    const std::string key = kKey;
    struct Case {
        std::string text;
        bool readable;
    };
    // Blank lines, Windows line ends and a missing last line end are accepted. Names must match in
    // case, a mirror may appear several times, and a second key or cap makes the text unreadable
    // as a whole.
    const Case cases[] = {
        {"", true},
        {"mirror=https://a.example/\r\n\r\nmirror=http://b.example/o/\nmax-speed=1\n", true},
        {"public-key=" + key, true},
        {"mirror=https://a.example\n", false},
        {"Mirror=https://a.example/\n", false},
        {"public-key=" + key + "\npublic-key=" + key + "\n", false},
        {"max-speed=1\nmax-speed=2\n", false},
        {"max-speed=512K\n", false}, // the resource holds bytes; the suffixes are confector's
        {"max-speed=0\n", false},
        {"max-speed\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto options =
            ParseUpdateOptions(std::span(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size()));
        EXPECT_EQ(options.has_value(), c.readable);
        if (options) {
            // Compares the parsed options and not the text, because writing gives one fixed form:
            // the carriage returns and blank lines of the second case are not expected back.
            const auto written = SerializeUpdateOptions(*options);
            EXPECT_EQ(ParseUpdateOptions(written), options) << "written back as read";
        }
    }
    // A missing resource is the normal case without options, unlike a damaged one, and the pointer
    // for the damage may be null.
    EXPECT_EQ(UpdateOptionsInForce(std::nullopt, nullptr), UpdateOptions()) << "no resource: no options";
}

// The news panel's rectangle: kept in a resource of its own (a launcher that predates it
// ignores it), inside the window or refused, and "default" puts Panel1's back.
TEST_F(ConfectorTest, TheNewsPanelIsPlacedInsideTheWindowOrRefused)
{
    ASSERT_EQ(Confector({"set", launcher, "--address", "http://a/", "--news", "https://orvane.example/news"}).exitCode, 0);
    // Reads the stored rectangle as text, with "(none)" when the resource is missing, so that
    // "default" can be seen to remove the entry.
    const auto area = [this] {
        const auto archive = Archive();
        const auto* entry = archive.FindRcData(kNewsPanelResource);
        return entry ? std::string(entry->data.begin(), entry->data.end()) : "(none)";
    };
    const std::string links = Links();
    const auto placed = Confector({"set", launcher, "--news-panel", "40,150,720,300"});
    ASSERT_EQ(placed.exitCode, 0) << placed.output;
    EXPECT_EQ(area(), "40,150,720,300\n");
    EXPECT_EQ(Links(), links) << "the web addresses stay";
    EXPECT_NE(Show().find("\nnews-panel: 40,150,720,300\n"), std::string::npos) << Show();

    // The refusals come in stages: first the form, then a size of zero, then the window. 99999
    // already fails the first. The built-in 772,8,752,21 is refused when typed, as 772 + 752 =
    // 1524 passes the width of 800, so the word "default" is the way back to it.
    const std::pair<std::string, std::string> refused[] = {
        {"40,150,720", "is not LEFT,TOP,WIDTH,HEIGHT in whole pixels"},
        {"40,150,720,300,1", "is not LEFT,TOP,WIDTH,HEIGHT in whole pixels"},
        {"-1,150,720,300", "is not LEFT,TOP,WIDTH,HEIGHT in whole pixels"},
        {"40, 150,720,300", "is not LEFT,TOP,WIDTH,HEIGHT in whole pixels"},
        {"40,150,0,300", "has no width or no height"},
        {"772,8,752,21", "does not lie inside the 800 x 600 window"},
        {"0,0,800,601", "does not lie inside the 800 x 600 window"},
        {"99999,0,1,1", "is not LEFT,TOP,WIDTH,HEIGHT in whole pixels"},
    };
    const std::string before = testing_support::ReadFile(launcher);
    for (const auto& [value, cause] : refused) {
        SCOPED_TRACE(value);
        const auto result = Confector({"set", launcher, "--news-panel", value});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(IsOneLineNaming(result.output, launcher)) << result.output;
        // The message has to quote the option and the value as typed, followed by the cause, and
        // not just contain the cause somewhere.
        EXPECT_NE(result.output.find("--news-panel '" + value + "' " + cause), std::string::npos) << result.output;
        EXPECT_EQ(testing_support::ReadFile(launcher), before);
    }
    // The edges belong to the window: 0 + 800 = 800 and 0 + 600 = 600 are accepted, while a height
    // of 601 was refused above.
    EXPECT_EQ(Confector({"set", launcher, "--news-panel", "0,0,800,600"}).exitCode, 0) << "the whole window";

    ASSERT_EQ(Confector({"set", launcher, "--news-panel", "default"}).exitCode, 0);
    EXPECT_EQ(area(), "(none)");
    EXPECT_NE(Show().find("\nnews-panel: 772,8,752,21 (default)\n"), std::string::npos) << Show();
}

TEST(NewsAreaFormat, ALineEndIsAllowedAndAnythingDamagedIsIgnored)
{
    const auto parse = [](std::string_view text) {
        return ParseNewsArea(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    };
    EXPECT_EQ(parse("40,150,720,300\r\n"), (NewsArea{40, 150, 720, 300}));
    EXPECT_EQ(parse("0,0,800,600"), (NewsArea{0, 0, 800, 600}));
    // One line end is allowed and a second is not, so a trailing blank line counts as damage. The
    // parser then returns no rectangle instead of a partly filled one.
    for (const std::string_view damaged : {"", "\n", "40,150,720,300\n\n", "40,150,,300", "a,b,c,d", "40;150;720;300"})
        EXPECT_EQ(parse(damaged), std::nullopt) << damaged;
}

TEST_F(ConfectorTest, DamagedWebAddressesAreReplacedOnlyWhole)
{
    ASSERT_EQ(Confector({"set", launcher, "--address", "http://a/"}).exitCode, 0);
    const auto damaged = dir.path() / "links";
    testing_support::WriteFile(damaged, "website=https://a.example/\ncolour=red\n");
    ASSERT_EQ(RunTool({launcher, "attach", launcher, "--rcdata-name", kCommunityLinksResource, damaged.string()})
                  .exitCode,
              0);
    const std::string before = testing_support::ReadFile(launcher);

    // Clearing a single address is a partial change too: it would have to keep the other lines of
    // an entry that can't be read.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"show", launcher}, std::vector<std::string>{"set", launcher, "--news", ""}}) {
        const auto result = Confector(args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(IsOneLineNaming(result.output, launcher)) << result.output;
        EXPECT_NE(result.output.find("line 2"), std::string::npos) << result.output;
        EXPECT_EQ(testing_support::ReadFile(launcher), before);
    }

    // All six addresses are named, which makes the replacement whole. An empty value counts as
    // given.
    const auto whole = Confector({"set", launcher, "--website", "https://w.example/", "--panel", "", "--chat", "",
                                  "--social", "", "--extra", "", "--news", ""});
    ASSERT_EQ(whole.exitCode, 0) << whole.output;
    // Each address given as "" has its own empty line, which records it as cleared and keeps the
    // default from coming back.
    EXPECT_EQ(Links(), "website=https://w.example/\npanel=\nchat=\nsocial=\nextra=\nnews=\n");
}

// The launcher reads what confector writes and also what a hand-written file holds.
TEST(CommunityLinksFormat, ReadsLinesLenientlyAndRefusesWhatItCannotUse)
{
    struct Case {
        const char* text;
        bool readable;
    };
    // The value starts after the first equals sign, so "=x" at the end of an address belongs to
    // it, and the scheme may be in capitals. Names may not, and a name given twice is refused even
    // if its first value was empty.
    const Case cases[] = {
        {"", true},
        {"website=https://a.example/\r\n\r\nnews=\n", true},
        {"chat=HTTPS://a.example/=x", true},
        {"website https://a.example/\n", false},
        {"Website=https://a.example/\n", false},
        {"news=\nnews=https://a.example/\n", false},
        {"panel=https://a.example/ x\n", false},
        {"social=mailto:admin@a.example\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string_view text = c.text;
        const auto links = ParseCommunityLinks(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        EXPECT_EQ(links.has_value(), c.readable);
    }
    const std::string_view text = "website=https://a.example/\r\nnews=\n";
    const auto links = ParseCommunityLinks(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    ASSERT_TRUE(links);
    // An address has three states after parsing: a text, an empty text for a cleared one, and no
    // value for one without a line.
    EXPECT_EQ((*links)[static_cast<size_t>(Link::Website)], "https://a.example/");
    EXPECT_EQ((*links)[static_cast<size_t>(Link::News)], "");
    EXPECT_FALSE((*links)[static_cast<size_t>(Link::Chat)].has_value()) << "left at its default";
    // Writing back leaves out addresses without a value, so they stay at their defaults, and turns
    // the Windows line end into a plain one.
    const auto written = SerializeCommunityLinks(*links);
    EXPECT_EQ(std::string(written.begin(), written.end()), "website=https://a.example/\nnews=\n");
}

TEST_F(ConfectorTest, ShowWithoutSettingsIsAnError)
{
    // The launcher as SetUp leaves it has an archive but no settings. The error must therefore
    // differ from the one for a file that isn't a launcher.
    const auto result = Confector({"show", launcher});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(IsOneLineNaming(result.output, launcher)) << result.output;
    EXPECT_NE(result.output.find("has no settings"), std::string::npos);
    // The launcher's path has a blank: the hint quotes it, so that it can be pasted.
    EXPECT_NE(result.output.find("confector set '" + launcher + "' --address URL"), std::string::npos) << result.output;

    const auto missing = Confector({"show", (dir.path() / "nothing").string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(IsOneLineNaming(missing.output, "nothing")) << missing.output;
    EXPECT_NE(missing.output.find("cannot be read: No such file or directory"), std::string::npos) << missing.output;
}

TEST_F(ConfectorTest, DamagedSettingsAreReplacedOnlyWhole)
{
    const auto damaged = dir.path() / "damaged";
    // Three bytes of 0xFF stand for an entry that exists but can't be read as settings, as opposed
    // to one that is missing.
    testing_support::WriteFile(damaged, std::string(3, '\xFF'));
    ASSERT_EQ(RunTool({launcher, "attach", launcher, "--rcdata-id", "64832", damaged.string()}).exitCode, 0);
    const std::string before = testing_support::ReadFile(launcher);

    const auto show = Confector({"show", launcher});
    EXPECT_EQ(show.exitCode, 1);
    EXPECT_TRUE(IsOneLineNaming(show.output, launcher)) << show.output;
    // An address alone is enough for a launcher without settings. Here it is refused, since the
    // other five values would have to come from the damaged entry.
    const auto partial = Confector({"set", launcher, "--address", "http://a/"});
    EXPECT_EQ(partial.exitCode, 1);
    EXPECT_TRUE(IsOneLineNaming(partial.output, launcher)) << partial.output;
    EXPECT_EQ(testing_support::ReadFile(launcher), before);

    // With all six settings given, nothing has to be read from the old entry, so the damage no
    // longer matters.
    const auto whole = Confector({"set", launcher, "--address", "http://a/", "--game", "g", "--shortcut", "s",
                                  "--skip-shortcut", "1", "--spare-text", "t", "--spare-switch", "1"});
    EXPECT_EQ(whole.exitCode, 0) << whole.output;
    EXPECT_EQ(Show(), "address: http://a/\ngame: g\nshortcut: s\nskip-shortcut: 1\nspare-text: t\nspare-switch: 1\n" +
                          DefaultLinks() + kNoUpdateOptions);
}

TEST_F(ConfectorTest, HelpShowsUsageWithAnExample)
{
    const auto help = Confector({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("confector set ./orvane-launcher --address http://"), std::string::npos)
        << help.output;
    const auto none = Confector({});
    EXPECT_EQ(none.exitCode, 2);
    // Without arguments the same text appears as for --help, but with exit code 2, so a script can
    // tell a missing command from a request for help.
    EXPECT_EQ(none.output, help.output);
    // A wrong command line names what is wrong on its first line.
    const std::pair<std::vector<std::string>, std::string> wrong[] = {
        {{"set", launcher, "--colour", "red"}, "confector: unknown option '--colour'\n"},
        {{"set", launcher, "--address"}, "confector: --address needs a value\n"},
        {{"--address", "http://a/"}, "confector: unknown command '--address'"},
        {{"shw", launcher}, "confector: unknown command 'shw'"},
        {{"show", launcher, "extra"}, "confector: show takes one launcher; 'extra' is one argument too many\n"},
    };
    for (const auto& [args, first] : wrong) {
        const auto result = Confector(args);
        EXPECT_EQ(result.exitCode, 2) << first;
        EXPECT_TRUE(result.output.starts_with(first)) << result.output;
    }
    // Compares with the snapshot from SetUp, so none of the wrong command lines may have written
    // to the launcher, including those that began with a valid "set".
    EXPECT_EQ(testing_support::ReadFile(launcher), original);
}

} // namespace
