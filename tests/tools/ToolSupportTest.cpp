// What the tools share: the name patterns of orvane-publish's --critical and --once,
// and paths quoted in hints as the admin's shell takes them back.

#include "tools/ToolSupport.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fnmatch.h>
#endif

namespace {

struct GlobCase {
    const char* pattern;
    const char* text;
    bool matches;
};

// The patterns admins write, and the corners of the notation.
const GlobCase kGlobCases[] = {
    {"data/*", "data/maps/a.pak", true},  // '*' takes '/' too
    {"data/*", "data", false},
    {"*.cfg", "config/user.cfg", true},
    {"*.cfg", "user.cfg.bak", false},
    {"bin/game.exe", "bin/game.exe", true},
    {"bin/game.exe", "bin/Game.exe", false},  // letter case counts
    {"?.dat", "a.dat", true},
    {"?.dat", "ab.dat", false},
    {"file[0-9].dat", "file7.dat", true},
    {"file[0-9].dat", "filex.dat", false},
    {"file[!0-9].dat", "filex.dat", true},
    {"file[^0-9].dat", "file1.dat", false},
    {"[]]x", "]x", true},
    {"[a-]x", "-x", true},
    {"a[", "a[", true},                     // an unclosed bracket is itself
    {"\\*.txt", "*.txt", true},
    {"\\*.txt", "a.txt", false},
    {"*a*b*c", "xxaxxbxxc", true},
    {"*a*b*c", "xxaxxbxx", false},
    {"**", "", true},
    {"", "", true},
    {"", "a", false},
    {"*", ".hidden/x", true},
    {"d\xC5\x82ugi/*", "d\xC5\x82ugi/x", true}, // UTF-8 bytes compare as they are
};

TEST(GlobMatches, Table)
{
    for (const GlobCase& c : kGlobCases)
        EXPECT_EQ(tools::GlobMatches(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
}

#ifndef _WIN32
// The notation is the shell's, as the C library's fnmatch reads it without flags.
TEST(GlobMatches, AgreesWithTheCLibrary)
{
    for (const GlobCase& c : kGlobCases)
        EXPECT_EQ(tools::GlobMatches(c.pattern, c.text), ::fnmatch(c.pattern, c.text, 0) == 0)
            << c.pattern << " ~ " << c.text;
}
#endif

// A hint's path pasted into the shell must come back as the same one word.
TEST(QuotedForShell, Table)
{
    struct Case {
        const char* text;
        const char* quoted;
    };
#ifdef _WIN32
    const Case cases[] = {
        {"orvane-launcher.exe", "\"orvane-launcher.exe\""},
        {"C:\\Gry\\Wydanie launchera\\orvane-launcher.exe", "\"C:\\Gry\\Wydanie launchera\\orvane-launcher.exe\""},
    };
#else
    const Case cases[] = {
        {"./build/orvane-launcher", "./build/orvane-launcher"},
        {"/srv/Wydanie launchera/orvane-launcher", "'/srv/Wydanie launchera/orvane-launcher'"},
        {"it's", "'it'\\''s'"},
        {"$HOME/x", "'$HOME/x'"},
        {"", "''"},
    };
#endif
    for (const Case& c : cases)
        EXPECT_EQ(tools::QuotedForShell(c.text), c.quoted) << c.text;
}

} // namespace
