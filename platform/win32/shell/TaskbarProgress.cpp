// The taskbar button's progress through the shell's taskbar list.

#undef NOUSER
#undef NOGDI
#include <windows.h>
#include "platform/win32/shell/ComPointer.h"
#include "platform/win32/shell/Shell.h"

#include <shobjidl.h>
#include <versionhelpers.h>

namespace platform::win32 {

namespace {

constexpr bool SameValue(platform::TBPFLAG ours, ::TBPFLAG shells)
{
    return static_cast<int>(ours) == static_cast<int>(shells);
}
// SetProgressState hands the layer's state to the shell by a plain cast, so the build stops here
// if one of these five values differs between the two enumerations.
static_assert(SameValue(platform::TBPF_NOPROGRESS, ::TBPF_NOPROGRESS) &&
              SameValue(platform::TBPF_INDETERMINATE, ::TBPF_INDETERMINATE) &&
              SameValue(platform::TBPF_NORMAL, ::TBPF_NORMAL) && SameValue(platform::TBPF_ERROR, ::TBPF_ERROR) &&
              SameValue(platform::TBPF_PAUSED, ::TBPF_PAUSED));

class TaskbarButtonProgress : public platform::ITaskbarList3 {
public:
    TaskbarButtonProgress(ComPointer<::ITaskbarList3> list, HWND window) : list_(std::move(list)), window_(window) {}

    void SetProgressValue(uint64_t completed, uint64_t total) override
    {
        list_->SetProgressValue(window_, completed, total);
    }

    void SetProgressState(platform::TBPFLAG state) override
    {
        list_->SetProgressState(window_, static_cast<::TBPFLAG>(state));
    }

private:
    ComPointer<::ITaskbarList3> list_;
    HWND window_;
};

} // namespace

std::unique_ptr<platform::ITaskbarList3> TaskbarProgressOver(::ITaskbarList3* list, HWND mainWindow)
{
    if (!list)
        return nullptr;
    // The returned object needs a reference of its own: CreateTaskbarProgress passes list.Get(),
    // and its own ComPointer goes out of scope on return.
    list->AddRef();
    return std::make_unique<TaskbarButtonProgress>(ComPointer<::ITaskbarList3>(list), mainWindow);
}

std::unique_ptr<platform::ITaskbarList3> CreateTaskbarProgress(HWND mainWindow)
{
    // The taskbar list's progress came with Windows 7 (version 6.1).
    if (!IsWindows7OrGreater())
        return nullptr;
    ComPointer<::ITaskbarList3> list;
    // This also fails when the thread has no COM apartment; the caller then gets nullptr, as it
    // does before Windows 7.
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_ALL, IID_ITaskbarList3, list.OutVoid())))
        return nullptr;
    // A taskbar list must be initialised before its other methods are used. TaskbarProgressOver
    // does not do it, so a list given to it directly has to be initialised already.
    list->HrInit();
    return TaskbarProgressOver(list.Get(), mainWindow);
}

} // namespace platform::win32
