#pragma once
// What the window suites share: copies of the built launcher configured with
// confector, and a game published for it.

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace window_test {

using namespace std::chrono_literals;

// A copy of the built launcher in `folder`, keeping its name and mode.
std::filesystem::path CopyLauncher(const std::filesystem::path& folder);

// Writes the launcher's settings with confector; fails the calling test when it cannot.
void ConfigureLauncher(const std::filesystem::path& launcher, const std::string& address, const std::string& game,
                       const std::string& shortcut, bool skipShortcut);

// Publishes a game folder as an update tree (with the launcher's own entry when given).
void Publish(const std::filesystem::path& game, const std::filesystem::path& tree,
             const std::filesystem::path& self = {});

using testing_support::Snapshot;

} // namespace window_test
