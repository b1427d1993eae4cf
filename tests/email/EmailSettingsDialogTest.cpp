// The Email Settings dialog (opening, enabling, the OK checks in their
// order and what is stored when), the test loop after it and Send Test
// Email, with real windows and a scripted person.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "ModalDriver.h"
#include "settings/Settings.h"
#include "settings/SettingsKeys.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnv.h"
#include "ui/EmailSettingsDialog.h"

namespace {

using namespace zefsettings;
using zeftest::DialogKind;
using zeftest::ModalDriver;
using zeftest::ScriptedDialogs;

// Deletes every e-mail switch and text setting, including kDefaultsSet, so each case starts as a
// first use with nothing stored. The password is deleted by its raw key "__SMTPPassword" because
// that is where the enciphered copy lives; WhatOkStores shows the plain key "SMTPPassword" stays
// empty.
void ClearEmailSettings() {
    for (const LBoolSetting* s : {&kUseSendMail, &kUseSMTPHost, &kSendDirect, &kSMTPAuthOn,
                                  &kUseSSL, &kSMTPDownSend, &kSetViewed, &kDefaultsSet})
        LDeleteSetting(*s);
    for (const LStringSetting* s : {&kMailSMTPHost, &kSMTPUserName, &kReplyToEmail})
        LDeleteSetting(*s);
    LUserSettingDelete("Email", "__SMTPPassword");
}

// Each test starts from cleared settings, so a value stored by an earlier test or case cannot
// decide a later one.
class EmailSettings : public ::testing::Test {
protected:
    void SetUp() override { ClearEmailSettings(); }
};

TEST_F(EmailSettings, OpensWithTheStoredMethodAndEnablesByIt) {
    // kNone stands for a dialog that opens with none of the three method buttons checked.
    enum Radio { kNone, kSendmail, kSmtp, kDirect };
    const struct {
        // Each stored flag is 1 or 0, or -1 to leave that setting deleted. The cases show the
        // order of precedence: direct beats SMTP, which beats sendmail. For example, {1, 1, 0}
        // opens with SMTP checked and {1, 1, 1} opens with direct.
        int useSendMail, useSmtp, sendDirect;  // -1: not stored
        Radio checked;
    } cases[] = {
        {-1, -1, -1, kNone},  // nothing stored: no button, though the send job would use SMTP
        {0, 0, 1, kDirect},  {1, 1, 1, kDirect}, {1, 0, 0, kSendmail}, {1, -1, -1, kSendmail},
        {0, 1, 0, kSmtp},    {1, 1, 0, kSmtp},   {0, 0, 0, kNone},
    };
    // Clearing inside the loop keeps the flags from one case out of the next, because the dialog
    // is built from whatever is stored.
    for (const auto& c : cases) {
        ClearEmailSettings();
        if (c.useSendMail >= 0)
            LSetSetting(kUseSendMail, c.useSendMail == 1);
        if (c.useSmtp >= 0)
            LSetSetting(kUseSMTPHost, c.useSmtp == 1);
        if (c.sendDirect >= 0)
            LSetSetting(kSendDirect, c.sendDirect == 1);
        // Constructing the dialog reads the stored method and also applies the first-use defaults;
        // the check of kDefaultsSet a few lines down relies on this.
        LEmailSettingsDialog d;
        // The buttons are read in a fixed order, so a case with more than one button checked would
        // report the first of them.
        const Radio checked = d.SendmailButton()->isChecked() ? kSendmail
                              : d.SmtpButton()->isChecked()   ? kSmtp
                              : d.DirectButton()->isChecked() ? kDirect
                                                              : kNone;
        EXPECT_EQ(checked, c.checked) << c.useSendMail << c.useSmtp << c.sendDirect;
        // The host field is enabled exactly when SMTP is the checked method, straight after
        // opening.
        EXPECT_EQ(d.HostField()->isEnabled(), c.checked == kSmtp);
        // Opening applied the first-use defaults.
        EXPECT_TRUE(LGetSetting(kDefaultsSet));
    }

    // These values are stored before the dialog is built, so the dialog must show each of them;
    // the password field shows the stored password, only masked.
    LSetSetting(kMailSMTPHost, "smtp.example.com:587");
    LSetSetting(kSMTPUserName, "me");
    LSetSetting(kSMTPPassword, "secret");
    LSetSetting(kReplyToEmail, "me@example.com");
    LSetSetting(kUseSSL, true);
    LEmailSettingsDialog d;
    EXPECT_EQ(d.windowTitle(), "Email Settings");
    EXPECT_EQ(d.HostField()->text(), "smtp.example.com:587");
    EXPECT_EQ(d.UserField()->text(), "me");
    EXPECT_EQ(d.PasswordField()->text(), "secret");
    EXPECT_EQ(d.PasswordField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(d.ReplyField()->text(), "me@example.com");
    EXPECT_TRUE(d.TlsBox()->isChecked());
    // The enabling rule follows every change.
    d.SmtpButton()->setChecked(true);
    EXPECT_TRUE(d.HostField()->isEnabled());
    EXPECT_TRUE(d.AuthBox()->isEnabled());
    EXPECT_TRUE(d.TlsBox()->isEnabled());
    EXPECT_TRUE(d.DownSendBox()->isEnabled());
    // With SMTP chosen, the user field stays disabled until authentication is ticked.
    EXPECT_FALSE(d.UserField()->isEnabled());
    d.AuthBox()->setChecked(true);
    EXPECT_TRUE(d.UserField()->isEnabled());
    EXPECT_TRUE(d.PasswordField()->isEnabled());
    // Switching to direct disables every SMTP-only widget, including the login fields that ticking
    // authentication had just enabled.
    d.DirectButton()->setChecked(true);
    for (QWidget* w :
         std::initializer_list<QWidget*>{d.HostField(), d.AuthBox(), d.UserField(),
                                         d.PasswordField(), d.TlsBox(), d.DownSendBox()})
        EXPECT_FALSE(w->isEnabled());
}

// Each case makes exactly one check fail and expects exactly one field note, naming the field,
// title and text. Blank values such as "  " count as empty. Direct also needs a reply address,
// with the same SMTP wording.
TEST_F(EmailSettings, OkChecksInOrder) {
    const char* kInvalid = "Please enter a valid reply-to email address.";
    const struct {
        const char* method;  // "smtp" or "direct"
        const char* reply;
        const char* host;
        bool auth;
        const char* user;
        // Held as a std::string so the built 260-byte value can sit in the table next to plain
        // literals.
        std::string password;
        const char* field;
        const char* title;
        const char* text;
    } cases[] = {
        {"smtp", "  ", "", false, "", "", "Default reply email:", "Reply Email Required",
         "If you choose SMTP you must enter a valid reply-to address. Enter your email "
         "address."},
        {"direct", "", "", false, "", "", "Default reply email:", "Reply Email Required",
         "If you choose SMTP you must enter a valid reply-to address. Enter your email "
         "address."},
        {"smtp", "me@example", "", false, "", "", "Default reply email:", "", kInvalid},
        {"smtp", "me@example.com", " ", true, "", "", "SMTP mail host:", "Mail host required",
         "If you choose SMTP you must enter an SMTP mail host.\nPlease contact your ISP if you "
         "don't know what your SMTP mail host is."},
        {"smtp", "me@example.com", "h", true, " ", "", "User Name:", "User Name Required",
         "If your SMTP server requires authentication,\nyou must enter an SMTP username to "
         "connect to your server."},
        {"smtp", "me@example.com", "h", true, "u", " ", "Password:", "Password Required",
         "If your SMTP server requires authentication,\nyou must enter a valid SMTP password "
         "to connect to your server."},
        // A password is kept in at most 259 bytes (130 two-byte characters
        // are 260).
        {"smtp", "me@example.com", "h", true, "u",
         [] {
             // An immediately invoked lambda builds the long value inside the aggregate
             // initializer.
             std::string twoByteCharacters;
             for (int i = 0; i < 130; ++i)
                 twoByteCharacters += "\xC3\xA9";
             return twoByteCharacters;
         }(),
         "Password:", "Password Too Long",
         "The password is too long: at most 259 bytes are allowed."},
        // Trimmed for the first checks, taken as typed by the last one,
        // after the method and login have been stored.
        {"smtp", " me@example.com", "h", false, "", "", "Default reply email:", "", kInvalid},
    };
    // Settings are cleared at the top of each pass, so after the loop only the last case's stores
    // remain; the checks after the loop read exactly those.
    for (const auto& c : cases) {
        ClearEmailSettings();
        LEmailSettingsDialog d;
        (std::string(c.method) == "smtp" ? d.SmtpButton() : d.DirectButton())->setChecked(true);
        d.ReplyField()->setText(c.reply);
        d.HostField()->setText(c.host);
        d.AuthBox()->setChecked(c.auth);
        d.UserField()->setText(c.user);
        d.PasswordField()->setText(QString::fromStdString(c.password));
        // TLS is ticked in every case, which is what the final kUseSSL check reads back from the
        // last, partly stored case.
        d.TlsBox()->setChecked(true);
        // A fresh ScriptedDialogs per case means Requests() holds only the notes raised by this OK
        // click.
        ScriptedDialogs dialogs;
        d.OkButton()->click();
        // A refused OK leaves the dialog open, so the result is anything but Accepted.
        EXPECT_NE(d.result(), QDialog::Accepted) << c.text;
        ASSERT_EQ(dialogs.Requests().size(), 1u) << c.text;
        const auto note = dialogs.Requests()[0];
        EXPECT_EQ(note.kind, DialogKind::FieldNote);
        EXPECT_EQ(note.field, c.field);
        EXPECT_EQ(note.title, c.title);
        EXPECT_EQ(note.text, c.text);
        // kSetViewed is set only by an OK that passes every check; WhatOkStores shows it turning
        // true once a dialog is accepted.
        EXPECT_FALSE(LGetSetting(kSetViewed));
        EXPECT_FALSE(LHasSetting("Email", "ReplyToEmail") && LGetSetting(kReplyToEmail) != "")
            << "the reply address is stored only when every check passed";
    }
    // The last case stored the method and the host before it failed.
    EXPECT_TRUE(LGetSetting(kUseSMTPHost));
    // Choosing SMTP stores direct as off.
    EXPECT_FALSE(LGetSetting(kSendDirect));
    EXPECT_EQ(LGetSetting(kMailSMTPHost), "h");
    // and the secure connection with them: a login kept from a failed OK
    // never goes out under an older choice of no TLS
    EXPECT_TRUE(LGetSetting(kUseSSL));
}

// Each block builds a fresh dialog, clicks OK and reads the stored settings back to see what is
// saved in each situation.
TEST_F(EmailSettings, WhatOkStores) {
    {
        // sendmail with an empty reply address is fine
        LEmailSettingsDialog d;
        // With sendmail, an empty reply address passes. The dialog is accepted and stores sendmail
        // on, the other two methods off, an empty reply and kSetViewed.
        d.SendmailButton()->setChecked(true);
        d.ReplyField()->setText("");
        ScriptedDialogs dialogs;
        d.OkButton()->click();
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_TRUE(LGetSetting(kUseSendMail));
        EXPECT_FALSE(LGetSetting(kUseSMTPHost));
        EXPECT_FALSE(LGetSetting(kSendDirect));
        EXPECT_EQ(LGetSetting(kReplyToEmail), "");
        EXPECT_TRUE(LGetSetting(kSetViewed));
    }
    {
        // sendmail with an invalid address: refused after the method is stored
        ClearEmailSettings();
        LEmailSettingsDialog d;
        d.SendmailButton()->setChecked(true);
        // The host field is disabled under sendmail, but setText still fills it, and OK stores it
        // anyway, as the later host check shows.
        d.HostField()->setText("kept.example.com");
        d.ReplyField()->setText("not an address");
        ScriptedDialogs dialogs;
        d.OkButton()->click();
        EXPECT_NE(d.result(), QDialog::Accepted);
        // The address check refuses the OK only after the method and host have been stored, so
        // both survive the refusal while kSetViewed stays false.
        EXPECT_TRUE(dialogs.Shown("Please enter a valid reply-to email address."));
        EXPECT_TRUE(LGetSetting(kUseSendMail));
        EXPECT_EQ(LGetSetting(kMailSMTPHost), "kept.example.com");
        EXPECT_FALSE(LGetSetting(kSetViewed));
    }
    {
        // authentication ticked without the SMTP button asks for no login;
        // the password is stored enciphered
        ClearEmailSettings();
        LEmailSettingsDialog d;
        // With direct chosen, the login fields are disabled, so ticking authentication raises no
        // note for a missing user or password. The tick itself is still stored.
        d.DirectButton()->setChecked(true);
        d.AuthBox()->setChecked(true);
        d.ReplyField()->setText("me@example.com");
        d.TlsBox()->setChecked(true);
        d.DownSendBox()->setChecked(true);
        ScriptedDialogs dialogs;
        d.OkButton()->click();
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_TRUE(dialogs.Requests().empty());
        EXPECT_TRUE(LGetSetting(kSendDirect));
        EXPECT_TRUE(LGetSetting(kSMTPAuthOn));
        EXPECT_TRUE(LGetSetting(kUseSSL));
        EXPECT_TRUE(LGetSetting(kSMTPDownSend));
        EXPECT_EQ(LGetSetting(kReplyToEmail), "me@example.com");
    }
    {
        ClearEmailSettings();
        LEmailSettingsDialog d;
        d.SmtpButton()->setChecked(true);
        d.HostField()->setText("smtp.example.com");
        d.AuthBox()->setChecked(true);
        d.UserField()->setText("me");
        // The space in the password is kept as typed, not trimmed. Reading kSMTPPassword returns
        // it in plain text, while the raw "__SMTPPassword" key holds a non-empty enciphered copy
        // and "SMTPPassword" stays empty.
        d.PasswordField()->setText("pa ss");
        d.ReplyField()->setText("me@example.com");
        ScriptedDialogs dialogs;
        d.OkButton()->click();
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(LGetSetting(kSMTPPassword), "pa ss");
        EXPECT_NE(LUserSettingGetString("Email", "__SMTPPassword"), "");
        EXPECT_EQ(LUserSettingGetString("Email", "SMTPPassword"), "");
    }
}

// A failed test brings the dialog back with the stored values; Cancel there
// ends the loop. Without the SMTP button there is no test.
TEST_F(EmailSettings, TestLoopReopensTheDialogAfterAFailedTest) {
    // Each Then step drives the next modal LEmailSettingsDialog that is shown, in turn; Handled()
    // counts the steps used so far.
    ModalDriver<LEmailSettingsDialog> person;
    person
        .Then([](LEmailSettingsDialog& d) {
            d.SmtpButton()->setChecked(true);
            // A test send to this loopback port fails, so the loop must reopen the dialog.
            d.HostField()->setText("127.0.0.1:9");  // nobody listens
            d.ReplyField()->setText("me@example.com");
            d.OkButton()->click();
        })
        .Then([](LEmailSettingsDialog& d) {
            // The reopened dialog shows the values stored by the failed round, not defaults.
            EXPECT_TRUE(d.SmtpButton()->isChecked());
            EXPECT_EQ(d.HostField()->text(), "127.0.0.1:9");
            // Cancel on the reopened dialog ends the first run after two dialogs.
            d.CancelButton()->click();
        })
        .Then([](LEmailSettingsDialog& d) {
            d.SendmailButton()->setChecked(true);
            d.OkButton()->click();
        });
    ScriptedDialogs dialogs;
    // The boxes the failed test raises are answered automatically, so the run never waits for a
    // person.
    dialogs.AnswerEveryBox();
    LRunEmailSettingsWithTest(nullptr);
    EXPECT_EQ(person.Handled(), 2);
    // The second run uses only the third step: sendmail is accepted with no test and no reopening,
    // so the count goes from 2 to 3.
    LRunEmailSettingsWithTest(nullptr);  // sendmail: accepted, no test
    EXPECT_EQ(person.Handled(), 3);
}

TEST_F(EmailSettings, SendTestEmailChecksTheAddressAndShowsTheSettingsFirst) {
    // Marking the defaults as set keeps the first-use defaults from clearing the reply address
    // that prefills the test dialog.
    LSetSetting(kDefaultsSet, true);
    LSetSetting(kReplyToEmail, "me@example.com");
    ModalDriver<LTestEmailDialog> person;
    ModalDriver<LEmailSettingsDialog> settings;
    person.Then([](LTestEmailDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Send Test Email To...");
        EXPECT_EQ(d.AddressField()->text(), "me@example.com");
        // "you@example" has no dot after the '@', so OK is refused and the dialog must stay
        // visible for the second try.
        d.AddressField()->setText("you@example");
        d.OkButton()->click();
        EXPECT_TRUE(d.isVisible());
        d.AddressField()->setText("you@example.com");
        d.OkButton()->click();
    });
    // Never accepted before: the settings come first; Cancel sends nothing.
    settings.Then([](LEmailSettingsDialog& d) { d.CancelButton()->click(); });
    ScriptedDialogs dialogs;
    // Exactly one request is expected, the note about the refused address. Cancelling the settings
    // dialog adds nothing further, and Handled() shows it was shown once.
    LRunSendTestEmail(nullptr);
    ASSERT_EQ(dialogs.Requests().size(), 1u);
    EXPECT_EQ(dialogs.Requests()[0].kind, DialogKind::FieldNote);
    EXPECT_EQ(dialogs.Requests()[0].text, "Please enter a valid email address.");
    EXPECT_EQ(dialogs.Requests()[0].field, "Email:");
    EXPECT_EQ(settings.Handled(), 1);
}

}  // namespace
