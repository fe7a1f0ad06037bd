// The pack builder as its users run it: built packs list what went in, load in the
// launcher, and can be read back from a launcher; bad input is refused in one line.

#include "Units/Pngpack.h"
#include "platform/ResourceArchive.h"
#include "platform/Resources.h"
#include "tests/controls/ControlsTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using controls_test::PngBytes;
using controls_test::Solid;
namespace fs = std::filesystem;

using testing_support::ToolResult;

// Runs the pack tool as a child process and judges it by exit code, output and the files it
// leaves. The tests write PNG files into a temporary directory, have the tool build a pack from
// them, and then check that pack by listing it, loading it through TPngPack, or extracting an
// image from a larger file that carries it in a resource archive. Refused input must give exit
// code 1 and a message that starts with the file at fault.
ToolResult PackTool(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), ORVANE_PACK_TOOL);
    return testing_support::RunTool(arguments);
}

// Copies by range and not as a C string, so zero bytes inside a PNG or pack survive.
std::string Bytes(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

class PackToolTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { controls_test::EnsureApplication(); }
    // The resource file is a setting of the whole process. It is cleared before dir_ is destroyed,
    // so that no later test is left pointing at a deleted file.
    void TearDown() override { platform::SetResourceFile({}); }

    fs::path WritePng(const std::string& name, const QImage& image)
    {
        const fs::path file = dir_.path() / name;
        testing_support::WriteFile(file, Bytes(PngBytes(image)));
        return file;
    }

    testing_support::TempDir dir_;
};

TEST_F(PackToolTest, BuiltPackListsWhatWentInAndLoadsInTheLauncher)
{
    const QImage background = Solid(80, 60, 0xFF102030);
    const QImage start = Solid(20, 4, 0x80FF8000);
    const fs::path pack = dir_.path() / "skin.pack";
    // The id -1 makes an argument that starts with a dash, which the tool must still take as an
    // image and not as an option.
    const ToolResult build = PackTool({"build", pack.string(), "-1=" + WritePng("bg.png", background).string(),
                               "54=" + WritePng("start.png", start).string()});
    ASSERT_EQ(build.exitCode, 0) << build.output;

    const ToolResult list = PackTool({"list", pack.string()});
    ASSERT_EQ(list.exitCode, 0) << list.output;
    // Images lie back to back, so the second one starts where the first ends: the offset of 54
    // equals the byte length of the background PNG.
    const std::string backgroundSize = std::to_string(PngBytes(background).size());
    EXPECT_NE(list.output.find("-1 "), std::string::npos) << list.output;
    EXPECT_NE(list.output.find(" 0 "), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("80x60"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("54 "), std::string::npos) << list.output;
    EXPECT_NE(list.output.find(" " + backgroundSize + " "), std::string::npos) << list.output; // offset of 54
    EXPECT_NE(list.output.find("20x4"), std::string::npos) << list.output;
    EXPECT_LT(list.output.find("80x60"), list.output.find("20x4")) << "images in the order given";

    // Goes through the same reader as the launcher, so the tool's output is tested against its
    // real consumer and not only against its own list command.
    controls_test::UsePackResource(dir_.path() / "resources", *platform::ReadWholeFile(pack));
    TPngPack loaded(1);
    platform::TPngImage image;
    loaded.GetImage(54, &image);
    EXPECT_EQ(image.Width(), 20);
    // The colour has alpha 0x80, so this also shows that transparency survives the round trip.
    EXPECT_EQ(image.Pixel(3, 3), start.pixel(0, 0));
}

TEST_F(PackToolTest, LauncherIsReadThroughItsResourceArchive)
{
    const QImage button = Solid(7, 5, 0xFF00AA00);
    const fs::path pack = dir_.path() / "skin.pack";
    ASSERT_EQ(PackTool({"build", pack.string(), "50=" + WritePng("b.png", button).string()}).exitCode, 0);

    platform::ResourceArchive archive;
    archive.Put({platform::ResourceKind::RcDataById, 1, {}, *platform::ReadWholeFile(pack)});
    const auto tail = archive.Serialize();
    const fs::path launcher = dir_.path() / "launcher";
    // The length 15 is one byte for 0x7F and 14 for the text. The literal is split because the E
    // would otherwise be read as part of the hex escape. With these bytes in front, the tool has
    // to find an archive that does not start at offset 0.
    testing_support::WriteFile(launcher, std::string("\x7F" "ELF fake image", 15) + Bytes(tail));

    const ToolResult list = PackTool({"list", launcher.string()});
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_NE(list.output.find("7x5"), std::string::npos) << list.output;

    const fs::path out = dir_.path() / "out.png";
    const ToolResult extract = PackTool({"extract", launcher.string(), "50", out.string()});
    ASSERT_EQ(extract.exitCode, 0) << extract.output;
    // Compares whole files: extraction must return the stored PNG bytes, not an image encoded
    // anew.
    EXPECT_EQ(testing_support::ReadFile(out), Bytes(PngBytes(button)));

    const ToolResult missing = PackTool({"extract", launcher.string(), "51", out.string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.output.find(launcher.string() + ": "), std::string::npos) << missing.output;
}

TEST_F(PackToolTest, BadInputIsRefusedInOneLineNamingTheFile)
{
    const fs::path good = WritePng("good.png", Solid(2, 2, 0xFF000000));
    const fs::path text = dir_.path() / "notes.png";
    testing_support::WriteFile(text, "not an image\n");
    const fs::path again = WritePng("again.png", Solid(3, 3, 0xFF000000));
    const fs::path pack = dir_.path() / "skin.pack";

    // The arguments of one refused run and the file its message must begin with. For a repeated id
    // that is the second file, not the one that had the id first.
    struct Case {
        std::vector<std::string> arguments;
        fs::path named;
    };
    const Case cases[] = {
        {{"build", pack.string(), "1=" + good.string(), "2=" + text.string()}, text},
        {{"build", pack.string(), "1=" + good.string(), "1=" + again.string()}, again},
        {{"list", text.string()}, text},
    };
    for (const Case& c : cases) {
        const ToolResult run = PackTool(c.arguments);
        SCOPED_TRACE(run.output);
        EXPECT_EQ(run.exitCode, 1);
        // Searching backwards from position 0 can only match at the start, so the result 0 means
        // that the output begins with the file name.
        EXPECT_EQ(run.output.rfind(c.named.string() + ": ", 0), 0u);
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1);
    }
    // Both refused builds had this path as their target, and neither may leave a file there.
    EXPECT_FALSE(fs::exists(pack));
}

} // namespace
