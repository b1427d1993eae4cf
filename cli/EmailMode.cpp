/*
 * Runs the e-mail mode of a parsed command. When both "-to" and "-body" were given, it builds an
 * e-mail record from the parsed state and the settings, checks it, gets a password, encrypts and
 * sends, and turns each outcome into a reply and a status. Otherwise it hands a prefilled request
 * to the dialog flow the application installed. That flow is kept in one function-local static,
 * which both LSetApiEmailDialogFlow and LRunApiEmailMode use.
 */
#include "cli/EmailMode.h"

#include <optional>

#include "cli/InputProblemLines.h"
#include "mail/flow/EmailSettings.h"
#include "mail/flow/EncryptedEmail.h"
#include "settings/SettingsKeys.h"
#include "task/UserDialogs.h"

namespace {

// Built on the first call. Holds no flow until LSetApiEmailDialogFlow installs one.
LApiEmailDialogFlow& DialogFlow() {
    static LApiEmailDialogFlow flow;
    return flow;
}

void Reply(LApiCommandState& s, std::string& reply, std::string text, int status) {
    LSetApiReply(reply, std::move(text));
    s.status = status;
}

// "-email -to ... -body ...": checks the texts as the dialog does, writes
// the message file, encrypts and sends, and says how it went.
void RunScriptForm(LApiCommandState& s, std::string& reply, LApiHost& host) {
    LEncryptEmailRecord record;
    EmailSettingsSetDefaults();
    // The sender is the Default Reply Email setting, read after the defaults are filled in. An
    // empty sender is refused before anything else is checked.
    record.from = LGetSetting(zefsettings::kReplyToEmail);
    if (record.from.empty()) {
        Reply(s, reply,
              "Error. Please specify \"From\" value in \"Default Reply Email\" field in Email "
              "Settings.",
              1);
        return;
    }
    // LRunApiEmailMode calls this only when emailTo and emailBody are both set, so these
    // dereferences hold. A missing subject becomes empty.
    record.to = *s.emailTo;
    record.subject = s.emailSubject.value_or(std::string());
    record.body = *s.emailBody;
    record.attachments = s.files;
    record.algorithm = static_cast<int>(s.job.algorithm);
    record.compress = s.job.compress;

    std::string password = s.job.password;
    // Without a display no prompt can ask, so the command fails at once. With a display, the
    // prompt waits until the record has passed the check below, so nobody is asked for a password
    // for a message that would be refused.
    if (password.empty()) {
        if (host.ApiHeadless()) {
            Reply(s, reply, "Error. Please specify password after -password argument.", 1);
            return;
        }
    }
    const std::string message =
        LEncryptEmailAccept(record, LEmailHistorySplit(LGetSetting(zefsettings::kLastEmails)));
    if (!message.empty()) {
        Reply(s, reply, "Error. " + message + ".", 1);
        return;
    }
    if (password.empty()) {
        std::optional<std::string> entered = LAskEncryptPassword();
        if (!entered) {
            // A cancelled prompt sets status 1 and leaves the reply as it was.
            s.status = 1;
            return;
        }
        password = std::move(*entered);
    }

    std::string errorText;
    std::vector<LCryptInputProblem> problems;
    const LEmailPassOutcome outcome =
        LEncryptAndSendEmail(LEmailPassInputFor(record, password), errorText, &problems);
    record.messageFile.Remove();
    switch (outcome) {
        case LEmailPassOutcome::kSent:
            Reply(s, reply, "Encrypted e-mail sent.", 0);
            break;
        case LEmailPassOutcome::kTempFolderFailed:
            Reply(s, reply, "Error. Could not create temp file.", 1);
            break;
        case LEmailPassOutcome::kEncryptStopped:
            Reply(s, reply, "Encryption is stopped by user.", 1);
            break;
        case LEmailPassOutcome::kEncryptFailed:
            // The problem lines for each input are written before the reply, which carries only
            // the job's error text.
            LPutInputProblemLines(problems);
            Reply(s, reply, "Error. Encryption aborted due to errors. " + errorText, 1);
            break;
        case LEmailPassOutcome::kSendStopped:
            Reply(s, reply, "Sending is stopped by user.", 1);
            break;
        case LEmailPassOutcome::kSendFailed:
            Reply(s, reply,
                  "Error. The e-mail could not be sent. Please check email client installation "
                  "and/or email settings.",
                  1);
            break;
    }
}

}  // namespace

void LSetApiEmailDialogFlow(LApiEmailDialogFlow flow) {
    DialogFlow() = std::move(flow);
}

void LRunApiEmailMode(LApiCommandState& s, std::string& reply, LApiHost& host) {
    if (s.emailTo && s.emailBody) {
        RunScriptForm(s, reply, host);
        return;
    }
    // Refused when there is no display or no flow has been installed.
    if (host.ApiHeadless() || !DialogFlow()) {
        Reply(s, reply,
              "Error. This command needs a dialog (\"Encrypt E-mail\"), which cannot be shown "
              "without a display. Give -to and -body to send without it.",
              1);
        return;
    }
    LApiEmailDialogRequest request;
    request.attachments = s.files;
    request.to = s.emailTo.value_or(std::string());
    request.subject = s.emailSubject.value_or(std::string());
    request.body = s.emailBody.value_or(std::string());
    request.password = s.job.password;
    // eProcessSuccess gives status 0 and any other result gives 1. No reply is written here.
    s.status = DialogFlow()(request) == eProcessSuccess ? 0 : 1;
}
