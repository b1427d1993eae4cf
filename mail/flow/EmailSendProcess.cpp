/*
 * Fills and runs the job of one e-mail. Its fields are copied into the sendmail job or the SMTP
 * job that the settings choose, and that job's result is returned.
 */
#include "mail/flow/EmailSendProcess.h"

#include "mail/SendMail.h"
#include "mail/SmtpClient.h"
#include "mail/flow/EmailSettings.h"
#include "settings/SettingsKeys.h"

void LEmailSendProcessFill(LEmailSendProcess& job, const std::string& to,
                           const std::string& subject, const std::string& body,
                           std::vector<std::string> attachments) {
    // Defaults are set before the reply-to address is read, so on first use the stored empty value
    // is read.
    EmailSettingsSetDefaults();
    job.to = to;
    job.subject = subject;
    job.body = body;
    job.attachments = std::move(attachments);
    job.from = LGetSetting(zefsettings::kReplyToEmail);
}

LProcessResult Process(LProcessInterface& process, LEmailSendProcess& job) {
    using namespace zefsettings;
    std::string status = "To: " + job.to;
    // The status line is cut at 259 bytes, the same bound as the e-mail fields.
    if (status.size() > 259)
        status.resize(259);
    process.SetStatus(status.c_str(), 0);
    process.SetStatus("Preparing message", 1);

    if (LGetSetting(kUseSendMail)) {
        LEmailSendProcessSendMail sendmail;
        sendmail.to = job.to;
        sendmail.from = job.from;
        sendmail.subject = job.subject;
        sendmail.body = job.body;
        sendmail.attachments = job.attachments;
        return Process(process, sendmail);
    }

    LEmailSendProcessSMTP smtp;
    smtp.to = job.to;
    smtp.from = job.from;
    smtp.subject = job.subject;
    smtp.body = job.body;
    smtp.attachments = job.attachments;
    // Credentials are copied only when authentication is on; otherwise they stay empty.
    if (LGetSetting(kUseSMTPHost)) {
        smtp.host = LGetSetting(kMailSMTPHost);
        if (LGetSetting(kSMTPAuthOn)) {
            smtp.userName = LGetSetting(kSMTPUserName);
            smtp.password = LGetSetting(kSMTPPassword);
        }
        smtp.sendDirect = LGetSetting(kSendDirect);
        smtp.useTLS = LGetSetting(kUseSSL);
    } else {
        // Without an SMTP host, the mail goes straight to the recipient's mail exchanger, always
        // without TLS.
        smtp.sendDirect = true;
        smtp.useTLS = false;
    }
    return Process(process, smtp);
}
