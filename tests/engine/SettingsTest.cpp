// The settings reader: the resource layout, the switch rule, the
// scramble table, damaged and missing resources, and data.dat.

#include "Units/Settings.h"
#include "platform/Exception.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/ResourceArchive.h"
#include "platform/Resources.h"
#include "platform/Text.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <cstring>

namespace {

using platform::ResourceArchive;
using platform::ResourceKind;
using testing_support::TempDir;

// Plain (unscrambled) resource bytes: the given counts, each followed by as many
// units as `units` holds for it (so a count can claim more than follows).
std::vector<uint8_t> PlainFields(const std::vector<std::pair<uint16_t, UnicodeString>>& fields)
{
    // Each field becomes a 16-bit count, low byte first, then its units in the same byte order,
    // with no terminator and no check that the two agree. {1, u"S"} gives 01 00 53 00, while {2,
    // u"a"} gives 02 00 61 00 and so ends one unit early.
    std::vector<uint8_t> out;
    for (const auto& [count, units] : fields) {
        out.push_back(static_cast<uint8_t>(count & 0xFF));
        out.push_back(static_cast<uint8_t>(count >> 8));
        for (const char16_t unit : units) {
            out.push_back(static_cast<uint8_t>(unit & 0xFF));
            out.push_back(static_cast<uint8_t>(unit >> 8));
        }
    }
    return out;
}

// Takes its argument by value because ScrambleSettings changes the bytes in place; the caller's
// plain bytes stay plain and can still be compared.
std::vector<uint8_t> Scrambled(std::vector<uint8_t> bytes)
{
    ScrambleSettings(bytes);
    return bytes;
}

// A refused encoding fails the test but hands back an empty vector, so the caller never
// dereferences an empty optional. ASSERT_TRUE cannot be used here, since it returns without a
// value.
std::vector<uint8_t> Encode(const SettingsFields& fields)
{
    auto bytes = EncodeSettingsFields(fields);
    EXPECT_TRUE(bytes);
    return bytes.value_or(std::vector<uint8_t>{});
}

std::string AsString(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Each test builds a launcher file in its own folder and then reads settings through the
// process-wide resource file, executable path and AppSettings. Tests that install several
// launchers in a row write them to the same path, so the last one installed is the one read.
class SettingsTest : public ::testing::Test {
protected:
    // These three are global and outlive the fixture. Without the reset, the next test would start
    // with this test's launcher path and loaded settings.
    void TearDown() override
    {
        platform::SetResourceFile({});
        platform::SetExecutablePathOverride({});
        AppSettings = Settings();
    }

    // Writes a stand-in launcher (some image bytes and an archive with the given
    // settings resource, or none) and points the resources and the executable at it.
    void InstallLauncher(const std::optional<std::vector<uint8_t>>& settingsResource)
    {
        // The string entry is there with or without settings, so passing nullopt gives a readable
        // archive that lacks one resource, which is a different case from a file with no archive.
        ResourceArchive archive;
        archive.Put({ResourceKind::String, 1, {}, {'h', 'i'}});
        if (settingsResource)
            archive.Put({ResourceKind::RcDataById, kSettingsResourceId, {}, *settingsResource});
        // The archive goes behind bytes that are not part of it, so the reader has to find it at
        // the end of a larger file, not at offset 0.
        auto file = std::vector<uint8_t>{0x7F, 'E', 'L', 'F', 0, 1, 2, 3};
        const auto tail = archive.Serialize();
        file.insert(file.end(), tail.begin(), tail.end());
        InstallLauncherFile(AsString(file));
    }

    // Takes raw file bytes so that tests can also install images with no archive or a broken one.
    // Both paths must name the launcher: one gives the resources, the other the folder in which
    // data.dat is looked for.
    void InstallLauncherFile(std::string_view bytes)
    {
        testing_support::WriteFile(launcher(), bytes);
        platform::SetResourceFile(launcher());
        platform::SetExecutablePathOverride(launcher());
    }

    std::filesystem::path launcher() const { return dir.path() / "orvane-launcher"; }

    // The second argument becomes lastUpdate unchanged. With an unusable resource this shows the
    // error box and throws platform::Exception, unlike LoadSettings, which returns false.
    Settings Read() { return Settings(kSettingsResourceId, 0.0); }

    TempDir dir;
};

TEST_F(SettingsTest, AllCountsZeroGiveEmptyTextsAndBothSwitchesTrue)
{
    // Twelve zero bytes are six counts of zero, the smallest complete resource. They are scrambled
    // first because the reader unscrambles whatever it finds. An empty switch text is not "0", so
    // both switches come out true.
    InstallLauncher(Scrambled(std::vector<uint8_t>(12, 0)));
    const Settings settings(kSettingsResourceId, 42.5);
    EXPECT_EQ(settings.spareText, u"");
    EXPECT_EQ(settings.updateAddress, u"");
    EXPECT_EQ(settings.shortcutName, u"");
    EXPECT_EQ(settings.gamePath, u"");
    EXPECT_TRUE(settings.skipShortcut);
    EXPECT_TRUE(settings.spareSwitch);
    EXPECT_EQ(settings.lastUpdate, 42.5);
}

TEST_F(SettingsTest, FieldsAreReadInResourceOrder)
{
    // The fourth and fifth fields are the switches and the game path comes last. The two switches
    // get different texts, so reading them in the wrong order would fail the test.
    InstallLauncher(Encode({u"spare", u"http://updates.example.org/orvane/", u"Orvane", u"0", u"1", u"bin\\game.exe"}));
    const Settings settings = Read();
    EXPECT_EQ(settings.spareText, u"spare");
    EXPECT_EQ(settings.updateAddress, u"http://updates.example.org/orvane/");
    EXPECT_EQ(settings.shortcutName, u"Orvane");
    EXPECT_FALSE(settings.skipShortcut);
    EXPECT_TRUE(settings.spareSwitch);
    EXPECT_EQ(settings.gamePath, u"bin\\game.exe");
}

TEST_F(SettingsTest, SwitchIsTrueUnlessItsTextIsExactlyZero)
{
    const struct {
        UnicodeString text;
        bool expected;
    } cases[] = {{u"0", false}, {u"1", true}, {u"", true}, {u"00", true}, {u" 0", true}, {u"0 ", true}};
    // Only the single character 0 means false; there is no trimming and no number parsing, so "00"
    // and " 0" are true. Both switches get the same text to show that they follow one rule.
    for (const auto& c : cases) {
        // The quotes make a leading or trailing space visible in a failure message.
        SCOPED_TRACE(platform::ToUtf8(u"'" + c.text + u"'"));
        InstallLauncher(Encode({u"", u"", u"", c.text, c.text, u""}));
        const Settings settings = Read();
        EXPECT_EQ(settings.skipShortcut, c.expected);
        EXPECT_EQ(settings.spareSwitch, c.expected);
    }
}

TEST_F(SettingsTest, SerializeAndParseRoundTrip)
{
    Settings settings;
    // The two characters beyond ASCII check that whole 16-bit units survive: U+4E2D is stored as
    // 2D 4E, and losing the high byte would change it.
    settings.spareText = u"spare \u00e9\u4e2d";
    settings.updateAddress = u"https://example.org/u/";
    settings.shortcutName = u"Orvane Online";
    settings.gamePath = u"game/orvane.bin";
    settings.skipShortcut = true;
    settings.spareSwitch = false;
    const auto bytes = SerializeSettings(settings);
    ASSERT_TRUE(bytes);
    const auto fields = DecodeSettingsFields(*bytes);
    ASSERT_TRUE(fields);
    // Switches are written as the texts "1" and "0". Checking the decoded fields pins the stored
    // form, which a round trip alone would not.
    EXPECT_EQ((*fields)[3], u"1");
    EXPECT_EQ((*fields)[4], u"0");
    // lastUpdate is not part of the resource, so the parsed value is the 7.0 passed here and not
    // anything taken from the serialized settings.
    const auto back = ParseSettings(*bytes, 7.0);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->spareText, settings.spareText);
    EXPECT_EQ(back->updateAddress, settings.updateAddress);
    EXPECT_EQ(back->shortcutName, settings.shortcutName);
    EXPECT_EQ(back->gamePath, settings.gamePath);
    EXPECT_EQ(back->skipShortcut, settings.skipShortcut);
    EXPECT_EQ(back->spareSwitch, settings.spareSwitch);
    EXPECT_EQ(back->lastUpdate, 7.0);
}

TEST_F(SettingsTest, ScrambleTableWrapsAfter512Bytes)
{
    // 700 units take 1400 bytes after the two count bytes, so this first field alone runs past
    // byte 1024 and crosses the end of the 512-entry table twice. The whole resource is 1446
    // bytes: 12 for counts and 2 * 717 for units.
    UnicodeString longText;
    for (int i = 0; i < 700; ++i)
        longText += static_cast<char16_t>(u'A' + i % 26);
    const SettingsFields fields = {longText, u"http://x/", u"S", u"0", u"0", u"g.exe"};
    const auto plain = PlainFields({{700, longText}, {9, u"http://x/"}, {1, u"S"}, {1, u"0"}, {1, u"0"}, {5, u"g.exe"}});
    const auto scrambled = Encode(fields);
    ASSERT_EQ(scrambled.size(), plain.size());
    ASSERT_GT(scrambled.size(), 1024u);
    // The positions lie on both sides of the wrap: byte 511 uses the last entry, 512 and 1024 use
    // entry 0 again, and 513 uses entry 1.
    for (size_t i : {size_t{0}, size_t{1}, size_t{511}, size_t{512}, size_t{513}, size_t{1024}})
        EXPECT_EQ(scrambled[i], plain[i] ^ kScrambleTable[i % 512]) << "byte " << i;
    // The same wrap with a literal index, so that the check does not rest on the modulo in the
    // loop above.
    EXPECT_EQ(scrambled[512], plain[512] ^ kScrambleTable[0]);

    InstallLauncher(scrambled);
    // The fields after the long text start beyond the first wrap, so they read correctly only if
    // the reader wraps the table at the same place as the writer.
    const Settings settings = Read();
    EXPECT_EQ(settings.spareText, longText);
    EXPECT_EQ(settings.updateAddress, u"http://x/");
    EXPECT_EQ(settings.gamePath, u"g.exe");
}

TEST_F(SettingsTest, TextsUpTo65535UnitsAreWrittenLongerOnesRefused)
{
    SettingsFields fields;
    // 65535 is the largest number the 16-bit count can hold, stored as FF FF.
    fields[5] = UnicodeString(kMaxSettingsText, u'x');
    const auto bytes = EncodeSettingsFields(fields);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(ParseSettings(*bytes)->gamePath.size(), kMaxSettingsText);

    // One unit more would need a count of 65536, which would be cut to 0 in 16 bits. The writer
    // must therefore refuse the text, and its message must name the limit.
    fields[5].push_back(u'x');
    std::string error;
    EXPECT_FALSE(EncodeSettingsFields(fields, &error));
    EXPECT_NE(error.find("65535"), std::string::npos) << error;
    Settings settings;
    // The limit also holds for another field and through SerializeSettings, which passes the
    // refusal on as an empty result.
    settings.shortcutName = fields[5];
    EXPECT_FALSE(SerializeSettings(settings));
}

// What a missing resource shows: the one box, never the "No resource!" text.
void ExpectTheNoSettingsBoxOnce(const platform::MessageBoxRecorder& boxes)
{
    // The size is asserted before shown[0] is read. A failed ASSERT leaves only this helper; the
    // calling test goes on with its next case.
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, u"No settings. Please use Confector.exe");
    EXPECT_EQ(shown[0].caption, u"Error");
    EXPECT_EQ(shown[0].flags, platform::MB_ICONERROR);
}

TEST_F(SettingsTest, CountsPastTheEndAreTreatedAsAMissingResource)
{
    // Each entry ends before its counts are satisfied. For example, a count of 5 with "abcd" has 8
    // bytes of text where 10 are needed, and five zero counts leave no bytes for the sixth. A
    // short resource is rejected whole; no fields read so far are kept.
    const std::vector<std::vector<uint8_t>> cases = {
        {},                                                             // no count at all
        {0x00},                                                         // half a count
        PlainFields({{5, u"abcd"}}),                                    // one unit short
        PlainFields({{0, u""}, {0, u""}, {0, u""}, {0, u""}, {0, u""}}), // five fields only
        PlainFields({{0, u""}, {0, u""}, {0, u""}, {0, u""}, {0, u""}, {2, u"a"}}),
        PlainFields({{0xFFFF, u"abc"}}),
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        const auto resource = Scrambled(cases[i]);
        EXPECT_FALSE(DecodeSettingsFields(resource));
        InstallLauncher(resource);
        {
            // This recorder lives in its own block so that the box from the constructor and the
            // box from LoadSettings below are counted separately. The exception carries a
            // different text from the box.
            platform::MessageBoxRecorder boxes;
            try {
                Read();
                ADD_FAILURE() << "no error raised";
            } catch (const platform::Exception& error) {
                EXPECT_EQ(error.Message(), u"No resource!");
            }
            ExpectTheNoSettingsBoxOnce(boxes);
        }
        // LoadSettings reports the same failure by returning false. Exactly one box means that it
        // does not show a second one for the exception's "No resource!" text.
        platform::MessageBoxRecorder boxes;
        EXPECT_FALSE(LoadSettings());
        ExpectTheNoSettingsBoxOnce(boxes);
    }
}

TEST_F(SettingsTest, MissingResourceShowsOneBoxAndLoadSettingsFails)
{
    // "\x7F" and "ELF" are separate literals because a hex escape takes in every hex digit that
    // follows: written together, the E would become part of the escape.
    const std::vector<std::pair<const char*, std::string>> launchers = {
        {"archive without settings", ""}, // filled below
        {"no archive at all", "\x7F" "ELF plain image"},
        {"damaged archive", "\x7F" "ELF" + std::string(24, '\xFF') + "ORVRSRC1" + std::string(24, '\xFF')},
    };
    for (const auto& [what, bytes] : launchers) {
        SCOPED_TRACE(what);
        // Empty bytes mark the case whose launcher is built with a valid archive but no settings
        // entry; the others are written as they stand.
        if (bytes.empty())
            InstallLauncher(std::nullopt);
        else
            InstallLauncherFile(bytes);
        platform::MessageBoxRecorder boxes;
        EXPECT_FALSE(LoadSettings());
        ExpectTheNoSettingsBoxOnce(boxes);
        EXPECT_EQ(AppSettings.updateAddress, u"");
    }
}

// Builds the bytes by shifting the bit pattern, low byte first, so the result does not depend on
// the machine's byte order. 1.0, with the bits 0x3FF0000000000000, gives six zero bytes, then F0
// 3F.
std::string DoubleBytes(double value)
{
    const auto bits = std::bit_cast<uint64_t>(value);
    std::string bytes;
    for (int i = 0; i < 8; ++i)
        bytes += static_cast<char>((bits >> (8 * i)) & 0xFF);
    return bytes;
}

TEST_F(SettingsTest, DataDatGivesLastUpdate)
{
    const double stamp = 46021.5123456789;
    const std::string full = DoubleBytes(stamp);
    // Fewer than 8 bytes fill the low end of a zeroed value, so three bytes keep only the lowest
    // 24 bits of the stamp. Bytes after the eighth are ignored, and neither case is an error.
    const struct {
        const char* what;
        std::optional<std::string> content;
        double expected;
    } cases[] = {
        {"missing", std::nullopt, 0.0},
        {"0 bytes", "", 0.0},
        {"3 bytes", full.substr(0, 3), std::bit_cast<double>(std::bit_cast<uint64_t>(stamp) & 0xFFFFFF)},
        {"8 bytes", full, stamp},
        {"12 bytes", full + "\x01\x02\x03\x04", stamp},
    };
    InstallLauncher(Encode({u"", u"http://x/", u"S", u"0", u"0", u"game.exe"}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the file of the case before, which the "missing" case and any reordering of the
        // cases depend on.
        std::filesystem::remove(dir.path() / "data.dat");
        if (c.content)
            testing_support::WriteFile(dir.path() / "data.dat", *c.content);
        platform::MessageBoxRecorder boxes;
        // No case expects -1, so a pass shows that LoadSettings assigned lastUpdate and did not
        // leave the old value.
        AppSettings.lastUpdate = -1;
        EXPECT_TRUE(LoadSettings());
        // Compares bit patterns because the three-byte case gives a subnormal number extremely
        // close to zero, which is easier to judge by its bits.
        EXPECT_EQ(std::bit_cast<uint64_t>(AppSettings.lastUpdate), std::bit_cast<uint64_t>(c.expected));
        EXPECT_EQ(AppSettings.updateAddress, u"http://x/");
        EXPECT_EQ(boxes.Count(), 0u);
    }
}

TEST_F(SettingsTest, DataDatLiesInTheGameFolder)
{
    const double stamp = 45000.25;
    const struct {
        UnicodeString gamePath;
        const char* dataDat; // relative to the launcher's folder
    } cases[] = {
        {u"game.exe", "data.dat"},
        {u"bin\\game.exe", "bin/data.dat"},
        {u"bin/x64\\game.exe", "bin/x64/data.dat"},
    };
    // Backslashes and slashes in the game path both separate folders, even mixed as in
    // "bin/x64\game.exe". The path itself is kept in AppSettings as it was written.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataDat);
        InstallLauncher(Encode({u"", u"http://x/", u"", u"1", u"1", c.gamePath}));
        const auto file = dir.path() / c.dataDat;
        testing_support::WriteFile(file, DoubleBytes(stamp));
        EXPECT_TRUE(LoadSettings());
        EXPECT_EQ(AppSettings.lastUpdate, stamp);
        EXPECT_EQ(AppSettings.gamePath, c.gamePath);
        // Loading again without the file must give 0.0. This proves that the stamp came from this
        // very path and that an earlier value is not carried over.
        std::filesystem::remove(file);
        EXPECT_TRUE(LoadSettings());
        EXPECT_EQ(AppSettings.lastUpdate, 0.0);
    }
}

// Only a regular file records an update: anything else in data.dat's place (a folder,
// a link, even to a real record elsewhere, a pipe) reads as nothing recorded, so the
// next run verifies every file instead of the launcher failing to start.
TEST_F(SettingsTest, DataDatThatIsNoRegularFileRecordsNothing)
{
    // The link target holds a valid stamp, so a reader that followed the link would return
    // 45000.25 and fail the test.
    const std::filesystem::path record = dir.path() / "elsewhere.dat";
    testing_support::WriteFile(record, DoubleBytes(45000.25));
    const std::filesystem::path dataDat = dir.path() / "data.dat";
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"folder", [&] { std::filesystem::create_directory(dataDat); }},
#ifndef _WIN32
        {"link to a record", [&] { std::filesystem::create_symlink(record, dataDat); }},
        {"named pipe", [&] { ASSERT_EQ(::mkfifo(dataDat.c_str(), 0644), 0); }},
#endif
    };
    InstallLauncher(Encode({u"", u"http://x/", u"", u"1", u"1", u"game.exe"}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The pipe has no writer, so a plain blocking open for reading would hang here; the kind
        // of file has to be dealt with before any such open.
        c.make();
        platform::MessageBoxRecorder boxes;
        AppSettings.lastUpdate = -1;
        EXPECT_TRUE(LoadSettings());
        EXPECT_EQ(AppSettings.lastUpdate, 0.0);
        EXPECT_EQ(boxes.Count(), 0u);
        // remove deletes a symbolic link itself and not its target, so elsewhere.dat stays, and
        // the name is free for the next case.
        std::filesystem::remove(dataDat);
    }
}

TEST(DataDatPathTest, FolderPartOfGamePathFollowedByDataDat)
{
    // Everything up to the last separator of either kind is the folder, so "bin\" counts as a
    // folder with no file name. Leading separators are dropped: "/opt/game/game.exe" gives
    // opt/game/data.dat.
    const struct {
        UnicodeString gamePath;
        const char* expected;
    } cases[] = {
        {u"", "data.dat"},
        {u"game.exe", "data.dat"},
        {u"bin\\game.exe", "bin/data.dat"},
        {u"bin/game.exe", "bin/data.dat"},
        {u"a\\b/c\\game.exe", "a/b/c/data.dat"},
        {u"bin\\", "bin/data.dat"},
        {u"\\game.exe", "data.dat"},
        {u"/opt/game/game.exe", "opt/game/data.dat"},
    };
    for (const auto& c : cases) {
        const auto path = DataDatPath(c.gamePath);
        // generic_string uses forward slashes on each platform, so one list of expected paths
        // serves them all.
        EXPECT_EQ(path.generic_string(), c.expected) << platform::ToUtf8(c.gamePath);
        // The path must stay relative, because appending an absolute path to the launcher's folder
        // would replace that folder.
        EXPECT_TRUE(path.is_relative());
    }
}

} // namespace
