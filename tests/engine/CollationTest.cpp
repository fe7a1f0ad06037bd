// The ASCII shortcut of the case-insensitive order must agree with the collator it
// stands in for, pair by pair, over names chosen where orders tend to differ:
// punctuation around the letters, digits, separators, case, prefixes, equal units
// beyond ASCII before a difference, and units beyond ASCII that fold to ASCII letters.

#include "platform/Collation.h"

#ifndef _WIN32
#include <QCollator>
#include <QLocale>
#include <QStringView>
#endif

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::vector<UnicodeString> kNames = {
    u"", u"a", u"A", u"b", u"B", u"z", u"Z", u"ab", u"aB", u"AB", u"a b", u"a-b", u"a_b", u"a.b", u"a~", u"a[",
    u"a{", u"a`", u"a^", u"a@", u"a\\b", u"a/b", u"[", u"_", u"`", u"^", u"@", u"~", u" ", u"!", u"0", u"9", u"10",
    u"2", u"a10", u"a2", u"a.txt", u"A.TXT", u"a.txt.bz2", u"Data\\x", u"data\\X", u"data_x", u"data.x", u"data\\x\\y",
    u"Item_000001.bin", u"item_000001.BIN", u"item_00001.bin", u"\u00E9", u"e\u0301", u"E", u"\u00C9cole", u"ecole",
    u"\u212A", u"k", u"K", u"l", u"\u017F", u"s", u"stra\u00DFe", u"STRASSE", u"\u0131", u"i", u"I", u"\u0130",
    u"z\u00E9", u"Z\u00C9", u"\U0001F600", u"a\U0001F600", u"\u00E9a", u"\u00E9B", u"\u00C9a", u"\U0001F600a",
    u"\U0001F600B", u"\U0001F601", u"a\u212A", u"ak", u"aL",
};

int Sign(int value) { return (value > 0) - (value < 0); }

#ifndef _WIN32
QStringView View(const UnicodeString& text)
{
    return QStringView(text.data(), static_cast<qsizetype>(text.size()));
}
#endif

std::string Shown(const UnicodeString& text)
{
    std::string shown;
    for (char16_t unit : text)
        shown += unit < 0x80 ? std::string(1, static_cast<char>(unit)) : "\\u" + std::to_string(unit);
    return "\"" + shown + "\"";
}

#ifndef _WIN32 // the Linux order is Qt's collator, checked against itself
TEST(CaseInsensitiveOrder, AsciiShortcutAgreesWithTheCLocaleCollator)
{
    QCollator collator{QLocale::c()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    int decided = 0;
    for (const UnicodeString& a : kNames) {
        for (const UnicodeString& b : kNames) {
            const std::optional<int> shortcut = platform::CompareAsciiIgnoringCase(a, b);
            if (!shortcut)
                continue;
            ++decided;
            EXPECT_EQ(*shortcut, Sign(collator.compare(View(a), View(b)))) << Shown(a) << " vs " << Shown(b);
        }
    }
    EXPECT_GT(decided, 2000); // the table mostly exercises the shortcut itself
}

TEST(CaseInsensitiveOrder, UnitsBeyondAsciiBeforeTheFirstDifferenceGoToTheCollator)
{
    struct Case {
        UnicodeString a, b;
        bool decided;
    };
    const Case cases[] = {
        {u"\u212A", u"k", false},       // the Kelvin sign folds to 'k'
        {u"\u017F", u"s", false},       // the long s folds to 's'
        {u"a\u00E9", u"a\u00C9", false}, // same prefix, then beyond ASCII
        {u"b\u00E9", u"a\u00E9", true},  // decided at the first unit
        {u"Data\\x\u00E9", u"data\\y", true},
        {u"\u00E9a", u"\u00E9B", true}, // equal units beyond ASCII fold alike
        {u"\U0001F600a", u"\U0001F600b", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::CompareAsciiIgnoringCase(c.a, c.b).has_value(), c.decided) << Shown(c.a) << " vs " << Shown(c.b);
}

#endif

#ifndef _WIN32
// Whatever the locale the tests run in, the order used for manifests is the
// collator's own.
TEST(CaseInsensitiveOrder, MatchesTheSystemLocaleCollator)
{
    QCollator collator{QLocale::system()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    for (const UnicodeString& a : kNames)
        for (const UnicodeString& b : kNames)
            EXPECT_EQ(Sign(platform::CompareIgnoringCase(a, b)), Sign(collator.compare(View(a), View(b))))
                << Shown(a) << " vs " << Shown(b);
}
#else
// Windows orders by the user's locale: an order (each pair answered both ways alike),
// blind to letter case, and not the code units' order.
TEST(CaseInsensitiveOrder, TheUserLocalesOrderIgnoringCase)
{
    for (const UnicodeString& a : kNames) {
        EXPECT_EQ(platform::CompareIgnoringCase(a, a), 0) << Shown(a);
        for (const UnicodeString& b : kNames)
            EXPECT_EQ(Sign(platform::CompareIgnoringCase(a, b)), -Sign(platform::CompareIgnoringCase(b, a)))
                << Shown(a) << " vs " << Shown(b);
    }
    const struct {
        UnicodeString a, b;
        int order;
    } cases[] = {
        {u"a.txt", u"A.TXT", 0},       {u"Data\\x", u"data\\X", 0}, {u"\u00E9cole", u"\u00C9COLE", 0},
        {u"a", u"B", -1},              {u"b", u"A", 1},               {u"", u"a", -1},
        {u"\u00E9", u"f", -1}, // a letter with its accent sorts by the letter, not by its code
        {u"item_2", u"item_10", 1},    {u"a", u"ab", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Sign(platform::CompareIgnoringCase(c.a, c.b)), c.order) << Shown(c.a) << " vs " << Shown(c.b);
}
#endif

// The same on both systems: names a case-insensitive disk holds as one share a key.
TEST(NameKey, NamesOnePlayerCannotTellApartShareAKey)
{
    const struct {
        UnicodeString a, b;
        bool same;
    } cases[] = {
        {u"Data\\Map.PAK", u"data\\map.pak", true},
        {u"\u00C9cole", u"e\u0301cole", true},          // composed and decomposed
        {u"\u03BA\u03CC\u03C3\u03BC\u03BF\u03C2", u"\u03BA\u03CC\u03C3\u03BC\u03BF\u03C3", true}, // final sigma
        {u"\u03A3.txt", u"\u03C2.txt", true},
        {u"\u017Fave", u"save", true},                   // the long s
        {u"\u212A.dat", u"k.dat", true},                 // the Kelvin sign
        {u"\u00C4rger", u"\u00E4rger", true},
        {u"\u00B5m", u"\u03BCm", true},                 // the micro sign
        {u"\u0130stanbul", u"istanbul", false},          // the dotted capital I stays apart
        {u"a", u"b", false},
        {u"\u03C3", u"\u03C4", false},
        {u"\u00E9cole", u"ecole", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::NameKey(c.a) == platform::NameKey(c.b), c.same) << Shown(c.a) << " vs " << Shown(c.b);
}

} // namespace
