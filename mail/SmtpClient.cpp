#include "mail/SmtpClient.h"

LProcessResult Process(LProcessInterface& process, LEmailSendProcessSMTP& job) {
    (void)job;
    process.SetError("Sending through SMTP is not available yet.");
    return eProcessError;
}

LProcessResult Process(LProcessInterface& process, EmailSMTPVerifyProcess& job) {
    (void)job;
    process.SetError("Sending through SMTP is not available yet.");
    return eProcessError;
}
