#pragma once
// The game folder's log of update runs: .orvane/launcher.log, so that a player who
// meets a failure can send the admin its cause. One line per event:
//
//   2025-03-14T09:26:53Z [4711] manifest http://updates.example.org/files.xml: HTTP 404, 9 bytes
//
// UTC time to the second, the process id, the event. Lines are cut at kLineLimit
// bytes and control characters are written as escapes, so one event is one line.
// Past kRotateSize the file becomes launcher.log.1 (replacing the previous one) and a
// new one is begun. The log holds steps and failures, never a line per file checked
// or fetched, and no secret: addresses go through Address, and of the settings only
// the update address and the game path are written.
//
// A game folder that cannot take the log (read-only, a folder at its name) has it kept
// in the user's own state folder instead (platform::StateLog::OpenInUserFolder), and a
// failed run tells the player where. Where no log can be written at all, the run loses
// nothing: every write then does nothing. The first line a process writes to a log
// names the program, its version and build, and the system.

#include "platform/Types.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace RunLog {

inline constexpr char kFileName[] = "launcher.log";
inline constexpr char kOldFileName[] = "launcher.log.1"; // the log's name with ".1", as every log rotates
inline constexpr size_t kRotateSize = 256 * 1024;
inline constexpr size_t kLineLimit = 1024; // bytes, line end included

// Keeps the working folder's log open while it lives (the state folder is made when
// missing). Sessions may nest: the outermost one opens and closes the file. A write
// while no session is open does nothing, so code of the engine that runs outside an
// update run (the publisher, tests) leaves no log behind.
class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
};

// The log's place while a session keeps it in the user's state folder; empty while it
// is in the game folder or none is open.
std::filesystem::path Elsewhere();

// Our own box naming where the log is, when it is not in the game folder: for a run that
// failed, after the boxes that said why, so that the player can send it.
void TellWhereIfElsewhere();

// One event, from any thread.
void Write(std::string_view message);

// Hands every event to the observer as well, whether or not a log is open (nullptr:
// none). Set before a run begins: orvane-sync names a failure's cause with it.
using Observer = void (*)(std::string_view message);
void SetObserver(Observer observer);

// The line as it goes to the file, after the time and process id: control characters
// escaped, cut with "…" so that the whole line (prefix and line end included) stays
// within kLineLimit bytes.
std::string Line(std::string_view message, size_t prefixLength);

// An address without its user-info: "http://user:pass@host/x" becomes "http://host/x".
std::string Address(std::string_view url);
std::string Address(const UnicodeString& url);

// A name or text quoted, as UTF-8: "data\big.pak".
std::string Quote(const UnicodeString& text);
std::string Quote(std::string_view text);

// A date-time of the manifest and data.dat (days since 1899-12-30) as UTC ISO-8601;
// "none" for 0.
std::string DateTime(double days);

// platform::MessageBox, with the box's caption and text written to the log first: every
// box a run shows can be traced, an empty one included.
int MessageBox(const UnicodeString& text, const UnicodeString& caption, unsigned flags);

} // namespace RunLog
