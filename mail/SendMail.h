#pragma once
// The sendmail transport: hands one MIME message to the local mail system
// through the standard input of "sendmail -oi -t".

#include <string>
#include <vector>

#include "task/ProcessInterface.h"

struct LEmailSendProcessSendMail {
    std::string to, from, subject, body;
    std::vector<std::string> attachments;
};

// 0 handed over (sendmail exited with status 0), 1 stopped (sendmail was
// ended before it could deliver anything), 2 failed (reason via SetError).
LProcessResult Process(LProcessInterface& process, LEmailSendProcessSendMail& job);

// The sendmail program: the first "sendmail" on the search path, else
// /usr/sbin/sendmail, else /usr/lib/sendmail; "" when there is none.
std::string LFindSendmailProgram();
