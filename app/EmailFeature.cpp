/*
 * The single encrypted e-mail handler is kept in a function-local static, and the e-mail pieces
 * this build has are wired in at start-up. LRegisterOptionalFeatures installs LRunEncryptEmail as
 * that handler, gives the preferences dialog its settings and test-mail actions, and installs the
 * dialog flow used by the command line.
 */
#include "app/EmailFeature.h"

#include <QApplication>

#include "cli/EmailMode.h"
#include "mail/flow/EncryptedEmail.h"
#include "ui/EmailSettingsDialog.h"
#include "ui/EncryptEmailDialog.h"
#include "ui/PreferencesDialog.h"

namespace {
LEncryptEmailHandler& Stored() {
    static LEncryptEmailHandler handler;
    return handler;
}
}  // namespace

void LRegisterEncryptEmailHandler(LEncryptEmailHandler handler) {
    // A later registration overwrites the earlier one rather than adding to it.
    Stored() = std::move(handler);
}

const LEncryptEmailHandler& LRegisteredEncryptEmailHandler() {
    return Stored();
}

void LRegisterOptionalFeatures() {
    LRegisterEncryptEmailHandler(&LRunEncryptEmail);
    LSetPreferencesEmailActions(&LRunEmailSettingsWithTest, &LRunSendTestEmail);
    // "-email" without -to and -body: the same flow, over the window in front.
    LSetApiEmailDialogFlow([](const LApiEmailDialogRequest& request) {
        // The request's attachments, recipient, subject and body seed the record that the dialog
        // is shown with.
        LEncryptEmailRecord record;
        record.initialAttachments = request.attachments;
        record.to = request.to;
        record.subject = request.subject;
        record.body = request.body;
        LEncryptEmailFlowOptions options;
        options.password = request.password;
        options.keepEnteredPassword = true;
        return LRunEncryptEmailFlow(
            record,
            [](LEncryptEmailRecord& r) {
                // The parent is whichever window is active when the flow reaches this point, and
                // is null when none of the application's windows is active.
                return LShowEncryptEmailDialog(QApplication::activeWindow(), r);
            },
            options);
    });
}
