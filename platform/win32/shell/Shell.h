#pragma once
// What the launcher's window asks of the Windows shell: boxes, the player's web browser,
// the user's folders, the game's start, the taskbar button's progress and the news
// panel's browser. The layer's own interfaces (Desktop.h, GameStart.h, MessageBox.h,
// NewsModule.h, Shortcut.h) are implemented beside this header; what needs a window
// handle or the window thread's apartment is here.

#include "platform/ControlInterfaces.h"
#include "platform/Types.h"

#include <windows.h>

#include <functional>
#include <memory>

struct ITaskbarList3;

namespace platform::win32 {

// The window thread's OLE apartment, for as long as the object lives: the taskbar
// interface, the shell link and the web browser control need one. Construct it on the
// window thread before the forms.
class OleApartment {
public:
    OleApartment();
    ~OleApartment();
    OleApartment(const OleApartment&) = delete;
    OleApartment& operator=(const OleApartment&) = delete;

private:
    bool initialised_;
};

// The application's main window: owner of the shell's open operation (web pages).
void SetApplicationWindow(HWND window);
HWND ApplicationWindow();

// Boxes through MessageBoxW, for platform::SetMessageBoxHandler; the layer's flags are
// MessageBoxW's. Every box of the launcher has no owner window (the first); the second
// gives its boxes an owner.
int SystemMessageBox(const UnicodeString& text, const UnicodeString& caption, unsigned flags);
std::function<int(const UnicodeString& text, const UnicodeString& caption, unsigned flags)>
OwnedMessageBoxes(HWND owner);

// The taskbar button's progress through the shell's taskbar list, always for mainWindow.
// Nothing before Windows 7 or when the shell has no taskbar list. Call on the window
// thread inside its apartment; the object is used there only.
std::unique_ptr<platform::ITaskbarList3> CreateTaskbarProgress(HWND mainWindow);
// The same over a given taskbar list (which it keeps a reference to).
std::unique_ptr<platform::ITaskbarList3> TaskbarProgressOver(::ITaskbarList3* list, HWND mainWindow);

} // namespace platform::win32
