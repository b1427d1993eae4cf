// Shows one of the e-mail windows with sample content, for looking at them
// (screenshots under Xvfb). Not a test: it changes the settings of the
// user it runs as, so run it with HOME/XDG_CONFIG_HOME pointing at a
// scratch folder.
//
//   show_email_windows encrypt|attachments|settings-sendmail|settings-smtp|
//                      settings-direct|settings-none|test|sending
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <cstdio>
#include <string>

#include "mail/flow/EmailSendProcess.h"
#include "settings/SettingsKeys.h"
#include "task/JobRunner.h"
#include "task/UserDialogs.h"
#include "ui/EmailSettingsDialog.h"
#include "ui/EncryptEmailDialog.h"
#include "ui/QtJobRunner.h"
#include "ui/QtUserDialogs.h"

// Picks the window from the first argument, "encrypt" when there is none, and returns 1 when setup
// fails, 2 for an unknown name, otherwise whatever app.exec returns.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const std::string what = argc > 1 ? argv[1] : "encrypt";
    using namespace zefsettings;
    // The dialog and job-runner objects are registered by address before any window is built, and
    // both live on main's stack until it returns.
    LQtUserDialogs dialogs;
    LSetDialogs(&dialogs);
    LQtJobRunner runner;
    LSetJobRunner(&runner);
    // Each of these settings is written to the settings of the user the program runs as, before
    // any window reads them.
    LSetSetting(kDefaultsSet, true);
    LSetSetting(kReplyToEmail, "alice@example.com");
    LSetSetting(kLastEmails, "bob@example.com,carol@example.org");

    if (what == "encrypt" || what == "attachments") {
        LEncryptEmailRecord record;
        if (what == "attachments") {
            record.initialAttachments = {"/home/alice/Documents/Q3 figures.pdf",
                                         "/home/alice/Documents/contracts",
                                         "/home/alice/Pictures/team.jpg"};
            record.to = "bob@example.com";
            record.subject = "Q3";
            record.body = "Hello Bob,\n\nthe figures and the contracts are attached.\n\nAlice";
        }
        LEncryptEmailDialog dialog(nullptr, record);
        if (!dialog.Initialise())
            return 1;
        dialog.show();
        return app.exec();
    }
    // rfind with position 0 is a prefix test, and substr(9) drops the nine characters of
    // "settings-", so "settings-smtp" gives the mode "smtp".
    if (what.rfind("settings-", 0) == 0) {
        const std::string mode = what.substr(9);
        // Each flag is true only for its own mode; "none" then deletes all three, so the dialog
        // finds them unset rather than false.
        LSetSetting(kUseSendMail, mode == "sendmail");
        LSetSetting(kUseSMTPHost, mode == "smtp");
        LSetSetting(kSendDirect, mode == "direct");
        if (mode == "none") {
            LDeleteSetting(kUseSendMail);
            LDeleteSetting(kUseSMTPHost);
            LDeleteSetting(kSendDirect);
        }
        LSetSetting(kMailSMTPHost, "smtp.example.com:587");
        LSetSetting(kSMTPAuthOn, true);
        LSetSetting(kSMTPUserName, "alice");
        LSetSetting(kSMTPPassword, "secret");
        LSetSetting(kUseSSL, true);
        LEmailSettingsDialog dialog;
        dialog.show();
        // "settings-note" leaves all three flags false, then picks SMTP with an empty host and
        // presses OK after 500 ms, once the event loop runs.
        if (mode == "note") {
            // The note of a failed check at its field.
            dialog.SmtpButton()->setChecked(true);
            dialog.HostField()->clear();
            // With the dialog as context object, the timer is dropped if the dialog goes first;
            // the reference capture holds because the dialog outlives app.exec.
            QTimer::singleShot(500, &dialog, [&dialog] { dialog.OkButton()->click(); });
        }
        return app.exec();
    }
    if (what == "test") {
        LTestEmailDialog dialog;
        dialog.show();
        return app.exec();
    }
    if (what == "sending") {
        // A server that takes the connection and never answers: the
        // progress window stays up.
        const int server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(server, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(server, 1) != 0 ||
            getsockname(server, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return 1;
        LSetSetting(kUseSendMail, false);
        LSetSetting(kUseSMTPHost, true);
        LSetSetting(kSendDirect, false);
        LSetSetting(kSMTPAuthOn, false);
        LSetSetting(kUseSSL, false);
        LSetSetting(kMailSMTPHost, "127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
        // A zero timeout runs the send only after app.exec has started its loop; the lambda prints
        // the job's result and then quits that loop.
        QTimer::singleShot(0, [] {
            LEmailSendProcess job;
            LEmailSendProcessFill(job, "bob@example.com, carol@example.org", "Q3",
                                  kEncryptedEmailBody, {});
            const LProcessResult result = LRunJob("Sending E-mail message", job);
            std::printf("result %d\n", static_cast<int>(result));
            QApplication::quit();
        });
        const int status = app.exec();
        // The listen backlog completes the connection even though accept is never called; the
        // socket is closed only after the loop has ended.
        close(server);
        return status;
    }
    std::fprintf(stderr, "unknown window %s\n", what.c_str());
    return 2;
}
