/*
 * Runs the Encrypt E-mail flow. It checks the dialog's fields and writes the message file, then
 * encrypts that file with the attachments into one container in a temporary folder and sends the
 * container as the only attachment. LEncryptAndSendEmail checks every attachment first, then runs
 * the encrypt job and the send job in turn through LRunJob and maps their results to an outcome.
 * LRunEncryptEmailFlow repeats the dialog, the password prompt and the send until the mail is sent
 * or the dialog is cancelled, removing the message file after each pass.
 */
#include "mail/flow/EncryptedEmail.h"

#include <unistd.h>

#include <filesystem>

#include "container/CryptJob.h"
#include "mail/EmailAddress.h"
#include "mail/flow/EmailSendProcess.h"
#include "settings/SettingsKeys.h"
#include "task/JobRunner.h"
#include "task/UserDialogs.h"
#include "util/LongPath.h"
#include "util/Path.h"
#include "util/TempFile.h"

namespace {

// What the attachments put into the e-mail. A symbolic link is followed:
// the recipient would otherwise get a link into the sender's disk with
// nothing behind it. What it leads to goes in under its own name.
std::vector<std::string> AttachedSources(const std::vector<std::string>& attachments) {
    std::vector<std::string> sources;
    for (const std::string& path : attachments) {
        std::error_code error;
        // canonical resolves the whole chain of links. When it fails, error is set and the path is
        // kept as given.
        const std::filesystem::path target = LPathIsSymbolicLink(path)
                                                 ? std::filesystem::canonical(path, error)
                                                 : std::filesystem::path(path);
        sources.push_back(error ? path : target.string());
    }
    return sources;
}

}  // namespace

LEmailPassInput LEmailPassInputFor(const LEncryptEmailRecord& record, const std::string& password) {
    LEmailPassInput input;
    input.to = record.to;
    input.subject = record.subject;
    input.attachments = record.attachments;
    input.messagePath = record.messageFile.Path();
    input.password = password;
    input.algorithm = record.algorithm;
    input.compress = record.compress;
    return input;
}

std::string LEncryptEmailAccept(LEncryptEmailRecord& record,
                                const std::vector<std::string>& historyMenu) {
    // The checks run in this order, and the first one that fails is returned before anything is
    // written.
    if (record.to.empty())
        return "Please specify \"To\" value";
    if (!IsValidEmailAddressList(record.to.c_str()))
        return "Please specify a valid \"To\" email address";
    if (record.body.empty())
        return "Please specify message body";
    if (record.body.size() > kMaxEmailBodyBytes)
        return "The message body is too long: at most 1 MiB can be sent.";
    // The message lists the link targets, the same names that go into the container.
    const std::vector<std::string> sources = AttachedSources(record.attachments);
    const std::string text =
        LEmailMessageText(record.from, record.to, record.subject, record.body, sources);
    // Create receives the same sources so the message file avoids their names.
    if (!record.messageFile.Create(text, sources))
        return "Internal Error occured";
    // History is saved only once the message file exists; an empty return means the fields were
    // accepted.
    LSetSetting(zefsettings::kLastEmails, LEmailHistoryJoin(record.to, historyMenu));
    return std::string();
}

LEmailPassOutcome LEncryptAndSendEmail(const LEmailPassInput& input, std::string& errorText,
                                       std::vector<LCryptInputProblem>* problems) {
    errorText.clear();
    // An attachment that cannot be read would be left out of the container
    // while the message still lists it: nothing is sent then.
    for (const std::string& path : input.attachments) {
        // Any nonzero result stops the pass before a temporary folder is made.
        if (LAccessAnyLength(path, R_OK) != 0) {
            errorText = "Could not read \"" + path + "\".";
            return LEmailPassOutcome::kEncryptFailed;
        }
        // A link that cannot be followed would reach the recipient as a
        // link to nothing.
        if (LPathIsSymbolicLink(path)) {
            std::error_code error;
            // An empty result counts as a failure, just as a set error does.
            if (std::filesystem::canonical(path, error).empty() || error) {
                errorText = "Could not follow the link \"" + path + "\": " + error.message() + ".";
                return LEmailPassOutcome::kEncryptFailed;
            }
        }
    }
    LTempFolder folder;
    if (!folder.IsValid())
        return LEmailPassOutcome::kTempFolderFailed;

    LCryptJobData data;
    data.inputItems = AttachedSources(input.attachments);
    // The message file goes last, after the attachment sources.
    data.inputItems.push_back(input.messagePath);
    const bool age = input.algorithm == static_cast<int>(kCryptAlgorithmAge);
    data.path = LPathJoin(folder.Path(), age ? "email.age" : "email.zef");
    data.password = input.password;
    // Age is kept, 1 is kept, and any other value becomes 0; for example, 5 becomes 0.
    data.algorithm = age ? kCryptAlgorithmAge : input.algorithm == 1 ? 1 : 0;
    data.compress = input.compress;
    LEncryptProcess encrypt{&data};
    switch (LRunJob("Encrypting E-mail attachment", encrypt)) {
        case eProcessSuccess:
            break;
        case eProcessStopped:
            return LEmailPassOutcome::kEncryptStopped;
        default:
            // The encrypt job's text and, when the caller asks for it, its list of input problems
            // explain the failure.
            errorText = data.errorText;
            if (problems)
                *problems = data.inputProblems;
            return LEmailPassOutcome::kEncryptFailed;
    }

    LEmailSendProcess send;
    // The container is the only attachment and the body is the fixed notice; folder is still in
    // scope while the send runs.
    LEmailSendProcessFill(send, input.to, input.subject, kEncryptedEmailBody, {data.path});
    switch (LRunJob("Sending E-mail message", send)) {
        case eProcessSuccess:
            return LEmailPassOutcome::kSent;
        case eProcessStopped:
            return LEmailPassOutcome::kSendStopped;
        default:
            return LEmailPassOutcome::kSendFailed;
    }
}

LProcessResult LRunEncryptEmailFlow(LEncryptEmailRecord& record,
                                    const LEncryptEmailDialogFunction& showDialog,
                                    LEncryptEmailFlowOptions options) {
    for (;;) {
        // A cancelled dialog ends the flow as stopped, with the message file removed.
        if (!showDialog(record)) {
            record.messageFile.Remove();
            return eProcessStopped;
        }
        std::string password = options.password;
        // An empty password means asking each time, unless keepEnteredPassword has stored an
        // earlier answer in this local copy of options.
        if (password.empty()) {
            std::optional<std::string> entered = LAskEncryptPassword();
            if (!entered) {
                record.messageFile.Remove();
                // A cancelled password prompt goes back to the dialog instead of ending the flow.
                continue;
            }
            password = std::move(*entered);
            if (options.keepEnteredPassword)
                options.password = password;
        }

        std::string errorText;
        const LEmailPassOutcome outcome =
            LEncryptAndSendEmail(LEmailPassInputFor(record, password), errorText);
        // The message file is removed after every pass, whatever the outcome.
        record.messageFile.Remove();
        switch (outcome) {
            case LEmailPassOutcome::kSent:
                return eProcessSuccess;
            case LEmailPassOutcome::kTempFolderFailed:
                LAlert(kEmailFlowTitle, kTempFolderFailedText, LMessageIcon::Warning);
                break;
            case LEmailPassOutcome::kEncryptFailed:
                // As the encrypt wizard says it; nothing was sent.
                LAlert(kEmailFlowTitle, "Encryption aborted due to errors.\n " + errorText,
                       LMessageIcon::Warning);
                break;
            case LEmailPassOutcome::kSendFailed:
                LAlert(kEmailFlowTitle, kSendFailedText, LMessageIcon::Warning);
                break;
            // A stop in either job goes back to the dialog without an alert.
            case LEmailPassOutcome::kEncryptStopped:
            case LEmailPassOutcome::kSendStopped:
                break;
        }
    }
}
