#include "platform/TaskbarEntry.h"

namespace platform {

// An owned window never has a taskbar button of its own on Windows: its owner's button
// stands for both, and minimising the owner hides it too.
void KeepOffTaskbar(TForm&) {}

} // namespace platform
