// server/check-site.sh, the admin's check of a site, against the production recipe:
// nginx and PHP-FPM serving a tree orvane-publish wrote. The servers run as this user
// (root here), so a file only root can read is still served; only the check's look at
// the tree as the web server's user can find it.

#include "tests/support/ChildProcess.h"
#include "tests/support/NginxFpmServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

constexpr char kWebUser[] = "www-data";

class CheckSite : public testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string missing = NginxFpmServer::Missing(); !missing.empty())
            GTEST_SKIP() << missing << " (scripts/install-deps.sh installs it)";
        if (::geteuid() != 0)
            GTEST_SKIP() << "looking at the tree as " << kWebUser << " needs root";
        if (!::getpwnam(kWebUser))
            GTEST_SKIP() << "there is no user " << kWebUser;

        // The web server's user must reach the tree, as below /srv.
        fs::permissions(scratch.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
        WriteFile(Game() / "bin/game.exe", "#!/bin/sh\necho game\n");
        WriteFile(Game() / "data/map one.pak", RandomBytes(300 * 1024, 1));
        WriteFile(Game() / "readme & notes.txt", "hi\n"); // the smallest: the copy the check fetches
        const Outcome published = testing_support::Run({ORVANE_PUBLISH_PATH, Game().string(), Tree().string()});
        ASSERT_EQ(published.exitCode, 0) << published.err;
        fs::copy_file(fs::path(ORVANE_SOURCE_DIR) / "server" / "download.php", Tree() / "download.php");
        server = std::make_unique<NginxFpmServer>(Tree());
    }

    Outcome Check(const std::string& url)
    {
        const std::string script = (fs::path(ORVANE_SOURCE_DIR) / "server" / "check-site.sh").string();
        return testing_support::Run({"/bin/sh", script, url, Tree().string(), kWebUser});
    }

    fs::path Game() const { return scratch.path() / "game"; }
    fs::path Tree() const { return scratch.path() / "tree"; }

    TempDir scratch;
    std::unique_ptr<NginxFpmServer> server;
};

} // namespace

TEST_F(CheckSite, PassesATreeServedAndReadableByTheWebServersUser)
{
    const Outcome check = Check(server->Url());
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_EQ(check.err, "");
    // The copy's name needs escaping in its address, and the batch fetched it too.
    EXPECT_NE(check.out.find("readme%20%26%20notes.txt.bz2 is "), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("download.php sends readme & notes.txt.bz2"), std::string::npos) << check.out;
}

TEST_F(CheckSite, NamesWhatTheWebServersUserCannotRead)
{
    struct Case {
        const char* name;
        fs::perms mode;
        const char* problem;
    };
    const Case cases[] = {
        {"readme & notes.txt.bz2", fs::perms::owner_read | fs::perms::owner_write, "www-data cannot read it"},
        {"files.xml", fs::perms::owner_read | fs::perms::owner_write, "www-data cannot read it"},
        {"data", fs::perms::owner_all, "www-data cannot open this folder"},
    };
    for (const Case& c : cases) {
        const fs::path target = Tree() / c.name;
        const fs::perms before = fs::status(target).permissions();
        fs::permissions(target, c.mode);
        const Outcome check = Check(server->Url());
        fs::permissions(target, before);

        EXPECT_EQ(check.exitCode, 1) << c.name;
        EXPECT_NE(check.err.find(target.string() + ": " + c.problem), std::string::npos) << c.name << ":\n" << check.err;
        EXPECT_NE(check.err.find("1 problem(s)"), std::string::npos) << c.name << ":\n" << check.err;
    }
}

// Where the address reaches another site (Debian's default one, say), the manifest is
// not found there.
TEST_F(CheckSite, FailsWhereTheAddressReachesNoTree)
{
    const Outcome check = Check(server->Url() + "elsewhere/");
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_NE(check.err.find(server->Url() + "elsewhere/files.xml: HTTP 404"), std::string::npos) << check.err;
}
