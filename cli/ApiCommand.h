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
    // It only arranges the end (the event loop quits, or start-up returns
    // the status): the caller prints the reply after DispatchAPICommand
    // returns, so the process must not end inside this call. It may be
    // called without "-exit" when there is no display (see LEvAPICommand).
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
// Without a display (host.ApiHeadless()) no question can be answered: a
// command that needs one ends with an "Error." reply, and the exit step
// runs after every command, "-exit" or not, since no window can stay open.
int LEvAPICommand(int count, const char* const* words, std::string& reply, LApiHost& host);

// The process status the last command earned: 0 after success, 1 after an
// error reply, a failed or stopped job, a cancelled dialog, an unreadable
// file to hash or a hash that did not match. It is the status handed to
// host.ApiClose by the exit step.
int LLastApiCommandStatus();

// Prints a reply as the person expects: standard output, or standard
// error when it begins with "Error." or tells of a failed or stopped
// encryption. False when it could not be written.
bool LPrintReply(const std::string& reply);
// Whether LPrintReply puts the reply on standard error.
bool LReplyGoesToStandardError(const std::string& reply);

// The reply of "-version" (also printed by "zef --version").
std::string LVersionText();

// Text of "zef --help".
std::string LCommandLineHelp();
