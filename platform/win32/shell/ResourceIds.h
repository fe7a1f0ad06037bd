#pragma once
// The identifiers of the launcher's Windows resources (read by the resource compiler and
// by the window). The icon has the lowest id of the program's icons, so that the shell
// takes it as the program's icon (index 0).
#define ORVANE_ICON_ID 1
