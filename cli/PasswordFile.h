#pragma once
// "-passwordfile FILE": the password is the first line of a file, or of
// standard input for "-", so that it never appears among the program's
// arguments, where every user of the machine can read it.

#include <string>

struct LPasswordFileResult {
    bool ok = false;
    std::string password;  // the first line without its line end
    std::string error;     // why nothing was read (the reply text)
};

// Reads the first line of path ("-" is standard input). A line ends at a
// CR or an LF, as in list files. Reading stops at the first line end, so
// that from standard input nothing after it is consumed. A line longer
// than maxLength, an empty first line and a file that cannot be read are
// errors whose texts name the file.
// A quit signal ends a wait for input with an error.
LPasswordFileResult LReadPasswordFile(const std::string& path, std::size_t maxLength);

// Turns the echo of the terminal back on when a password is being typed
// there (async-signal-safe: for a signal that ends the process).
void LRestoreTerminalEcho();
