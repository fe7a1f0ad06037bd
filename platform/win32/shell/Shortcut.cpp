// Shortcuts as shell links (.lnk) in the user's special folders.

#include "platform/Desktop.h"
#include "platform/Shortcut.h"

#undef NOUSER
#undef NOGDI
#include <windows.h>
#include "platform/win32/Handles.h"
#include "platform/win32/shell/ComPointer.h"

#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace platform {

namespace fs = std::filesystem;

namespace {

// COM for the calls of one shortcut, whichever apartment the thread is in (or none).
class ComForThisCall {
public:
    ComForThisCall() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~ComForThisCall()
    {
        if (initialised_)
            CoUninitialize();
    }
    ComForThisCall(const ComForThisCall&) = delete;
    ComForThisCall& operator=(const ComForThisCall&) = delete;

private:
    bool initialised_;
};

// A path as the shell writes it: '/' is a separator on Windows, never part of a name.
std::wstring ShellPath(const UnicodeString& path)
{
    std::wstring wide = win32::Wide(path);
    for (wchar_t& c : wide)
        if (c == L'/')
            c = L'\\';
    return wide;
}

} // namespace

fs::path ShortcutFolder(ShortcutPlace place)
{
    return UserFolderPath(place == ShortcutPlace::Desktop ? UserFolder::Desktop : UserFolder::Applications);
}

// On both places the link's file name is the name the shell shows (a Start-menu entry
// is known by its file's name, unlike a freedesktop entry, whose file is named by id).
// The icon is the program's own first icon, whatever icon file the fields name.
bool WriteShortcut(ShortcutPlace, const fs::path& folder, const ShortcutFields& fields)
{
    const std::wstring linkFile = folder.wstring() + L"\\" + win32::Wide(fields.name) + L".lnk";
    const std::wstring target = ShellPath(fields.target);
    ComForThisCall com;
    win32::ComPointer<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.OutVoid())))
        return true;
    const auto file = link.As<IPersistFile>(IID_IPersistFile);
    if (!file)
        return true;
    link->SetDescription(win32::Wide(fields.description).c_str());
    link->SetPath(target.c_str());
    link->SetWorkingDirectory(ShellPath(fields.workingFolder).c_str());
    if (FAILED(link->SetIconLocation(target.c_str(), 0)))
        return false;
    file->Save(linkFile.c_str(), FALSE);
    return true;
}

} // namespace platform
