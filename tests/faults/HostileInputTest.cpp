// Hostile input the other suites leave out: manifests with NUL bytes, deep nesting and
// a million entries, absurd length headers on the manifest, and a launcher entry whose
// name is full of shell syntax, carried through a real self-update to the restarted
// launcher.
//
// Covered elsewhere, not repeated here: traversal, absolute and drive-letter paths and
// 5,000-character paths (FileUtilsTest); download.php's hostile items and oversized
// lists (DownloadPhpTest); self paths with control characters (SelfUpdateTest);
// truncated settings and packs with counts past the end (SettingsTest, PngpackTest,
// ResourceArchiveTest); extreme bar values (ALProgressBarTest).

#include "tests/engine/TransferTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PhpServer.h"
#include "tests/support/SyncTool.h"
#include "tests/support/TestHttpServer.h"

#include "platform/Exception.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace testing_support;
using namespace transfer_testing;
using namespace std::chrono_literals;

namespace {

constexpr char kHash[] = "0123456789abcdef0123456789abcdef";
constexpr char16_t kManifestError[] = u"Error in XML file!";

std::string Normal(const std::string& path, const std::string& extra = "")
{
    return "<normal path=\"" + path + "\" size=\"10\" hash=\"" + kHash + "\"" + extra + "/>";
}

struct Parsed {
    bool ok = false;
    FileSet set = MakeFileSet();
    std::vector<Box> boxes;
};

Parsed Parse(const std::string& xml)
{
    platform::MessageBoxRecorder recorder;
    Parsed parsed;
    std::istringstream in(xml);
    File self;
    parsed.ok = ParseManifest(in, parsed.set, self);
    parsed.boxes = Shown(recorder);
    return parsed;
}

std::string Nested(size_t depth)
{
    std::string xml;
    xml.reserve(depth * 7);
    for (size_t i = 0; i < depth; ++i)
        xml += "<x>";
    for (size_t i = 0; i < depth; ++i)
        xml += "</x>";
    return xml;
}

struct ManifestCase {
    const char* name;
    std::string xml;
    bool accepted;
    std::vector<UnicodeString> paths; // when accepted
};

void PrintTo(const ManifestCase& c, std::ostream* out) { *out << c.name; }

class HostileManifest : public testing::TestWithParam<ManifestCase> {};

// Whatever the bytes, the reader either refuses them with its box or yields only
// paths that stay below the game folder.
TEST_P(HostileManifest, IsRefusedWithItsBoxOrYieldsOnlySafePaths)
{
    const ManifestCase& c = GetParam();
    const Parsed p = Parse(c.xml);

    EXPECT_EQ(p.ok, c.accepted);
    if (c.accepted) {
        std::vector<UnicodeString> paths;
        for (const File& entry : p.set) {
            paths.push_back(entry.path);
            EXPECT_TRUE(IsSafeRelativePath(entry.path)) << platform::ToUtf8(entry.path);
        }
        EXPECT_EQ(paths, c.paths);
        EXPECT_EQ(p.boxes, std::vector<Box>{});
    } else {
        ASSERT_EQ(p.boxes.size(), 1u);
        EXPECT_EQ(p.boxes[0].caption, kManifestError);
        EXPECT_TRUE(p.set.empty());
    }
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Table, HostileManifest,
    testing::Values(
        // The parser reads up to the first NUL byte: what stands before it must be whole.
        ManifestCase{"nul_inside_a_path", "<files>"s + Normal("a.dat\0/../../etc/passwd"s) + "</files>", false, {}},
        ManifestCase{"nul_inside_an_element", "<files><normal\0"s + Normal("b.dat") + "</files>", false, {}},
        ManifestCase{"nul_after_the_document", "<files>"s + Normal("a.dat") + "</files>\0<normal/>"s, true, {u"a.dat"}},
        ManifestCase{"nul_byte_first", "\0<files/>"s, false, {}},
        // A character reference to NUL ends the value where it stands.
        ManifestCase{"nul_reference_in_a_path", "<files>" + Normal("a.dat&#0;\\..\\..\\evil") + "</files>", true, {u"a.dat"}},
        ManifestCase{"nul_reference_alone", "<files>" + Normal("&#0;") + "</files>", false, {}},
        // Nesting deep enough to overflow a recursive parser's stack.
        ManifestCase{"deeply_nested_inside_an_entry",
                     "<files><normal path=\"a.dat\" size=\"1\" hash=\""s + kHash + "\">" + Nested(1'000'000) + "</normal></files>",
                     true, {u"a.dat"}},
        ManifestCase{"deeply_nested_entries", "<files>" + Nested(1'000'000) + "</files>", false, {}},
        ManifestCase{"deeply_nested_and_unclosed", "<files>" + Nested(1'000'000).substr(0, 3'000'000), false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A million entries go through the reader and the checker threads in one piece; none
// exists locally, so all of them are left to fetch.
TEST(HostileManifestSize, AMillionEntriesAreReadAndChecked)
{
    constexpr size_t kEntries = 1'000'000;
    std::string xml = "<files>\n";
    xml.reserve(kEntries * 80);
    for (size_t i = 0; i < kEntries; ++i)
        xml += "<normal path=\"d" + std::to_string(i % 100) + "\\f" + std::to_string(i) + "\" size=\"3\" hash=\"" +
               kHash + "\"/>\n";
    xml += "</files>\n";

    struct Fixture : RunFixture {
        using RunFixture::boxes;
        using RunFixture::MakeRun;
        using RunFixture::run;
        using RunFixture::window;
    } fixture;
    fixture.MakeRun(u"http://127.0.0.1:9/");
    FileSet set = MakeFileSet();
    File self;
    {
        std::istringstream in(xml);
        xml.clear();
        xml.shrink_to_fit();
        ASSERT_TRUE(ParseManifest(in, set, self));
    }
    ASSERT_EQ(set.size(), kEntries);
    FileList list(set.begin(), set.end());
    set.clear();

    CheckFiles(fixture.run.get(), list, false, 0.0);

    EXPECT_EQ(list.size(), kEntries + 1); // and the end mark
    EXPECT_EQ(fixture.run->total, 3 * kEntries);
    EXPECT_EQ(fixture.window.total_progress.Max(), static_cast<int64_t>(kEntries));
    EXPECT_EQ(Shown(fixture.boxes), std::vector<Box>{});
}

// The manifest's length header sets the maximum of both bars. Values past the 64-bit
// range are held at its end instead of wrapping round to a negative maximum.
struct LengthCase {
    const char* name;
    std::string header;
    UnicodeString shownMaximum; // the "of" part of the manifest's download text
};

void PrintTo(const LengthCase& c, std::ostream* out) { *out << c.name; }

class HugeContentLength : public RunFixture, public testing::TestWithParam<LengthCase> {};

TEST_P(HugeContentLength, BarsAndTextsHoldAndTheRunEnds)
{
    const std::string manifest = "<files/>";
    TestHttpServer server([&](const HttpRequest&) {
        HttpResponse response{200, manifest};
        response.sendLength = false;
        response.headers = {GetParam().header};
        return response;
    });
    MakeRun(platform::FromUtf8(server.Url()));

    window.RunUpdate(*run);

    bool seen = false;
    for (const UnicodeString& text : window.downloadStatus.History()) {
        EXPECT_LT(text.size(), 64u) << platform::ToUtf8(text);
        seen = seen || text.ends_with(GetParam().shownMaximum);
    }
    EXPECT_TRUE(seen) << "no download text ends with " << platform::ToUtf8(GetParam().shownMaximum);
    // Either libcurl holds the reply short of the length (and the run says so) or it
    // has ignored a length it cannot use; both end the run normally.
    for (const Box& box : Shown(boxes))
        EXPECT_EQ(box, (Box{u"", u"Unable to download...", platform::MB_ICONERROR}));
    EXPECT_TRUE(window.StartBtn.Enabled());
    EXPECT_EQ(window.total_progress.Max(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HugeContentLength,
    testing::Values(LengthCase{"largest_64_bit", "Content-Length: 9223372036854775807", u" of 9223372036854.8 MB"},
                    LengthCase{"past_64_bits", "Content-Length: 99999999999999999999", u" of 9223372036854.8 MB"},
                    LengthCase{"past_unsigned_64_bits", "Content-Length: 18446744073709551616", u" of 9223372036854.8 MB"}),
    [](const auto& info) { return std::string(info.param.name); });

// The launcher's own entry names a file full of shell and batch syntax. The real
// self-update fetches it, writes and starts the script, and the script puts the new
// launcher in place and starts it; none of the syntax is ever run.
class HostileLauncherName : public testing::Test {
protected:
    void SetUp() override
    {
        if (!PhpServer::Available())
            GTEST_SKIP() << "php with its bz2 extension is not installed";
    }

    // The manifest's launcher entry for this name and content, and its copy in the tree.
    void Publish(const std::string& xmlName, const std::string& fileName, const std::string& content)
    {
        const std::string copy = Bz2Compress(content);
        WriteFile(tree / (fileName + ".bz2"), copy);
        const std::string hash = platform::HexOf(platform::Md5Of(content.data(), content.size()));
        WriteFile(tree / "files.xml", "<files>\n<self path=\"" + xmlName + "\" size=\"" + std::to_string(copy.size()) +
                                          "\" hash=\"" + hash + "\"/>\n</files>\n");
    }

    testing_support::Outcome Sync(const fs::path& launcher)
    {
        return RunSync({.address = server->Url(), .folder = client, .options = {"--launcher", launcher.string()}, .game = ""});
    }

    // None of the files that the syntax in the names would have made, anywhere.
    void ExpectNothingRan()
    {
        for (const fs::path& folder : {client, tree})
            for (const auto& entry : fs::recursive_directory_iterator(folder)) {
                const std::string file = entry.path().filename().string();
                EXPECT_TRUE(file != "injected" && file != "injected1" && file != "injected2") << entry.path();
            }
    }

    TempDir root;
    fs::path tree = root.path() / "tree";
    fs::path client = root.path() / "client";
    std::unique_ptr<PhpServer> server;
};

constexpr char kOldLauncher[] = "#!/bin/sh\nexit 0\n";
constexpr char kNewLauncher[] = "#!/bin/sh\necho started > started.marker\n";

// Only syntax a player's Windows can hold in a name: '"', '|' and '*' make a manifest
// path every launcher refuses (PathRulesTest, SyncTest).
TEST_F(HostileLauncherName, ShellSyntaxInTheNameIsCarriedNotRun)
{
    const std::string name = "Orvane 'launcher' $(touch injected1) `touch injected2` %PATH% 'q' ; & ~ $HOME";
    const std::string xmlName = "Orvane 'launcher' $(touch injected1) `touch injected2` %PATH% 'q' ; &amp; ~ $HOME";
    Publish(xmlName, name, kNewLauncher);
    server = std::make_unique<PhpServer>(tree);
    const fs::path launcher = client / name;
    WriteFile(launcher, kOldLauncher);

    const auto outcome = Sync(launcher);

    // The script asks the old launcher to end; it may do so before it has ended by itself.
    EXPECT_TRUE(outcome.exitCode == 0 || outcome.signal == SIGTERM) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.err, "");
    bool finished = false;
    for (int i = 0; i < 200 && !finished; ++i) {
        finished = !ReadFile(client / "started.marker").empty() && !fs::exists(client / "update.sh");
        if (!finished)
            std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(finished) << "the new launcher was not started";
    EXPECT_EQ(ReadFile(launcher), kNewLauncher);
    EXPECT_FALSE(fs::exists(client / (name + ".new")));
    ExpectNothingRan();
}

TEST_F(HostileLauncherName, ALineBreakInTheNameIsRefusedAndTheLauncherStays)
{
    const std::string name = "Orvane\ntouch injected";
    Publish("Orvane&#10;touch injected", name, kNewLauncher);
    server = std::make_unique<PhpServer>(tree);
    const fs::path launcher = client / "orvane-launcher";
    WriteFile(launcher, kOldLauncher);

    const auto outcome = Sync(launcher);

    // A control character is no name a player's Windows can hold: the manifest is refused.
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.err, "Error in XML file!: Unsafe path in the manifest: \"" + name + "\"\n");
    EXPECT_EQ(outcome.out.find("Download complete"), std::string::npos) << outcome.out;
    EXPECT_EQ(ReadFile(launcher), kOldLauncher);
    EXPECT_FALSE(fs::exists(client / "update.sh"));
    ExpectNothingRan();
}

} // namespace
