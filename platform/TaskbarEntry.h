#pragma once
// One taskbar entry for a window and the windows it owns.

namespace platform {

class TForm;

// Asks the window manager to leave an owned window off the taskbar and the pager, so
// that its owner's entry stands for both. Call after the window's native handle exists
// and before it is first shown; does nothing where the display is not X11.
void KeepOffTaskbar(TForm& window);

} // namespace platform
