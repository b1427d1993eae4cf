#pragma once
// The "Email Settings" dialog (how mail leaves the machine, the SMTP host
// with its login and TLS choice, the reply-to address), the SMTP test that
// follows it, and "Send Test Email". Both are reached from the
// preferences' "Email Settings..." and "Send Test Email" buttons.

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

class LEmailSettingsDialog : public QDialog {
    Q_OBJECT
public:
    // Applies the first-use defaults and fills the dialog from the settings.
    explicit LEmailSettingsDialog(QWidget* parent = nullptr);

    QRadioButton* SendmailButton() const { return sendmail_; }
    QRadioButton* SmtpButton() const { return smtp_; }
    QRadioButton* DirectButton() const { return direct_; }
    QLineEdit* HostField() const { return host_; }
    QCheckBox* AuthBox() const { return auth_; }
    QLineEdit* UserField() const { return user_; }
    QLineEdit* PasswordField() const { return password_; }
    QCheckBox* TlsBox() const { return tls_; }
    QCheckBox* DownSendBox() const { return downSend_; }
    QLineEdit* ReplyField() const { return reply_; }
    QToolButton* HelpButton() const { return help_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

public slots:
    // The checks in their order; each failure shows its note at the field
    // concerned, which gets the focus, and the dialog stays.
    void accept() override;

private:
    void UpdateEnabling();
    void Note(QWidget* field, const char* label, const char* title, const char* text);

    QRadioButton* sendmail_ = nullptr;
    QRadioButton* smtp_ = nullptr;
    QRadioButton* direct_ = nullptr;
    QLabel* hostLabel_ = nullptr;
    QLineEdit* host_ = nullptr;
    QCheckBox* auth_ = nullptr;
    QLabel* userLabel_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLabel* passwordLabel_ = nullptr;
    QLineEdit* password_ = nullptr;
    QCheckBox* tls_ = nullptr;
    QCheckBox* downSend_ = nullptr;
    QLineEdit* reply_ = nullptr;
    QToolButton* help_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// "Send Test Email To...": one "Email:" field, prefilled with the reply-to
// address; OK refuses a text that is no valid address list.
class LTestEmailDialog : public QDialog {
    Q_OBJECT
public:
    explicit LTestEmailDialog(QWidget* parent = nullptr);
    QLineEdit* AddressField() const { return address_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

public slots:
    void accept() override;

private:
    QLineEdit* address_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// Runs the settings dialog modally; true when accepted.
bool LRunEmailSettingsDialog(QWidget* parent);

// "Email Settings...": the dialog, then, with the SMTP button chosen, the
// test of the SMTP host ("Email Send Test"); a failed or stopped test
// brings the dialog back. Ends when the dialog is cancelled, the test
// passes, or the preferences window has gone.
void LRunEmailSettingsWithTest(QWidget* preferences);

// "Send Test Email": asks for the address, shows the settings dialog first
// when it was never accepted, and sends the test message ("Sending Email").
void LRunSendTestEmail(QWidget* parent);
