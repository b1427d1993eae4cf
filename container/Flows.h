#pragma once
// The main window's encryption and decryption flows, toolkit-independent:
// they ask through LDialogs() and run jobs through LCurrentJobRunner().
// Each returns 0 success, 1 cancelled by the user (no message), 2 failed
// (the failure message was already shown).

#include <string>
#include <vector>

#include "task/ProcessInterface.h"

// Files dropped on the encrypt area.
LProcessResult LEncryptDroppedFiles(const std::vector<std::string>& paths);
// A container chosen by the user (empty path: an open dialog asks), with
// the offer to unpack "crypted.zip" afterwards.
LProcessResult LDecryptChosenFile(const std::string& path);
// Files dropped on the decrypt area.
LProcessResult LDecryptDroppedFiles(const std::vector<std::string>& paths);
// Shown when none of the files dropped there is a container it decrypts.
inline constexpr const char* kNoDroppedContainerText =
    "None of the dropped files is a .zef or .age container: nothing was decrypted.";
// A container handed over by path (open-documents event).
LProcessResult LDecryptContainerByPath(const std::string& path);
