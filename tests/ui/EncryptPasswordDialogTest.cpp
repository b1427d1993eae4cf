/*
 * Tests the new-password dialog on its own, with ScriptedDialogs answering any message box it
 * raises. OK with an empty or mismatching pair shows a refusal box and leaves the dialog
 * unaccepted. The strength and match lines update as the fields change. Return on the focused
 * Cancel button must reject without raising any box.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "support/ScriptedDialogs.h"
#include "ui/WizardEncryptPassword.h"

namespace {

using zeftest::ScriptedDialogs;

TEST(EncryptPasswordDialog, RefusesEmptyAndDifferentEntriesAndStaysOpen) {
    ScriptedDialogs dialogs;
    LEncryptPasswordDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Enter Password");
    EXPECT_EQ(dialog.StrengthLine()->text(), "");
    EXPECT_EQ(dialog.MatchLine()->text(), "");
    EXPECT_EQ(dialog.PasswordField()->toolTip(), "Password for the encrypted file");
    EXPECT_EQ(dialog.ConfirmField()->toolTip(),
              "Confirm the password to ensure you did not make any typos");

    // An OK answer is queued before each click that is expected to raise a refusal box.
    dialogs.Button("OK");
    dialog.OkButton()->click();
    EXPECT_EQ(dialogs.Last().title, "ZEF Encryption Software");
    EXPECT_EQ(dialogs.Last().text, "Empty passwords are not allowed.");
    EXPECT_NE(dialog.result(), QDialog::Accepted);

    dialog.PasswordField()->setText("123456");
    dialog.ConfirmField()->setText("12345");
    // Six digits are expected to rate Medium. The match line compares the two fields as they are
    // typed.
    EXPECT_EQ(dialog.StrengthLine()->text(), "Strength: Medium");
    EXPECT_EQ(dialog.MatchLine()->text(), "Passwords do not match");
    dialogs.Button("OK");
    dialog.OkButton()->click();
    EXPECT_EQ(dialogs.Last().text, "Passwords do not match.");
    EXPECT_NE(dialog.result(), QDialog::Accepted);

    dialog.ConfirmField()->setText("123456");
    EXPECT_EQ(dialog.MatchLine()->text(), "Passwords match");
    // No answer is queued here, because a matching pair must not raise any box.
    dialog.OkButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Password(), "123456");
}

TEST(EncryptPasswordDialog, EnterOnTheFocusedCancelCancels) {
    ScriptedDialogs dialogs;  // a refusal box would fail: none is scripted
    LEncryptPasswordDialog dialog;
    dialog.show();
    QPushButton* cancel = nullptr;
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == "Cancel") {
            cancel = button;
        }
    }
    ASSERT_NE(cancel, nullptr);
    // The key goes to the focused Cancel button instead of triggering the default OK.
    cancel->setFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(cancel, &press);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(dialogs.Requests().empty());
}

}  // namespace
