#include "Units/RunLog.h"

#include "Units/BuildInfo.h"

#include "platform/GameFolder.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>

namespace RunLog {

namespace {

constexpr char kEllipsis[] = "\xE2\x80\xA6"; // "…"
constexpr double kUnixEpochAsDateTime = 25569.0;
constexpr double kSecondsPerDay = 86400.0;

// The open log. Writes come from the run thread and the checker threads at once.
struct OpenLog {
    std::mutex mutex;
    int depth = 0; // open sessions
    std::unique_ptr<platform::StateLog> file;
    bool elsewhere = false;             // the file is in the user's folder, not the game folder's
    std::filesystem::path introduced;   // the last log this process named its build in
};

OpenLog gLog;
// Lets a write with no log open return before it formats anything.
std::atomic<bool> gOpen{false};
std::atomic<Observer> gObserver{nullptr};

// "2025-03-14T09:26:53Z" for seconds since 1970 (UTC).
std::string UtcText(int64_t unixSeconds)
{
    using namespace std::chrono;
    const sys_seconds time{seconds(unixSeconds)};
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

std::string Prefix()
{
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return UtcText(now.time_since_epoch().count()) + " [" + std::to_string(platform::CurrentProcessId()) + "] ";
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

void AppendLocked(std::string_view message)
{
    const std::string prefix = Prefix();
    gLog.file->Append(prefix + Line(message, prefix.size()) + "\n");
}

// The game folder's log, or where it cannot take it, the user's own; the first line a
// process writes to a log names the build.
void OpenLocked()
{
    gLog.file = platform::StateLog::Open(kFileName);
    gLog.elsewhere = false;
    if (!gLog.file) {
        gLog.file = platform::StateLog::OpenInUserFolder();
        gLog.elsewhere = gLog.file != nullptr;
    }
    gOpen = gLog.file != nullptr;
    if (!gLog.file || gLog.file->Path() == gLog.introduced)
        return;
    gLog.introduced = gLog.file->Path();
    AppendLocked(BuildInfo::VersionLine());
    if (gLog.elsewhere) {
        std::error_code ec;
        AppendLocked("the game folder " + Quote(platform::PathText(std::filesystem::current_path(ec))) +
                     " cannot take the log; it is kept here");
    }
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
    if (--gLog.depth == 0) {
        gOpen = false;
        gLog.file.reset();
        gLog.elsewhere = false;
    }
}

std::filesystem::path Elsewhere()
{
    std::lock_guard lock(gLog.mutex);
    return gLog.file && gLog.elsewhere ? gLog.file->Path() : std::filesystem::path();
}

void TellWhereIfElsewhere()
{
    const std::filesystem::path place = Elsewhere();
    if (place.empty())
        return;
    RunLog::MessageBox(u"The launcher's log cannot be kept in the game folder. It is here:\n" + platform::FromFsPath(place),
                       u"Launcher log", platform::MB_ICONINFORMATION);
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

void SetObserver(Observer observer)
{
    gObserver = observer;
}

void Write(std::string_view message)
{
    if (const Observer observer = gObserver.load())
        observer(message);
    if (!gOpen.load(std::memory_order_relaxed))
        return;
    const std::string prefix = Prefix();
    const std::string line = prefix + Line(message, prefix.size()) + "\n";
    std::lock_guard lock(gLog.mutex);
    if (!gLog.file)
        return;
    // Past the bound the log becomes the old one; where no old copy can be made it begins
    // again empty: it never grows past its bound.
    if (gLog.file->Size() > 0 && gLog.file->Size() + line.size() > kRotateSize && !gLog.file->Rotate()) {
        gLog.file.reset();
        gOpen = false;
        return;
    }
    gLog.file->Append(line);
}

std::string Address(std::string_view url)
{
    // The authority follows the first "://" (whatever stands before it: a scheme, or an
    // admin's stray blank), or starts the address when it has none. It ends where libcurl
    // ends it: at '/', '?' or '#'. A backslash does not end it (libcurl sends
    // "user:pa\ss" as the user-info), so it must not end it here either.
    size_t start = 0;
    const size_t scheme = url.find("://");
    if (scheme != std::string_view::npos && url.find_first_of("/?#") == scheme + 1)
        start = scheme + 3;
    const size_t end = std::min(url.find_first_of("/?#", start), url.size());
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

std::string DateTime(double days)
{
    if (days == 0.0)
        return "none";
    const double seconds = std::floor((days - kUnixEpochAsDateTime) * kSecondsPerDay + 0.5);
    // Within the years 1 to 9999 as a date; anything else (not a number included) as it is.
    if (std::isfinite(seconds) && seconds >= -62135596800.0 && seconds <= 253402300799.0)
        return UtcText(static_cast<int64_t>(seconds));
    char number[40];
    return std::string(number, std::to_chars(number, number + sizeof number, days).ptr);
}

int MessageBox(const UnicodeString& text, const UnicodeString& caption, unsigned flags)
{
    Write("box " + Quote(caption) + ": " + Quote(text));
    return platform::MessageBox(text, caption, flags);
}

} // namespace RunLog
