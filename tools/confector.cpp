// confector: shows and writes the settings resource (raw data 64832) inside a
// launcher executable, in the resource archive appended to it.
//
//   confector show LAUNCHER
//   confector set LAUNCHER [--address URL] [--game PATH] [--shortcut NAME]
//                          [--skip-shortcut 0|1] [--spare-text TEXT] [--spare-switch 0|1]
//
// `set` keeps every value it is not given. The executable is rewritten through a
// temporary file and a rename, keeping its mode; the ELF image before the archive
// is untouched, so it still runs. Exit codes: 0 done, 1 the file cannot be read or
// written or has no (or damaged) settings, 2 a wrong command line or value.

#include "Units/Settings.h"
#include "platform/ResourceArchive.h"
#include "platform/Resources.h"
#include "platform/Text.h"
#include "tools/ToolSupport.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

using platform::ResourceArchive;
using platform::ResourceKind;

namespace {

constexpr char kUsage[] =
    "usage: confector show LAUNCHER\n"
    "       confector set LAUNCHER [--address URL] [--game PATH] [--shortcut NAME]\n"
    "                              [--skip-shortcut 0|1] [--spare-text TEXT] [--spare-switch 0|1]\n"
    "\n"
    "Shows or writes the settings that tie a launcher to one update server; they live\n"
    "in the launcher executable itself. `set` keeps every value it is not given\n"
    "(a launcher without settings starts from empty texts and switches 0).\n"
    "\n"
    "  --address URL        base address of the update server; must end with \"/\"\n"
    "  --game PATH          game executable, relative to the launcher's folder\n"
    "  --shortcut NAME      name of the desktop shortcut\n"
    "  --skip-shortcut 0|1  1: do not create the desktop shortcut\n"
    "  --spare-text TEXT    kept in the settings; nothing reads it\n"
    "  --spare-switch 0|1   kept in the settings; nothing reads it\n"
    "\n"
    "Example:\n"
    "  confector set ./orvane-launcher --address http://updates.example.org/orvane/ \\\n"
    "      --game bin/game.exe --shortcut Orvane --skip-shortcut 0\n"
    "  confector show ./orvane-launcher\n";

[[noreturn]] void UsageError(const std::string& problem)
{
    std::fprintf(stderr, "confector: %s\n%s", problem.c_str(), kUsage);
    std::exit(2);
}

// A wrong value for a given launcher: one line naming the file, exit code 2.
[[noreturn]] void BadValue(const std::string& file, const std::string& problem)
{
    std::fprintf(stderr, "%s: %s\n", file.c_str(), problem.c_str());
    std::exit(2);
}

struct Launcher {
    std::vector<uint8_t> image; // the file without its archive
    ResourceArchive archive;
};

Launcher ReadLauncher(const std::string& path)
{
    auto bytes = platform::ReadWholeFile(path);
    if (!bytes)
        tools::Fail(path, "cannot be read");
    std::string error;
    auto archive = ResourceArchive::Parse(*bytes, &error);
    if (!archive)
        tools::Fail(path, error);
    bytes->resize(bytes->size() - ResourceArchive::ArchiveSize(*bytes));
    return {std::move(*bytes), std::move(*archive)};
}

// The launcher's settings: nullopt without a settings resource; fails on a damaged
// one (the launcher treats it as missing), adding the hint to the problem.
std::optional<Settings> CurrentSettings(const Launcher& launcher, const std::string& path, const std::string& hint)
{
    const platform::ResourceEntry* entry = launcher.archive.FindRcData(kSettingsResourceId);
    if (!entry)
        return std::nullopt;
    auto settings = ParseSettings(entry->data);
    if (!settings)
        tools::Fail(path, "its settings are damaged (a count runs past their end)" + hint);
    return settings;
}

int Show(int argc, char** argv)
{
    if (argc != 3)
        UsageError("show takes exactly one launcher");
    const std::string path = argv[2];
    const Launcher launcher = ReadLauncher(path);
    const auto settings = CurrentSettings(launcher, path, "");
    if (!settings)
        tools::Fail(path, "has no settings (write them with: confector set " + path + " --address URL ...)");
    std::cout << "address: " << platform::ToUtf8(settings->updateAddress) << '\n'
              << "game: " << platform::ToUtf8(settings->gamePath) << '\n'
              << "shortcut: " << platform::ToUtf8(settings->shortcutName) << '\n'
              << "skip-shortcut: " << (settings->skipShortcut ? 1 : 0) << '\n'
              << "spare-text: " << platform::ToUtf8(settings->spareText) << '\n'
              << "spare-switch: " << (settings->spareSwitch ? 1 : 0) << '\n';
    return 0;
}

struct Changes {
    std::optional<std::string> address, game, shortcut, skipShortcut, spareText, spareSwitch;
    bool complete() const { return address && game && shortcut && skipShortcut && spareText && spareSwitch; }
};

UnicodeString CheckedText(const std::string& value, const std::string& option, const std::string& file)
{
    UnicodeString text = platform::FromUtf8(value);
    if (text.size() > kMaxSettingsText)
        BadValue(file, option + " is longer than " + std::to_string(kMaxSettingsText) + " UTF-16 units");
    return text;
}

bool CheckedSwitch(const std::string& value, const std::string& option, const std::string& file)
{
    if (value != "0" && value != "1")
        BadValue(file, option + " must be 0 or 1, not '" + value + "'");
    return value == "1";
}

int Set(int argc, char** argv)
{
    if (argc < 3)
        UsageError("set needs a launcher");
    const std::string path = argv[2];
    Changes changes;
    for (int i = 3; i < argc; ++i) {
        std::string option = argv[i];
        std::optional<std::string> value;
        if (const size_t eq = option.find('='); option.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = option.substr(eq + 1);
            option.resize(eq);
        }
        std::optional<std::string>* slot = option == "--address"        ? &changes.address
                                           : option == "--game"         ? &changes.game
                                           : option == "--shortcut"     ? &changes.shortcut
                                           : option == "--skip-shortcut" ? &changes.skipShortcut
                                           : option == "--spare-text"   ? &changes.spareText
                                           : option == "--spare-switch" ? &changes.spareSwitch
                                                                        : nullptr;
        if (!slot)
            UsageError("unknown option " + option);
        if (!value) {
            if (i + 1 >= argc)
                UsageError(option + " needs a value");
            value = argv[++i];
        }
        *slot = std::move(value);
    }

    // Every value is checked before the file is touched.
    Settings settings;
    if (changes.address)
        settings.updateAddress = CheckedText(*changes.address, "--address", path);
    if (changes.game)
        settings.gamePath = CheckedText(*changes.game, "--game", path);
    if (changes.shortcut)
        settings.shortcutName = CheckedText(*changes.shortcut, "--shortcut", path);
    if (changes.spareText)
        settings.spareText = CheckedText(*changes.spareText, "--spare-text", path);
    if (changes.skipShortcut)
        settings.skipShortcut = CheckedSwitch(*changes.skipShortcut, "--skip-shortcut", path);
    if (changes.spareSwitch)
        settings.spareSwitch = CheckedSwitch(*changes.spareSwitch, "--spare-switch", path);

    Launcher launcher = ReadLauncher(path);
    if (!changes.complete()) {
        if (const auto current = CurrentSettings(launcher, path, "; give every option to replace them")) {
            if (!changes.address)
                settings.updateAddress = current->updateAddress;
            if (!changes.game)
                settings.gamePath = current->gamePath;
            if (!changes.shortcut)
                settings.shortcutName = current->shortcutName;
            if (!changes.spareText)
                settings.spareText = current->spareText;
            if (!changes.skipShortcut)
                settings.skipShortcut = current->skipShortcut;
            if (!changes.spareSwitch)
                settings.spareSwitch = current->spareSwitch;
        }
    }

    // The launcher refuses such an address at every update run; never write one.
    if (settings.updateAddress.empty())
        BadValue(path, "has no update address; give --address URL ending with \"/\"");
    if (settings.updateAddress.back() != u'/')
        BadValue(path, "the update address '" + platform::ToUtf8(settings.updateAddress) +
                           "' does not end with \"/\"");

    std::string error;
    auto resource = SerializeSettings(settings, &error);
    if (!resource)
        BadValue(path, error);
    launcher.archive.Put({ResourceKind::RcDataById, kSettingsResourceId, {}, std::move(*resource)});
    const auto tail = launcher.archive.Serialize();
    launcher.image.insert(launcher.image.end(), tail.begin(), tail.end());

    // Replace the file a symbolic link points at, not the link.
    std::error_code ec;
    const auto target = std::filesystem::canonical(path, ec);
    tools::ReplaceFileKeepingMode(ec ? std::filesystem::path(path) : target, launcher.image);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "show")
        return Show(argc, argv);
    if (command == "set")
        return Set(argc, argv);
    std::fputs(kUsage, stderr);
    return 2;
}
