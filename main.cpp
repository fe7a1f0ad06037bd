// The launcher's entry. Until the skinned window exists, a console stand-in shows the
// update run: settings from the executable's own resources, one run, then exit.

#include "Units/ConsoleWindow.h"
#include "Units/DownloaderThread.h"
#include "Units/Settings.h"
#include "platform/Process.h"

#include <cstdio>
#include <filesystem>

int main()
{
    // The launcher works from its own folder, so manifest paths land beside it.
    std::error_code ec;
    std::filesystem::current_path(platform::ExecutablePath().parent_path(), ec);

    if (!LoadSettings())
        platform::ExitProcess(1);

    ConsoleWindow window(stdout);
    TDownloaderThread run(true, window.MakeSettings(AppSettings.updateAddress, AppSettings.gamePath, false),
                          &window.taskbar, AppSettings.lastUpdate);
    window.RunUpdate(run);
    return 0;
}
