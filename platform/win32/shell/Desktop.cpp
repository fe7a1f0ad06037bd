// The desktop on Windows: the shell's open operation, the user's special folders, boxes
// and the window thread's OLE apartment.

#include "platform/Desktop.h"

#undef NOUSER
#undef NOGDI
#include <windows.h>
#include "platform/win32/Handles.h"
#include "platform/win32/shell/Shell.h"

#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>

#include <atomic>

namespace platform {

namespace {
// Connects the program to the Windows shell and OLE: opens addresses, shows message boxes, finds
// user folders and holds a thread's OLE apartment open for an object's lifetime. The window kept
// here is shared state: SetApplicationWindow stores it, and OpenAddress gives it to the shell as
// parent for any error box.
std::atomic<HWND> gApplicationWindow{nullptr};
}

namespace win32 {

// S_FALSE, for a thread already initialised, also counts as success and needs its own
// OleUninitialize, so it sets the flag too.
OleApartment::OleApartment() : initialised_(SUCCEEDED(OleInitialize(nullptr))) {}

OleApartment::~OleApartment()
{
    if (initialised_)
        OleUninitialize();
}

void SetApplicationWindow(HWND window)
{
    gApplicationWindow = window;
}

HWND ApplicationWindow()
{
    return gApplicationWindow;
}

int SystemMessageBox(const UnicodeString& text, const UnicodeString& caption, unsigned flags)
{
    return MessageBoxW(nullptr, Wide(text).c_str(), Wide(caption).c_str(), flags);
}

std::function<int(const UnicodeString&, const UnicodeString&, unsigned)> OwnedMessageBoxes(HWND owner)
{
    // The handle is captured by value, so the window must still exist when a box is shown.
    return [owner](const UnicodeString& text, const UnicodeString& caption, unsigned flags) {
        return MessageBoxW(owner, Wide(text).c_str(), Wide(caption).c_str(), flags);
    };
}

} // namespace win32

void OpenAddress(const std::string& address)
{
    ShellExecuteW(win32::ApplicationWindow(), L"open", win32::WideFromUtf8(address).c_str(), nullptr, nullptr,
                  SW_SHOW);
}

std::filesystem::path UserFolderPath(UserFolder folder)
{
    int id = CSIDL_APPDATA;
    switch (folder) {
    case UserFolder::Desktop: id = CSIDL_DESKTOPDIRECTORY; break;
    case UserFolder::Applications: id = CSIDL_PROGRAMS; break;
    case UserFolder::Data: id = CSIDL_APPDATA; break;
    }
    wchar_t path[MAX_PATH + 1] = {};
    // FALSE means a missing folder is not created; failure gives an empty path.
    if (!SHGetSpecialFolderPathW(nullptr, path, id, FALSE) || path[0] == L'\0')
        return {};
    return std::filesystem::path(path);
}

} // namespace platform
