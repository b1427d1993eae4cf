#pragma once
// The process arguments as start-up copied them. The desktop may add a
// "-psn..." argument right after the program path when it launches Zef;
// that one is dropped so the command line never sees it.

#include <string>
#include <vector>

// argv[0..argc) without a second argument that begins with "-psn".
std::vector<std::string> LCopyArguments(int argc, const char* const* argv);

// The copy kept for the whole run (program path first).
const std::vector<std::string>& LArguments();
void LSetArguments(std::vector<std::string> arguments);
