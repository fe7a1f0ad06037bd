// The pack builder on Windows, as an admin runs it: pictures checked by the system's own
// decoder, a pack that lists what went in and gives it back, read from a pack or from a
// Windows launcher's resources, and bad input refused in one line naming the file.

#include "platform/ResourceArchive.h"
#include "platform/Resources.h"
#include "platform/Text.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::Run;
using testing_support::TempDir;
using testing_support::WriteFile;

const fs::path kSkin = ORVANE_SKIN_DIR;

testing_support::Outcome Pack(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{ORVANE_PACK_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return Run(command);
}

std::string Text(const fs::path& path)
{
    return platform::PathText(path);
}

class PackToolWindows : public ::testing::Test {
protected:
    TempDir dir;
    const fs::path pack = dir.path() / u8"sk\u00F3rka.pack";
    const std::string background = Text(kSkin / "background.png");
    const std::string start = Text(kSkin / "lang/0/start-up.png");
};

TEST_F(PackToolWindows, BuiltPackListsAndGivesBackWhatWentIn)
{
    const auto built = Pack({"build", Text(pack), "-1=" + background, "50=" + start});
    ASSERT_EQ(built.exitCode, 0) << built.err;

    const auto listed = Pack({"list", Text(pack)});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find("-1                   0"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("800x600"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("\n50 "), std::string::npos) << listed.out;

    const fs::path extracted = dir.path() / "start.png";
    ASSERT_EQ(Pack({"extract", Text(pack), "50", Text(extracted)}).exitCode, 0);
    EXPECT_EQ(ReadFile(extracted), ReadFile(kSkin / "lang/0/start-up.png"));
}

// A Windows launcher carries its pack as raw data resource 1 of the archive after the program.
TEST_F(PackToolWindows, LauncherIsReadThroughItsResourceArchive)
{
    ASSERT_EQ(Pack({"build", Text(pack), "7=" + start}).exitCode, 0);
    const auto program = platform::ReadWholeFile(ORVANE_PACK_PATH);
    const auto packBytes = platform::ReadWholeFile(pack);
    ASSERT_TRUE(program && packBytes);
    std::vector<uint8_t> launcher = *program;
    launcher.resize(launcher.size() - platform::ResourceArchive::ArchiveSize(launcher));
    platform::ResourceArchive archive;
    archive.Put({platform::ResourceKind::RcDataById, 1, {}, *packBytes});
    const auto tail = archive.Serialize();
    launcher.insert(launcher.end(), tail.begin(), tail.end());
    const fs::path launcherFile = dir.path() / "Orvane launcher.exe";
    WriteFile(launcherFile, std::string(launcher.begin(), launcher.end()));

    const auto listed = Pack({"list", Text(launcherFile)});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find("\n7 "), std::string::npos) << listed.out;
}

TEST_F(PackToolWindows, PictureTheDecoderRefusesIsNamedInOneLine)
{
    std::string cut = ReadFile(kSkin / "background.png").substr(0, 3000);
    cut += std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12); // a whole stream, its picture data cut short
    const fs::path picture = dir.path() / "cut.png";
    WriteFile(picture, cut);

    const auto refused = Pack({"build", Text(pack), "1=" + Text(picture)});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, Text(picture) + ": is not a PNG image\n");
    EXPECT_FALSE(fs::exists(pack));
}

} // namespace
