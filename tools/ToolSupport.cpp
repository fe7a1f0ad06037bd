/*
 * Gives command-line tools what they need around their real work: arguments as UTF-8, choice of a
 * subcommand, reading and replacing files, glob matching, shell quoting, folder permissions and a
 * hidden password prompt. The OrFail readers and both file writers hand their problems to Fail,
 * which ends the process, so a caller that gets control back has a usable result. Program files
 * are read whole, have their archive parsed and are then cut, so that image and archive stand
 * apart. Both writers meet in WriteWithMode, which completes a temporary file before it is renamed
 * over the target.
 */
#include "tools/ToolSupport.h"

#include "platform/FileIo.h"
#include "platform/Process.h"
#include "platform/Text.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <cwchar>
#endif

#ifndef _WIN32
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace tools {

// On Windows argv is ignored: it comes in the system's code page, which cannot hold every file
// name, so the command line is split again from its UTF-16 form and converted.
Arguments::Arguments(int argc, char** argv)
{
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    // Should the split fail, wide is null and the list stays empty, leaving only the closing null
    // pointer.
    for (int i = 0; wide && i < count; ++i)
        texts_.push_back(platform::ToUtf8(std::u16string(wide[i], wide[i] + std::wcslen(wide[i]))));
    ::LocalFree(wide);
#else
    texts_.assign(argv, argv + argc);
#endif
    // Pointers are taken only once every text is in place: a short string keeps its bytes inside
    // the object, so adding texts later could move them and leave earlier pointers dangling.
    for (std::string& text : texts_)
        pointers_.push_back(text.data());
    // argv ends with a null pointer by the C standard, and code that walks the list to its end
    // relies on it.
    pointers_.push_back(nullptr);
}

// std::exit runs no destructors of the callers' local objects, so whatever must be undone, such as
// a temporary file, has to be undone before this is called.
void Fail(const std::string& file, const std::string& problem)
{
    std::fprintf(stderr, "%s: %s\n", file.c_str(), problem.c_str());
    std::exit(1);
}

// Exit code 2 tells a wrong call apart from the 1 of Fail.
void Usage(const std::string& usage)
{
    std::fprintf(stderr, "usage: %s\n", usage.c_str());
    std::exit(2);
}

std::string QuotedForShell(const std::string& text)
{
#ifdef _WIN32
    return "\"" + text + "\""; // no Windows path holds a '"'
#else
    // Only bytes on this list go unquoted. An empty text is quoted as '' because the shell would
    // otherwise see no argument at all.
    const bool plain = !text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                               "0123456789@%_+=:,./-") == std::string::npos;
    if (plain)
        return text;
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
#endif
}

// Takes what strtol takes in base 10, leading blanks and a sign included, but the number must
// reach the end of the text: "12x" stops at the x and fails.
int32_t ParseInt(const std::string& text, const std::string& file)
{
    char* end = nullptr;
    // strtol reports overflow only through errno and never clears it, so an older error would be
    // taken for one of this call. The comparison with the INT32 limits is needed where long has 64
    // bits.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX)
        Fail(file, "'" + text + "' is not a whole number");
    return static_cast<int32_t>(value);
}

namespace {

// Matches the bracket expression at pattern[at] ('[' included) against c; the index
// after it, or npos when the bracket is not closed (then '[' is an ordinary byte).
size_t MatchBracket(std::string_view pattern, size_t at, char c, bool& matched)
{
    size_t i = at + 1;
    const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    if (negated)
        ++i;
    bool found = false;
    // A ']' in first place, also after the negation, is a member and does not close the bracket:
    // "[]a]" matches ']' or 'a'.
    for (bool first = true; i < pattern.size() && (first || pattern[i] != ']'); first = false) {
        char low = pattern[i];
        if (low == '\\' && i + 1 < pattern.size())
            low = pattern[++i];
        char high = low;
        // A '-' makes a range only with a member after it; in "[a-]" it stands for itself.
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            high = pattern[i + 2];
            // The extra step skips the backslash. In "[a-\z]" i goes from 1 to 2, high is read at
            // 4, and the two steps below leave i on the 'z'.
            if (high == '\\' && i + 3 < pattern.size())
                high = pattern[++i + 2];
            i += 2;
        }
        // Compared as unsigned, so that bytes from 0x80 up sort after ASCII whether or not char is
        // signed. A range written backwards matches nothing.
        const auto byte = static_cast<unsigned char>(c);
        if (static_cast<unsigned char>(low) <= byte && byte <= static_cast<unsigned char>(high))
            found = true;
        ++i;
    }
    if (i >= pattern.size())
        return std::string_view::npos;
    matched = found != negated;
    return i + 1;
}

// Renames temp over target. On Windows a file another program has open (a launcher
// that has just ended and is still mapped, a virus scanner, a second tool at work) cannot
// be replaced for a moment: that is tried again for about two seconds before it fails.
bool ReplaceWithRetries(const std::filesystem::path& temp, const std::filesystem::path& target, int& error)
{
#ifdef _WIN32
    constexpr int kTries = 20;
    for (int attempt = 1;; ++attempt) {
        if (platform::RenameReplacing(temp, target, error))
            return true;
        const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
        // Errors other than these three are final at once. The last try returns without a pause,
        // so 20 tries wait 19 times 100 ms.
        if (!held || attempt == kTries)
            return false;
        ::Sleep(100);
    }
#else
    return platform::RenameReplacing(temp, target, error);
#endif
}

// The temporary file lies beside the target, so the rename stays within one file system, and the
// process id in its name keeps two tools at work on one target apart. Until the rename the target
// is untouched.
void WriteWithMode(const std::filesystem::path& target, const std::vector<uint8_t>& bytes,
                   std::filesystem::perms mode)
{
    std::filesystem::path temp = target;
    temp += ".tmp-" + std::to_string(platform::CurrentProcessId());
    int error = 0;
    platform::File file(platform::OpenForWriting(temp, error));
    if (!file.IsOpen())
        Fail(platform::PathText(temp), platform::ErrorText(error));
    // Closed first, since Windows does not normally remove a file that is open. The error to
    // report is already held in a variable of its own, which the cleanup does not touch.
    const auto removeTemporary = [&] {
        file.Close();
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
    };
    size_t written = 0;
    std::error_code modeError;
    // Set before the rename, so the target does not appear under its name with another mode. A
    // failure here is ignored and the bytes are written all the same.
    std::filesystem::permissions(temp, mode, modeError);
    // Flushed before the rename: otherwise a crash could leave the new name on contents that never
    // reached the disk.
    if (!platform::WriteAll(file.Handle(), bytes.data(), bytes.size(), written, error) ||
        !platform::FlushToDisk(file.Handle(), error)) {
        removeTemporary();
        Fail(platform::PathText(temp), platform::ErrorText(error));
    }
    file.Close();
    if (!ReplaceWithRetries(temp, target, error)) {
        removeTemporary();
        Fail(platform::PathText(target), "cannot be replaced: " + platform::ErrorText(error) +
                                             "; it is left as it was (is it running, or open in another program?)");
    }
}

} // namespace

// Compares bytes and must use up the whole text. A '*' also takes '/', and '?' takes one byte, not
// a whole UTF-8 character. Going back to the last '*' alone is enough: "*ab" on "aab" fails at the
// second 'a', retries with the '*' holding one byte, and matches.
bool GlobMatches(std::string_view pattern, std::string_view text)
{
    // The last '*' seen and where the text stood then: a mismatch retries from there
    // with the '*' taking one byte more.
    size_t p = 0, t = 0;
    size_t starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
            continue;
        }
        if (p < pattern.size()) {
            size_t next = p + 1;
            bool matched = false;
            if (pattern[p] == '?') {
                matched = true;
            } else if (pattern[p] == '[' && (next = MatchBracket(pattern, p, text[t], matched)) != std::string_view::npos) {
            } else if (pattern[p] == '\\' && p + 1 < pattern.size()) {
                matched = pattern[p + 1] == text[t];
                next = p + 2;
            } else {
                matched = pattern[p] == text[t];
                // Set again because an unclosed '[' arrives here with next at npos. A backslash at
                // the pattern's very end is also compared as itself.
                next = p + 1;
            }
            if (matched) {
                p = next;
                ++t;
                continue;
            }
        }
        // Reached on a mismatch and also when the pattern is used up with text left over.
        if (starP == std::string_view::npos)
            return false;
        p = starP + 1;
        t = ++starT;
    }
    // The text is used up; only stars, which may stand for nothing, can still match.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::vector<uint8_t> ReadWholeFileOrFail(const std::filesystem::path& file)
{
    int error = 0;
    const platform::File in(platform::OpenForReading(file, error));
    if (!in.IsOpen())
        Fail(platform::PathText(file), "cannot be read: " + platform::ErrorText(error));
    std::vector<uint8_t> bytes;
    constexpr size_t kChunk = 1 << 20;
    for (;;) {
        const size_t used = bytes.size();
        // Grows by a chunk and is then cut to what arrived, so short reads do no harm and the size
        // need not be known beforehand. A file of 2.5 MiB takes at least three reads with data and
        // one of 0 bytes, which ends the loop.
        bytes.resize(used + kChunk);
        const int64_t n = platform::ReadSome(in.Handle(), bytes.data() + used, kChunk, error);
        if (n < 0)
            Fail(platform::PathText(file), "cannot be read: " + platform::ErrorText(error));
        bytes.resize(used + static_cast<size_t>(n));
        if (n == 0)
            return bytes;
    }
}

std::vector<uint8_t> ReadInputOrFail(const std::string& path)
{
    return ReadWholeFileOrFail(platform::PathFromUtf8(path));
}

platform::ResourceArchive ArchiveOrFail(std::span<const uint8_t> bytes, const std::string& name)
{
    std::string damage;
    auto archive = platform::ResourceArchive::Parse(bytes, &damage);
    if (!archive)
        Fail(name, damage);
    return std::move(*archive);
}

LauncherFile ReadProgramOrFail(const std::filesystem::path& file)
{
    LauncherFile program;
    program.image = ReadWholeFileOrFail(file);
    program.archive = ArchiveOrFail(program.image, platform::PathText(file));
    // Measured while the image is still whole. The archive is the file's tail, so the cut below
    // leaves the bare program; without an archive the size is 0 and nothing is cut.
    const uint64_t archiveSize = platform::ResourceArchive::ArchiveSize(program.image);
    program.carriesArchive = archiveSize > 0;
    program.image.resize(program.image.size() - archiveSize);
    return program;
}

LauncherFile ReadLauncherOrFail(const std::filesystem::path& file, const std::string& notLauncher)
{
    LauncherFile launcher = ReadProgramOrFail(file);
    if (!launcher.carriesArchive)
        Fail(platform::PathText(file), notLauncher);
    return launcher;
}

// The chosen command gets argc and argv unchanged, its own name still at argv[1]. Help that was
// asked for goes to stdout with 0; a missing or unknown name puts the usage on stderr and exits
// with 2.
int RunSubcommand(int argc, char** argv, std::string_view program, std::span<const Subcommand> commands,
                  const std::string& usage)
{
    const std::string_view name = argc > 1 ? argv[1] : "";
    if (name == "--help" || name == "-h" || name == "help") {
        std::fputs(usage.c_str(), stdout);
        return 0;
    }
    for (const Subcommand& command : commands)
        if (command.name == name)
            return command.run(argc, argv);
    if (!name.empty()) {
        std::string names;
        // Joins the names as "a, b and c".
        for (size_t i = 0; i < commands.size(); ++i)
            names.append(i == 0 ? "" : i + 1 == commands.size() ? " and " : ", ").append(commands[i].name);
        std::fprintf(stderr, "%.*s: unknown command '%.*s'; the commands are %s\n", static_cast<int>(program.size()),
                     program.data(), static_cast<int>(name.size()), name.data(), names.c_str());
    }
    std::fputs(usage.c_str(), stderr);
    std::exit(2);
}

// Replaces the whole mode whatever the umask was: 0644 for a file, which loses its execute bits,
// and 0755 for a folder, which needs them to be entered. Windows has nothing to do here and
// reports success.
bool OpenToEveryone(const std::filesystem::path& path, std::error_code& error)
{
#ifdef _WIN32
    (void)path;
    error.clear();
    return true;
#else
    using std::filesystem::perms;
    const bool folder = std::filesystem::is_directory(path, error);
    if (error)
        return false;
    const perms readable = perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;
    const perms enterable = perms::owner_exec | perms::group_exec | perms::others_exec;
    std::filesystem::permissions(path, folder ? readable | enterable : readable, error);
    return !error;
#endif
}

// Creates missing parents first and opens each one it makes; folders that already exist keep their
// mode.
void CreateFoldersOpenToEveryone(const std::filesystem::path& folder)
{
    std::error_code error;
    if (std::filesystem::is_directory(folder, error))
        return;
    const std::filesystem::path parent = folder.parent_path();
    // A root is its own parent and a plain relative name has an empty one; both end the recursion.
    if (!parent.empty() && parent != folder)
        CreateFoldersOpenToEveryone(parent);
    // False without an error means the name exists by now, perhaps made by another process since
    // the check above. That is accepted if it is a folder.
    if (!std::filesystem::create_directory(folder, error) && !error && !std::filesystem::is_directory(folder, error))
        Fail(platform::PathText(folder), "exists and is not a folder");
    if (error || !OpenToEveryone(folder, error))
        Fail(platform::PathText(folder), error.message());
}

// No value means there is no terminal to ask; an empty string means nothing was entered.
std::optional<std::string> ReadSecretFromTerminal(const std::string& prompt)
{
    constexpr size_t kLimit = 1024; // minisign's own bound on a password
#ifdef _WIN32
    // The console the tool was started in, when its input is that console (a script's
    // pipe or file is no terminal to ask).
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input == nullptr || input == INVALID_HANDLE_VALUE || !::GetConsoleMode(input, &mode))
        return std::nullopt;
    std::fprintf(stderr, "%s", prompt.c_str());
    std::fflush(stderr);
    ::SetConsoleMode(input, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT);
    std::u16string typed(kLimit, u'\0');
    DWORD count = 0;
    const bool read = ::ReadConsoleW(input, typed.data(), static_cast<DWORD>(typed.size()), &count, nullptr);
    ::SetConsoleMode(input, mode);
    std::fprintf(stderr, "\n");
    typed.resize(read ? count : 0);
    while (!typed.empty() && (typed.back() == u'\n' || typed.back() == u'\r'))
        typed.pop_back();
    std::string secret = platform::ToUtf8(typed);
    std::fill(typed.begin(), typed.end(), u'\0');
    return secret;
#else
    // Opened by name, so the question reaches the user even when the tool's input and output are
    // redirected.
    const int terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0)
        return std::nullopt;
    termios shown{};
    if (::tcgetattr(terminal, &shown) != 0) {
        ::close(terminal);
        return std::nullopt;
    }
    termios hidden = shown;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Still echoes the line end while the typed text stays hidden, so later output starts on a new
    // line.
    hidden.c_lflag |= ECHONL;
    [[maybe_unused]] const ssize_t promptWritten = ::write(terminal, prompt.data(), prompt.size());
    ::tcsetattr(terminal, TCSAFLUSH, &hidden);
    std::string secret;
    char c = 0;
    // Ends at the line end, at the limit, or when a read gives nothing; what was typed until then
    // is returned.
    while (secret.size() < kLimit && ::read(terminal, &c, 1) == 1 && c != '\n')
        secret += c;
    ::tcsetattr(terminal, TCSAFLUSH, &shown);
    ::close(terminal);
    if (!secret.empty() && secret.back() == '\r')
        secret.pop_back();
    return secret;
#endif
}

// The target ends up with mode 0644 even if it had another one before; ReplaceFileKeepingMode is
// the choice for programs, whose execute bits must survive.
void WriteFileAtomically(const std::filesystem::path& target, const std::vector<uint8_t>& bytes)
{
    using std::filesystem::perms;
    WriteWithMode(target, bytes, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
}

void ReplaceFileKeepingMode(const std::filesystem::path& target, const std::vector<uint8_t>& bytes)
{
    std::error_code ec;
    const auto status = std::filesystem::status(target, ec);
    using std::filesystem::perms;
    // If the target's status cannot be read, 0755 is used, so the new file can be run.
    const perms mode = ec ? perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec
                          : status.permissions();
    WriteWithMode(target, bytes, mode);
}

} // namespace tools
