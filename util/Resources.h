#pragma once
// The product's data folder: "<prefix>/share/zef" beside an installed
// program, or "share/zef" beside the program in a build tree. The
// environment variable ZEF_DATA_DIR overrides it (tests).

#include <string>

std::string LDataFolder();
// LDataFolder() joined with a relative name, "" when that does not exist.
std::string LFindResource(const std::string& relative);
// Absolute path of the running program (/proc/self/exe).
std::string LProgramPath();
