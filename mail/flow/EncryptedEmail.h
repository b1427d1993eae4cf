#pragma once
// The encrypted e-mail, toolkit-independent: the Encrypt E-mail dialog's
// record and OK step, one pass of encrypting and sending, and the flow
// that loops back to the dialog after every stop and failure. The dialog
// itself is shown by the caller (a window on the desktop); every other
// question goes through LDialogs() and every job through LRunJob.
//
// The message text lies in a private temporary folder and the attachments
// are encrypted where they lie: no plaintext copy is made anywhere.

#include <functional>
#include <string>
#include <vector>

#include "container/CryptJob.h"
#include "mail/flow/EmailMessage.h"
#include "task/ProcessInterface.h"

// Lives through the whole flow, so that the dialog shows the user's input
// again when the flow returns to it.
struct LEncryptEmailRecord {
    // The caller's files, then every path added through the dialog's
    // chooser ("Remove Selected" rebuilds it from the rows left).
    std::vector<std::string> initialAttachments;
    std::string from;
    std::string to;
    std::string subject;
    std::string body;
    std::vector<std::string> attachments;  // the list's rows at OK
    bool firstShow = true;
    bool compress = false;
    int algorithm = 0;              // 0 Blowfish, 1 DES
    LEmailMessageFile messageFile;  // written by the OK step
};

// Title of the dialog's messages.
inline constexpr const char* kEncryptEmailMessageTitle = "Zef";

// The OK step, after from/to/subject/body and attachments were stored in
// the record: checks the texts, writes the message file and the history.
// Returns "" when accepted, else the message to show (the dialog stays).
std::string LEncryptEmailAccept(LEncryptEmailRecord& record,
                                const std::vector<std::string>& historyMenu);

// One pass after the dialog and the password.
struct LEmailPassInput {
    std::string to;
    std::string subject;
    std::vector<std::string> attachments;
    std::string messagePath;
    std::string password;
    int algorithm = 0;
    bool compress = false;
};
// The pass of an accepted record (its message file written) with this password.
LEmailPassInput LEmailPassInputFor(const LEncryptEmailRecord& record, const std::string& password);
enum class LEmailPassOutcome {
    kSent,
    kTempFolderFailed,  // "Error: Could not create temp file."
    kEncryptStopped,
    kEncryptFailed,  // errorText says why (an unreadable attachment, the job's text)
    kSendStopped,
    kSendFailed,  // the transport has shown why
};
// Encrypts the attachments and the message file into "email.zef" in a
// private temporary folder and sends it; the folder is gone afterwards.
// problems (when given) receives the inputs the encryption left out.
LEmailPassOutcome LEncryptAndSendEmail(const LEmailPassInput& input, std::string& errorText,
                                       std::vector<LCryptInputProblem>* problems = nullptr);

inline constexpr const char* kEmailFlowTitle = "ZEF Encryption Software";
inline constexpr const char* kTempFolderFailedText = "Error: Could not create temp file.";
inline constexpr const char* kSendFailedText =
    "Encryption aborted due to errors.\nPlease check email client installation and/or email "
    "settings.";

// Shows the dialog over the record; false when the user cancelled it.
using LEncryptEmailDialogFunction = std::function<bool(LEncryptEmailRecord&)>;

struct LEncryptEmailFlowOptions {
    // A password given beforehand (the command line's -password); empty:
    // the "Enter Password" prompt asks in every pass.
    std::string password;
    // The command line keeps a password entered once for later passes.
    bool keepEnteredPassword = false;
};

// The whole flow: dialog, password, encryption, sending, in a loop back to
// the dialog after every stop and failure. eProcessSuccess once a message
// went out, eProcessStopped when the dialog was cancelled.
LProcessResult LRunEncryptEmailFlow(LEncryptEmailRecord& record,
                                    const LEncryptEmailDialogFunction& showDialog,
                                    LEncryptEmailFlowOptions options = {});
