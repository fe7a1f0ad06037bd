/*
 * Builds manifest texts, hands them to ParseManifest and checks the file set, the launcher's own
 * record and the message boxes that come out. Parse wraps that call and returns the results in a
 * Parsed; the tests that expect an exception call ParseManifest themselves. Bad input ends in one
 * of two ways: false with a single error box, or a platform::Exception for a malformed hash in the
 * launcher's entry or a malformed timestamp. Large generated manifests check that reading in
 * pieces gives the same records and the same verdict as reading the whole text. The last tests
 * cover the length limit of the path conversions and the ordering that the set depends on.
 */
#include "Units/file_utils.h"
#include "platform/Exception.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>
#include <utility>
#include <vector>

using platform::MessageBoxRecorder;

namespace {

// 32 hex digits make 16 bytes, from 0x01 to 0xEF; the second half repeats the digits in capitals,
// so each entry that uses it exercises both letter cases.
constexpr char kHash[] = "0123456789abcdef0123456789ABCDEF";

struct Parsed {
    bool ok = false;
    FileSet set = MakeFileSet();
    File self;
    std::vector<platform::RecordedBox> boxes;
};

// An exception from ParseManifest passes straight through, so a caller gets a Parsed only when
// there was a verdict, true or false.
Parsed Parse(const std::string& xml)
{
    // Has to exist before the parse begins, so that the boxes shown during it are recorded.
    MessageBoxRecorder boxes;
    Parsed parsed;
    std::istringstream in(xml);
    parsed.self.path = u"stale"; // must be overwritten
    parsed.ok = ParseManifest(in, parsed.set, parsed.self);
    // Copied out because the recorder is a local and ends with this function.
    parsed.boxes = boxes.Boxes();
    return parsed;
}

// Pastes its arguments in without escaping, so a path with '&' or a quote must come already
// escaped. The extra text has to start with a blank, or it would run into the closing quote of the
// hash.
std::string Entry(const std::string& name, const std::string& path, const std::string& extra = "")
{
    return "<" + name + " path=\"" + path + "\" size=\"10\" hash=\"" + kHash + "\"" + extra + "/>\n";
}

// Keeps the order of the set, so one comparison of the result checks the sort order as well as
// which entries are present.
std::vector<UnicodeString> Paths(const FileSet& set)
{
    std::vector<UnicodeString> paths;
    for (const File& f : set)
        paths.push_back(f.path);
    return paths;
}

// An entry for a.dat with the given size text.
std::string Sized(const std::string& size)
{
    return "<normal path=\"a.dat\" size=\"" + size + "\" hash=\"" + kHash + "\"/>\n";
}

// count sound entries, as a large manifest holds them.
std::string ManyEntries(size_t count)
{
    std::string xml;
    // Entries 0, 3, 6 and so on are critical, and odd and even entries carry different timestamps,
    // so a record that picked up a neighbour's fields would show. Entry 4, for example, is normal,
    // is named data\f4.dat and ends in 62 and zeros. The number keeps the paths distinct, so the
    // set grows by exactly count.
    for (size_t i = 0; i < count; ++i)
        xml += Entry(i % 3 ? "normal" : "critical", "data\\f" + std::to_string(i) + ".dat",
                     " timestamp=\"" + std::string(i % 2 ? "40E6761000000000" : "40E6762000000000") + "\"");
    return xml;
}

double FromBits(uint64_t bits)
{
    double d;
    // Copying the bytes keeps the bit pattern exactly; a cast would convert the number, and
    // reading through a double pointer would break the aliasing rules.
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

} // namespace

TEST(Manifest, SelfFirstFillsSelfAndTwoEntries)
{
    const auto p = Parse("<files>\n" + Entry("self", "orvane-launcher") + Entry("normal", "a.dat") +
                         Entry("critical", "b.dat") + "</files>");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.self.path, u"orvane-launcher");
    EXPECT_EQ(p.self.size, 10);
    EXPECT_EQ(p.self.hash[0], 0x01);
    EXPECT_EQ(p.self.hash[15], 0xEF);
    // The self entry went into p.self and is absent from the set.
    EXPECT_EQ(Paths(p.set), (std::vector<UnicodeString>{u"a.dat", u"b.dat"}));
    EXPECT_FALSE(p.set.begin()->critical);
    EXPECT_TRUE(std::next(p.set.begin())->critical);
}

TEST(Manifest, SelfInSecondPlaceIsAnOrdinaryEntry)
{
    const auto p = Parse("<files>" + Entry("normal", "a.dat") + Entry("self", "orvane-launcher") +
                         Entry("normal", "c.dat") + "</files>");
    ASSERT_TRUE(p.ok);
    // Parse put "stale" here, so an empty path shows that the record is reset even when no self
    // entry stands first.
    EXPECT_TRUE(p.self.path.empty());
    EXPECT_EQ(p.self.size, 0);
    // The self entry counts as one of the three, since its place in the manifest decides its role
    // and not its element name alone.
    EXPECT_EQ(p.set.size(), 3u);
}

TEST(Manifest, RecordFields)
{
    // 0x3FF8000000000000 is 1.5.
    const auto p = Parse("<r>" + Entry("Critical", "x\\one.dat", " timestamp=\"3FF8000000000000\"") +
                         Entry("normal", "x\\two.dat", " once=\"\" length=\"77\" exec=\"exec\"") + "<normal path=\"y &amp; z.dat\" size=\"3\" hash=\"" +
                         kHash + "\"/><self path=\"late\" size=\"5\" hash=\"" + kHash + "\"/></r>");
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.set.size(), 4u);
    // The set is walked in path order, not in document order: "late" stands last in the text but
    // sorts before the two x paths, and "y & z.dat" comes after them.
    auto it = p.set.begin();
    const File& late = *it++;
    const File& one = *it++;
    const File& two = *it++;
    const File& amp = *it++;
    EXPECT_EQ(late.path, u"late");
    EXPECT_EQ(late.size, 5);
    EXPECT_FALSE(one.critical) << "element names are case-sensitive";
    EXPECT_EQ(one.timestamp, 1.5);
    EXPECT_FALSE(one.once);
    EXPECT_TRUE(two.once) << "an empty once attribute still counts";
    EXPECT_EQ(two.length, 77);
    EXPECT_TRUE(two.executable);
    EXPECT_EQ(one.length, -1) << "no length: unknown";
    EXPECT_FALSE(one.executable);
    EXPECT_EQ(two.timestamp, 0.0);
    EXPECT_EQ(amp.path, u"y & z.dat");
}

TEST(Manifest, SelfWithoutSizeHasMinusOne)
{
    // Contrast with an ordinary entry, which is rejected when its size is missing (row NoSize
    // below).
    const auto p = Parse(std::string("<files><self path=\"l\" hash=\"") + kHash + "\"/></files>");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.self.size, -1);
}

// The launcher's entry is fetched whenever it differs, whatever its size: 0 only
// scales the bar, as an absent size does.
TEST(Manifest, SelfWithSizeZeroIsKept)
{
    const auto p = Parse(std::string("<files><self path=\"l\" size=\"0\" hash=\"") + kHash + "\"/></files>");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.self.size, 0);
}

TEST(Manifest, HashDigitsEitherCaseSameBytes)
{
    File lower, upper;
    // Two digits make one byte: digits 3 and 4, "ff", become hash[1], and the final "01" becomes
    // hash[15].
    ParseHash(lower, "00ff10abcdef00000000000000000001");
    ParseHash(upper, "00FF10ABCDEF00000000000000000001");
    EXPECT_EQ(lower.hash, upper.hash);
    EXPECT_EQ(lower.hash[1], 0xFF);
    EXPECT_EQ(lower.hash[2], 0x10) << "first digit is the high half";
    EXPECT_EQ(lower.hash[15], 0x01);
}

struct Duplicate {
    // Becomes the suffix of the test's name, so it has to be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    std::string first;
    std::string second;
};

class ManifestDuplicates : public testing::TestWithParam<Duplicate> {};

// Two spellings of one file (letter case, '/' or '\' between folders) are one entry:
// the first stays, and no request ever names the file twice.
TEST_P(ManifestDuplicates, KeepTheFirstSpelling)
{
    // The first spelling is normal and the second critical, so the critical flag tells which
    // record survived. The third path is a different file, which makes two records in the set.
    const auto p = Parse("<files>" + Entry("normal", GetParam().first, " size=\"1\"") +
                         Entry("critical", GetParam().second) + Entry("normal", "data\\b.dat") + "</files>");
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.set.size(), 2u);
    // A record with nothing but its path is enough for a lookup. Searching by the second spelling
    // and getting the first shows that the set takes the two as equal.
    File other;
    other.path = platform::FromUtf8(GetParam().second);
    const auto kept = p.set.find(other);
    ASSERT_NE(kept, p.set.end());
    EXPECT_EQ(kept->path, platform::FromUtf8(GetParam().first));
    EXPECT_FALSE(kept->critical);
    // A repeated path is dropped silently: it is neither an error nor a reason for a warning.
    EXPECT_TRUE(p.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Spellings, ManifestDuplicates,
                         testing::Values(Duplicate{"LetterCase", "Data\\A.dat", "data\\a.DAT"},
                                         Duplicate{"SlashThenBackslash", "data/a.dat", "data\\a.dat"},
                                         Duplicate{"BackslashThenSlash", "data\\a.dat", "data/a.dat"},
                                         Duplicate{"SlashAndCase", "Data/A.dat", "data\\a.DAT"},
                                         Duplicate{"Mixed", "data/sub\\a.dat", "data\\sub/a.dat"}),
                         [](const auto& info) { return info.param.name; });

// Entries in any order, with spellings of one path met anywhere before or after the
// entries around them, across the pieces a large manifest is read in: the set holds the
// first spelling of each path, in order, as one insertion after another would leave it.
TEST(Manifest, EntriesInAnyOrderKeepTheFirstSpellingOfEachPath)
{
    const std::vector<std::string> spellings = {"data\\f{}.dat", "DATA/F{}.DAT", "Data\\f{}.Dat"};
    std::vector<std::pair<std::string, bool>> entries; // path, critical
    // A fixed seed gives the same sequence on each run, so a failure can be repeated.
    uint32_t state = 12345;
    const auto draw = [&](uint32_t bound) {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat after a few steps, so they are shifted out
        // before the remainder is taken.
        return (state >> 8) % bound;
    };
    // The two regular runs cross: i / 3 climbs from 1 to 6665 while 6000 - i / 4 falls from 6000
    // to 1001, so the subtraction cannot wrap below zero. For i = 8 the number is 2, for i = 12 it
    // is 5997, and i = 7 draws one below 6000. Many numbers therefore come up several times, far
    // apart and in different spellings.
    for (size_t i = 0; i < 20000; ++i) {
        // mostly ascending, with runs backwards and jumps, each path in up to three spellings
        const size_t number = i % 7 == 0 ? draw(6000) : (i % 11 < 4 ? 6000 - i / 4 : i / 3);
        std::string path = spellings[draw(3)];
        path.replace(path.find("{}"), 2, std::to_string(number));
        entries.emplace_back(path, draw(2) == 0);
    }
    std::string xml = "<files>\n";
    FileSet expected = MakeFileSet();
    for (const auto& [path, critical] : entries) {
        xml += Entry(critical ? "critical" : "normal", path);
        File record;
        record.path = platform::FromUtf8(path);
        record.critical = critical;
        // The insertion does nothing when an equal path is already there, so the first spelling
        // and its critical flag stay. That makes this set the model the parser's result is held
        // against.
        expected.insert(std::move(record));
    }
    const auto p = Parse(xml + "</files>");
    ASSERT_TRUE(p.ok);
    // Must stop the test on a difference: std::equal below gets no end for the expected set and
    // would read past it if that set were shorter.
    ASSERT_EQ(Paths(p.set), Paths(expected));
    EXPECT_TRUE(std::equal(p.set.begin(), p.set.end(), expected.begin(),
                           [](const File& a, const File& b) { return a.critical == b.critical; }));
}

TEST(Manifest, OrderIsCaseInsensitive)
{
    const auto p = Parse("<files>" + Entry("normal", "b.dat") + Entry("normal", "A.dat") + Entry("normal", "c.dat") +
                         "</files>");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(Paths(p.set), (std::vector<UnicodeString>{u"A.dat", u"b.dat", u"c.dat"}));
}

TEST(Manifest, RootOnlyIsAnEmptyManifest)
{
    // A root without entries is a valid manifest, whereas a text without a root is rejected (row
    // Empty below).
    const auto p = Parse("<files/>");
    ASSERT_TRUE(p.ok);
    EXPECT_TRUE(p.set.empty());
    EXPECT_TRUE(p.self.path.empty());
    EXPECT_TRUE(p.boxes.empty());
}

TEST(Manifest, LineEndsAndByteOrderMarkAreAccepted)
{
    // The bytes are UTF-8: EF BB BF is the byte order mark and C3 A9 is one accented letter. The
    // 't' and '.' after the escapes are no hex digits, so they end them; a letter from a to f
    // there would be taken into the escape.
    const auto p = Parse("\xEF\xBB\xBF<files>\r\n" + Entry("normal", "\xC3\xA9t\xC3\xA9.dat") + "\r</files>");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.set.begin()->path, u"\u00e9t\u00e9.dat");
}

struct Rejected {
    const char* name;
    std::string xml;
    UnicodeString boxText; // empty: only the caption is checked
};

class ManifestRejected : public testing::TestWithParam<Rejected> {};

// Each rejection shows exactly one box, even when the manifest has more than one fault, and leaves
// no entry behind: in SizeZeroAfterGoodEntries the sound b.dat is gone as well.
TEST_P(ManifestRejected, ShowsBoxAndReturnsFalse)
{
    const auto p = Parse(GetParam().xml);
    EXPECT_FALSE(p.ok);
    ASSERT_EQ(p.boxes.size(), 1u);
    EXPECT_EQ(p.boxes[0].caption, u"Error in XML file!");
    EXPECT_EQ(p.boxes[0].flags, platform::MB_ICONERROR);
    if (!GetParam().boxText.empty()) {
        EXPECT_EQ(p.boxes[0].text, GetParam().boxText);
    }
    EXPECT_TRUE(p.set.empty());
}

// A row with an empty boxText still checks the caption, the flags and the number of boxes. A
// double whose exponent bits are all ones is infinite when the remaining bits are zero and not a
// number otherwise: 7FF0 and fff0 followed by zeros are the two infinities, and 7FF8000000000001
// is a NaN. Those values are well-formed digits, so they end in a box that repeats them as
// written; malformed digits raise an exception instead (MalformedTimestampRaises).
INSTANTIATE_TEST_SUITE_P(
    Table, ManifestRejected,
    testing::Values(
        Rejected{"NotXml", "<files><normal", u""},
        Rejected{"Empty", "", u"No document element found"},
        Rejected{"TimestampElement", "<files>" + Entry("normal", "a") + "<x><timestamp/></x></files>",
                 u"Invalid XML (contains <timestamp />)!"},
        Rejected{"TimestampRoot", "<timestamp/>", u"Invalid XML (contains <timestamp />)!"},
        Rejected{"Traversal", "<files>" + Entry("normal", "..\\..\\etc\\passwd") + "</files>",
                 u"Unsafe path in the manifest: \"..\\..\\etc\\passwd\""},
        Rejected{"InnerDotDot", "<files>" + Entry("normal", "a\\..\\..\\b") + "</files>", u""},
        Rejected{"Absolute", "<files>" + Entry("normal", "/etc/passwd") + "</files>", u""},
        Rejected{"AbsoluteBackslash", "<files>" + Entry("normal", "\\windows\\x") + "</files>", u""},
        Rejected{"DriveLetter", "<files>" + Entry("normal", "C:\\x.dat") + "</files>", u""},
        Rejected{"EmptyPath", "<files>" + Entry("normal", "") + "</files>", u""},
        Rejected{"EmptyComponent", "<files>" + Entry("normal", "a\\\\b") + "</files>", u""},
        Rejected{"DotComponent", "<files>" + Entry("normal", "a\\.\\b") + "</files>", u""},
        Rejected{"TrailingSeparator", "<files>" + Entry("normal", "a\\") + "</files>", u""},
        Rejected{"SelfTraversal", "<files>" + Entry("self", "..\\launcher") + "</files>", u""},
        Rejected{"MissingHash", "<files><normal path=\"a.dat\" size=\"3\"/></files>",
                 u"Invalid hash: \"\" for \"a.dat\""},
        Rejected{"ShortHash", "<files><normal path=\"a.dat\" hash=\"0123\"/></files>", u""},
        Rejected{"BadHashDigit",
                 "<files><normal path=\"a.dat\" hash=\"0123456789abcdef0123456789abcdeg\"/></files>", u""},
        Rejected{"InsideTheStateFolder", "<files>" + Entry("normal", ".Orvane\\lock") + "</files>",
                 u"Unsafe path in the manifest: \".Orvane\\lock\""},
        Rejected{"SelfNamedLikeTheScript", "<files>" + Entry("self", "update.sh") + "</files>",
                 u"Reserved name for the launcher in the manifest: \"update.sh\""},
        Rejected{"SelfNamedLikeTheRecord", "<files>" + Entry("self", "bin\\Data.dat") + "</files>", u""},
        Rejected{"SelfNamedLikeANewCopy", "<files>" + Entry("self", "orvane-launcher.new") + "</files>", u""},
        Rejected{"LengthNotANumber", "<files>" + Entry("normal", "a.dat", " length=\"12k\"") + "</files>",
                 u"Invalid length: \"12k\" for \"a.dat\""},
        Rejected{"NegativeLength", "<files>" + Entry("normal", "a.dat", " length=\"-1\"") + "</files>", u""},
        Rejected{"NoSize", "<files><normal path=\"a.dat\" hash=\"" + std::string(kHash) + "\"/></files>",
                 u"Invalid size: \"\" for \"a.dat\""},
        Rejected{"SizeZero", "<files>" + Sized("0") + "</files>", u"Invalid size: \"0\" for \"a.dat\""},
        Rejected{"SizeNegative", "<files>" + Sized("-5") + "</files>", u"Invalid size: \"-5\" for \"a.dat\""},
        Rejected{"SizeNotANumber", "<files>" + Sized("none") + "</files>", u"Invalid size: \"none\" for \"a.dat\""},
        Rejected{"SizeZeroAfterGoodEntries", "<files>" + Entry("normal", "b.dat") + Sized("0") + "</files>",
                 u"Invalid size: \"0\" for \"a.dat\""},
        Rejected{"TimestampInfinite", "<files>" + Entry("normal", "a.dat", " timestamp=\"7FF0000000000000\"") + "</files>",
                 u"Invalid timestamp: \"7FF0000000000000\" for \"a.dat\""},
        Rejected{"TimestampMinusInfinity",
                 "<files>" + Entry("normal", "a.dat", " timestamp=\"fff0000000000000\"") + "</files>",
                 u"Invalid timestamp: \"fff0000000000000\" for \"a.dat\""},
        Rejected{"TimestampNotANumber",
                 "<files>" + Entry("normal", "a.dat", " timestamp=\"7FF8000000000001\"") + "</files>",
                 u"Invalid timestamp: \"7FF8000000000001\" for \"a.dat\""},
        // Read a piece at a time, a large manifest still gets the verdict of the whole
        // text first: the parser's, then the timestamp rule, then the first bad entry.
        Rejected{"ParseErrorAfterABadEntry",
                 "<files>" + Sized("0") + ManyEntries(20'000) + "<normal path=\"z\" hash/></files>",
                 u"Error parsing element attribute"},
        Rejected{"EndTagMismatchAfterABadEntry", "<files>" + Sized("0") + ManyEntries(20'000) + "</file>",
                 u"Start-end tags mismatch"},
        Rejected{"TimestampElementAfterABadEntry",
                 "<files>" + Sized("0") + ManyEntries(20'000) + "<timestamp/></files>",
                 u"Invalid XML (contains <timestamp />)!"},
        Rejected{"BadEntryFarIn", "<files>" + ManyEntries(20'000) + Sized("0") + ManyEntries(20) + "</files>",
                 u"Invalid size: \"0\" for \"a.dat\""}),
    [](const auto& info) { return info.param.name; });

TEST(Manifest, BadSelfHashRaises)
{
    MessageBoxRecorder boxes;
    // In an ordinary entry a hash of the wrong length gives a box and false (row ShortHash); in
    // the launcher's entry it raises, and the message has no quotes and no path.
    std::istringstream in("<files><self path=\"l\" hash=\"xyz\"/></files>");
    FileSet set = MakeFileSet();
    File self;
    try {
        ParseManifest(in, set, self);
        FAIL() << "expected an error";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(), u"Invalid hash: xyz");
    }
}

TEST(Manifest, MalformedTimestampRaises)
{
    // The values are no hex digits, no digits at all, 17 digits where 64 bits hold 16, and digits
    // with a prefix. The message puts its own 0x in front, so the last one reads '0x0x10'. The
    // entry has no size either, yet the timestamp's exception comes out and not the box about the
    // size.
    for (const char* value : {"xyz", "", "12345678901234567", "0x10"}) {
        std::istringstream in(std::string("<files><normal path=\"a\" hash=\"") + kHash + "\" timestamp=\"" + value +
                              "\"/></files>");
        FileSet set = MakeFileSet();
        File self;
        try {
            ParseManifest(in, set, self);
            // Records the failure without leaving the test, so the remaining values are still
            // tried.
            ADD_FAILURE() << "expected an error for " << value;
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.Message(), u"'0x" + platform::FromUtf8(value) + u"' is not a valid integer value");
        }
    }
}

// The largest finite time is a time: what it does to later checks is the run's to judge.
TEST(Manifest, LargestFiniteTimestampIsAccepted)
{
    // One bit pattern below 7FF0000000000000, the infinity that the table above rejects, so the
    // two tests mark both sides of the limit.
    const auto p = Parse("<files>" + Entry("normal", "a", " timestamp=\"7FEFFFFFFFFFFFFF\"") + "</files>");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.set.begin()->timestamp, std::numeric_limits<double>::max());
}

// A manifest as the publisher writes it is read a piece of entries at a time; anything
// else (a comment, entries with content, text between them) is read whole. Both give
// the same records, the launcher's entry included.
TEST(Manifest, ReadInPiecesOrWholeTheRecordsAreTheSame)
{
    // 20,000 distinct paths, a second spelling of data\f7.dat that adds nothing, and last.dat:
    // 20,001 records.
    const std::string entries = ManyEntries(20'000) + Entry("normal", "data/f7.dat") + Entry("normal", "last.dat");
    const std::string self = Entry("self", "orvane-launcher");
    const auto plain = Parse("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files>\n" + self + entries + "</files>\n");
    // The comment and the entry with a separate end tag both take this text off the plain form.
    // The extra more.dat makes its set one record larger.
    const auto commented = Parse("<?xml version=\"1.0\"?>\n<files>\n" + self + "<!-- release 7 -->" + entries +
                                 "<normal path=\"more.dat\" size=\"2\" hash=\"" + kHash + "\"></normal></files>");
    ASSERT_TRUE(plain.ok);
    ASSERT_TRUE(commented.ok);
    EXPECT_EQ(plain.self.path, u"orvane-launcher");
    EXPECT_EQ(commented.self.path, u"orvane-launcher");
    ASSERT_EQ(plain.set.size(), 20'001u) << "data/f7.dat is data\\f7.dat";
    ASSERT_EQ(commented.set.size(), plain.set.size() + 1);
    auto other = commented.set.begin();
    // Walks both sets in step. The sizes checked above give `other` one record more, so it still
    // has a partner for each record here after more.dat is stepped over.
    for (const File& record : plain.set) {
        if (other->path == u"more.dat")
            ++other;
        EXPECT_EQ(record.path, other->path);
        EXPECT_EQ(record.critical, other->critical);
        EXPECT_EQ(record.timestamp, other->timestamp);
        EXPECT_EQ(record.size, other->size);
        ++other;
    }
    EXPECT_TRUE(plain.boxes.empty());
}

TEST(Manifest, TimestampOfSixteenDigitsIsTheBitPattern)
{
    const auto p = Parse("<files>" + Entry("normal", "a", " timestamp=\"40e5f4b5c28f5c29\"") + "</files>");
    ASSERT_TRUE(p.ok);
    // Compared with the same 64 bits rather than a decimal number, so no rounding can hide a wrong
    // digit; the first hex digit is the highest.
    EXPECT_EQ(p.set.begin()->timestamp, FromBits(0x40e5f4b5c28f5c29ULL));
}

TEST(Conversions, TooLongPathIsCutWithAWarning)
{
    const std::string longPath(5000, 'p');
    MessageBoxRecorder boxes;
    // The result is cut to 4095 units, but the box quotes the path at its full 5000 characters.
    const UnicodeString wide = Utf8ToWide(longPath);
    EXPECT_EQ(wide.size(), 4095u);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, u"Too long: \"" + platform::FromUtf8(longPath) + u"\"");
    EXPECT_EQ(boxes.Boxes()[0].caption, u"Warning");
    EXPECT_EQ(boxes.Boxes()[0].flags, platform::MB_ICONWARNING);

    // Drops the first warning, so that the count below belongs to the second conversion alone.
    boxes.Clear();
    // The letter takes two bytes, and a cut at the odd limit of 4095 would leave half of one. The
    // largest cut between characters is 4094 bytes, or 2047 letters.
    const std::string narrow = WideToUtf8(UnicodeString(3000, u'\u00e9')); // 6000 bytes
    EXPECT_LE(narrow.size(), 4095u);
    EXPECT_EQ(narrow.size() % 2, 0u) << "cut at a character boundary";
    EXPECT_EQ(boxes.Count(), 1u);
}

TEST(Conversions, LimitEdges)
{
    MessageBoxRecorder boxes;
    EXPECT_EQ(Utf8ToWide(std::string(4094, 'a')).size(), 4094u);
    EXPECT_EQ(boxes.Count(), 0u);
    EXPECT_EQ(Utf8ToWide(std::string(4095, 'a')).size(), 4095u);
    EXPECT_EQ(boxes.Count(), 1u) << "4095 units already need the warning";
    EXPECT_EQ(Utf8ToWide(""), u"");
    EXPECT_EQ(WideToUtf8(u""), "");
    // A surrogate pair at the cut is never split.
    std::string withPair(4094, 'a');
    // These four bytes are one character that takes two UTF-16 units, 4096 in all. A cut at 4095
    // would keep the first half of the pair, so the cut moves back to 4094.
    withPair += "\xF0\x9F\x98\x80";
    EXPECT_EQ(Utf8ToWide(withPair).size(), 4094u);
}

TEST(Manifest, FiveThousandCharacterPathIsCut)
{
    const auto p = Parse("<files>" + Entry("normal", std::string(5000, 'q')) + "</files>");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.set.begin()->path.size(), 4095u);
    // A path that is too long is shortened with a warning and does not reject the manifest. A
    // single box means that the one path warned once.
    ASSERT_EQ(p.boxes.size(), 1u);
    EXPECT_EQ(p.boxes[0].caption, u"Warning");
}

TEST(FileLessOrder, EqualAndEmpty)
{
    File a, b, empty, slashed, backslashed;
    a.path = u"abc";
    b.path = u"ABC";
    slashed.path = u"Dir/abc";
    backslashed.path = u"dir\\ABC";
    // The set treats two paths as the same file when neither is less than the other, so both
    // directions must be false for each pair of spellings. A record must also not be less than
    // itself, or the set's order would be undefined.
    EXPECT_FALSE(FileLess(a, a));
    EXPECT_FALSE(FileLess(a, b));
    EXPECT_FALSE(FileLess(b, a));
    EXPECT_FALSE(FileLess(slashed, backslashed));
    EXPECT_FALSE(FileLess(backslashed, slashed));
    EXPECT_TRUE(FileLess(empty, a));
    EXPECT_FALSE(FileLess(a, empty));
    EXPECT_FALSE(FileLess(empty, empty));
}
