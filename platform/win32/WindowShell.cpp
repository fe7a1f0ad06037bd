// The window's calls into the Windows shell (platform/win32/shell): the taskbar button's
// progress of the application's main window, and that window as the owner of the
// shell's operations.

#include "platform/win32/graphics/Widgets.h"

#include "platform/TaskbarProgress.h"
#include "platform/win32/shell/Shell.h"

namespace platform {

// Asked by the foreground window once the main window exists.
std::unique_ptr<ITaskbarList3> CreateTaskbarProgress(const std::string&)
{
    const HWND main = win32::MainWindow();
    win32::SetApplicationWindow(main);
    return win32::CreateTaskbarProgress(main);
}

} // namespace platform
