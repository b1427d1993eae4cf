#pragma once
// The desktop answers to LUserDialogs: QMessageBox, QFileDialog and the
// "Enter Password" dialog, each modal over the window the user works in.
//
//   LQtUserDialogs dialogs;
//   LSetDialogs(&dialogs);   // for the application's lifetime

#include <QDialog>
#include <QString>

#include "task/UserDialogs.h"

class QLineEdit;

class LQtUserDialogs : public LUserDialogs {
public:
    LMessageBoxAnswer MessageBox(const LMessageBoxRequest& request) override;
    std::optional<std::string> OpenFile(const std::string& title, const std::string& startFolder,
                                        const LFileFilter& filter) override;
    std::vector<std::string> OpenFiles(const std::string& title, const std::string& startFolder,
                                       const LFileFilter& filter) override;
    std::optional<std::string> SaveFile(const std::string& prompt, const std::string& startFolder,
                                        const std::string& proposedName,
                                        const LFileFilter& filter) override;
    std::optional<std::string> ChooseFolder(const std::string& prompt,
                                            const std::string& startFolder) override;
    LPasswordAnswer AskPassword(const LPasswordRequest& request) override;
    void FieldNote(const LFieldNoteRequest& request) override;
};

// Where a chooser opens: folder when it is an existing folder, otherwise
// (empty, gone, a file) the home folder.
QString LChooserStartFolder(const std::string& folder);

// The file-dialog filter text of a filter: "ZEF files (*.zef)"; an empty
// extension list or "*" means every file ("All files (*)").
QString LFileFilterText(const LFileFilter& filter);

// The password prompt: "Password:" (and "Confirm:") fields that hide what
// is typed and hold at most kMaxPasswordBytes characters; OK is the
// default button, Escape cancels. The checks are the caller's.
class LPasswordDialog : public QDialog {
    Q_OBJECT
public:
    LPasswordDialog(QWidget* parent, const QString& title, bool confirm);
    QString Password() const;
    QString Confirm() const;
    QLineEdit* PasswordField() const { return password_; }
    QLineEdit* ConfirmField() const { return confirm_; }

private:
    QLineEdit* password_ = nullptr;
    QLineEdit* confirm_ = nullptr;
};
