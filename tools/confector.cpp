// confector: shows and writes what ties a launcher executable to one community, in
// the resource archive appended to it: the settings (raw data 64832) and the community's
// web addresses (raw data "COMMUNITY_LINKS", see Units/CommunityLinks.h) and the news
// panel's rectangle (raw data "NEWS_PANEL", see Units/NewsPanel.h) and how the launcher
// reaches its release: mirrors, the signing key, a speed cap (raw data "UPDATE_OPTIONS",
// see Units/UpdateOptions.h).
//
//   confector show LAUNCHER
//   confector set LAUNCHER [--address URL] [--game PATH] [--shortcut NAME]
//                          [--skip-shortcut 0|1] [--spare-text TEXT] [--spare-switch 0|1]
//                          [--website URL] [--panel URL] [--chat URL] [--social URL]
//                          [--extra URL] [--news URL] [--news-panel L,T,W,H|default]
//                          [--mirror URL|none]... [--public-key KEY|FILE|none]
//                          [--max-speed N[K|M]|none]
//
// `set` keeps every value it is not given, and rewrites a resource only when one of its
// values is given. It works only on a file that carries our resource archive (every
// launcher the build makes does), so it never appends to a file that is not ours. The
// executable is rewritten through a temporary file and a rename, keeping its mode; the
// ELF image before the archive is untouched, so it still runs. Exit codes: 0 done,
// 1 the file cannot be read or written, is not a launcher, or has no (or damaged)
// settings, 2 a wrong command line or value.

#include "Units/CommunityLinks.h"
#include "Units/NewsPanel.h"
#include "Units/PathRules.h"
#include "Units/Settings.h"
#include "Units/UpdateOptions.h"
#include "platform/ResourceArchive.h"
#include "platform/Resources.h"
#include "platform/Text.h"
#include "tools/ToolSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
    "                              [--website URL] [--panel URL] [--chat URL] [--social URL]\n"
    "                              [--extra URL] [--news URL] [--news-panel L,T,W,H|default]\n"
    "                              [--mirror URL|none]... [--public-key KEY|FILE|none]\n"
    "                              [--max-speed N[K|M]|none]\n"
    "\n"
    "Shows or writes the settings that tie a launcher to one update server, and the\n"
    "community's web addresses; they live in the launcher executable itself. `set` keeps\n"
    "every value it is not given (a launcher without settings starts from empty texts\n"
    "and switches 0) and refuses a file that is not a launcher.\n"
    "\n"
    "  --address URL        base address of the update server; must end with \"/\"\n"
    "  --game PATH          game executable, relative to the launcher's folder\n"
    "  --shortcut NAME      name of the desktop shortcut\n"
    "  --skip-shortcut 0|1  1: do not create the desktop shortcut\n"
    "  --spare-text TEXT    kept in the settings; nothing reads it\n"
    "  --spare-switch 0|1   kept in the settings; nothing reads it\n"
    "  --website URL        opened by the home page button\n"
    "  --panel URL          opened by the account panel button\n"
    "  --chat URL           opened by the chat button\n"
    "  --social URL         opened by the social network button\n"
    "  --extra URL          opened by the hidden extra button\n"
    "  --news URL           loaded into the news panel\n"
    "  --news-panel L,T,W,H where the news panel lies: left, top, width and height in\n"
    "                       the 800 x 600 window's pixels; \"default\" puts it back over\n"
    "                       the form design's Panel1, at the window's right edge and\n"
    "                       mostly outside it (a page there shows as a sliver)\n"
    "  --mirror URL         a further address of the same release, tried in order when\n"
    "                       a request fails on the one before; repeat it for several\n"
    "                       (the list given replaces the launcher's); \"none\" removes all\n"
    "  --public-key KEY     the minisign public key the release's files.xml is signed\n"
    "                       with: its key file's second line, or the key file itself;\n"
    "                       the launcher then refuses a manifest without a good\n"
    "                       signature (files.xml.minisig); \"none\" removes it\n"
    "  --max-speed N        caps the launcher's downloads at N bytes a second (512K,\n"
    "                       2M); \"none\" removes the cap\n"
    "\n"
    "The game's path stays inside the launcher's folder (no drive, no leading separator,\n"
    "no \"..\"; '/' and '\\' both separate folders); the shortcut's name is a plain file\n"
    "name. A web address is empty (the button opens nothing, the panel loads nothing) or\n"
    "starts with http:// or https://, without blanks. One never set is the launcher's\n"
    "built-in default: `show` prints the address in force and marks a default \"(default)\".\n"
    "\n"
    "Example:\n"
    "  confector set ./orvane-launcher --address http://updates.example.org/orvane/ \\\n"
    "      --game bin/game.exe --shortcut Orvane --skip-shortcut 0 \\\n"
    "      --website https://orvane.example.org/ --news https://orvane.example.org/news \\\n"
    "      --news-panel 40,150,720,300\n"
    "  confector show ./orvane-launcher\n";

constexpr char kDefaultMark[] = " (default)";
constexpr char kNoAddressShown[] = "(none)";
constexpr char kDefaultAreaValue[] = "default";
constexpr char kNoneValue[] = "none";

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

using Launcher = tools::LauncherFile;

// Every launcher the build makes carries an archive; a file without one is not ours.
Launcher ReadLauncher(const std::string& path)
{
    return tools::ReadLauncherOrFail(platform::PathFromUtf8(path),
                                     "is not an Orvane launcher (it carries no resource archive); left untouched");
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

// The launcher's web addresses (none set without the resource); fails on a damaged
// resource (the launcher ignores it), adding the hint to the problem.
CommunityLinks CurrentLinks(const Launcher& launcher, const std::string& path, const std::string& hint)
{
    const platform::ResourceEntry* entry = launcher.archive.FindRcData(kCommunityLinksResource);
    if (!entry)
        return {};
    std::string error;
    auto links = ParseCommunityLinks(entry->data, &error);
    if (!links)
        tools::Fail(path, "its web addresses are damaged (" + error + ")" + hint);
    return *links;
}

// How the launcher reaches its release (none set without the resource); fails on a
// damaged resource (the launcher refuses to update with it), adding the hint.
UpdateOptions CurrentUpdateOptions(const Launcher& launcher, const std::string& path, const std::string& hint)
{
    const platform::ResourceEntry* entry = launcher.archive.FindRcData(kUpdateOptionsResource);
    if (!entry)
        return {};
    std::string error;
    auto options = ParseUpdateOptions(entry->data, &error);
    if (!options)
        tools::Fail(path, "its update options are damaged (" + error + "); players' launchers refuse to update" + hint);
    return *options;
}

void ShowUpdateOptions(const UpdateOptions& options)
{
    if (options.mirrors.empty())
        std::cout << "mirror: " << kNoAddressShown << '\n';
    for (const std::string& mirror : options.mirrors)
        std::cout << "mirror: " << mirror << '\n';
    std::cout << "public-key: " << (options.publicKey.empty() ? kNoAddressShown : options.publicKey) << '\n'
              << "max-speed: "
              << (options.maxBytesPerSecond > 0 ? std::to_string(options.maxBytesPerSecond) + " bytes a second"
                                                : std::string(kNoAddressShown))
              << '\n';
}

// The address a button or the panel uses: the one set, else the launcher's built-in
// default (this build's), marked as such.
std::string AddressInForce(const CommunityLinks& links, Link link)
{
    const auto& set = links[static_cast<size_t>(link)];
    const std::string address = set ? *set : DefaultCommunityAddress(link);
    return (address.empty() ? kNoAddressShown : address) + std::string(set ? "" : kDefaultMark);
}

// The news panel's rectangle in force; a damaged resource is the launcher's default too.
std::string NewsAreaInForce(const Launcher& launcher)
{
    const platform::ResourceEntry* entry = launcher.archive.FindRcData(kNewsPanelResource);
    const auto area = entry ? ParseNewsArea(entry->data) : std::nullopt;
    return area ? NewsAreaText(*area) : NewsAreaText(kDefaultNewsArea) + kDefaultMark;
}

int Show(int argc, char** argv)
{
    if (argc < 3)
        UsageError("show needs a launcher");
    if (argc > 3)
        UsageError("show takes one launcher; '" + std::string(argv[3]) + "' is one argument too many");
    const std::string path = argv[2];
    const Launcher launcher = ReadLauncher(path);
    const auto settings = CurrentSettings(launcher, path, "");
    if (!settings)
        tools::Fail(path, "has no settings (write them with: confector set " + tools::QuotedForShell(path) +
                              " --address URL ...)");
    const CommunityLinks links = CurrentLinks(launcher, path, "");
    const UpdateOptions options =
        CurrentUpdateOptions(launcher, path, " until all three are set again (confector set " +
                                                 tools::QuotedForShell(path) + " --mirror ... --public-key ... --max-speed ...)");
    std::cout << "address: " << platform::ToUtf8(settings->updateAddress) << '\n'
              << "game: " << platform::ToUtf8(settings->gamePath) << '\n'
              << "shortcut: " << platform::ToUtf8(settings->shortcutName) << '\n'
              << "skip-shortcut: " << (settings->skipShortcut ? 1 : 0) << '\n'
              << "spare-text: " << platform::ToUtf8(settings->spareText) << '\n'
              << "spare-switch: " << (settings->spareSwitch ? 1 : 0) << '\n';
    for (const Link link : kAllLinks)
        std::cout << LinkKey(link) << ": " << AddressInForce(links, link) << '\n';
    std::cout << "news-panel: " << NewsAreaInForce(launcher) << '\n';
    ShowUpdateOptions(options);
    return 0;
}

struct Changes {
    std::optional<std::string> address, game, shortcut, skipShortcut, spareText, spareSwitch;
    CommunityLinks links;
    std::optional<std::string> newsArea;
    std::optional<std::vector<std::string>> mirrors;
    std::optional<std::string> publicKey, maxSpeed;

    bool anyUpdateOption() const { return mirrors || publicKey || maxSpeed; }
    bool allUpdateOptions() const { return mirrors && publicKey && maxSpeed; }
    bool anySetting() const { return address || game || shortcut || skipShortcut || spareText || spareSwitch; }
    bool allSettings() const { return address && game && shortcut && skipShortcut && spareText && spareSwitch; }
    bool anyLink() const
    {
        return std::any_of(links.begin(), links.end(), [](const auto& link) { return link.has_value(); });
    }
    bool allLinks() const
    {
        return std::all_of(links.begin(), links.end(), [](const auto& link) { return link.has_value(); });
    }
};

std::optional<std::string>* SlotOf(Changes& changes, const std::string& option)
{
    if (option == "--address")
        return &changes.address;
    if (option == "--game")
        return &changes.game;
    if (option == "--shortcut")
        return &changes.shortcut;
    if (option == "--skip-shortcut")
        return &changes.skipShortcut;
    if (option == "--spare-text")
        return &changes.spareText;
    if (option == "--spare-switch")
        return &changes.spareSwitch;
    if (option == "--news-panel")
        return &changes.newsArea;
    if (option == "--public-key")
        return &changes.publicKey;
    if (option == "--max-speed")
        return &changes.maxSpeed;
    for (const Link link : kAllLinks)
        if (option == "--" + std::string(LinkKey(link)))
            return &changes.links[static_cast<size_t>(link)];
    return nullptr;
}

Changes ParseChanges(int argc, char** argv)
{
    Changes changes;
    for (int i = 3; i < argc; ++i) {
        std::string option = argv[i];
        std::optional<std::string> value;
        if (const size_t eq = option.find('='); option.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = option.substr(eq + 1);
            option.resize(eq);
        }
        std::optional<std::string>* slot = SlotOf(changes, option);
        if (!slot && option != "--mirror")
            UsageError("unknown option '" + option + "'");
        if (!value) {
            if (i + 1 >= argc)
                UsageError(option + " needs a value");
            value = argv[++i];
        }
        if (slot)
            *slot = std::move(value);
        else if (changes.mirrors)
            changes.mirrors->push_back(std::move(*value));
        else
            changes.mirrors = std::vector<std::string>{std::move(*value)};
    }
    if (!changes.anySetting() && !changes.anyLink() && !changes.newsArea && !changes.anyUpdateOption())
        UsageError("set needs at least one option");
    return changes;
}

UnicodeString CheckedText(const std::string& value, const std::string& option, const std::string& file)
{
    UnicodeString text = platform::FromUtf8(value);
    if (text.size() > kMaxSettingsText)
        BadValue(file, option + " is longer than " + std::to_string(kMaxSettingsText) + " UTF-16 units");
    return text;
}

// Why the launcher cannot start the game from this path, if it cannot: it must name a
// file inside the launcher's folder, as a manifest's paths do.
std::optional<std::string> GamePathProblem(const UnicodeString& path)
{
    if (path.empty())
        return "is empty; give the game's path relative to the launcher's folder, such as bin/game.exe";
    if (path.front() == u'/' || path.front() == u'\\' || (path.size() > 1 && path[1] == u':'))
        return "is an absolute path; give it relative to the launcher's folder, such as bin/game.exe";
    for (size_t start = 0; start <= path.size();) {
        const size_t end = std::min(path.find_first_of(u"\\/", start), path.size());
        const std::u16string_view component(path.data() + start, end - start);
        if (component == u"..")
            return "leaves the launcher's folder (\"..\"); the game must lie inside it";
        if (component.empty() || component == u".")
            return "has an empty or \".\" part";
        if (const auto problem = WindowsNameProblem(component))
            return "'" + platform::ToUtf8(UnicodeString(component)) + "' is not a name players' Windows can hold: " +
                   std::string(*problem);
        start = end + 1;
    }
    if (!IsSafeRelativePath(path))
        return "lies in the launcher's own state folder";
    return std::nullopt;
}

UnicodeString CheckedGamePath(const std::string& value, const std::string& file)
{
    UnicodeString path = CheckedText(value, "--game", file);
    if (const auto problem = GamePathProblem(path))
        BadValue(file, "--game '" + value + "' " + *problem);
    return path;
}

// The desktop shortcut is a file of this name: no folders, and a name Windows can hold.
// Empty stays allowed, for a launcher that makes no shortcut.
UnicodeString CheckedShortcutName(const std::string& value, const std::string& file)
{
    UnicodeString name = CheckedText(value, "--shortcut", file);
    if (name.find_first_of(u"\\/") != UnicodeString::npos)
        BadValue(file, "--shortcut '" + value + "' must be a file name, without folders ('/' or '\\')");
    if (const auto problem = WindowsNameProblem(name); problem && !name.empty())
        BadValue(file, "--shortcut '" + value + "' is not a name players' Windows can hold: " + std::string(*problem));
    return name;
}

bool CheckedSwitch(const std::string& value, const std::string& option, const std::string& file)
{
    if (value != "0" && value != "1")
        BadValue(file, option + " must be 0 or 1, not '" + value + "'");
    return value == "1";
}

// The settings values given, checked; the others stay at their empty defaults.
Settings GivenSettings(const Changes& changes, const std::string& path)
{
    Settings settings;
    if (changes.address)
        settings.updateAddress = CheckedText(*changes.address, "--address", path);
    if (changes.game)
        settings.gamePath = CheckedGamePath(*changes.game, path);
    if (changes.shortcut)
        settings.shortcutName = CheckedShortcutName(*changes.shortcut, path);
    if (changes.spareText)
        settings.spareText = CheckedText(*changes.spareText, "--spare-text", path);
    if (changes.skipShortcut)
        settings.skipShortcut = CheckedSwitch(*changes.skipShortcut, "--skip-shortcut", path);
    if (changes.spareSwitch)
        settings.spareSwitch = CheckedSwitch(*changes.spareSwitch, "--spare-switch", path);
    return settings;
}

// The rectangle given, or nullopt for "default" (the resource is removed).
std::optional<NewsArea> CheckedNewsArea(const std::string& value, const std::string& file)
{
    if (value == kDefaultAreaValue)
        return std::nullopt;
    NewsArea area;
    if (const std::string problem = NewsAreaProblem(value, &area); !problem.empty())
        BadValue(file, "--news-panel '" + value + "' " + problem);
    return area;
}

// The key line of a minisign public key file: its last line that is not a comment.
std::string KeyLineOfFile(const std::string& value)
{
    const std::vector<uint8_t> bytes = tools::ReadWholeFileOrFail(platform::PathFromUtf8(value));
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string_view keyLine;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty() && !line.starts_with("untrusted comment:"))
            keyLine = line;
    }
    return std::string(keyLine);
}

// The update options given, checked; a value of "none" clears its option.
UpdateOptions GivenUpdateOptions(const Changes& changes, const std::string& path)
{
    UpdateOptions options;
    if (changes.mirrors && !(changes.mirrors->size() == 1 && changes.mirrors->front() == kNoneValue)) {
        for (const std::string& mirror : *changes.mirrors) {
            if (const std::string problem = MirrorProblem(mirror); !problem.empty())
                BadValue(path, "--mirror " + problem);
            options.mirrors.push_back(mirror);
        }
    }
    if (changes.publicKey && *changes.publicKey != kNoneValue) {
        std::string key = *changes.publicKey;
        std::error_code ec;
        const bool isFile = !PublicKeyProblem(key).empty() &&
                            std::filesystem::is_regular_file(platform::PathFromUtf8(key), ec);
        if (isFile)
            key = KeyLineOfFile(*changes.publicKey);
        if (const std::string problem = PublicKeyProblem(key); !problem.empty())
            BadValue(path, "--public-key " + (isFile ? "file '" + *changes.publicKey + "' " : std::string()) + problem);
        options.publicKey = key;
    }
    if (changes.maxSpeed && *changes.maxSpeed != kNoneValue && *changes.maxSpeed != "0") {
        std::string problem;
        const auto speed = ParseSpeed(*changes.maxSpeed, &problem);
        if (!speed)
            BadValue(path, "--max-speed " + problem);
        options.maxBytesPerSecond = *speed;
    }
    return options;
}

UpdateOptions MergedUpdateOptions(UpdateOptions options, const Changes& changes, const Launcher& launcher,
                                  const std::string& path)
{
    if (changes.allUpdateOptions())
        return options;
    const UpdateOptions current =
        CurrentUpdateOptions(launcher, path, "; give --mirror, --public-key and --max-speed to replace them");
    if (!changes.mirrors)
        options.mirrors = current.mirrors;
    if (!changes.publicKey)
        options.publicKey = current.publicKey;
    if (!changes.maxSpeed)
        options.maxBytesPerSecond = current.maxBytesPerSecond;
    return options;
}

void CheckLinks(const CommunityLinks& links, const std::string& path)
{
    for (const Link link : kAllLinks) {
        const auto& address = links[static_cast<size_t>(link)];
        if (!address)
            continue;
        if (const std::string problem = CommunityAddressProblem(*address); !problem.empty())
            BadValue(path, "--" + std::string(LinkKey(link)) + " " + problem);
    }
}

// The given settings completed with the launcher's current ones; refuses a result
// without a usable update address, which the launcher would refuse at every run.
Settings MergedSettings(Settings settings, const Changes& changes, const Launcher& launcher, const std::string& path)
{
    if (!changes.allSettings()) {
        if (const auto current = CurrentSettings(launcher, path, "; give every settings option to replace them")) {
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
    if (settings.updateAddress.empty())
        BadValue(path, "has no update address; give --address URL ending with \"/\"");
    if (settings.updateAddress.back() != u'/')
        BadValue(path, "the update address '" + platform::ToUtf8(settings.updateAddress) +
                           "' does not end with \"/\"");
    return settings;
}

CommunityLinks MergedLinks(const Changes& changes, const Launcher& launcher, const std::string& path)
{
    CommunityLinks links = changes.links;
    if (changes.allLinks())
        return links;
    const CommunityLinks current = CurrentLinks(launcher, path, "; give every web address option to replace them");
    for (size_t i = 0; i < kLinkCount; ++i)
        if (!links[i])
            links[i] = current[i];
    return links;
}

int Set(int argc, char** argv)
{
    if (argc < 3)
        UsageError("set needs a launcher");
    const std::string path = argv[2];
    const Changes changes = ParseChanges(argc, argv);

    // Every value is checked before the file is touched.
    const Settings given = GivenSettings(changes, path);
    CheckLinks(changes.links, path);
    const std::optional<NewsArea> newsArea = changes.newsArea ? CheckedNewsArea(*changes.newsArea, path) : std::nullopt;
    const UpdateOptions givenOptions = GivenUpdateOptions(changes, path);

    Launcher launcher = ReadLauncher(path);
    const Settings settings = MergedSettings(given, changes, launcher, path);
    if (changes.anySetting()) {
        std::string error;
        auto resource = SerializeSettings(settings, &error);
        if (!resource)
            BadValue(path, error);
        launcher.archive.Put({ResourceKind::RcDataById, kSettingsResourceId, {}, std::move(*resource)});
    }
    if (changes.anyLink())
        launcher.archive.Put({ResourceKind::RcDataByName, 0, kCommunityLinksResource,
                              SerializeCommunityLinks(MergedLinks(changes, launcher, path))});
    if (changes.anyUpdateOption()) {
        const UpdateOptions options = MergedUpdateOptions(givenOptions, changes, launcher, path);
        if (options == UpdateOptions())
            launcher.archive.Remove(ResourceKind::RcDataByName, 0, kUpdateOptionsResource);
        else
            launcher.archive.Put(
                {ResourceKind::RcDataByName, 0, kUpdateOptionsResource, SerializeUpdateOptions(options)});
    }
    if (newsArea) {
        const std::string text = NewsAreaText(*newsArea) + "\n";
        launcher.archive.Put({ResourceKind::RcDataByName, 0, kNewsPanelResource, {text.begin(), text.end()}});
    } else if (changes.newsArea) {
        launcher.archive.Remove(ResourceKind::RcDataByName, 0, kNewsPanelResource);
    }
    const auto tail = launcher.archive.Serialize();
    launcher.image.insert(launcher.image.end(), tail.begin(), tail.end());

    // Replace the file a symbolic link points at, not the link.
    std::error_code ec;
    const std::filesystem::path file = platform::PathFromUtf8(path);
    const auto target = std::filesystem::canonical(file, ec);
    tools::ReplaceFileKeepingMode(ec ? file : target, launcher.image);
    return 0;
}

} // namespace

int main(int systemArgc, char** systemArgv)
{
    tools::Arguments arguments(systemArgc, systemArgv);
    constexpr tools::Subcommand kCommands[] = {{"show", &Show}, {"set", &Set}};
    return tools::RunSubcommand(arguments.Count(), arguments.Values(), "confector", kCommands, kUsage);
}
