// Names a player's Windows cannot hold, and the spellings of the launcher's state folder.

#include "Units/PathRules.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
    UnicodeString name;
    bool fit; // Windows holds it as it is written
};

// Every unfit name is also an unsafe manifest path wherever it stands in the path.
TEST(PathRules, NamesWindowsCannotHoldAreUnsafeAnywhereInAPath)
{
    const std::vector<NameCase> cases = {
        // Devices, in any letter case, with or without an extension.
        {u"con", false}, {u"CON", false}, {u"con.txt", false}, {u"Aux", false}, {u"nul.dat", false},
        {u"nul.tar.gz", false}, {u"nul .txt", false}, {u"PRN.log", false}, {u"COM1", false}, {u"com9.dat", false},
        {u"lpt1", false}, {u"LPT9.x", false}, {u"COM\u00B9", false}, {u"lpt\u00B3.txt", false}, {u"CONIN$", false},
        {u"conout$.log", false},
        // Windows drops a trailing dot or blank.
        {u"x.", false}, {u"y ", false}, {u"...", false}, {u"data. ", false},
        // Reserved characters: ':' is an alternate data stream.
        {u"a:b.txt", false}, {u"file.txt:stream", false}, {u"q?.txt", false}, {u"a<b", false}, {u"a>b", false},
        {u"a\"b", false}, {u"a|b", false}, {u"a*b", false},
        {u"tab\there", false}, {u"line\nbreak", false}, {UnicodeString(u"nul\0byte", 8), false},
        // Look-alikes that Windows holds.
        {u"console", true}, {u"con-fig.txt", true}, {u"com10", true}, {u"lpt", true}, {u"auxiliary.dat", true},
        {u"null", true}, {u"conin", true}, {u".hidden", true}, {u" leading blank", true}, {u"a b.txt", true},
        {u"\u00DCn\u00EF.txt", true}, {u"file~1.txt", true}, {u"x.y", true}, {u"com1x", true},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(platform::ToUtf8(c.name));
        EXPECT_EQ(!WindowsNameProblem(c.name).has_value(), c.fit);
        EXPECT_EQ(IsSafeRelativePath(u"data\\" + c.name + u"\\file"), c.fit);
        EXPECT_EQ(IsSafeRelativePath(u"data/" + c.name), c.fit);
    }
}

// The state folder holds the lock and the journal: no spelling that Windows resolves to
// it may start a manifest path, nor a short name that can be its alias. Below the top,
// the same names are ordinary folders.
TEST(PathRules, EverySpellingOfTheStateFolderIsRefusedAtTheTop)
{
    const std::vector<NameCase> cases = {
        {u".orvane\\lock", false}, {u".ORVANE\\journal", false}, {u".Orvane", false}, {u".orvane.\\lock", false},
        {u".orvane \\lock", false}, {u".orvane. .\\lock", false}, {u"ORVANE~1\\lock", false},
        {u"_ORV~TMH\\partial", false}, // Wine's short name of the state folder
        {u"OR1A2B~1\\lock", false}, {u"orvane~1/lock", false}, {u"ORVANE~1.EXE", false},
        {u".orvane2\\lock", true}, {u"orvane\\lock", true}, {u"data\\.orvane\\lock", true}, {u"data\\ORVANE~1\\x", true},
        {u"long~name.data", true}, {u"a~b.text", true},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(platform::ToUtf8(c.name));
        EXPECT_EQ(IsSafeRelativePath(c.name), c.fit);
    }
}

} // namespace
