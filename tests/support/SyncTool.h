#pragma once
// orvane-sync, the console updater, run as the suites run it. Header only: each suite
// names the program built for its system in ORVANE_SYNC_PATH.

#include "platform/Text.h"
#include "tests/support/ChildProcess.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct SyncRun {
    std::string address;                // the update server's
    std::filesystem::path folder;       // the player's folder
    bool full = false;                  // a full check (--full)
    std::vector<std::string> options;   // --launcher PATH, --stall-seconds N...
    std::string game = "bin/game.exe";  // the game the suites publish; empty: no --game
    // The waits before a failed request's retries (--retry-waits): three retries at once
    // by default, so that a failing server costs no seconds; nullopt: the launcher's own.
    std::optional<std::string> retryWaits = "0,0,0";
    std::chrono::milliseconds timeout = std::chrono::seconds(90);
};

inline std::vector<std::string> SyncCommand(const SyncRun& run)
{
    std::vector<std::string> argv{ORVANE_SYNC_PATH};
    if (run.full)
        argv.push_back("--full");
    if (!run.game.empty())
        argv.insert(argv.end(), {"--game", run.game});
    if (run.retryWaits)
        argv.insert(argv.end(), {"--retry-waits", *run.retryWaits});
    argv.insert(argv.end(), run.options.begin(), run.options.end());
    argv.push_back(run.address);
    argv.push_back(platform::PathText(run.folder));
    return argv;
}

// Runs it to its end, killed after run.timeout.
inline Outcome RunSync(const SyncRun& run)
{
    return Run(SyncCommand(run), run.timeout);
}

} // namespace testing_support
