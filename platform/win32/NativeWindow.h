#pragma once
// The system's windows behind a form and a control, for the Windows side of the layer
// (boxes with an owner, the news panel's browser, the taskbar's button). Include it
// before anything that brings <windows.h> without the window API.

#undef NOUSER
#undef NOGDI
#include <windows.h>

namespace platform {
class TForm;
class TGraphicControl;
} // namespace platform

namespace platform::win32 {

// The form's top-level window; it exists from the form's construction on.
HWND NativeHandle(TForm& form);
// The control's child window, inside its form's window.
HWND NativeHandle(TGraphicControl& control);

} // namespace platform::win32
