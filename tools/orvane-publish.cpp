// orvane-publish: turns a game folder into an update tree.
//
//   orvane-publish GAME_DIR OUT_DIR [--critical GLOB]... [--once GLOB]... [--self LAUNCHER [--self-name NAME]]
//                  [--sign KEYFILE]
//
// Writes OUT_DIR/files.xml and one OUT_DIR/<path>.bz2 per file, readable by everyone
// whatever the umask (the web server serves them), in folders everyone may enter. A
// GLOB is matched as the shell matches a name ('*', '?', '[...]') against the file's
// path relative to GAME_DIR, but '*' also matches a separator, so "data/*" takes
// everything below data. '/' and '\' both separate folders in a GLOB, as they do in
// the manifest's paths ("bin\*" is "bin/*"); a bracket is matched by "[[]". A GLOB
// that matches no file is a warning.
// A copy whose content is unchanged since the previous run is kept as it is.
// With --self, the launcher's "self" entry stands for it, under the name players run
// (NAME, orvane-launcher unless given); the launcher must carry its settings. A file of
// that name at the top of GAME_DIR, or the launcher itself when it lies inside, is left
// out, as it would share the launcher's copy.
// An entry's timestamp is when its present content was first published. Names the
// launcher keeps for itself are left out with a line each; links leading outside
// GAME_DIR, names a player's Windows cannot hold, names that only some systems tell
// apart and launchers of ours among the game's files are refused, all in one run.
// With --sign, files.xml is signed with the minisign secret key KEYFILE into
// OUT_DIR/files.xml.minisig, which players' launchers that carry the public key check.
// An encrypted key's password is read from the terminal without echo, or for scripts
// from the variable ORVANE_SIGN_PASSWORD; never from the command line. The key is read
// before anything is written: a wrong password or a damaged key publishes nothing.
// Without --sign a signature left from an earlier run is removed, as it signs a
// manifest that is no more.

#include "Units/Settings.h"
#include "Units/PathRules.h"
#include "Units/file_utils.h"
#include "platform/Collation.h"
#include "platform/GameFolder.h"
#include "platform/ResourceArchive.h"
#include "platform/Resources.h"
#include "platform/Text.h"
#include "tools/ToolSupport.h"
#include "tools/publish/Bzip2Encoder.h"
#include "tools/publish/Compress.h"
#include "tools/publish/Manifest.h"
#include "tools/publish/Signing.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#ifdef _WIN32
#include <cwchar>
#endif
#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace publish;

namespace {

constexpr char kUsage[] =
    "orvane-publish GAME_DIR OUT_DIR [--critical GLOB]... [--once GLOB]... [--self LAUNCHER [--self-name NAME]] "
    "[--sign KEYFILE]";
constexpr char kDefaultSelfName[] = "orvane-launcher";
constexpr char kManifestName[] = "files.xml";
constexpr char kSignatureName[] = "files.xml.minisig";
constexpr char kPasswordVariable[] = "ORVANE_SIGN_PASSWORD";

// A name pattern as the admin gave it, and as it is matched: '\' separates folders,
// as '/' does, so that a pattern written as the manifest's paths are matches.
struct Glob {
    std::string given;
    std::string pattern;

    explicit Glob(std::string text) : given(text), pattern(std::move(text))
    {
        std::replace(pattern.begin(), pattern.end(), '\\', '/');
    }
    bool Matches(const std::string& relative) const { return tools::GlobMatches(pattern, relative); }
};

struct Options {
    fs::path gameDir;
    fs::path outDir;
    std::vector<Glob> criticalGlobs;
    std::vector<Glob> onceGlobs;
    std::optional<fs::path> launcher;
    std::string selfName = kDefaultSelfName; // the name players run the launcher by
    std::optional<fs::path> signingKey;      // minisign's secret key file
};

Options ParseArguments(int argc, char** argv)
{
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool takesValue =
            arg == "--critical" || arg == "--once" || arg == "--self" || arg == "--self-name" || arg == "--sign";
        if (takesValue && i + 1 >= argc)
            tools::Usage(kUsage);
        if (arg == "--critical")
            options.criticalGlobs.emplace_back(argv[++i]);
        else if (arg == "--once")
            options.onceGlobs.emplace_back(argv[++i]);
        else if (arg == "--self") {
            if (options.launcher)
                tools::Usage(kUsage);
            options.launcher = platform::PathFromUtf8(argv[++i]);
        } else if (arg == "--self-name")
            options.selfName = argv[++i];
        else if (arg == "--sign") {
            if (options.signingKey)
                tools::Usage(kUsage);
            options.signingKey = platform::PathFromUtf8(argv[++i]);
        }
        else if (arg.starts_with("--"))
            tools::Usage(kUsage);
        else
            positional.push_back(arg);
    }
    if (positional.size() != 2)
        tools::Usage(kUsage);
    options.gameDir = platform::PathFromUtf8(positional[0]);
    options.outDir = platform::PathFromUtf8(positional[1]);
    return options;
}

// One file to publish and, once done, its copy.
struct Job {
    fs::path source;
    std::string relative; // UTF-8, '/' separated
    uint64_t bytes = 0;
    bool executable = false; // its owner may run it
    bool isLauncher = false;
    const PreviousCopy* previous = nullptr;
    CompressedCopy copy;
};

fs::path CopyPathFor(const fs::path& outDir, const std::string& relative)
{
    return outDir / platform::ToFsPath(platform::FromUtf8(relative + ".bz2"));
}

// A path relative to the game folder as the manifest's names are made: UTF-8, '/' between folders.
std::string GenericPathText(const fs::path& relative)
{
#ifdef _WIN32
    const std::wstring generic = relative.generic_wstring();
    return platform::ToUtf8(std::u16string(generic.begin(), generic.end()));
#else
    return relative.generic_string();
#endif
}

bool IsValidUtf8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if ((lead & 0xE0) == 0xC0) { length = 2; code = lead & 0x1F; }
        else if ((lead & 0xF0) == 0xE0) { length = 3; code = lead & 0x0F; }
        else if ((lead & 0xF8) == 0xF0) { length = 4; code = lead & 0x07; }
        else return false;
        if (i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// Why players' launchers cannot take a file or folder name, if they cannot: their
// manifest is UTF-8 XML with '\' separators, and the name must be one a player's
// Windows can hold. A name at the top of the game folder must not reach the launcher's
// state folder there either.
std::optional<std::string> NameProblem(const fs::path& name, bool top)
{
    const std::string text = GenericPathText(name);
    if (!IsValidUtf8(text))
        return "file name is not valid UTF-8";
    const UnicodeString wide = platform::FromUtf8(text);
    if (const auto problem = WindowsNameProblem(wide))
        return std::string(*problem);
    if (text.find('\x7F') != std::string::npos)
        return "holds a control character";
    if (top && NamesStateFolder(wide))
        return "can be the launcher's state folder (.orvane) on players' Windows: a spelling Windows resolves to it, "
               "or a short name with '~' that can be its alias";
    return std::nullopt;
}

Job StatJob(const fs::path& source, std::string relative)
{
    std::error_code ec;
    const uint64_t bytes = fs::file_size(source, ec);
    const fs::perms mode = ec ? fs::perms::none : fs::status(source, ec).permissions();
    if (ec)
        tools::Fail(platform::PathText(source), ec.message());
    Job job;
    job.source = source;
    job.relative = std::move(relative);
    job.bytes = bytes;
    job.executable = (mode & fs::perms::owner_exec) != fs::perms::none;
    return job;
}

using platform::EqualsIgnoringAsciiCase;

// Why a file of the game folder is the launcher's own and not published, if it is.
std::optional<std::string> ReservedFor(const std::string& relative, const std::string& selfName)
{
    const std::string name = relative.substr(relative.rfind('/') + 1);
    if (EqualsIgnoringAsciiCase(name, "data.dat"))
        return "the launcher's own record of the last update; players keep theirs";
    const bool top = relative.find('/') == std::string::npos;
    if (top && (EqualsIgnoringAsciiCase(name, "update.sh") || EqualsIgnoringAsciiCase(name, "update.bat")))
        return "the name of the launcher's self-update script";
    if (top && EqualsIgnoringAsciiCase(name, selfName + ".new"))
        return "the name of the launcher's new copy during a self-update";
    return std::nullopt;
}

bool IsInside(const fs::path& path, const fs::path& folder)
{
    const auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end();
}

// What the publisher will not publish as it is: a line each for what it leaves out,
// and the refusals, all listed before it stops.
class Findings {
public:
    void LeaveOut(const fs::path& file, const std::string& why)
    {
        std::fprintf(stderr, "%s: left out: %s\n", platform::PathText(file).c_str(), why.c_str());
    }
    void Refuse(const fs::path& file, const std::string& problem) { refusals_.push_back(platform::PathText(file) + ": " + problem); }
    // Prints every refusal and stops with exit code 1 when there is any.
    void StopIfRefused() const
    {
        if (refusals_.empty())
            return;
        for (const std::string& line : refusals_)
            std::fprintf(stderr, "%s\n", line.c_str());
        std::fprintf(stderr, "orvane-publish: %zu file(s) refused; nothing was published\n", refusals_.size());
        std::exit(1);
    }

private:
    std::vector<std::string> refusals_;
};

// A link is published as the file it leads to when that lies inside the game folder;
// one that leads outside would hand players a file of the admin's machine.
bool AcceptLink(const fs::directory_entry& entry, const fs::path& gameRoot, Findings& findings)
{
    std::error_code ec;
    const fs::path target = fs::canonical(entry.path(), ec);
    if (ec) {
        findings.LeaveOut(entry.path(), "a link that leads nowhere");
        return false;
    }
    if (!IsInside(target, gameRoot)) {
        findings.Refuse(entry.path(), "is a link to \"" + platform::PathText(target) +
                                          "\", outside the game folder; copy the file in or remove the link");
        return false;
    }
    if (fs::is_directory(target, ec)) {
        findings.LeaveOut(entry.path(), "a link to a folder; the folder itself is published");
        return false;
    }
    return fs::is_regular_file(target, ec);
}

// Whether the file carries the launcher's resource archive: its last bytes are the
// archive's trailer, which begins with this mark (platform/ResourceArchive.h).
bool CarriesResourceArchive(const fs::path& file)
{
    constexpr char kTrailerMark[] = "ORVRSRC1";
    std::ifstream stream(file, std::ios::binary);
    char trailer[platform::ResourceArchive::kTrailerSize];
    if (!stream.seekg(-static_cast<std::streamoff>(sizeof trailer), std::ios::end) || !stream.read(trailer, sizeof trailer))
        return false;
    return std::memcmp(trailer, kTrailerMark, sizeof kTrailerMark - 1) == 0;
}

// A launcher published as a game file reaches every player's launcher as a file of its
// own name, fetched again at every start and never used; it goes out only as the
// launcher's own entry.
std::string LauncherRefusal(const Options& options)
{
    if (options.launcher)
        return "is a launcher (it carries the launcher's resources), not the one --self names; move it out of the "
               "game folder";
    return "is a launcher (it carries the launcher's resources); publish it as the launcher's own entry with "
           "--self PATH, or move it out of the game folder";
}

bool IsTheSelfLauncher(const fs::path& file, const Options& options)
{
    std::error_code ec;
    return options.launcher && fs::equivalent(file, *options.launcher, ec);
}

// Regular files below the game folder, and links to files inside it, leaving out the
// output folder when it lies inside, the launcher's state folder, the names the
// launcher keeps for itself and the launcher --self names. Refused, every one of them:
// names a player's Windows cannot hold, names that only some players' systems tell
// apart (letter case, Unicode normalisation), and launchers of ours.
std::vector<Job> CollectGameFiles(const Options& options, const std::string& selfName)
{
    std::vector<Job> jobs;
    Findings findings;
    std::map<UnicodeString, std::string> byKey;
    const fs::path gameRoot = fs::canonical(options.gameDir);
    try {
        fs::recursive_directory_iterator it(options.gameDir), end;
        for (; it != end; ++it) {
            const fs::directory_entry& entry = *it;
            if (it.depth() == 0 && entry.path().filename() == platform::kStateFolder) {
                findings.LeaveOut(entry.path(), "the launcher's own state folder");
                it.disable_recursion_pending();
                continue;
            }
            // Before anything looks at the file: on Windows a device name opens the device.
            if (const auto problem = NameProblem(entry.path().filename(), it.depth() == 0)) {
                findings.Refuse(entry.path(), *problem);
                it.disable_recursion_pending();
                continue;
            }
            if (entry.is_directory() && !entry.is_symlink() && fs::equivalent(entry.path(), options.outDir)) {
                it.disable_recursion_pending();
                continue;
            }
            if (entry.is_symlink() ? !AcceptLink(entry, gameRoot, findings) : !entry.is_regular_file())
                continue;
            const std::string relative = GenericPathText(entry.path().lexically_relative(options.gameDir));
            if (options.launcher && relative == selfName)
                continue; // the launcher's own entry carries this file
            if (const auto reserved = ReservedFor(relative, selfName)) {
                findings.LeaveOut(entry.path(), *reserved);
                continue;
            }
            if (IsTheSelfLauncher(entry.path(), options))
                continue; // it goes out as the launcher's own entry, not twice
            if (CarriesResourceArchive(entry.path())) {
                findings.Refuse(entry.path(), LauncherRefusal(options));
                continue;
            }
            const auto [other, added] = byKey.emplace(platform::NameKey(platform::FromUtf8(relative)), relative);
            if (!added) {
                findings.Refuse(entry.path(), "is the same name as \"" + other->second +
                                                  "\" for players' launchers (letter case or Unicode normalisation)");
                continue;
            }
            jobs.push_back(StatJob(entry.path(), relative));
        }
    } catch (const fs::filesystem_error& error) {
        tools::Fail(error.path1().empty() ? platform::PathText(options.gameDir) : platform::PathText(error.path1()), error.code().message());
    }
    findings.StopIfRefused();
    return jobs;
}

void PrepareFolders(const std::vector<Job>& jobs, const fs::path& outDir)
{
    std::set<fs::path> folders;
    for (const Job& job : jobs)
        folders.insert(CopyPathFor(outDir, job.relative).parent_path());
    for (const fs::path& folder : folders)
        tools::CreateFoldersOpenToEveryone(folder);
}

bool PreviousCopyExists(const Job& job, const fs::path& copyPath)
{
    if (!job.previous)
        return false;
    std::error_code ec;
    return fs::is_regular_file(copyPath, ec) && fs::file_size(copyPath, ec) == job.previous->size && !ec;
}

// Keeps the copy of an unchanged file: hashing costs far less than compressing.
void PublishOne(Job& job, const fs::path& outDir, unsigned threads)
{
    const fs::path copyPath = CopyPathFor(outDir, job.relative);
    if (PreviousCopyExists(job, copyPath)) {
        uint64_t length = 0;
        const platform::Md5Digest hash = HashFile(job.source, length);
        if (HashToHex(hash) == job.previous->hash) {
            // A copy an earlier run left unreadable to the web server is opened up too.
            OpenCopyToEveryone(copyPath);
            job.copy = CompressedCopy{hash, job.previous->size, length};
            return;
        }
    }
    job.copy = CompressFile(job.source, copyPath, threads);
}

// Compresses jobs[first, end) one file per processor, in order.
void RunInParallel(std::vector<Job>& jobs, size_t first, const fs::path& outDir, unsigned processors)
{
    std::atomic<size_t> next{first};
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    std::exception_ptr firstError;

    auto work = [&] {
        for (size_t i = next++; i < jobs.size() && !failed; i = next++) {
            try {
                PublishOne(jobs[i], outDir, 1);
            } catch (...) {
                std::lock_guard lock(errorMutex);
                if (!firstError)
                    firstError = std::current_exception();
                failed = true;
            }
        }
    };
    const size_t workers = std::clamp<size_t>(processors, 1, std::max<size_t>(jobs.size() - first, 1));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < workers; ++i)
        threads.emplace_back(work);
    for (std::thread& thread : threads)
        thread.join();
    if (firstError)
        std::rethrow_exception(firstError);
}

// Compresses on all processors: one file per processor, largest first so that the last
// to finish is small. A file too large for that to balance (a big share of the whole)
// goes first, alone, its blocks on every processor at once.
void RunJobs(std::vector<Job>& jobs, const fs::path& outDir)
{
    std::sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.bytes > b.bytes; });
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    uint64_t total = 0;
    for (const Job& job : jobs)
        total += job.bytes;
    const uint64_t splitAbove =
        std::max<uint64_t>(uint64_t{4} * processors * Bzip2Encoder::kBlockCapacity, total / (8 * processors));
    size_t split = 0;
    if (processors > 1) {
        for (; split < jobs.size() && jobs[split].bytes > splitAbove; ++split)
            PublishOne(jobs[split], outDir, processors);
    }
    RunInParallel(jobs, split, outDir, processors);
}

bool MatchesAny(const std::vector<Glob>& globs, const std::string& relative)
{
    return std::any_of(globs.begin(), globs.end(), [&](const Glob& glob) { return glob.Matches(relative); });
}

// A pattern that takes no file is most likely a slip (a config file then goes out as one
// every update overwrites): one line each on standard error; the run goes on.
void WarnOfGlobsMatchingNothing(const std::vector<Job>& jobs, const Options& options)
{
    const auto warn = [&](const char* option, const std::vector<Glob>& globs) {
        for (const Glob& glob : globs) {
            const bool matched =
                std::any_of(jobs.begin(), jobs.end(), [&](const Job& job) { return glob.Matches(job.relative); });
            if (!matched)
                std::fprintf(stderr, "orvane-publish: warning: %s '%s' matches no file of %s\n", option,
                             glob.given.c_str(), platform::PathText(options.gameDir).c_str());
        }
    };
    warn("--critical", options.criticalGlobs);
    warn("--once", options.onceGlobs);
}

std::string ManifestPath(const std::string& relative)
{
    std::string path = relative;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// The time the publisher first saw the file's present content: kept while the digest
// stays as the previous manifest has it, the publishing time when it changed. A file's
// own date is not trusted (a date in the future would hold back every later release,
// a restored backup's old date would never reach players), and nothing is ever later
// than now.
double TimestampFor(const Job& job, double now)
{
    if (job.previous && job.previous->timestamp && job.previous->hash == HashToHex(job.copy.hash))
        return std::min(*job.previous->timestamp, now);
    return now;
}

ManifestEntry EntryFor(const Job& job, const Options& options, double now)
{
    ManifestEntry entry;
    entry.critical = MatchesAny(options.criticalGlobs, job.relative);
    entry.once = MatchesAny(options.onceGlobs, job.relative);
    entry.path = ManifestPath(job.relative);
    entry.size = job.copy.size;
    entry.length = job.copy.length;
    entry.hash = HashToHex(job.copy.hash);
    entry.timestamp = TimestampFor(job, now);
    entry.executable = job.executable;
    return entry;
}

// Only copies the previous manifest named go: anything else in OUT_DIR is not ours.
void RemoveStaleCopies(const PreviousCopies& previous, const std::set<std::string>& current, const fs::path& outDir)
{
    for (const auto& [relative, copy] : previous) {
        if (current.contains(relative))
            continue;
        const fs::path stale = CopyPathFor(outDir, relative);
        std::error_code ec;
        if (!fs::remove(stale, ec) && ec)
            std::fprintf(stderr, "%s: cannot remove the copy of a deleted file: %s\n", platform::PathText(stale).c_str(), ec.message().c_str());
    }
}

void CheckFolders(const Options& options)
{
    std::error_code ec;
    if (!fs::exists(options.gameDir, ec))
        tools::Fail(platform::PathText(options.gameDir), "no such folder");
    if (!fs::is_directory(options.gameDir, ec))
        tools::Fail(platform::PathText(options.gameDir), "not a folder");
    tools::CreateFoldersOpenToEveryone(options.outDir);
    if (fs::equivalent(options.gameDir, options.outDir, ec))
        tools::Fail(platform::PathText(options.outDir), "is the game folder itself; the update tree needs a folder of its own");
}

// The update address a launcher build is configured for; stops the run when it has no
// settings: every player's launcher would replace itself with one that can never
// update again.
std::string ConfiguredAddress(const fs::path& launcher)
{
    const std::vector<uint8_t> bytes = tools::ReadWholeFileOrFail(launcher);
    const std::string name = platform::PathText(launcher);
    std::string damage;
    const auto archive = platform::ResourceArchive::Parse(bytes, &damage);
    if (!archive)
        tools::Fail(name, "its launcher resources are damaged (" + damage + "); --self takes a launcher build");
    if (platform::ResourceArchive::ArchiveSize(bytes) == 0)
        tools::Fail(name, "is not a launcher (it carries no launcher resources); --self takes the launcher build "
                          "configured with confector");
    const platform::ResourceEntry* resource = archive->FindRcData(kSettingsResourceId);
    const auto settings = resource ? ParseSettings(resource->data) : std::nullopt;
    const std::string configure = "confector set " + tools::QuotedForShell(name) + " --address URL";
    if (!settings)
        tools::Fail(name, std::string(resource ? "its settings are damaged" : "has no settings") +
                              "; configure it first with " + configure +
                              " (players' launchers would replace themselves with it and never update again)");
    if (settings->updateAddress.empty())
        tools::Fail(name, "has no update address in its settings; give it one with " + configure +
                              " (players' launchers would replace themselves with it and never update again)");
    return platform::ToUtf8(settings->updateAddress);
}

std::optional<Job> LauncherJob(const Options& options)
{
    if (!options.launcher)
        return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(*options.launcher, ec))
        tools::Fail(options.launcher->string(), ec ? ec.message() : "not a regular file");
    if (!IsValidUtf8(options.selfName))
        tools::Fail(options.selfName, "file name is not valid UTF-8");
    if (options.selfName.find_first_of("/\\") != std::string::npos || options.selfName == "." || options.selfName == "..")
        tools::Fail(options.selfName, "--self-name takes a file name, without folders");
    if (const auto problem = NameProblem(platform::PathFromUtf8(options.selfName), true))
        tools::Fail(options.selfName, *problem);
    // The players' launchers refuse a manifest whose launcher entry has such a name.
    if (IsReservedLauncherName(platform::FromUtf8(options.selfName)))
        tools::Fail(options.selfName, "cannot be the launcher's name: data.dat, update.sh, update.bat and names "
                                      "ending in .new are the launcher's own files");
    const std::string address = ConfiguredAddress(*options.launcher);
    std::printf("orvane-publish: the launcher goes out as \"%s\", configured for %s\n", options.selfName.c_str(),
                address.c_str());
    Job job = StatJob(*options.launcher, options.selfName);
    job.isLauncher = true;
    return job;
}

// The password the environment gives for scripts, as UTF-8 on both systems.
std::optional<std::string> PasswordFromEnvironment()
{
#ifdef _WIN32
    const wchar_t* given = ::_wgetenv(L"ORVANE_SIGN_PASSWORD");
    if (!given)
        return std::nullopt;
    return platform::ToUtf8(std::u16string(given, given + std::wcslen(given)));
#else
    const char* given = std::getenv(kPasswordVariable);
    return given ? std::optional<std::string>(given) : std::nullopt;
#endif
}

// The secret key, its password asked for when it is encrypted; stops the run naming the
// key file when it cannot be had, before anything is written.
std::optional<SecretKey> SigningKey(const Options& options)
{
    if (!options.signingKey)
        return std::nullopt;
    const std::string name = platform::PathText(*options.signingKey);
    const std::vector<uint8_t> bytes = tools::ReadWholeFileOrFail(*options.signingKey);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto password = [&]() -> std::string {
        if (auto given = PasswordFromEnvironment())
            return std::move(*given);
        const auto typed = tools::ReadSecretFromTerminal("Password of " + name + ": ");
        if (!typed)
            tools::Fail(name, std::string("is encrypted and there is no terminal to ask its password; give it in ") +
                                  kPasswordVariable);
        return *typed;
    };
    std::string problem;
    std::optional<SecretKey> key = ReadSecretKey(text, password, problem);
    if (!key)
        tools::Fail(name, problem);
    return key;
}

// files.xml's signature beside it, as minisign -S writes it by default.
void WriteSignature(const SecretKey& key, const std::string& manifest, const fs::path& outDir)
{
    const std::string signature = SignMessage(key, manifest, TrustedCommentFor(std::time(nullptr), kManifestName));
    tools::WriteFileAtomically(outDir / kSignatureName, std::vector<uint8_t>(signature.begin(), signature.end()));
    std::printf("orvane-publish: %s signed with key %s\n", kManifestName,
                release_signature::KeyIdText(key.keyId).c_str());
}

// A signature an earlier run left signs a manifest that is no more: players' launchers
// would refuse the new one with it.
void RemoveOldSignature(const fs::path& outDir)
{
    const fs::path old = outDir / kSignatureName;
    std::error_code ec;
    if (fs::remove(old, ec))
        std::fprintf(stderr, "%s: removed: it signed an earlier files.xml (publish with --sign to sign this one)\n",
                     platform::PathText(old).c_str());
    else if (ec)
        tools::Fail(platform::PathText(old), "signs an earlier files.xml and cannot be removed: " + ec.message());
}

void Publish(const Options& options)
{
    const std::optional<SecretKey> signingKey = SigningKey(options);
    CheckFolders(options);
    timespec clock{};
    ::clock_gettime(CLOCK_REALTIME, &clock);
    const double now = DateTimeFromUnix(clock);
    const fs::path manifestFile = options.outDir / kManifestName;
    std::string problem;
    std::optional<PreviousCopies> previous = ReadPreviousManifest(manifestFile, problem);
    if (!previous) {
        std::fprintf(stderr, "%s: previous manifest unreadable (%s); compressing every file\n", platform::PathText(manifestFile).c_str(),
                     problem.c_str());
        previous.emplace();
    }

    std::optional<Job> launcher = LauncherJob(options);
    std::vector<Job> jobs = CollectGameFiles(options, options.selfName);
    if (launcher)
        jobs.push_back(*launcher);
    WarnOfGlobsMatchingNothing(jobs, options);
    std::set<std::string> current;
    for (Job& job : jobs) {
        current.insert(job.relative);
        const auto found = previous->find(job.relative);
        job.previous = found == previous->end() ? nullptr : &found->second;
    }

    PrepareFolders(jobs, options.outDir);
    try {
        RunJobs(jobs, options.outDir);
    } catch (const PublishError& error) {
        tools::Fail(error.file(), error.what());
    }

    std::optional<ManifestEntry> self;
    std::vector<ManifestEntry> entries;
    for (const Job& job : jobs) {
        if (job.isLauncher)
            self = EntryFor(job, options, now);
        else
            entries.push_back(EntryFor(job, options, now));
    }
    std::sort(entries.begin(), entries.end(), [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });

    const std::string manifest = FormatManifest(self, entries);
    tools::WriteFileAtomically(manifestFile, std::vector<uint8_t>(manifest.begin(), manifest.end()));
    if (signingKey)
        WriteSignature(*signingKey, manifest, options.outDir);
    else
        RemoveOldSignature(options.outDir);
    RemoveStaleCopies(*previous, current, options.outDir);
}

} // namespace

int main(int systemArgc, char** systemArgv)
{
    tools::Arguments arguments(systemArgc, systemArgv);
    const int argc = arguments.Count();
    char** argv = arguments.Values();
    const Options options = ParseArguments(argc, argv);
    try {
        Publish(options);
    } catch (const std::exception& error) {
        tools::Fail(platform::PathText(options.outDir), error.what());
    }
    return 0;
}
