#pragma once
// A desktop of the test's own for the real launcher: Xvfb on a free display, with a
// compositor (as the bare lab case) or with a window manager as players have, and the
// X tools that look at it and act on it.

#include "tests/support/Wait.h"
#include "tests/window/WindowTestSupport.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace window_test {

bool Installed(const std::string& program);

using testing_support::WaitUntil;

// The launcher's two windows: the skin's (background) and the controls' (foreground),
// as decimal window ids as xdotool prints them, and the skin window's corner.
struct LauncherWindows {
    std::string background;
    std::string foreground;
    int left = 0, top = 0;
};

class XServer {
public:
    // windowManager empty: a compositing manager only, so that per-pixel alpha is drawn;
    // otherwise that window manager (openbox, fluxbox...), without a compositor.
    // The window manager runs with `home` as its HOME when one is given (its settings).
    explicit XServer(const std::string& windowManager = {}, const std::filesystem::path& home = {});
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool Running() const { return xvfb_ != nullptr; }
    // Whether the window manager asked for took over the screen.
    bool Managed() const { return managed_; }
    const std::string& Display() const { return display_; }

    // Runs an X tool (xdotool, xprop, wmctrl, import...) on this display.
    testing_support::ToolResult Tool(const std::vector<std::string>& argv, std::chrono::milliseconds limit = 10s) const;

    // A window's property as xprop prints it.
    std::string Property(const std::string& window, const std::string& name) const;
    // The launcher's two windows once both are shown (the foreground one names the
    // background one as the window it belongs to); none while fewer or more show.
    std::optional<LauncherWindows> FindLauncherWindows() const;
    // Of the launcher's windows, those a taskbar lists: every client the window manager
    // manages, less those that ask to be left off the taskbar.
    std::vector<std::string> TaskbarEntries(const LauncherWindows& windows) const;
    // A press the way a hand makes it, at a point of the screen: down, a moment, up.
    void Press(int x, int y) const;

private:
    std::unique_ptr<testing_support::Child> xvfb_;
    std::unique_ptr<testing_support::Child> manager_;
    std::string display_;
    bool managed_ = false;
};

} // namespace window_test
