// The image pack: packs built to the layout by hand load and hand out their
// images; anything damaged or malformed ends the process with exit code 1.

#include "Units/PackReader.h"
#include "Units/Pngpack.h"
#include "platform/Exception.h"
#include "platform/Resources.h"
#include "tests/controls/ControlsTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <string>
#include <utility>

namespace {

using controls_test::PngBytes;
using controls_test::Solid;
using platform::TPngImage;

using ImageList = std::vector<std::pair<int32_t, std::vector<uint8_t>>>;

// Builds image packs byte by byte, so that TPngPack and the builder are tested against the layout
// and not against each other. A pack is the PNG streams back to back, a table of 12-byte records
// and a 20-byte SHA-1 trailer; HandMadePack joins the parts and Seal adds the trailer. UsePack
// then makes the bytes the process's resource, which has to happen before a TPngPack loads id 1.
// Damaged packs are loaded in a child process, because the loader ends the process on them.
void PutLe32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Writes 12 bytes: id, reserved, offset. The casts keep the two's complement bits, so -1 is stored
// as FF FF FF FF and an offset of -8 as F8 FF FF FF.
void PutRecord(std::vector<uint8_t>& body, int32_t id, uint32_t reserved, int32_t offset)
{
    PutLe32(body, static_cast<uint32_t>(id));
    PutLe32(body, reserved);
    PutLe32(body, static_cast<uint32_t>(offset));
}

// Scrambles a plain body with its own SHA-1 digest and appends the digest.
std::vector<uint8_t> Seal(std::vector<uint8_t> body)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The digest is taken over the plain body, before the XOR, so a reader has to unscramble first
    // and hash afterwards. EXPECT is used because ASSERT cannot return from a function with a
    // result.
    EXPECT_EQ(EVP_Digest(body.data(), body.size(), digest, &length, EVP_sha1(), nullptr), 1);
    EXPECT_EQ(length, 20u);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] ^= digest[i % 20];
    body.insert(body.end(), digest, digest + 20);
    return body;
}

// The layout written out byte by byte: images in order, then their records in order.
std::vector<uint8_t> HandMadePack(const ImageList& images, uint32_t reserved = 0)
{
    std::vector<uint8_t> body;
    std::vector<int32_t> offsets;
    for (const auto& [id, png] : images) {
        // The offset is noted before the image is appended. Images of 100 and 50 bytes get offsets
        // 0 and 100, their records start at 150 and 162, and the sealed pack has 174 + 20 = 194
        // bytes.
        offsets.push_back(static_cast<int32_t>(body.size()));
        body.insert(body.end(), png.begin(), png.end());
    }
    for (size_t i = 0; i < images.size(); ++i)
        PutRecord(body, images[i].first, reserved, offsets[i]);
    return Seal(body);
}

// Image i of a set: its own size and colour, so that a mix-up shows.
QImage Numbered(int i)
{
    // Image 1, for example, is 4x4 with colour 10, 235, 7 and alpha 254. The green term would fall
    // below zero from i = 13 on.
    return Solid(3 + i, 2 + 2 * i, qRgba(10 * i, 255 - 20 * i, 7 * i, 255 - i));
}

// The position in this list is also the Numbered index, so id 50 goes with Numbered(1).
const std::vector<int32_t> kSkinIds = {-1, 50, 51, 52, 53, 54, 55};

ImageList SkinImages()
{
    ImageList images;
    for (size_t i = 0; i < kSkinIds.size(); ++i)
        images.push_back({kSkinIds[i], PngBytes(Numbered(static_cast<int>(i)))});
    return images;
}

void ExpectImage(const TPngImage& image, const QImage& expected)
{
    // A wrong size ends the check before any pixel is read. The images are one solid colour, so
    // two opposite corners stand for the rest.
    ASSERT_EQ(image.Width(), expected.width());
    ASSERT_EQ(image.Height(), expected.height());
    EXPECT_EQ(image.Pixel(0, 0), expected.pixel(0, 0));
    EXPECT_EQ(image.Pixel(image.Width() - 1, image.Height() - 1), expected.pixel(0, 0));
}

std::vector<int32_t> Ids(const TPngPack& pack)
{
    std::vector<int32_t> ids;
    for (const TEntry& entry : pack.Entries())
        ids.push_back(entry.id);
    return ids;
}

class PngpackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { controls_test::EnsureApplication(); }
    // Clears the process-wide resource file while the directory that holds it still exists.
    void TearDown() override { platform::SetResourceFile({}); }

    void UsePack(const std::vector<uint8_t>& pack) { controls_test::UsePackResource(dir_.path() / "resources", pack); }

    testing_support::TempDir dir_;
};

TEST_F(PngpackTest, HandMadePackOfTheSkinIdsLoadsAndHandsOutEachImage)
{
    UsePack(HandMadePack(SkinImages(), 0xA5A5A5A5u));
    TPngPack pack(1);

    // Entries come in the reverse of file order, as the table is read from its end. The layout
    // stores no count; the record with offset 0, that of the first image, is the last one read.
    EXPECT_EQ(Ids(pack), (std::vector<int32_t>{55, 54, 53, 52, 51, 50, -1}));
    EXPECT_EQ(pack.Entries().back().offset, 0);
    EXPECT_EQ(pack.Entries().front().reserved, 0xA5A5A5A5u);
    for (size_t i = 0; i < kSkinIds.size(); ++i) {
        SCOPED_TRACE(kSkinIds[i]);
        TPngImage image;
        pack.GetImage(kSkinIds[i], &image);
        ExpectImage(image, Numbered(static_cast<int>(i)));
    }
}

TEST_F(PngpackTest, BuilderWritesExactlyTheLayout)
{
    const ImageList images = SkinImages();
    std::vector<imagepack::Image> input;
    for (const auto& [id, png] : images)
        input.push_back({id, png});
    // Compares complete packs, so record order, zero reserved fields and the digest must all
    // agree.
    EXPECT_EQ(imagepack::Build(input), HandMadePack(images));
}

TEST_F(PngpackTest, LoadingAgainGivesTheSameEntries)
{
    UsePack(HandMadePack(SkinImages()));
    TPngPack pack(1);
    const auto first = Ids(pack);
    // A second load must replace the entries; appending would give 14 instead of 7.
    pack.Load(1);
    EXPECT_EQ(Ids(pack), first);
    pack.Load(nullptr); // a null name changes nothing
    EXPECT_EQ(Ids(pack), first);
}

TEST_F(PngpackTest, OfTwoRecordsWithTheSameIdTheOneNearerTheEndWins)
{
    // Id 7 stands for Numbered(1) and then Numbered(2). The later record is read first, and its
    // image is the one handed out.
    UsePack(HandMadePack({{-1, PngBytes(Numbered(0))}, {7, PngBytes(Numbered(1))}, {7, PngBytes(Numbered(2))}}));
    TPngPack pack(1);
    TPngImage image;
    pack.GetImage(7, &image);
    ExpectImage(image, Numbered(2));
}

TEST_F(PngpackTest, PackOfOneImageHasOneRecordAtOffsetZero)
{
    UsePack(HandMadePack({{42, PngBytes(Numbered(3))}}));
    TPngPack pack(1);
    ASSERT_EQ(pack.Entries().size(), 1u);
    EXPECT_EQ(pack.Entries()[0].offset, 0);
    TPngImage image;
    pack.GetImage(42, &image);
    ExpectImage(image, Numbered(3));
}

TEST_F(PngpackTest, UnknownIdRaisesAndLeavesTheImageAsItWas)
{
    UsePack(HandMadePack(SkinImages()));
    const TPngPack loaded(1);
    const TPngPack empty(nullptr);
    // The same must hold for a loaded pack and for one made with a null name, which has nothing to
    // search. The image is filled with id 50 beforehand, so clearing or overwriting it would show.
    for (const TPngPack* pack : {&loaded, &empty}) {
        TPngImage image;
        loaded.GetImage(50, &image);
        try {
            pack->GetImage(0, &image);
            ADD_FAILURE() << "no exception";
        } catch (const platform::Exception& error) {
            EXPECT_EQ(error.Message(), u"No such image!");
        }
        ExpectImage(image, Numbered(1));
    }
}

TEST_F(PngpackTest, ImageThatIsNotACompletePngRaisesWithoutReadingPastTheBody)
{
    // A stream cut short before IEND: the table bytes behind it are no chunk end.
    auto png = PngBytes(Numbered(1));
    // The IEND chunk is 12 bytes: length, type and checksum at four bytes each. The record and
    // seal are still correct, so the pack loads and the error comes only from GetImage.
    png.resize(png.size() - 12);
    std::vector<uint8_t> body = png;
    PutRecord(body, 5, 0, 0);
    UsePack(Seal(body));
    TPngPack pack(1);
    TPngImage image;
    EXPECT_THROW(pack.GetImage(5, &image), platform::Exception);
    EXPECT_TRUE(image.Empty());
}

struct BrokenPack {
    const char* name;
    // A function and not the bytes themselves, so a pack is built when the test runs, after
    // SetUpTestSuite, and not during static initialisation.
    std::function<std::vector<uint8_t>()> make;
};

// Counts from the last byte: 0 to 19 are the trailer, and 20 is the last byte of the table, the
// high byte of the last record's offset.
std::vector<uint8_t> Flipped(size_t fromEnd, uint8_t mask)
{
    auto pack = HandMadePack(SkinImages());
    pack[pack.size() - 1 - fromEnd] ^= mask;
    return pack;
}

// One image, then records with these offsets (the last one is read first).
std::vector<uint8_t> ImageAndRecords(std::vector<int32_t> offsets)
{
    std::vector<uint8_t> body = PngBytes(Numbered(0));
    for (const int32_t offset : offsets)
        PutRecord(body, 1, 0, offset);
    return Seal(body);
}

std::vector<uint8_t> RecordsWithoutOffsetZero()
{
    std::vector<uint8_t> body;
    // The offsets all lie inside the 36-byte body, but none is 0, so nothing marks the start of
    // the table.
    for (const int32_t offset : {8, 16, 24})
        PutRecord(body, 1, 0, offset);
    return Seal(body);
}

// The flipped bits break the match between body and digest. The packs made with Seal have a
// correct digest, so only the checks on length and offsets can refuse them: 11 bytes are one short
// of a record, and the bad offsets sit in the last record, read before the one with offset 0.
const BrokenPack kBrokenPacks[] = {
    {"bit flipped in the first body byte", [] { auto p = HandMadePack(SkinImages()); p[0] ^= 0x01; return p; }},
    {"bit flipped in the table", [] { return Flipped(20, 0x80); }},
    {"bit flipped in the first trailer byte", [] { return Flipped(19, 0x04); }},
    {"bit flipped in the last trailer byte", [] { return Flipped(0, 0x40); }},
    {"empty resource", [] { return std::vector<uint8_t>{}; }},
    {"resource shorter than the trailer", [] { return std::vector<uint8_t>(19, 0x33); }},
    {"digest of an empty body", [] { return Seal({}); }},
    {"body shorter than one record", [] { return Seal({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}); }},
    {"no record with offset 0", [] { return RecordsWithoutOffsetZero(); }},
    {"record pointing into the table", [] { return ImageAndRecords({0, static_cast<int32_t>(PngBytes(Numbered(0)).size())}); }},
    {"record pointing past the body", [] { return ImageAndRecords({0, 40000}); }},
    {"record pointing before the body", [] { return ImageAndRecords({0, -8}); }},
};

TEST_F(PngpackTest, DamagedOrMalformedPackEndsTheProcessWithCode1)
{
    for (const BrokenPack& broken : kBrokenPacks) {
        SCOPED_TRACE(broken.name);
        UsePack(broken.make());
        // EXPECT_EXIT runs the load in a child process, so the exit does not end the suite and the
        // loop can go on.
        EXPECT_EXIT({ TPngPack pack(1); }, ::testing::ExitedWithCode(1), "");
    }
}

TEST_F(PngpackTest, MissingResourceEndsTheProcessWithCode1)
{
    controls_test::UseArchiveWithoutPack(dir_.path() / "resources");
    // The archive itself is present and lacks only the entry. A lookup by number and one by name
    // must both end with code 1.
    EXPECT_EXIT({ TPngPack pack; pack.Load(1); }, ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT({ TPngPack pack("skin"); }, ::testing::ExitedWithCode(1), "");
}

} // namespace
