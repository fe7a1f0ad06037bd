#include "Units/file_utils.h"
#include "platform/Exception.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

using platform::MessageBoxRecorder;

namespace {

constexpr char kHash[] = "0123456789abcdef0123456789ABCDEF";

struct Parsed {
    bool ok = false;
    FileSet set = MakeFileSet();
    File self;
    std::vector<platform::RecordedBox> boxes;
};

Parsed Parse(const std::string& xml)
{
    MessageBoxRecorder boxes;
    Parsed parsed;
    std::istringstream in(xml);
    parsed.self.path = u"stale"; // must be overwritten
    parsed.ok = ParseManifest(in, parsed.set, parsed.self);
    parsed.boxes = boxes.Boxes();
    return parsed;
}

std::string Entry(const std::string& name, const std::string& path, const std::string& extra = "")
{
    return "<" + name + " path=\"" + path + "\" size=\"10\" hash=\"" + kHash + "\"" + extra + "/>\n";
}

std::vector<UnicodeString> Paths(const FileSet& set)
{
    std::vector<UnicodeString> paths;
    for (const File& f : set)
        paths.push_back(f.path);
    return paths;
}

double FromBits(uint64_t bits)
{
    double d;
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
    EXPECT_EQ(Paths(p.set), (std::vector<UnicodeString>{u"a.dat", u"b.dat"}));
    EXPECT_FALSE(p.set.begin()->critical);
    EXPECT_TRUE(std::next(p.set.begin())->critical);
}

TEST(Manifest, SelfInSecondPlaceIsAnOrdinaryEntry)
{
    const auto p = Parse("<files>" + Entry("normal", "a.dat") + Entry("self", "orvane-launcher") +
                         Entry("normal", "c.dat") + "</files>");
    ASSERT_TRUE(p.ok);
    EXPECT_TRUE(p.self.path.empty());
    EXPECT_EQ(p.self.size, 0);
    EXPECT_EQ(p.set.size(), 3u);
}

TEST(Manifest, RecordFields)
{
    // 0x3FF8000000000000 is 1.5.
    const auto p = Parse("<r>" + Entry("Critical", "x\\one.dat", " timestamp=\"3FF8000000000000\"") +
                         Entry("normal", "x\\two.dat", " once=\"\" length=\"77\" exec=\"exec\"") + "<normal path=\"y &amp; z.dat\" hash=\"" +
                         kHash + "\"/><self path=\"late\" hash=\"" + kHash + "\"/></r>");
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.set.size(), 4u);
    auto it = p.set.begin();
    const File& late = *it++;
    const File& one = *it++;
    const File& two = *it++;
    const File& amp = *it++;
    EXPECT_EQ(late.path, u"late");
    EXPECT_EQ(late.size, 0) << "an ordinary entry without size has size 0";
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
    const auto p = Parse(std::string("<files><self path=\"l\" hash=\"") + kHash + "\"/></files>");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.self.size, -1);
}

TEST(Manifest, HashDigitsEitherCaseSameBytes)
{
    File lower, upper;
    ParseHash(lower, "00ff10abcdef00000000000000000001");
    ParseHash(upper, "00FF10ABCDEF00000000000000000001");
    EXPECT_EQ(lower.hash, upper.hash);
    EXPECT_EQ(lower.hash[1], 0xFF);
    EXPECT_EQ(lower.hash[2], 0x10) << "first digit is the high half";
    EXPECT_EQ(lower.hash[15], 0x01);
}

TEST(Manifest, CaseDuplicatesKeepTheFirst)
{
    const auto p = Parse("<files>" + Entry("normal", "Data\\A.dat", " size=\"1\"") +
                         Entry("critical", "data\\a.DAT") + "</files>");
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.set.size(), 1u);
    EXPECT_EQ(p.set.begin()->path, u"Data\\A.dat");
    EXPECT_TRUE(p.boxes.empty());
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
    const auto p = Parse("<files/>");
    ASSERT_TRUE(p.ok);
    EXPECT_TRUE(p.set.empty());
    EXPECT_TRUE(p.self.path.empty());
    EXPECT_TRUE(p.boxes.empty());
}

TEST(Manifest, LineEndsAndByteOrderMarkAreAccepted)
{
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
        Rejected{"NegativeLength", "<files>" + Entry("normal", "a.dat", " length=\"-1\"") + "</files>", u""}),
    [](const auto& info) { return info.param.name; });

TEST(Manifest, BadSelfHashRaises)
{
    MessageBoxRecorder boxes;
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
    for (const char* value : {"xyz", "", "12345678901234567", "0x10"}) {
        std::istringstream in(std::string("<files><normal path=\"a\" hash=\"") + kHash + "\" timestamp=\"" + value +
                              "\"/></files>");
        FileSet set = MakeFileSet();
        File self;
        try {
            ParseManifest(in, set, self);
            ADD_FAILURE() << "expected an error for " << value;
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.Message(), u"'0x" + platform::FromUtf8(value) + u"' is not a valid integer value");
        }
    }
}

TEST(Manifest, TimestampOfSixteenDigitsIsTheBitPattern)
{
    const auto p = Parse("<files>" + Entry("normal", "a", " timestamp=\"40e5f4b5c28f5c29\"") + "</files>");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.set.begin()->timestamp, FromBits(0x40e5f4b5c28f5c29ULL));
}

TEST(Conversions, TooLongPathIsCutWithAWarning)
{
    const std::string longPath(5000, 'p');
    MessageBoxRecorder boxes;
    const UnicodeString wide = Utf8ToWide(longPath);
    EXPECT_EQ(wide.size(), 4095u);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, u"Too long: \"" + platform::FromUtf8(longPath) + u"\"");
    EXPECT_EQ(boxes.Boxes()[0].caption, u"Warning");
    EXPECT_EQ(boxes.Boxes()[0].flags, platform::MB_ICONWARNING);

    boxes.Clear();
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
    withPair += "\xF0\x9F\x98\x80";
    EXPECT_EQ(Utf8ToWide(withPair).size(), 4094u);
}

TEST(Manifest, FiveThousandCharacterPathIsCut)
{
    const auto p = Parse("<files>" + Entry("normal", std::string(5000, 'q')) + "</files>");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.set.begin()->path.size(), 4095u);
    ASSERT_EQ(p.boxes.size(), 1u);
    EXPECT_EQ(p.boxes[0].caption, u"Warning");
}

TEST(FileLessOrder, EqualAndEmpty)
{
    File a, b, empty;
    a.path = u"abc";
    b.path = u"ABC";
    EXPECT_FALSE(FileLess(a, a));
    EXPECT_FALSE(FileLess(a, b));
    EXPECT_FALSE(FileLess(b, a));
    EXPECT_TRUE(FileLess(empty, a));
    EXPECT_FALSE(FileLess(a, empty));
    EXPECT_FALSE(FileLess(empty, empty));
}
