// The resource archive appended to executables: round trip, damaged archives rejected
// with their reason without reading past the end of the file or any byte twice, and the
// launcher that finds its own archive damaged.

#include "platform/Exception.h"
#include "platform/ResourceArchive.h"
#include "platform/Resources.h"
#include "platform/Text.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>
#include <utility>

namespace {

using platform::ResourceArchive;
using platform::ResourceEntry;
using platform::ResourceKind;

const std::vector<uint8_t> kImage = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 0xAA, 0xBB};

ResourceArchive SampleArchive()
{
    ResourceArchive archive;
    archive.Put({ResourceKind::RcDataById, 64832, {}, {1, 2, 3, 4, 5}});
    archive.Put({ResourceKind::RcDataById, 1, {}, {}});
    archive.Put({ResourceKind::RcDataByName, 0, "TrajanPro", {9, 8, 7}});
    archive.Put({ResourceKind::String, 100, {}, {'H', 'i'}});
    archive.Put({ResourceKind::String, -3, {}, {'n', 'e', 'g'}});
    return archive;
}

std::vector<uint8_t> WithArchive(const std::vector<uint8_t>& image, const ResourceArchive& archive)
{
    auto file = image;
    const auto tail = archive.Serialize();
    file.insert(file.end(), tail.begin(), tail.end());
    return file;
}

bool SameEntries(const ResourceArchive& a, const ResourceArchive& b)
{
    const auto& x = a.Entries();
    const auto& y = b.Entries();
    if (x.size() != y.size())
        return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i].kind != y[i].kind || x[i].id != y[i].id || x[i].name != y[i].name || x[i].data != y[i].data)
            return false;
    return true;
}

template <typename T>
void PutLe(std::vector<uint8_t>& file, size_t at, T value)
{
    for (size_t i = 0; i < sizeof(T); ++i)
        file[at + i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}

template <typename T>
T GetLe(const std::vector<uint8_t>& file, size_t at)
{
    uint64_t value = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        value |= static_cast<uint64_t>(file[at + i]) << (8 * i);
    return static_cast<T>(value);
}

// Offsets into a file with an archive, from its trailer.
struct Layout {
    explicit Layout(const std::vector<uint8_t>& file)
        : trailer(file.size() - ResourceArchive::kTrailerSize),
          directory(trailer - GetLe<uint64_t>(file, trailer + 16))
    {
    }
    size_t trailer;
    size_t directory; // the first directory record
    size_t count() const { return trailer + 8; }
    size_t directorySize() const { return trailer + 16; }
    size_t archiveSize() const { return trailer + 24; }
    // fields of the first record
    size_t kind() const { return directory; }
    size_t nameLength() const { return directory + 2; }
    size_t offset() const { return directory + 8; }
    size_t size() const { return directory + 16; }
};

TEST(ResourceArchiveTest, RoundTripKeepsEntriesAndTheImage)
{
    const ResourceArchive archive = SampleArchive();
    const auto file = WithArchive(kImage, archive);
    std::string error;
    const auto parsed = ResourceArchive::Parse(file, &error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_TRUE(SameEntries(*parsed, archive));
    EXPECT_EQ(ResourceArchive::ArchiveSize(file), file.size() - kImage.size());
    EXPECT_EQ(parsed->Serialize(), archive.Serialize());

    ASSERT_NE(parsed->FindRcData("TRAJANPRO"), nullptr);
    EXPECT_EQ(parsed->FindRcData("trajanpro")->data, (std::vector<uint8_t>{9, 8, 7}));
    EXPECT_EQ(parsed->FindRcData(64832)->data, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(parsed->FindString(-3)->data, (std::vector<uint8_t>{'n', 'e', 'g'}));
    EXPECT_EQ(parsed->FindRcData(100), nullptr); // a string id is not raw data
}

TEST(ResourceArchiveTest, ReplacingAnEntryInPlaceKeepsTheRest)
{
    auto file = WithArchive(kImage, SampleArchive());
    auto archive = *ResourceArchive::Parse(file);
    file.resize(file.size() - ResourceArchive::ArchiveSize(file));
    EXPECT_EQ(file, kImage);

    archive.Put({ResourceKind::RcDataById, 64832, {}, std::vector<uint8_t>(1000, 0x5A)});
    archive.Put({ResourceKind::RcDataByName, 0, "trajanpro", {1}});
    EXPECT_EQ(archive.Entries().size(), SampleArchive().Entries().size());
    const auto again = WithArchive(file, archive);
    const auto parsed = ResourceArchive::Parse(again);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(SameEntries(*parsed, archive));
    EXPECT_EQ(parsed->FindRcData(64832)->data.size(), 1000u);
    EXPECT_TRUE(std::equal(kImage.begin(), kImage.end(), again.begin()));

    EXPECT_TRUE(archive.Remove(ResourceKind::RcDataById, 64832, {}));
    EXPECT_FALSE(archive.Remove(ResourceKind::RcDataById, 64832, {}));
}

TEST(ResourceArchiveTest, FileWithoutTrailerHasAnEmptyArchive)
{
    for (const auto& file : {std::vector<uint8_t>{}, kImage, std::vector<uint8_t>(31, 'O')}) {
        const auto parsed = ResourceArchive::Parse(file);
        ASSERT_TRUE(parsed);
        EXPECT_TRUE(parsed->Entries().empty());
        EXPECT_EQ(ResourceArchive::ArchiveSize(file), 0u);
    }
    ResourceArchive empty;
    const auto file = WithArchive(kImage, empty);
    ASSERT_TRUE(ResourceArchive::Parse(file));
    EXPECT_TRUE(ResourceArchive::Parse(file)->Entries().empty());
    EXPECT_EQ(ResourceArchive::ArchiveSize(file), ResourceArchive::kTrailerSize);
}

// Each damage names the reason it must be rejected with. Without the magic at the end a
// file has no archive: the tools read that as an empty one, the launcher as damage.
TEST(ResourceArchiveTest, DamagedArchivesAreRejectedWithTheirReason)
{
    const auto good = WithArchive(kImage, SampleArchive());
    const Layout at(good);
    const auto flip = [](size_t pos) { return [pos](std::vector<uint8_t>& f) { f[pos] ^= 0x01; }; };
    constexpr const char* kPastFile = "resource archive: sizes run past the file";
    constexpr const char* kCutShort = "resource archive: directory cut short";
    constexpr const char* kEntryPast = "resource archive: entry runs past the archive";
    constexpr const char* kNoTrailer = "resource archive: no trailer at the end of the file";
    constexpr const char* kUnused = "resource archive: data area holds bytes of no entry";
    using Damage = std::function<void(std::vector<uint8_t>&)>;
    const struct {
        const char* what;
        Damage damage;
        const char* reason;
    } cases[] = {
        {"count past the directory", [&](auto& f) { PutLe<uint32_t>(f, at.count(), 6); }, kCutShort},
        {"huge count", [&](auto& f) { PutLe<uint32_t>(f, at.count(), 0xFFFFFFFF); }, kCutShort},
        {"archive size past the file", [&](auto& f) { PutLe<uint64_t>(f, at.archiveSize(), f.size() + 1); }, kPastFile},
        {"archive size below the trailer", [&](auto& f) { PutLe<uint64_t>(f, at.archiveSize(), 31); }, kPastFile},
        {"directory size past the archive", [&](auto& f) { PutLe<uint64_t>(f, at.directorySize(), f.size()); }, kPastFile},
        {"huge directory size", [&](auto& f) { PutLe<uint64_t>(f, at.directorySize(), ~uint64_t{0}); }, kPastFile},
        // The directory then starts a byte late and the first name length reads as 16384.
        {"directory cut by one byte",
         [&](auto& f) { PutLe<uint64_t>(f, at.directorySize(), GetLe<uint64_t>(f, at.directorySize()) - 1); },
         kEntryPast},
        {"entry offset past the data", [&](auto& f) { PutLe<uint64_t>(f, at.offset(), f.size()); }, kEntryPast},
        {"entry size past the data", [&](auto& f) { PutLe<uint64_t>(f, at.size(), 1000); }, kEntryPast},
        {"entry size wrapping around", [&](auto& f) { PutLe<uint64_t>(f, at.size(), ~uint64_t{0}); }, kEntryPast},
        {"name past the directory", [&](auto& f) { PutLe<uint16_t>(f, at.nameLength(), 0xFFFF); }, kEntryPast},
        {"unknown kind", [&](auto& f) { f[at.kind()] = 9; }, "resource archive: unknown entry kind"},
        {"start of the archive cut off",
         [&](auto& f) { f.erase(f.begin(), f.begin() + static_cast<long>(kImage.size()) + 1); }, kPastFile},
        // The first entry holds data bytes 0-4; the second entry with bytes starts at 5.
        {"entries overlapping", [&](auto& f) { PutLe<uint64_t>(f, at.offset(), 1); }, "resource archive: entries overlap"},
        {"entries adding up past the data area", [&](auto& f) { PutLe<uint64_t>(f, at.size(), 6); },
         "resource archive: entries add up past the data area"},
        {"a data byte of no entry", [&](auto& f) { PutLe<uint64_t>(f, at.size(), 4); }, kUnused},
        {"trailer magic byte flipped", flip(at.trailer + 3), kNoTrailer},
        {"trailer count byte flipped", flip(at.count()),
         "resource archive: directory size does not match its entries"},
        {"trailer reserved byte flipped", flip(at.count() + 4), "resource archive: reserved trailer field is not zero"},
        {"trailer archive size byte flipped", flip(at.archiveSize()), kUnused},
        {"trailer archive size high byte flipped", flip(at.archiveSize() + 7), kPastFile},
        {"trailer cut by five bytes", [](auto& f) { f.resize(f.size() - 5); }, kNoTrailer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto file = good;
        c.damage(file);
        file.shrink_to_fit(); // exactly the file's bytes: a read past them is a heap overflow
        std::string error;
        EXPECT_FALSE(ResourceArchive::ParseRequired(file, &error));
        EXPECT_EQ(error, c.reason);

        std::string toolError;
        const auto forTools = ResourceArchive::Parse(file, &toolError);
        if (c.reason == std::string_view(kNoTrailer))
            EXPECT_TRUE(forTools && forTools->Entries().empty());
        else
            EXPECT_EQ(toolError, c.reason);
    }
}

// A directory of many entries laid out by hand over a data area of dataSize bytes
// (byte i holds i), each entry an (offset, size) of that area.
std::vector<uint8_t> HandMadeArchive(uint64_t dataSize, const std::vector<std::pair<uint64_t, uint64_t>>& entries)
{
    std::vector<uint8_t> file(kImage);
    for (uint64_t i = 0; i < dataSize; ++i)
        file.push_back(static_cast<uint8_t>(i));
    const size_t directoryStart = file.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        file.resize(file.size() + 24);
        const size_t record = file.size() - 24;
        file[record] = static_cast<uint8_t>(ResourceKind::RcDataById);
        PutLe<int32_t>(file, record + 4, static_cast<int32_t>(i));
        PutLe<uint64_t>(file, record + 8, entries[i].first);
        PutLe<uint64_t>(file, record + 16, entries[i].second);
    }
    const uint64_t directorySize = file.size() - directoryStart;
    for (const char c : std::string_view("ORVRSRC1"))
        file.push_back(static_cast<uint8_t>(c));
    file.resize(file.size() + 24);
    const size_t trailer = file.size() - ResourceArchive::kTrailerSize;
    PutLe<uint32_t>(file, trailer + 8, static_cast<uint32_t>(entries.size()));
    PutLe<uint64_t>(file, trailer + 16, directorySize);
    PutLe<uint64_t>(file, trailer + 24, file.size() - kImage.size());
    return file;
}

// A tampered launcher once had 20,000 entries all naming the same 4 MiB, and each was
// copied; now the directory is judged before any byte is copied.
TEST(ResourceArchiveTest, TwentyThousandEntriesNeverReadABytePastTheDataArea)
{
    constexpr uint64_t kShared = 4u << 20;
    constexpr size_t kEntries = 20000;
    std::string error;
    const auto shared = HandMadeArchive(kShared, std::vector<std::pair<uint64_t, uint64_t>>(kEntries, {0, kShared}));
    EXPECT_FALSE(ResourceArchive::Parse(shared, &error));
    EXPECT_EQ(error, "resource archive: entries add up past the data area");

    // As many one-byte entries, listed from the last byte of the area to the first.
    std::vector<std::pair<uint64_t, uint64_t>> reversed;
    for (size_t i = 0; i < kEntries; ++i)
        reversed.emplace_back(kEntries - 1 - i, 1);
    const auto parsed = ResourceArchive::Parse(HandMadeArchive(kEntries, reversed), &error);
    ASSERT_TRUE(parsed) << error;
    ASSERT_EQ(parsed->Entries().size(), kEntries);
    EXPECT_EQ(parsed->Entries().front().data, std::vector<uint8_t>{static_cast<uint8_t>(kEntries - 1)});

    // The last entry moved onto its neighbour's byte: the sizes still add up to the area.
    reversed.back() = {1, 1};
    EXPECT_FALSE(ResourceArchive::Parse(HandMadeArchive(kEntries, reversed), &error));
    EXPECT_EQ(error, "resource archive: entries overlap");
}

// Every single-byte change of the directory either still parses, with every entry inside
// the file, or is rejected; every change of the trailer is rejected; none reads past the end.
TEST(ResourceArchiveTest, AnyChangedDirectoryOrTrailerByteIsSafe)
{
    const auto good = WithArchive(kImage, SampleArchive());
    const Layout at(good);
    for (size_t pos = at.directory; pos < good.size(); ++pos) {
        for (const uint8_t mask : {0x01, 0x10, 0x80, 0xFF}) {
            auto file = good;
            file[pos] ^= mask;
            file.shrink_to_fit();
            const auto parsed = ResourceArchive::ParseRequired(file);
            if (!parsed)
                continue;
            EXPECT_LT(pos, at.trailer) << "trailer byte " << pos << " ^ " << int(mask) << " went unnoticed";
            size_t total = 0;
            for (const auto& entry : parsed->Entries())
                total += entry.data.size() + entry.name.size();
            EXPECT_LE(total, file.size()) << "byte " << pos << " ^ " << int(mask);
        }
    }
}

constexpr char16_t kCutLauncherText[] = u"The launcher file is damaged (resource archive: no trailer at the end of "
                                        u"the file). Please download the launcher again.";

UnicodeString LauncherLoadFailure()
{
    try {
        platform::LoadLauncherResources();
    } catch (const platform::Exception& error) {
        return error.Message();
    }
    return u"(no error)";
}

TEST(ResourceArchiveTest, DamagedArchiveInAFileGivesNoResources)
{
    testing_support::TempDir dir;
    const auto path = dir.path() / "damaged";
    const auto use = [&](const std::vector<uint8_t>& file) {
        testing_support::WriteFile(path, std::string(file.begin(), file.end()));
        platform::SetResourceFile(path);
    };
    auto file = WithArchive(kImage, SampleArchive());
    PutLe<uint32_t>(file, Layout(file).count(), 6);
    use(file);
    EXPECT_FALSE(platform::LoadRcData(64832));
    EXPECT_FALSE(platform::LoadRcData("TrajanPro"));
    EXPECT_EQ(platform::LoadStr(100), u"");
    EXPECT_EQ(LauncherLoadFailure(), u"The launcher file is damaged (resource archive: directory cut short). Please "
                                     u"download the launcher again.");
    EXPECT_EQ(platform::LoadStr(100), u"");

    file = WithArchive(kImage, SampleArchive());
    file.resize(file.size() - 5);
    use(file);
    EXPECT_EQ(LauncherLoadFailure(), kCutLauncherText);
    EXPECT_FALSE(platform::LoadRcData(64832));

    use(WithArchive(kImage, SampleArchive()));
    EXPECT_EQ(LauncherLoadFailure(), u"(no error)");
    EXPECT_EQ(platform::LoadRcData(64832), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(platform::LoadStr(100), u"Hi");
    platform::SetResourceFile({});
}

#ifndef _WIN32 // the Windows launcher comes with its window
// The built launcher with the end of its file cut off: before any window or settings it
// reports itself damaged through the standard error report (standard error on the
// offscreen platform), ends with code 1 and leaves nothing beside itself.
TEST(ResourceArchiveTest, CutLauncherReportsItselfDamagedAndEndsWithCodeOne)
{
    const std::filesystem::path built = ORVANE_LAUNCHER_PATH;
    ASSERT_TRUE(std::filesystem::exists(built)) << "build orvane-launcher first: " << built;
    testing_support::TempDir folder;
    const auto launcher = folder.path() / "orvane-launcher";
    std::filesystem::copy_file(built, launcher);
    std::filesystem::resize_file(launcher, std::filesystem::file_size(launcher) - 5);

    const auto outcome =
        testing_support::Run({"env", "QT_QPA_PLATFORM=offscreen", launcher.string()}, std::chrono::seconds(60));
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
    EXPECT_NE(outcome.err.find("Orvane: " + platform::ToUtf8(kCutLauncherText) + "\n"), std::string::npos)
        << outcome.err;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}
#endif

} // namespace
