/*
 * Gives window tests a private X display and reads it back through command line tools. The XServer
 * constructor keeps the first display number whose Xvfb answers, then starts a window manager or a
 * compositor on it, and the destructor ends both. Later queries and actions go through Tool, which
 * runs a program with that DISPLAY, so results are parsed from printed text. FindLauncherWindows
 * comes before TaskbarEntries, which compares against the ids it found.
 */
#include "tests/window/DesktopSession.h"

#include "tests/support/TempDir.h"

#include <algorithm>
#include <csignal>
#include <iterator>
#include <sstream>
#include <thread>

namespace window_test {

using testing_support::Child;
using testing_support::RunTool;
using testing_support::ToolResult;

bool Installed(const std::string& program)
{
    // The name travels as the shell's $0 instead of inside the script text, so a space or quote in
    // it cannot change the command.
    return RunTool({"sh", "-c", "command -v \"$0\"", program}, 10s).exitCode == 0;
}

namespace {

// Whether a lock file names a process that still runs (a stale one Xvfb replaces itself).
bool DisplayTaken(int display)
{
    std::istringstream lock(testing_support::ReadFile("/tmp/.X" + std::to_string(display) + "-lock"));
    pid_t owner = 0;
    // Signal 0 delivers nothing and only tests for the process. The owner > 0 check comes first
    // because kill reads zero and negative numbers as process groups.
    return lock >> owner && owner > 0 && ::kill(owner, 0) == 0;
}

} // namespace

XServer::XServer(const std::string& windowManager, const std::filesystem::path& home)
{
    for (int display = 90; display < 140 && !xvfb_; ++display) {
        if (DisplayTaken(display))
            continue;
        const std::string name = ":" + std::to_string(display);
        auto xvfb = std::make_unique<Child>(
            std::vector<std::string>{"Xvfb", name, "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"});
        const auto answers = [&] {
            return RunTool({"xdotool", "getdisplaygeometry"}, 5s, {{"DISPLAY", name}}).exitCode == 0;
        };
        // The wait ends on either outcome, so the second WaitFor tells them apart: an Xvfb that
        // has already exited is rejected even if something answered on that display, and the loop
        // tries the next number.
        if (WaitUntil([&] { return xvfb->WaitFor(0ms) || answers(); }, 10s, 50ms) && !xvfb->WaitFor(0ms)) {
            xvfb_ = std::move(xvfb);
            display_ = name;
        } else {
            xvfb->Terminate();
        }
    }
    if (!xvfb_)
        return;
    const std::string manager = windowManager.empty() ? "xcompmgr" : windowManager;
    // Without the manager the display still counts as Running, while Managed stays false.
    if (!Installed(manager))
        return;
    Child::Environment environment{{"DISPLAY", display_}};
    if (!home.empty())
        environment["HOME"] = home.string();
    manager_ = std::make_unique<Child>(std::vector<std::string>{manager}, std::filesystem::path(), environment,
                                       home.empty() ? std::filesystem::path() : home / (manager + ".log"));
    // A window manager announces itself on the root window once it has taken over.
    managed_ = !windowManager.empty() && WaitUntil(
                                             [&] {
                                                 // xprop prints "window id" only when the property is
                                                 // set, so its absence means the manager is not ready
                                                 // yet.
                                                 return Tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"})
                                                            .output.find("window id") != std::string::npos;
                                             },
                                             30s);
}

// The manager goes first, while the display it is connected to still exists.
XServer::~XServer()
{
    // Terminated rather than killed, so that Xvfb removes its lock and socket.
    if (manager_)
        manager_->Terminate();
    if (xvfb_)
        xvfb_->Terminate();
}

ToolResult XServer::Tool(const std::vector<std::string>& argv, std::chrono::milliseconds limit) const
{
    return RunTool(argv, limit, {{"DISPLAY", display_}});
}

std::string XServer::Property(const std::string& window, const std::string& name) const
{
    return Tool({"xprop", "-id", window, name}).output;
}

std::optional<LauncherWindows> XServer::FindLauncherWindows() const
{
    std::istringstream ids(Tool({"xdotool", "search", "--onlyvisible", "--name", "^Orvane$"}).output);
    const std::vector<std::string> found{std::istream_iterator<std::string>(ids), {}};
    if (found.size() != 2)
        return std::nullopt;
    LauncherWindows windows;
    // Only the foreground window is transient for another. If both or neither were, one id would
    // stay empty and the check below would return nothing.
    for (const std::string& id : found)
        (Property(id, "WM_TRANSIENT_FOR").find("window id") != std::string::npos ? windows.foreground
                                                                                    : windows.background) = id;
    if (windows.background.empty() || windows.foreground.empty())
        return std::nullopt;
    std::istringstream geometry(Tool({"xdotool", "getwindowgeometry", "--shell", windows.background}).output);
    for (std::string line; std::getline(geometry, line);) {
        if (line.rfind("X=", 0) == 0)
            windows.left = std::stoi(line.substr(2));
        if (line.rfind("Y=", 0) == 0)
            windows.top = std::stoi(line.substr(2));
    }
    return windows;
}

std::vector<std::string> XServer::TaskbarEntries(const LauncherWindows& windows) const
{
    std::string list = Tool({"xprop", "-root", "_NET_CLIENT_LIST"}).output;
    std::replace(list.begin(), list.end(), ',', ' ');
    std::istringstream words(list.substr(list.find('#') + 1));
    std::vector<std::string> entries;
    for (std::string id; words >> id;) {
        // xprop lists ids in hex and xdotool prints decimal: 0x1400003 becomes 20971523 before the
        // comparison.
        const std::string decimal = std::to_string(std::stoul(id, nullptr, 16));
        if (decimal != windows.background && decimal != windows.foreground)
            continue;
        if (Property(id, "_NET_WM_STATE").find("_NET_WM_STATE_SKIP_TASKBAR") == std::string::npos)
            entries.push_back(decimal);
    }
    return entries;
}

void XServer::Press(int x, int y) const
{
    // The pause keeps the button down for 150 ms, so press and release arrive as separate moments.
    Tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "mousedown", "1"});
    std::this_thread::sleep_for(150ms);
    Tool({"xdotool", "mouseup", "1"});
}

} // namespace window_test
