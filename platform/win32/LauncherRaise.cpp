// The raise request through the windows themselves: the launcher holding the folder marks
// its two windows with a property named after the folder; a later launcher finds them
// among the desktop's windows, restores them and gives the controls' window the focus.
// A later launcher is the foreground process (the player just started it), which Windows
// lets hand the foreground on.

#include "platform/LauncherRaise.h"

#include "platform/win32/NativeWindow.h"

#include <atomic>
#include <string>

namespace platform {

namespace fs = std::filesystem;

namespace {

const HANDLE kWindowMark = reinterpret_cast<HANDLE>(1);
const HANDLE kOwnedMark = reinterpret_cast<HANDLE>(2);

std::atomic<HWND> gWindow{nullptr};
std::atomic<HWND> gOwned{nullptr};
std::wstring gPropertyName;

std::string Utf8(const std::wstring& text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

// Names are compared without case on Windows: "C:\Gry" and "c:\gry" are one folder.
std::wstring PropertyName(const fs::path& folder)
{
    std::error_code ec;
    fs::path full = fs::weakly_canonical(folder, ec);
    if (ec)
        full = fs::absolute(folder, ec);
    std::wstring text = full.wstring();
    if (!text.empty())
        CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    const std::string key = RaiseFolderKey(Utf8(text));
    return L"Orvane.Launcher." + std::wstring(key.begin(), key.end());
}

struct Found {
    const wchar_t* name;
    HWND window = nullptr;
    HWND owned = nullptr;
};

BOOL CALLBACK LookAtWindow(HWND window, LPARAM parameter)
{
    auto& found = *reinterpret_cast<Found*>(parameter);
    const HANDLE mark = GetPropW(window, found.name);
    if (mark == kWindowMark)
        found.window = window;
    else if (mark == kOwnedMark)
        found.owned = window;
    return TRUE;
}

} // namespace

bool RaiseRunningLauncher(const fs::path& folder)
{
    const std::wstring name = PropertyName(folder);
    Found found{name.c_str()};
    EnumWindows(&LookAtWindow, reinterpret_cast<LPARAM>(&found));
    if (!found.window)
        return false;
    if (IsIconic(found.window))
        ShowWindow(found.window, SW_RESTORE);
    const HWND focus = found.owned ? found.owned : found.window;
    BringWindowToTop(found.window);
    SetForegroundWindow(focus);
    return true;
}

void AnswerRaiseRequests(const fs::path& folder, TForm& window, TForm& owned)
{
    gPropertyName = PropertyName(folder);
    const HWND windowHandle = win32::NativeHandle(window);
    const HWND ownedHandle = win32::NativeHandle(owned);
    SetPropW(windowHandle, gPropertyName.c_str(), kWindowMark);
    SetPropW(ownedHandle, gPropertyName.c_str(), kOwnedMark);
    gWindow = windowHandle;
    gOwned = ownedHandle;
}

void StopAnsweringRaise()
{
    for (std::atomic<HWND>* each : {&gWindow, &gOwned})
        if (const HWND window = each->exchange(nullptr))
            RemovePropW(window, gPropertyName.c_str());
}

} // namespace platform
