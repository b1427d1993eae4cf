#pragma once
// The "Encrypt E-mail" dialog and the desktop's encrypted e-mail flow.
//
//   LEncryptEmailRecord record;
//   LEncryptEmailDialog dialog(parent, record);
//   if (dialog.Initialise() && dialog.exec() == QDialog::Accepted) ...
//
// OK stores the texts and rows in the record, checks them, writes the
// message file and the history; a failed check shows its message (title
// "Zef") and the dialog stays.

#include <QDialog>
#include <string>
#include <vector>

#include "mail/flow/EncryptedEmail.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QTreeWidget;

class LEncryptEmailDialog : public QDialog {
    Q_OBJECT
public:
    LEncryptEmailDialog(QWidget* parent, LEncryptEmailRecord& record);

    // Fills the dialog from the record and the settings. False when there
    // is no sender address: the message has been shown and the dialog must
    // not be shown (it counts as cancelled).
    bool Initialise();

    // The rows of the attachment list, in order. Files dropped on the list
    // are added as "Add Attachment(s)..." adds them.
    std::vector<std::string> Attachments() const;

    QLineEdit* FromField() const { return from_; }
    QComboBox* ToBox() const { return to_; }
    QLineEdit* SubjectField() const { return subject_; }
    QPlainTextEdit* BodyField() const { return body_; }
    QTreeWidget* AttachmentList() const { return list_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* RemoveButton() const { return remove_; }
    QComboBox* AlgorithmMenu() const { return algorithm_; }
    QCheckBox* CompressBox() const { return compress_; }
    QToolButton* HelpButton() const { return help_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

public slots:
    void accept() override;

private:
    void OnAdd();
    void OnRemove();
    // Adds each path that is not empty and not yet listed (chooser, drops).
    void AddPaths(const std::vector<std::string>& paths);
    void AddRow(const std::string& path);

    LEncryptEmailRecord& record_;
    QLineEdit* from_ = nullptr;
    QComboBox* to_ = nullptr;
    QLineEdit* subject_ = nullptr;
    QPlainTextEdit* body_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* remove_ = nullptr;
    QComboBox* algorithm_ = nullptr;
    QCheckBox* compress_ = nullptr;
    QToolButton* help_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// Shows the dialog over parent for one pass of the flow; false when it was
// cancelled or could not be shown.
bool LShowEncryptEmailDialog(QWidget* parent, LEncryptEmailRecord& record);

// The main window's encrypted e-mail: the flow with the dialog over parent,
// starting with these attachments.
void LRunEncryptEmail(QWidget* parent, const std::vector<std::string>& attachments);
