#pragma once
// The job of one e-mail: sends it through the transport the e-mail
// settings choose (sendmail, the SMTP host, or direct delivery to the
// recipient's mail exchanger). The encrypted e-mail, its command-line form
// and the settings' test message all send through it.

#include <string>
#include <vector>

#include "task/ProcessInterface.h"

struct LEmailSendProcess {
    std::string to;  // recipient list as typed (',' or ';' separated)
    std::string subject;
    std::string body;
    std::vector<std::string> attachments;  // file paths (none allowed)
    std::string from;                      // sender: Email/ReplyToEmail
};

// Fills the record: first-use defaults, then the texts, the attachments
// and the sender from Email/ReplyToEmail.
void LEmailSendProcessFill(LEmailSendProcess& job, const std::string& to,
                           const std::string& subject, const std::string& body,
                           std::vector<std::string> attachments);

// Status lines "To: ..." and "Preparing message", then the transport's own
// result: 0 sent, 1 stopped, 2 failed (the transport has shown why).
LProcessResult Process(LProcessInterface& process, LEmailSendProcess& job);

// The body of every encrypted e-mail: its content travels in the attachment.
inline constexpr const char* kEncryptedEmailBody =
    "This is an encrypted email. Please use ZEF Encryption Software from QOR Software to decrypt "
    "and view this email's contents.";
