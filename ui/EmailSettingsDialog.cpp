/*
 * Holds the email settings dialog, the test-email dialog and the functions that run them. The
 * settings dialog loads the stored send method, SMTP host, login, TLS choice and reply address;
 * UpdateEnabling greys out the SMTP fields unless SMTP is chosen; accept checks the fields, writes
 * every setting and closes. LRunEmailSettingsWithTest reopens the settings dialog until an SMTP
 * test passes or the user gives up. LRunSendTestEmail asks for an address, makes sure the settings
 * have been seen once, and sends a fixed test message.
 */
#include "ui/EmailSettingsDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "mail/EmailAddress.h"
#include "mail/SmtpClient.h"
#include "mail/flow/EmailSendProcess.h"
#include "mail/flow/EmailSettings.h"
#include "settings/SettingsKeys.h"
#include "task/JobRunner.h"
#include "task/UserDialogs.h"
#include "ui/HelpPage.h"

namespace {

// Takes the string's size along with its data, so a std::string is converted with its exact
// length.
QString Q(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
std::string S(const QString& text) {
    return text.toUtf8().toStdString();
}

// The limit on every text field, and the byte limit for the password checked in accept.
constexpr int kMaxFieldLength = 259;
constexpr const char* kInvalidReplyText = "Please enter a valid reply-to email address.";
constexpr const char* kTestEmailBody =
    "This is a test message from ZEF Encryption Software to test that your email works.";

QPushButton* MakeButton(const char* text, QWidget* parent) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    // With autoDefault a focused button takes Enter, and the default button answers Enter
    // elsewhere.
    button->setAutoDefault(true);
    button->setMinimumWidth(100);
    return button;
}

}  // namespace

LEmailSettingsDialog::LEmailSettingsDialog(QWidget* parent) : QDialog(parent) {
    using namespace zefsettings;
    setObjectName(QStringLiteral("EmailSettingsDialog"));
    setWindowTitle(QStringLiteral("Email Settings"));
    setModal(true);
    resize(720, 430);

    auto* method = new QGroupBox(QStringLiteral("Send Method"), this);
    sendmail_ = new QRadioButton(QStringLiteral("Use sendmail unix default script"), method);
    smtp_ = new QRadioButton(QStringLiteral("Use SMTP to send email directly to the mail server"),
                             method);
    direct_ = new QRadioButton(
        QStringLiteral("Send directly to other side (work as own SMTP server)"), method);
    // The button group keeps the three method choices exclusive; it is owned by the dialog, not by
    // the group box.
    auto* group = new QButtonGroup(this);
    for (QRadioButton* radio : {sendmail_, smtp_, direct_})
        group->addButton(radio);

    hostLabel_ = new QLabel(QStringLiteral("SMTP mail host:"), method);
    host_ = new QLineEdit(method);
    host_->setMaxLength(kMaxFieldLength);
    host_->setPlaceholderText(QStringLiteral("smtp.example.com or smtp.example.com:587"));
    hostLabel_->setBuddy(host_);
    auth_ = new QCheckBox(QStringLiteral("Server requires authentication"), method);
    userLabel_ = new QLabel(QStringLiteral("User Name:"), method);
    user_ = new QLineEdit(method);
    user_->setMaxLength(kMaxFieldLength);
    userLabel_->setBuddy(user_);
    passwordLabel_ = new QLabel(QStringLiteral("Password:"), method);
    password_ = new QLineEdit(method);
    password_->setMaxLength(kMaxFieldLength);
    password_->setEchoMode(QLineEdit::Password);
    passwordLabel_->setBuddy(password_);
    tls_ = new QCheckBox(QStringLiteral("Use secure connection (SSL/TLS) if available"), method);
    downSend_ =
        new QCheckBox(QStringLiteral("If server is down, attempt to send directly"), method);

    // The SMTP choices sit indented under their radio button.
    auto* smtpGrid = new QGridLayout;
    // The 24-pixel left margin sets the SMTP fields in under their radio button, and the login
    // grid is set in once more.
    smtpGrid->setContentsMargins(24, 0, 0, 0);
    smtpGrid->addWidget(hostLabel_, 0, 0);
    smtpGrid->addWidget(host_, 0, 1, 1, 2);
    smtpGrid->addWidget(auth_, 1, 0, 1, 3);
    auto* login = new QGridLayout;
    login->setContentsMargins(24, 0, 0, 0);
    login->addWidget(userLabel_, 0, 0);
    login->addWidget(user_, 0, 1);
    login->addWidget(passwordLabel_, 1, 0);
    login->addWidget(password_, 1, 1);
    smtpGrid->addLayout(login, 2, 0, 1, 3);
    smtpGrid->addWidget(tls_, 3, 0, 1, 3);
    smtpGrid->addWidget(downSend_, 4, 0, 1, 3);
    smtpGrid->setColumnStretch(2, 1);

    auto* methodLayout = new QVBoxLayout(method);
    methodLayout->addWidget(sendmail_);
    methodLayout->addWidget(smtp_);
    methodLayout->addLayout(smtpGrid);
    methodLayout->addWidget(direct_);

    auto* replyGroup = new QGroupBox(QStringLiteral("Default Reply Email"), this);
    auto* replyLabel = new QLabel(QStringLiteral("Default reply email:"), replyGroup);
    reply_ = new QLineEdit(replyGroup);
    reply_->setMaxLength(kMaxFieldLength);
    replyLabel->setBuddy(reply_);
    auto* replyLayout = new QHBoxLayout(replyGroup);
    replyLayout->addWidget(replyLabel);
    replyLayout->addWidget(reply_, 1);

    help_ = LMakeHelpButton(this);
    ok_ = MakeButton("OK", this);
    cancel_ = MakeButton("Cancel", this);
    ok_->setDefault(true);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(help_);
    bottom->addStretch(1);
    bottom->addWidget(cancel_);
    bottom->addWidget(ok_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(method);
    layout->addWidget(replyGroup);
    layout->addStretch(1);
    layout->addLayout(bottom);

    connect(ok_, &QPushButton::clicked, this, &LEmailSettingsDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(help_, &QToolButton::clicked, this, [] { LShowHelpPage("emailsettings"); });
    for (QRadioButton* radio : {sendmail_, smtp_, direct_})
        connect(radio, &QRadioButton::toggled, this, &LEmailSettingsDialog::UpdateEnabling);
    connect(auth_, &QCheckBox::toggled, this, &LEmailSettingsDialog::UpdateEnabling);

    // Opening: the first-use defaults, then the stored values (the dialog
    // reads UseSMTPHost and SendDirect with the default false).
    EmailSettingsSetDefaults();
    // Direct wins over the others; sendmail is chosen only when it is set and SMTP is not.
    // Example: SendDirect false, UseSendMail true, UseSMTPHost true checks SMTP. With all three
    // false, no radio button is checked.
    const bool direct = LGetSetting(kSendDirect, kSendDirectDialogDefault);
    const bool useSmtp = LGetSetting(kUseSMTPHost, kUseSMTPHostDialogDefault);
    if (direct)
        direct_->setChecked(true);
    else if (LGetSetting(kUseSendMail) && !useSmtp)
        sendmail_->setChecked(true);
    else if (useSmtp)
        smtp_->setChecked(true);
    host_->setText(Q(LGetSetting(kMailSMTPHost)));
    auth_->setChecked(LGetSetting(kSMTPAuthOn));
    user_->setText(Q(LGetSetting(kSMTPUserName)));
    password_->setText(Q(LGetSetting(kSMTPPassword)));
    tls_->setChecked(LGetSetting(kUseSSL));
    downSend_->setChecked(LGetSetting(kSMTPDownSend));
    reply_->setText(Q(LGetSetting(kReplyToEmail)));
    // Called after loading because no toggled signal fires when no radio button gets checked, and
    // the auth box is loaded after the method.
    UpdateEnabling();
}

// Host, auth, TLS and fallback follow the SMTP choice; user and password also need auth. Example:
// SMTP with auth off enables the host but not the login fields.
void LEmailSettingsDialog::UpdateEnabling() {
    const bool smtp = smtp_->isChecked();
    const bool login = smtp && auth_->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{hostLabel_, host_, auth_, tls_, downSend_})
        w->setEnabled(smtp);
    for (QWidget* w : std::initializer_list<QWidget*>{userLabel_, user_, passwordLabel_, password_})
        w->setEnabled(login);
}

// Focus moves to the field before the note appears, so the user can type the correction at once;
// title may be an empty string.
void LEmailSettingsDialog::Note(QWidget* field, const char* label, const char* title,
                                const char* text) {
    field->setFocus();
    LFieldNoteRequest note;
    note.title = title;
    note.text = text;
    note.field = label;
    note.anchor = field;
    LDialogs().FieldNote(note);
}

// Reply, host and login are required only for SMTP or direct sending; with sendmail these checks
// are skipped and only the password length and the reply check further down apply.
void LEmailSettingsDialog::accept() {
    using namespace zefsettings;
    const bool smtp = smtp_->isChecked();
    const bool direct = direct_->isChecked();
    const std::string reply = S(reply_->text());
    const std::string replyTrimmed = S(reply_->text().trimmed());
    if (smtp || direct) {
        if (replyTrimmed.empty()) {
            Note(reply_, "Default reply email:", "Reply Email Required",
                 "If you choose SMTP you must enter a valid reply-to address. Enter your email "
                 "address.");
            return;
        }
        // The trimmed text is checked here, so spaces around an address do not count against it at
        // this step.
        if (!IsValidEmailAddressList(replyTrimmed.c_str())) {
            Note(reply_, "Default reply email:", "", kInvalidReplyText);
            return;
        }
        if (smtp && host_->text().trimmed().isEmpty()) {
            Note(host_, "SMTP mail host:", "Mail host required",
                 "If you choose SMTP you must enter an SMTP mail host.\nPlease contact your ISP "
                 "if you don't know what your SMTP mail host is.");
            return;
        }
        if (smtp && auth_->isChecked() && user_->text().trimmed().isEmpty()) {
            Note(user_, "User Name:", "User Name Required",
                 "If your SMTP server requires authentication,\nyou must enter an SMTP username "
                 "to connect to your server.");
            return;
        }
        if (smtp && auth_->isChecked() && password_->text().trimmed().isEmpty()) {
            Note(password_, "Password:", "Password Required",
                 "If your SMTP server requires authentication,\nyou must enter a valid SMTP "
                 "password to connect to your server.");
            return;
        }
    }
    // The password is kept enciphered in at most 259 bytes: the field counts
    // characters, and a longer one would be kept cut short, in silence.
    if (S(password_->text()).size() > kMaxFieldLength) {
        Note(password_, "Password:", "Password Too Long",
             "The password is too long: at most 259 bytes are allowed.");
        return;
    }
    LSetSetting(kUseSendMail, sendmail_->isChecked());
    LSetSetting(kUseSMTPHost, smtp);
    LSetSetting(kSendDirect, direct);
    LSetSetting(kMailSMTPHost, S(host_->text()));
    LSetSetting(kSMTPAuthOn, auth_->isChecked());
    LSetSetting(kSMTPUserName, S(user_->text()));
    LSetSetting(kSMTPPassword, S(password_->text()));
    LSetSetting(kSMTPDownSend, downSend_->isChecked());
    // With the host and the login it goes with: a password kept from here
    // must not go out under an older choice of no secure connection.
    LSetSetting(kUseSSL, tls_->isChecked());
    // Here the untrimmed text is checked: with sendmail an empty reply passes, while any other
    // reply must be a valid address list.
    if ((smtp || direct || !reply.empty()) && !IsValidEmailAddressList(reply.c_str())) {
        Note(reply_, "Default reply email:", "", kInvalidReplyText);
        return;
    }
    LSetSetting(kReplyToEmail, reply);
    // kSetViewed records that the settings were confirmed once; LRunSendTestEmail reads it before
    // sending.
    LSetSetting(kSetViewed, true);
    QDialog::accept();
}

bool LRunEmailSettingsDialog(QWidget* parent) {
    LEmailSettingsDialog dialog(parent);
    return dialog.exec() == QDialog::Accepted;
}

// The QPointer becomes null if the preferences window is destroyed during the dialog or the test;
// the loop then stops instead of opening a dialog over it. With a null preferences the window
// checks are skipped.
void LRunEmailSettingsWithTest(QWidget* preferences) {
    using namespace zefsettings;
    const QPointer<QWidget> window(preferences);
    for (;;) {
        if (!LRunEmailSettingsDialog(window.data()))
            return;
        if (preferences && (!window || !window->isVisible()))
            return;
        // Only SMTP is tested; after sendmail or direct is chosen the function ends after the
        // first dialog.
        if (!LGetSetting(kUseSMTPHost))
            return;
        // The test reads the settings accept has just written; user name and password go with it
        // only when authentication is on.
        EmailSMTPVerifyProcess test;
        test.host = LGetSetting(kMailSMTPHost);
        if (LGetSetting(kSMTPAuthOn)) {
            test.userName = LGetSetting(kSMTPUserName);
            test.password = LGetSetting(kSMTPPassword);
        }
        test.from = LGetSetting(kReplyToEmail);
        test.useTLS = LGetSetting(kUseSSL);
        // A failed test opens the settings dialog once more so the values can be corrected.
        if (LRunJob("Email Send Test", test) == eProcessSuccess)
            return;
    }
}

LTestEmailDialog::LTestEmailDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TestEmailDialog"));
    setWindowTitle(QStringLiteral("Send Test Email To..."));
    setModal(true);
    resize(540, 92);
    auto* label = new QLabel(QStringLiteral("Email:"), this);
    address_ = new QLineEdit(this);
    address_->setMaxLength(kMaxFieldLength);
    label->setBuddy(address_);
    auto* help = LMakeHelpButton(this);
    ok_ = MakeButton("OK", this);
    cancel_ = MakeButton("Cancel", this);
    ok_->setDefault(true);
    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(address_, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(help);
    bottom->addStretch(1);
    bottom->addWidget(cancel_);
    bottom->addWidget(ok_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addStretch(1);
    layout->addLayout(bottom);
    connect(ok_, &QPushButton::clicked, this, &LTestEmailDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(help, &QToolButton::clicked, this, [] { LShowHelpPage("testemail"); });
    // Filled with the stored reply address and selected, so typing replaces it and OK sends to it
    // unchanged.
    address_->setText(Q(LGetSetting(zefsettings::kReplyToEmail)));
    address_->selectAll();
}

// The address must pass the same list check as the reply address; the note carries no title.
void LTestEmailDialog::accept() {
    if (!IsValidEmailAddressList(S(address_->text()).c_str())) {
        address_->setFocus();
        LFieldNoteRequest note;
        note.text = "Please enter a valid email address.";
        note.field = "Email:";
        note.anchor = address_;
        LDialogs().FieldNote(note);
        return;
    }
    QDialog::accept();
}

void LRunSendTestEmail(QWidget* parent) {
    using namespace zefsettings;
    std::string address;
    {
        LTestEmailDialog dialog(parent);
        if (dialog.exec() != QDialog::Accepted)
            return;
        // Copied before the scope ends, because the dialog and its field are destroyed there.
        address = S(dialog.AddressField()->text());
    }
    // Before the settings have ever been confirmed, the settings dialog comes first, and
    // cancelling it sends nothing.
    if (!LGetSetting(kSetViewed) && !LRunEmailSettingsDialog(parent))
        return;
    LEmailSendProcess job;
    LEmailSendProcessFill(job, address, "Test Email", kTestEmailBody, {});
    // A failure has been shown by the transport; success shows nothing.
    LRunJob("Sending Email", job);
}
