#pragma once
// The once-per-version install step: the data folder's "install" content
// goes into the user's shared folder and the version bookkeeping entries
// ("InstallDate", "CurrentVersion", "PreviousVersion") are written.

#include <string>

// The version this program is.
inline constexpr const char* kZefVersion = "2.16";

// True when this version has been installed: "InstallDate" is set, not
// earlier than the modification time of programPath, and
// "CurrentVersion" is this version.
bool LIsVersionInstalled(const std::string& programPath);
// The same for the running program.
bool LIsVersionInstalled();

// Copies the "install" content of the data folder into the shared folder
// (skipped when there is none) and writes the version entries.
void LRunInstallStep();
