// orvane-sync: one update run of the launcher's engine, headless, for admins and
// scripts. Status lines go to standard output, message boxes to standard error;
// nothing waits for a click.
//
//   orvane-sync [--full] [--dry-run] [--game RELPATH] [--launcher PATH] ADDRESS DIR
//   orvane-sync [--full] [--dry-run] [--game RELPATH] --launcher PATH DIR
//
// DIR plays the launcher's folder (created when missing); one run per folder at a
// time. The manifest's launcher entry is compared with --launcher and left alone
// without it. A launcher also gives what its players' runs use: its mirrors, the
// release's public key and its speed cap, and, when no ADDRESS is given, its update
// address and game path, so that a run here is the one players get. Exit code 0 when the run ended normally, 1 when it failed. A box the run
// shows without a text (the manifest could not be fetched) is printed with the cause
// the run logged.
//
// --dry-run: the run stops after the check and prints what it would fetch and remove,
// "fetch: PATH" and "remove: PATH" a line each; nothing in DIR changes (its lock aside).
//
// --mirror URL (repeatable, in order) and --max-speed N stand in for the launcher's own
// mirrors and speed cap: a request that fails on one address goes on with the next,
// and N bytes a second (K and M: 1024 and 1048576) is the most any transfer takes.
//
// Test seams, not for admins: --stall-seconds N fails a transfer that receives no byte
// for N seconds instead of the launcher's 60, and --retry-waits MS,MS,... replaces the
// launcher's waits of 1, 2 and 4 s before the retries of a failed request (one retry
// each; "" for none), so that fault tests need not wait.

#include "Units/BuildInfo.h"
#include "Units/ConsoleWindow.h"
#include "Units/DownloaderThread.h"
#include "Units/RunLog.h"
#include "Units/Settings.h"
#include "Units/UpdateOptions.h"
#include "platform/GameFolder.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/ResourceArchive.h"
#include "platform/Resources.h"
#include "platform/Text.h"
#include "tools/ToolSupport.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr char kUsage[] = "orvane-sync [--full] [--dry-run] [--game RELPATH] [--launcher PATH] ADDRESS DIR\n"
                          "orvane-sync [--full] [--dry-run] [--game RELPATH] --launcher PATH DIR\n"
                          "  --launcher PATH  the launcher the players run: its own entry in the manifest is\n"
                          "                   compared with it, and its mirrors, public key and speed cap\n"
                          "                   apply (and its address and game path, without ADDRESS)\n"
                          "  --dry-run        list what a run would fetch and remove; DIR is left as it is\n"
                          "  --mirror URL     a further address of the release, tried in order when a request\n"
                          "                   fails on the one before (repeatable; replaces the launcher's)\n"
                          "  --max-speed N    at most N bytes a second, or N with K or M (1024 and 1048576\n"
                          "                   bytes), such as 512K (replaces the launcher's cap)\n"
                          "  example: orvane-sync http://127.0.0.1:8080/ ./game";

struct Options {
    bool full = false;
    bool dryRun = false;
    std::optional<std::string> game;
    std::string launcher;
    std::string address;
    std::string folder;
    long stallSeconds = 0; // 0: the launcher's own limit
    std::vector<std::string> mirrors;    // empty: the launcher's, if any
    std::optional<int64_t> maxSpeed;     // none: the launcher's cap, if any
    std::optional<std::vector<std::chrono::milliseconds>> retryWaits; // none: the launcher's
};

// A value the option cannot take: one line naming both, exit code 2.
[[noreturn]] void BadValue(const std::string& option, const std::string& problem)
{
    std::fprintf(stderr, "%s: %s\n", option.c_str(), problem.c_str());
    std::exit(2);
}

std::string Mirror(const std::string& text)
{
    if (const std::string problem = MirrorProblem(text); !problem.empty())
        BadValue("--mirror", problem);
    return text;
}

int64_t MaxSpeed(const std::string& text)
{
    std::string problem;
    const std::optional<int64_t> speed = ParseSpeed(text, &problem);
    if (!speed)
        BadValue("--max-speed", problem);
    return *speed;
}

std::vector<std::chrono::milliseconds> RetryWaits(const std::string& text)
{
    std::vector<std::chrono::milliseconds> waits;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find(',', start), text.size());
        long long milliseconds = -1;
        const auto [stop, status] = std::from_chars(text.data() + start, text.data() + end, milliseconds);
        if (status != std::errc() || stop != text.data() + end || milliseconds < 0 || milliseconds > 600'000 ||
            waits.size() == 10)
            BadValue("--retry-waits", "'" + text + "' is not a list of up to 10 waits in milliseconds (0 to 600000)");
        waits.emplace_back(milliseconds);
        start = end + 1;
    }
    return waits;
}

long StallSeconds(const std::string& text)
{
    char* end = nullptr;
    const long seconds = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || seconds <= 0 || seconds > 86400)
        tools::Usage(std::string(kUsage) + "\n--stall-seconds takes a number of seconds from 1 to 86400");
    return seconds;
}

Options ParseOptions(int argc, char** argv)
{
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--full")
            options.full = true;
        else if (arg == "--dry-run")
            options.dryRun = true;
        else if (arg == "--game" && i + 1 < argc)
            options.game = argv[++i];
        else if (arg == "--launcher" && i + 1 < argc)
            options.launcher = argv[++i];
        else if (arg == "--mirror" && i + 1 < argc)
            options.mirrors.push_back(Mirror(argv[++i]));
        else if (arg == "--max-speed" && i + 1 < argc)
            options.maxSpeed = MaxSpeed(argv[++i]);
        else if (arg == "--stall-seconds" && i + 1 < argc)
            options.stallSeconds = StallSeconds(argv[++i]);
        else if (arg == "--retry-waits" && i + 1 < argc)
            options.retryWaits = RetryWaits(argv[++i]);
        else if (arg == "--help" || arg == "-h")
            tools::Usage(kUsage);
        else if (!arg.empty() && arg[0] == '-')
            tools::Usage(std::string(kUsage) + "\nunknown option " + arg);
        else
            positional.push_back(arg);
    }
    const size_t wanted = options.launcher.empty() ? 2 : positional.size() == 1 ? 1 : 2;
    if (positional.size() != wanted)
        tools::Usage(kUsage);
    if (wanted == 2)
        options.address = positional[0];
    options.folder = positional.back();
    return options;
}

// The update address is the folder on the server that holds files.xml; the engine
// would refuse one without the closing "/" with a hint meant for the launcher's
// embedded settings, so this tool says what is wrong with its own argument.
void CheckAddress(const std::string& address)
{
    if (address.empty())
        tools::Fail("orvane-sync", "the update address is empty; give the server's folder that holds files.xml, "
                                   "such as http://updates.example.org/orvane/");
    if (address.back() != '/')
        tools::Fail(address, "not an update address: it must end with \"/\" (the server's folder that holds "
                             "files.xml, such as " + address + "/)");
}

// What the launcher the players run gives a run: its settings (nullopt without them)
// and its update options.
struct LauncherConfiguration {
    std::optional<Settings> settings;
    UpdateOptions options;
};

LauncherConfiguration ReadLauncherConfiguration(const std::filesystem::path& launcher)
{
    // A file without resources is only compared with the manifest's entry.
    const platform::ResourceArchive archive = tools::ReadProgramOrFail(launcher).archive;
    LauncherConfiguration configuration;
    if (const platform::ResourceEntry* entry = archive.FindRcData(kSettingsResourceId)) {
        configuration.settings = ParseSettings(entry->data);
        if (!configuration.settings)
            tools::Fail(platform::PathText(launcher), "its settings are damaged (a count runs past their end)");
    }
    if (const platform::ResourceEntry* entry = archive.FindRcData(kUpdateOptionsResource)) {
        std::string error;
        auto options = ParseUpdateOptions(entry->data, &error);
        if (!options)
            tools::Fail(platform::PathText(launcher), "its update options are damaged (" + error +
                                                          "); players' launchers refuse to update with them");
        configuration.options = std::move(*options);
    }
    return configuration;
}

// The last failure the run logged, named when a box shows no text of its own.
std::mutex gFailureMutex;
std::string gLastFailure;

void RememberFailure(std::string_view event)
{
    if (event.starts_with("box ") || event.find("failed: ") == std::string_view::npos)
        return;
    std::lock_guard lock(gFailureMutex);
    gLastFailure = event;
}

int PrintBoxWithCause(const UnicodeString& text, const UnicodeString& caption, unsigned flags)
{
    if (!text.empty())
        return platform::ConsoleMessageBox(text, caption, flags);
    std::lock_guard lock(gFailureMutex);
    const std::string cause = gLastFailure.empty() ? "no cause recorded" : gLastFailure;
    return platform::ConsoleMessageBox(platform::FromUtf8(cause), caption, flags);
}

// The last update time the folder's data.dat records (0 without one).
double StoredLastUpdate(const UnicodeString& gamePath)
{
    const auto path = DataDatPath(gamePath);
    const auto lastUpdate = ReadLastUpdate(path);
    if (!lastUpdate)
        tools::Fail(platform::PathText(path), "cannot be read");
    return *lastUpdate;
}

} // namespace

int main(int systemArgc, char** systemArgv)
{
    tools::Arguments arguments(systemArgc, systemArgv);
    const int argc = arguments.Count();
    char** argv = arguments.Values();
    Options options = ParseOptions(argc, argv);
    LauncherConfiguration configuration;
    if (!options.launcher.empty())
        configuration = ReadLauncherConfiguration(platform::PathFromUtf8(options.launcher));
    if (options.address.empty()) { // the launcher's own address and game
        if (!configuration.settings || configuration.settings->updateAddress.empty())
            tools::Fail(options.launcher, "has no update address in its settings; give ADDRESS before DIR");
        options.address = platform::ToUtf8(configuration.settings->updateAddress);
        if (!options.game)
            options.game = platform::ToUtf8(configuration.settings->gamePath);
    }
    CheckAddress(options.address);
    std::error_code ec;
    const std::filesystem::path folder = platform::PathFromUtf8(options.folder);
    std::filesystem::create_directories(folder, ec);
    const auto launcher = options.launcher.empty() ? std::filesystem::path()
                                                   : std::filesystem::absolute(platform::PathFromUtf8(options.launcher));
    if (!launcher.empty() && !std::filesystem::is_regular_file(launcher))
        tools::Fail(options.launcher, "is not a file");
    std::filesystem::current_path(folder, ec);
    if (ec)
        tools::Fail(options.folder, ec.message());
    const auto lock = platform::FolderLock::Acquire();
    if (!lock)
        tools::Fail(options.folder, "another update is running in this folder");
    // The texts are this tool's own: the launcher it stands in for need carry none.
    platform::SetResourceFile(platform::ExecutablePath());
    if (!launcher.empty())
        platform::SetExecutablePathOverride(launcher);
    // A failed repair download closes the launcher; here it is a failed run.
    platform::SetCloseHandler([] { platform::ExitProcess(1); });
    BuildInfo::SetProgram("orvane-sync"); // in the log and the User-Agent, apart from the launcher's
    RunLog::SetObserver(&RememberFailure);
    platform::SetMessageBoxHandler(&PrintBoxWithCause);

    ConsoleWindow window(stdout);
    window.KeepNoRecords();
    const UnicodeString gamePath = platform::FromUtf8(options.game.value_or(""));
    double lastUpdate = StoredLastUpdate(gamePath);
    DownloadSettings settings = window.MakeSettings(platform::FromUtf8(options.address), gamePath, options.full);
    if (!options.mirrors.empty())
        configuration.options.mirrors = options.mirrors;
    if (options.maxSpeed)
        configuration.options.maxBytesPerSecond = *options.maxSpeed;
    ApplyUpdateOptions(configuration.options, settings);
    TDownloaderThread run(true, settings, &window.taskbar, lastUpdate);
    run.selfUpdateEnabled = !launcher.empty();
    run.dryRun = options.dryRun;
    if (options.stallSeconds > 0)
        run.stallSeconds = options.stallSeconds;
    if (options.retryWaits)
        run.retryWaits = *options.retryWaits;
    window.RunUpdate(run);

    if (platform::TerminateRequested())
        return 0; // the launcher was replaced; its script restarts it
    if (options.dryRun) {
        for (const UnicodeString& path : run.plannedFetches)
            window.Print("fetch", platform::ShownPath(path));
        for (const UnicodeString& path : run.plannedRemovals)
            window.Print("remove", platform::ShownPath(path));
        return run.planComplete ? 0 : 1;
    }
    const int status = window.lblStatus.Tag();
    const bool normalEnd = window.StartBtn.Enabled() && (status == kStatusDownloadComplete || status == kStatusUpToDate);
    return normalEnd ? 0 : 1;
}
