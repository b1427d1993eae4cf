/*
 * Drives the Qt dialogs end to end. Each test first schedules a callback with OnModal and then
 * makes the blocking dialog call. The callback inspects and answers the modal widget once the
 * dialog's own event loop has shown it. That order is required, because the zero-delay timer can
 * only fire inside the loop the blocking call starts. The tests cover message box text, buttons
 * and check box, password entry with and without confirmation, filter strings, and where the file
 * choosers open.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "support/TestEnv.h"
#include "ui/QtUserDialogs.h"
#include "ui/WizardEncryptPassword.h"

namespace {

// Acts on the modal dialog once it is up.
void OnModal(std::function<void(QWidget*)> act) {
    // A zero-delay single shot runs on the next pass of whatever event loop is running, which is
    // the modal dialog's own loop once the blocking call after OnModal has started.
    QTimer::singleShot(0, [act] {
        QWidget* modal = QApplication::activeModalWidget();
        // ASSERT_NE returns only from this lambda, so act is skipped when no modal widget is up.
        ASSERT_NE(modal, nullptr);
        act(modal);
    });
}

void PressKey(QWidget* target, int key) {
    // sendEvent delivers the press synchronously, so the dialog has reacted before PressKey
    // returns. Only a press is sent, with no release.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

// Returns the first push button whose caption equals text exactly, searching all descendants, or
// nullptr when none matches.
QPushButton* ButtonNamed(QWidget* dialog, const QString& text) {
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

}  // namespace

TEST(QtUserDialogs, MessageBoxShowsTextButtonsAndCheckBox) {
    LQtUserDialogs dialogs;
    LMessageBoxRequest request;
    request.title = "ZEF Encryption Software";
    request.text = "Overwrite <b>\"a.txt\"</b>?";
    request.buttons = {"Yes", "No", "Cancel"};
    request.checkBoxText = "Apply to all";
    OnModal([](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "ZEF Encryption Software");
        EXPECT_EQ(box->text(), "Overwrite <b>\"a.txt\"</b>?");
        // The markup in the text must stay literal: the box is expected to show plain text, not
        // rich text.
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        ASSERT_NE(box->checkBox(), nullptr);
        EXPECT_EQ(box->checkBox()->text(), "Apply to all");
        box->checkBox()->setChecked(true);
        // Ticking the check box before the click lets the answer report both the chosen button and
        // the box state.
        ButtonNamed(box, "No")->click();
    });
    // MessageBox blocks until the callback clicks "No". The answer index is the button's position
    // in request.buttons, so "No" gives 1.
    LMessageBoxAnswer answer = dialogs.MessageBox(request);
    EXPECT_EQ(answer.button, 1);
    EXPECT_TRUE(answer.checked);
}

TEST(QtUserDialogs, MessageBoxEnterIsDefaultEscapeIsLast) {
    LQtUserDialogs dialogs;
    LMessageBoxRequest request;
    request.buttons = {"Continue", "Cancel"};
    OnModal([](QWidget* box) { PressKey(box, Qt::Key_Return); });
    // Return chooses the first button, index 0, and Escape the last, here index 1 of two.
    EXPECT_EQ(dialogs.MessageBox(request).button, 0);
    OnModal([](QWidget* box) { PressKey(box, Qt::Key_Escape); });
    EXPECT_EQ(dialogs.MessageBox(request).button, 1);
}

TEST(QtUserDialogs, PasswordDialogFieldsAndKeys) {
    LQtUserDialogs dialogs;
    // A new password is asked with the strength meter dialog, which refuses
    // different entries itself and stays open.
    OnModal([](QWidget* w) {
        auto* d = qobject_cast<LEncryptPasswordDialog*>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->windowTitle(), "Enter Password");
        // Both fields must hide what is typed.
        for (QLineEdit* f : {d->PasswordField(), d->ConfirmField()}) {
            EXPECT_EQ(f->echoMode(), QLineEdit::Password);
        }
        // The non-ASCII letter checks that the password reaches the answer unchanged.
        d->PasswordField()->setText("pässword");
        d->ConfirmField()->setText("other");
        PressKey(d->ConfirmField(), Qt::Key_Return);
        // Return with two different entries leaves the dialog open, so the callback can correct
        // the confirmation and press Return again.
        EXPECT_TRUE(d->isVisible());
        d->ConfirmField()->setText("pässword");
        PressKey(d->ConfirmField(), Qt::Key_Return);
    });
    LPasswordRequest request;
    // confirm = true asks for a new password and brings up the strength-meter dialog. The default
    // request brings the plain LPasswordDialog, which has no confirm field.
    request.confirm = true;
    LPasswordAnswer answer = dialogs.AskPassword(request);
    EXPECT_TRUE(answer.accepted);
    EXPECT_EQ(answer.password, "pässword");
    EXPECT_EQ(answer.confirm, "pässword");

    OnModal([](QWidget* w) {
        auto* d = qobject_cast<LPasswordDialog*>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->ConfirmField(), nullptr);
        d->PasswordField()->setText("x");
        PressKey(d, Qt::Key_Escape);
    });
    answer = dialogs.AskPassword({});
    // Escape cancels: accepted is false and the typed "x" is dropped, so the password comes back
    // empty.
    EXPECT_FALSE(answer.accepted);
    EXPECT_EQ(answer.password, "");
}

TEST(QtUserDialogs, FileFilterTexts) {
    // A filter renders as its name followed by space-separated "*.ext" patterns in parentheses. A
    // "*.*" extension and an empty filter both become "All files (*)".
    EXPECT_EQ(LFileFilterText({"ZEF files", {"zef"}}), "ZEF files (*.zef)");
    EXPECT_EQ(LFileFilterText({"Containers", {"zef", "cry"}}), "Containers (*.zef *.cry)");
    EXPECT_EQ(LFileFilterText({"All files", {"*.*"}}), "All files (*)");
    EXPECT_EQ(LFileFilterText({"", {}}), "All files (*)");
}

// A chooser whose start folder does not exist (a remembered folder since
// removed, a Documents folder never made) opens in the home folder with an
// empty name field, instead of showing the missing folder's name there.
TEST(QtUserDialogs, ChoosersStartInAnExistingFolder) {
    zeftest::ScratchFolder dir;
    const std::string missing = dir / "Documents";
    const std::string existing = dir.Path();
    // Both sides are compared as canonical paths, so a symlink in the home or scratch path cannot
    // make the same folder compare unequal.
    const QString home = QDir(QDir::homePath()).canonicalPath();
    LQtUserDialogs dialogs;
    const LFileFilter filter{"All files", {}};
    const struct {
        const char* name;
        std::string start;
        QString folder;
        std::function<void(const std::string&)> open;
    } cases[] = {
        {"open file", missing, home,
         [&](const std::string& s) { dialogs.OpenFile("Open", s, filter); }},
        {"open files", missing, home,
         [&](const std::string& s) { dialogs.OpenFiles("Open", s, filter); }},
        {"save file", missing, home,
         [&](const std::string& s) { dialogs.SaveFile("Save", s, "", filter); }},
        {"choose folder", missing, home,
         [&](const std::string& s) { dialogs.ChooseFolder("Folder", s); }},
        {"empty", "", home, [&](const std::string& s) { dialogs.OpenFile("Open", s, filter); }},
        {"existing", existing, QDir(QString::fromStdString(existing)).canonicalPath(),
         [&](const std::string& s) { dialogs.OpenFile("Open", s, filter); }},
    };
    // Each case opens one chooser. The callback records the shown folder and the name field, then
    // rejects the chooser so that the blocking call returns.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString shownFolder;
        // The placeholder stays if no chooser ever appears, so the empty-name check fails in that
        // case too.
        QString nameField = QStringLiteral("(no dialog)");
        OnModal([&](QWidget* modal) {
            auto* chooser = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(chooser, nullptr);
            shownFolder = chooser->directory().canonicalPath();
            // The name field is looked up by its object name. If no such child exists, the field
            // counts as empty.
            auto* edit = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            nameField = edit ? edit->text() : QString();
            chooser->reject();
        });
        // Blocks until the callback rejects the chooser, so both recorded values are set before
        // the checks.
        c.open(c.start);
        EXPECT_EQ(shownFolder.toStdString(), c.folder.toStdString());
        EXPECT_EQ(nameField.toStdString(), "");
    }
}
