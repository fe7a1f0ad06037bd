#pragma once
// Taskbar progress on a Linux desktop: the launcher-entry signal on the session bus,
// shown by KDE, GNOME docks and Plank for the application's .desktop entry.

#include "platform/ControlInterfaces.h"

#include <memory>
#include <string>

namespace platform {

class LauncherEntryProgress : public ITaskbarList3 {
public:
    // desktopId: the .desktop file's name, e.g. "orvane-launcher.desktop".
    explicit LauncherEntryProgress(std::string desktopId);
    void SetProgressValue(uint64_t completed, uint64_t total) override;
    void SetProgressState(TBPFLAG state) override;

private:
    void Send(double progress, bool visible);

    std::string appUri_;
    double progress_ = 0.0;
    bool visible_ = false;
};

// The taskbar interface, or nothing when there is no session bus to send it on.
std::unique_ptr<ITaskbarList3> CreateTaskbarProgress(const std::string& desktopId);

} // namespace platform
