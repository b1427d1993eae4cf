#pragma once
// The built-in SMTP client: sends one message through the configured mail
// server (submission port 587 with a fall-back to 25, optional STARTTLS or
// implicit TLS on 465, AUTH LOGIN or PLAIN), or delivers it directly to
// each recipient domain's mail exchangers. Also the settings test, which
// logs in and offers a sender and a recipient without sending a message.

#include <string>
#include <vector>

#include "task/ProcessInterface.h"

struct LEmailSendProcessSMTP {
    std::string to;    // recipient list as typed (',' or ';' separated)
    std::string from;  // sender address, may be empty
    std::string subject;
    std::string body;
    std::vector<std::string> attachments;  // file paths
    std::string host;                      // empty when no host is configured
    std::string userName;                  // empty when there is no login
    std::string password;
    bool sendDirect = true;
    bool useTLS = false;
};

// The longest wait for one whole reply of the server, in milliseconds (40
// seconds unless changed; tests shorten it). Returns the wait before.
unsigned int LSmtpSetReplyWait(unsigned int milliseconds);

// Sends one message. 0 sent, 1 stopped, 2 failed (the reason went to
// SetError, except for a broken connection in mid-dialogue).
LProcessResult Process(LProcessInterface& process, LEmailSendProcessSMTP& job);

struct EmailSMTPVerifyProcess {
    std::string host, userName, password, from;
    bool useTLS = false;
};

// Tests the settings: connects, greets, logs in, offers the sender and the
// sender itself as recipient, then quits. Sends no message.
LProcessResult Process(LProcessInterface& process, EmailSMTPVerifyProcess& job);
