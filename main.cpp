// The launcher's program entry.

#include "Units/MainWnd.h"

int main(int argc, char** argv)
{
    return RunLauncher(argc, argv);
}
