/*
 * Prepares what a window test runs against: a copy of the built launcher, the settings given to
 * that copy, and an update tree made from a game folder. Settings and tree come from command-line
 * tools whose paths are compiled in, so the copy has to exist before it is configured.
 */
#include "tests/window/WindowTestSupport.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace window_test {

fs::path CopyLauncher(const fs::path& folder)
{
    fs::create_directories(folder);
    const fs::path copy = folder / fs::path(ORVANE_LAUNCHER_PATH).filename();
    fs::copy_file(ORVANE_LAUNCHER_PATH, copy, fs::copy_options::overwrite_existing);
    return copy;
}

void ConfigureLauncher(const fs::path& launcher, const std::string& address, const std::string& game,
                       const std::string& shortcut, bool skipShortcut)
{
    const auto result = testing_support::RunTool({CONFECTOR_PATH, "set", launcher.string(), "--address", address, "--game",
                                                  game, "--shortcut", shortcut, "--skip-shortcut", skipShortcut ? "1" : "0"});
    // A fatal assertion here or in Publish leaves only the helper: the test is marked failed, but
    // its next line still runs.
    ASSERT_EQ(result.exitCode, 0) << result.output;
}

void Publish(const fs::path& game, const fs::path& tree, const fs::path& self)
{
    std::vector<std::string> argv{ORVANE_PUBLISH_PATH, game.string(), tree.string()};
    if (!self.empty()) {
        argv.push_back("--self");
        argv.push_back(self.string());
    }
    const auto result = testing_support::RunTool(argv);
    ASSERT_EQ(result.exitCode, 0) << result.output;
}

} // namespace window_test
