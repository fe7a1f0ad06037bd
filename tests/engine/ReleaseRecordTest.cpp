// The record of the release last installed: what reads back, and what is no record at all.

#include "Units/ReleaseRecord.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Fills the digest with seed, seed + 1 and so on: seed 0 gives 0 to 15, seed 1 gives 1 to 16.
// Neighbouring seeds give different digests, so swapped hashes would show when entries are read
// back.
platform::Md5Digest Digest(uint8_t seed)
{
    platform::Md5Digest digest{};
    for (size_t i = 0; i < digest.size(); ++i)
        digest[i] = static_cast<uint8_t>(seed + i);
    return digest;
}

std::string RecordOf(const std::vector<std::u16string>& paths)
{
    ReleaseRecord::Builder builder;
    // The position in paths is the seed, so the expected hash of entry n is Digest(n).
    uint8_t seed = 0;
    for (const std::u16string& path : paths)
        builder.Add(path, Digest(seed++));
    return builder.Finish();
}

std::vector<ReleaseRecord::Entry> Read(const std::string& bytes, bool& whole)
{
    std::vector<ReleaseRecord::Entry> entries;
    // Decode returns its verdict but hands the entries to the callback, so a caller has to check
    // whole before it relies on the list.
    whole = ReleaseRecord::Decode(bytes, [&](ReleaseRecord::Entry&& entry) { entries.push_back(std::move(entry)); });
    return entries;
}

} // namespace

TEST(ReleaseRecord, EntriesReadBackInTheirOrder)
{
    bool whole = false;
    const auto entries = Read(RecordOf({u"bin\\game.exe", u"data/\u015Bwiat.pak"}), whole);
    ASSERT_TRUE(whole);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].path, u"bin\\game.exe");
    EXPECT_EQ(entries[0].hash, Digest(0));
    EXPECT_EQ(entries[1].path, u"data/\u015Bwiat.pak");
    EXPECT_EQ(entries[1].hash, Digest(1));

    // Read sets whole again here, so the check below speaks of the empty record and not of the one
    // before.
    EXPECT_TRUE(Read(RecordOf({}), whole).empty());
    EXPECT_TRUE(whole) << "a release of no files is a record too";
}

TEST(ReleaseRecord, WhatDoesNotReadBackWholeIsNoRecord)
{
    // Two entries let the count be wrong both ways: 3 claims an entry that is not there, 1 leaves
    // one over.
    const std::string good = RecordOf({u"a.pak", u"data/b.pak"});
    // A record with its closing digest made anew over changed bytes: only the structure tells.
    const auto resealed = [](std::string bytes, const std::function<void(std::string&)>& change) {
        // The closing MD5 is 16 bytes. It comes off before the change and is made again after it,
        // so a refusal cannot come from a stale digest.
        bytes.resize(bytes.size() - 16);
        change(bytes);
        const platform::Md5Digest digest = platform::Md5Of(bytes.data(), bytes.size());
        return bytes + std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
    };
    const struct {
        const char* why;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"cut short", good.substr(0, good.size() - 1)},
        {"a byte changed", [&] { std::string b = good; b[14] ^= 1; return b; }()},
        {"another layout", resealed(good, [](std::string& b) { b[6] = '2'; })},
        {"a count above the entries", resealed(good, [](std::string& b) { b[8] = 3; })},
        {"a count below the entries", resealed(good, [](std::string& b) { b[8] = 1; })},
        {"a path out of the game folder", RecordOf({u"ok.pak", u"..\\outside.txt"})},
        {"an absolute path", RecordOf({u"/etc/passwd"})},
        {"the state folder", RecordOf({u".orvane/lock"})},
        {"a name Windows cannot hold", RecordOf({u"data/con.txt"})},
        {"a path that is not UTF-8", resealed(good, [](std::string& b) { b[14] = '\xFF'; })},
    };
    for (const auto& c : cases) {
        bool whole = true;
        Read(c.bytes, whole);
        EXPECT_FALSE(whole) << c.why;
    }
}
