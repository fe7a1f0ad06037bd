#include "Units/RunLog.h"

#include "platform/GameFolder.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>

namespace RunLog {

namespace {

constexpr char kEllipsis[] = "\xE2\x80\xA6"; // "…"
constexpr double kUnixEpochAsDateTime = 25569.0;
constexpr double kSecondsPerDay = 86400.0;

// The open log. Writes come from the run thread and the checker threads at once.
struct LogFile {
    std::mutex mutex;
    int depth = 0;    // open sessions
    int folder = -1;  // the state folder
    int file = -1;    // the log, appended to
    uint64_t size = 0;
};

LogFile gLog;
// Lets a write with no log open return before it formats anything.
std::atomic<bool> gOpen{false};

int OpenStateFolder()
{
    UnicodeString failed;
    int error = 0;
    if (!platform::MakeFolders(platform::FromUtf8(platform::kStateFolder), failed, error))
        return -1;
    return ::open(platform::kStateFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool IsPlainFile(const struct stat& status)
{
    return S_ISREG(status.st_mode) && status.st_nlink == 1;
}

// The log in the state folder, opened for appending. Whatever else stands at its name
// (a link, a second name of another file, a pipe) is removed first and never written
// through; a folder there is left alone and nothing is logged. -1 when it cannot be had.
int OpenLogFile(int folder)
{
    struct stat status {};
    if (::fstatat(folder, kFileName, &status, AT_SYMLINK_NOFOLLOW) == 0 && !IsPlainFile(status)) {
        if (S_ISDIR(status.st_mode))
            return -1;
        ::unlinkat(folder, kFileName, 0);
    }
    // Non-blocking: a pipe planted after the look above must not hold the run.
    const int file = ::openat(folder, kFileName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (file < 0)
        return -1;
    if (::fstat(file, &status) != 0 || !IsPlainFile(status)) {
        ::close(file);
        return -1;
    }
    return file;
}

void CloseLocked()
{
    if (gLog.file >= 0)
        ::close(gLog.file);
    if (gLog.folder >= 0)
        ::close(gLog.folder);
    gLog.file = -1;
    gLog.folder = -1;
    gOpen = false;
}

void OpenLocked()
{
    gLog.folder = OpenStateFolder();
    if (gLog.folder >= 0)
        gLog.file = OpenLogFile(gLog.folder);
    struct stat status {};
    if (gLog.file < 0 || ::fstat(gLog.file, &status) != 0) {
        CloseLocked();
        return;
    }
    gLog.size = static_cast<uint64_t>(status.st_size);
    gOpen = true;
}

// The full log becomes the old one (replacing it) and a new one is begun. Where no old
// copy can be made, the log begins again empty: it never grows past its bound.
void RotateLocked()
{
    ::close(gLog.file);
    gLog.file = -1;
    const bool kept = ::renameat(gLog.folder, kFileName, gLog.folder, kOldFileName) == 0;
    gLog.file = OpenLogFile(gLog.folder);
    if (gLog.file >= 0 && !kept && ::ftruncate(gLog.file, 0) != 0) {
        ::close(gLog.file);
        gLog.file = -1;
    }
    gLog.size = 0;
    if (gLog.file < 0)
        CloseLocked();
}

std::string Prefix()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc {};
    char stamp[32] = "";
    if (::gmtime_r(&now, &utc))
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(stamp) + " [" + std::to_string(platform::CurrentProcessId()) + "] ";
}

void AppendHex(std::string& out, const char* form, unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, form, value);
    out += text;
}

// Every character that could break a line or a terminal written as an escape: C0
// controls and DEL, C1 controls (which some viewers take for line ends) and the
// Unicode line and paragraph separators.
std::string Escaped(std::string_view message)
{
    std::string out;
    out.reserve(message.size());
    for (size_t i = 0; i < message.size(); ++i) {
        const auto c = static_cast<unsigned char>(message[i]);
        const auto next = [&](size_t k) { return i + k < message.size() ? static_cast<unsigned char>(message[i + k]) : 0u; };
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F)
            AppendHex(out, "\\x%02X", c);
        else if (c == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
            AppendHex(out, "\\u%04X", next(1));
            ++i;
        } else if (c == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
            AppendHex(out, "\\u%04X", 0x2000u + (next(2) - 0x80u));
            i += 2;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

} // namespace

Session::Session()
{
    std::lock_guard lock(gLog.mutex);
    if (gLog.depth++ == 0)
        OpenLocked();
}

Session::~Session()
{
    std::lock_guard lock(gLog.mutex);
    if (--gLog.depth == 0)
        CloseLocked();
}

std::string Line(std::string_view message, size_t prefixLength)
{
    std::string line = Escaped(message);
    const size_t room = kLineLimit > prefixLength + 1 ? kLineLimit - prefixLength - 1 : 0;
    if (line.size() <= room)
        return line;
    size_t cut = room >= sizeof kEllipsis - 1 ? room - (sizeof kEllipsis - 1) : 0;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
        --cut; // never inside a character
    line.resize(cut);
    return line + kEllipsis;
}

void Write(std::string_view message)
{
    if (!gOpen.load(std::memory_order_relaxed))
        return;
    const std::string prefix = Prefix();
    const std::string line = prefix + Line(message, prefix.size()) + "\n";
    std::lock_guard lock(gLog.mutex);
    if (gLog.file < 0)
        return;
    if (gLog.size > 0 && gLog.size + line.size() > kRotateSize) {
        RotateLocked();
        if (gLog.file < 0)
            return;
    }
    // One write per line: lines of two threads, or of two processes, never interleave.
    const ssize_t written = ::write(gLog.file, line.data(), line.size());
    if (written > 0)
        gLog.size += static_cast<uint64_t>(written);
}

std::string Address(std::string_view url)
{
    // The authority follows "scheme://", or starts the address when it has no scheme.
    size_t start = 0;
    size_t i = 0;
    while (i < url.size() && (std::isalnum(static_cast<unsigned char>(url[i])) || url[i] == '+' || url[i] == '-' ||
                              url[i] == '.'))
        ++i;
    if (i > 0 && url.substr(i, 3) == "://")
        start = i + 3;
    const size_t end = std::min(url.find_first_of("/?#\\", start), url.size());
    const size_t at = url.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos)
        return std::string(url);
    return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

std::string Address(const UnicodeString& url)
{
    return Address(platform::ToUtf8(url));
}

std::string Quote(const UnicodeString& text)
{
    return Quote(platform::ToUtf8(text));
}

std::string Quote(std::string_view text)
{
    // Appended rather than "\"" + text: GCC 12 at -O3 warns falsely on the latter.
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    quoted += text;
    quoted += '"';
    return quoted;
}

std::string ErrorText(int error)
{
    return std::generic_category().message(error) + " (errno " + std::to_string(error) + ")";
}

std::string DateTime(double days)
{
    if (days == 0.0)
        return "none";
    const double seconds = std::floor((days - kUnixEpochAsDateTime) * kSecondsPerDay + 0.5);
    // Within the years 1 to 9999 as a date; anything else (not a number included) as it is.
    if (std::isfinite(seconds) && seconds >= -62135596800.0 && seconds <= 253402300799.0) {
        const auto time = static_cast<std::time_t>(seconds);
        std::tm utc {};
        char text[40];
        if (::gmtime_r(&time, &utc) && std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) > 0)
            return text;
    }
    char number[40];
    return std::string(number, std::to_chars(number, number + sizeof number, days).ptr);
}

int MessageBox(const UnicodeString& text, const UnicodeString& caption, unsigned flags)
{
    Write("box " + Quote(caption) + ": " + Quote(text));
    return platform::MessageBox(text, caption, flags);
}

} // namespace RunLog
