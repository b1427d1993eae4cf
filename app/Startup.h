#pragma once
// The program's start-up: from the process arguments to a running main
// window (or, without a display, to the end of one command-line command).

#include <cstdlib>
#include <string>

// True when Zef runs without a display: neither DISPLAY nor
// WAYLAND_DISPLAY is set (and no Qt platform is chosen), or the offscreen
// platform was asked for without ZEF_FORCE_GUI.
bool LStartHeadless();

// The whole program; returns the process exit status.
int LZefMain(int argc, char** argv);
