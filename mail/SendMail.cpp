#include "mail/SendMail.h"

LProcessResult Process(LProcessInterface& process, LEmailSendProcessSendMail& job) {
    (void)job;
    process.SetError("Sending through sendmail is not available yet.");
    return eProcessError;
}

std::string LFindSendmailProgram() {
    return "";
}
