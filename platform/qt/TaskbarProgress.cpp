/*
 * Sends progress as signals on the D-Bus session bus, in the launcher entry form that docks listen
 * for. Both setters end in Send, which remembers the last fraction and visibility; the value
 * setter compares against them to drop changes too small to show, and the state setter repeats the
 * fraction when it shows or hides the bar.
 */
#include "platform/TaskbarProgress.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include <cmath>

namespace platform {

namespace {
constexpr char kEntryPath[] = "/com/canonical/unity/launcherentry/orvane";
constexpr char kEntryInterface[] = "com.canonical.Unity.LauncherEntry";
}

LauncherEntryProgress::LauncherEntryProgress(std::string desktopId) : appUri_("application://" + std::move(desktopId)) {}

void LauncherEntryProgress::SetProgressValue(uint64_t completed, uint64_t total)
{
    // A total of 0 gives 0.0 instead of a division by zero, and the next line caps 150 of 100 at
    // 1.0.
    double progress = total == 0 ? 0.0 : static_cast<double>(completed) / static_cast<double>(total);
    progress = progress > 1.0 ? 1.0 : progress;
    // The value follows every received chunk; a dock shows no step finer than a
    // thousandth, so only those go on the bus.
    if (visible_ && std::lround(progress * 1000) == std::lround(progress_ * 1000))
        return;
    // Reached when the bar was hidden or the rounded thousandth differs: 0.5004 gives 500, 0.5006
    // gives 501.
    Send(progress, true);
}

void LauncherEntryProgress::SetProgressState(TBPFLAG state)
{
    Send(progress_, state != TBPF_NOPROGRESS);
}

void LauncherEntryProgress::Send(double progress, bool visible)
{
    progress_ = progress;
    visible_ = visible;
    QDBusMessage signal = QDBusMessage::createSignal(kEntryPath, kEntryInterface, "Update");
    QVariantMap properties;
    properties.insert("progress", progress);
    properties.insert("progress-visible", visible);
    signal << QString::fromStdString(appUri_) << properties;
    QDBusConnection::sessionBus().send(signal);
}

// Returns null without a session bus, so callers must check the result.
std::unique_ptr<ITaskbarList3> CreateTaskbarProgress(const std::string& desktopId)
{
    if (!QDBusConnection::sessionBus().isConnected())
        return nullptr;
    return std::make_unique<LauncherEntryProgress>(desktopId);
}

} // namespace platform
