// The resource archive appended to executables: round trip, and damaged archives
// rejected without reading past the end of the file.

#include "platform/ResourceArchive.h"
#include "platform/Resources.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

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

TEST(ResourceArchiveTest, DamagedArchivesAreRejected)
{
    const auto good = WithArchive(kImage, SampleArchive());
    const Layout at(good);
    using Damage = std::function<void(std::vector<uint8_t>&)>;
    const struct {
        const char* what;
        Damage damage;
    } cases[] = {
        {"count past the directory", [&](auto& f) { PutLe<uint32_t>(f, at.count(), 6); }},
        {"huge count", [&](auto& f) { PutLe<uint32_t>(f, at.count(), 0xFFFFFFFF); }},
        {"archive size past the file", [&](auto& f) { PutLe<uint64_t>(f, at.archiveSize(), f.size() + 1); }},
        {"archive size below the trailer", [&](auto& f) { PutLe<uint64_t>(f, at.archiveSize(), 31); }},
        {"directory size past the archive", [&](auto& f) { PutLe<uint64_t>(f, at.directorySize(), f.size()); }},
        {"huge directory size", [&](auto& f) { PutLe<uint64_t>(f, at.directorySize(), ~uint64_t{0}); }},
        {"directory cut by one byte", [&](auto& f) { PutLe<uint64_t>(f, at.directorySize(), GetLe<uint64_t>(f, at.directorySize()) - 1); }},
        {"entry offset past the data", [&](auto& f) { PutLe<uint64_t>(f, at.offset(), f.size()); }},
        {"entry size past the data", [&](auto& f) { PutLe<uint64_t>(f, at.size(), 1000); }},
        {"entry size wrapping around", [&](auto& f) { PutLe<uint64_t>(f, at.size(), ~uint64_t{0}); }},
        {"name past the directory", [&](auto& f) { PutLe<uint16_t>(f, at.nameLength(), 0xFFFF); }},
        {"unknown kind", [&](auto& f) { f[at.kind()] = 9; }},
        {"start of the archive cut off", [&](auto& f) { f.erase(f.begin(), f.begin() + static_cast<long>(kImage.size()) + 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto file = good;
        c.damage(file);
        file.shrink_to_fit(); // exactly the file's bytes: a read past them is a heap overflow
        std::string error;
        EXPECT_FALSE(ResourceArchive::Parse(file, &error));
        EXPECT_NE(error.find("resource archive"), std::string::npos) << error;
    }
}

// Every single-byte change of the directory or the trailer either still parses, with
// every entry inside the file, or is rejected; none reads past the end.
TEST(ResourceArchiveTest, AnyChangedDirectoryOrTrailerByteIsSafe)
{
    const auto good = WithArchive(kImage, SampleArchive());
    const Layout at(good);
    for (size_t pos = at.directory; pos < good.size(); ++pos) {
        for (const uint8_t mask : {0x01, 0x10, 0x80, 0xFF}) {
            auto file = good;
            file[pos] ^= mask;
            file.shrink_to_fit();
            const auto parsed = ResourceArchive::Parse(file);
            if (!parsed)
                continue;
            size_t total = 0;
            for (const auto& entry : parsed->Entries())
                total += entry.data.size() + entry.name.size();
            EXPECT_LE(total, file.size()) << "byte " << pos << " ^ " << int(mask);
        }
    }
}

TEST(ResourceArchiveTest, DamagedArchiveInAFileGivesNoResources)
{
    testing_support::TempDir dir;
    auto file = WithArchive(kImage, SampleArchive());
    PutLe<uint32_t>(file, Layout(file).count(), 6);
    const auto path = dir.path() / "damaged";
    testing_support::WriteFile(path, std::string(file.begin(), file.end()));
    platform::SetResourceFile(path);
    EXPECT_FALSE(platform::LoadRcData(64832));
    EXPECT_FALSE(platform::LoadRcData("TrajanPro"));
    EXPECT_EQ(platform::LoadStr(100), u"");

    file = WithArchive(kImage, SampleArchive());
    testing_support::WriteFile(path, std::string(file.begin(), file.end()));
    platform::SetResourceFile(path);
    EXPECT_EQ(platform::LoadRcData(64832), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(platform::LoadStr(100), u"Hi");
    platform::SetResourceFile({});
}

} // namespace
