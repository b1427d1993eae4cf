#pragma once
// The command dispatcher and the command-line commands. The main window
// derives from LQORAPIServerHandler and forwards EvAPICommand to
// LEvAPICommand with itself as the host.

#include <string>

// What a command needs of the application around it.
class LApiHost {
public:
    virtual ~LApiHost() = default;
    virtual void ApiShowMainWindow() = 0;  // "-show"
    virtual void ApiHideMainWindow() = 0;  // "-quiet"
    // The exit step: ends the application with the given process status.
    virtual void ApiClose(int status) = 0;
    // True when there is no display: no dialog can be shown.
    virtual bool ApiHeadless() const = 0;
};

class LQORAPIServerHandler {
public:
    virtual ~LQORAPIServerHandler() = default;
    // Answers "-testapi" and "-version" itself, hands everything else to
    // EvAPICommand. reply receives at most 8192 bytes.
    int DispatchAPICommand(int count, const char* const* words, std::string& reply);
    virtual int EvAPICommand(int count, const char* const* words, std::string& reply) = 0;
};

// The body of EvAPICommand: parses the words (words[0] is ignored), runs
// at most one mode, writes the reply (at most 259 characters) and runs the
// exit step through host. Always returns 0.
int LEvAPICommand(int count, const char* const* words, std::string& reply, LApiHost& host);

// Prints a reply as the person expects: standard output, or standard
// error when it begins with "Error.".
void LPrintReply(const std::string& reply);

// Text of "zef --help".
std::string LCommandLineHelp();
