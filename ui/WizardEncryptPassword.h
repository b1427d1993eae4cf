#pragma once
// The encrypt password dialog "Enter Password" with the strength meter:
// "Password:" and "Confirm:" fields, the strength line at the top right and
// the match line. OK refuses an empty password ("Empty passwords are not
// allowed.") and different entries ("Passwords do not match.") and stays
// open; Cancel closes it without a password.
//
// The desktop's LUserDialogs::AskPassword can answer a request with a
// confirm field through LRunEncryptPasswordDialog.

#include <QDialog>

#include "task/UserDialogs.h"

class QLabel;
class QLineEdit;
class QPushButton;
class LPasswordMeterBinding;

class LEncryptPasswordDialog : public QDialog {
    Q_OBJECT
public:
    explicit LEncryptPasswordDialog(QWidget* parent = nullptr,
                                    const QString& title = "Enter Password");
    ~LEncryptPasswordDialog() override;

    QLineEdit* PasswordField() const { return password_; }
    QLineEdit* ConfirmField() const { return confirm_; }
    QLabel* StrengthLine() const { return strengthLine_; }
    QLabel* MatchLine() const { return matchLine_; }
    QPushButton* OkButton() const { return ok_; }
    // The accepted password (empty unless accepted).
    const std::string& Password() const { return accepted_; }

public slots:
    void accept() override;

private:
    QLineEdit* password_ = nullptr;
    QLineEdit* confirm_ = nullptr;
    QLabel* strengthLine_ = nullptr;
    QLabel* matchLine_ = nullptr;
    QPushButton* ok_ = nullptr;
    LPasswordMeterBinding* meter_ = nullptr;
    std::string accepted_;
};

// Runs the dialog modally; an accepted answer carries the password in both
// fields of the answer.
LPasswordAnswer LRunEncryptPasswordDialog(QWidget* parent, const QString& title = "Enter Password");
