#pragma once
// The ASCII armor of age files ("age -a"): the binary file as standard
// Base64 with padding, in lines of 64 columns (the last one shorter),
// between a BEGIN and an END line. Whitespace before and after is allowed,
// and lines may end in CR LF. Anything else is refused: the armor is
// untrusted input like the file it carries.

#include <functional>
#include <string>

#include "util/FileDescriptor.h"

namespace zefage {

// True when the file at the descriptor starts (after optional whitespace)
// with the armor's BEGIN line. Reads with pread; the position is kept.
bool LooksArmored(int fd);

// Decodes the armored file into a private temporary file that has no name
// (it is gone with its descriptor), positioned at its start. Invalid when
// the armor is not valid (problem says why), when stop (asked every few
// thousand lines) said so (problem empty, errno ECANCELED), or when it
// could not be written (problem empty, errno set).
LFileDescriptor Dearmor(int fd, std::string& problem, const std::function<bool()>& stop = {});

}  // namespace zefage
