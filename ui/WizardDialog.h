#pragma once
// The encrypt wizard's window: pages "Select files to encrypt", "Output
// options" and "Password options" with the buttons "Cancel", "Back" and
// "Next" ("Finish" on the last page). Every message goes through
// LDialogs(); long steps run through the job runner.

#include <QDialog>
#include <string>
#include <vector>

#include "container/CryptJob.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QTreeWidget;
class LPasswordMeterBinding;

class LEncryptWizardDialog : public QDialog {
    Q_OBJECT
public:
    enum Page { kFilesPage = 0, kOutputPage = 1, kPasswordPage = 2 };

    explicit LEncryptWizardDialog(QWidget* parent = nullptr);
    ~LEncryptWizardDialog() override;

    // Adds files as "Add File(s)..." does (the same checks and messages).
    void AddFiles(const std::vector<std::string>& files);
    void AddFolder(const std::string& folder);

    int CurrentPage() const;
    // The items as listed on the files page.
    std::vector<std::string> ListedItems() const;
    // Filled when the files page was left.
    const std::vector<std::string>& ChosenItems() const { return chosenItems_; }
    const std::vector<std::string>& ExpandedFiles() const { return expandedFiles_; }
    // Filled when the output page was left.
    const std::string& OutputPath() const { return outputPath_; }
    uint32_t Algorithm() const { return algorithm_; }
    bool Compress() const { return compress_; }
    // The job record for the values gathered (after "Finish").
    void FillJob(LCryptJobData& data) const;

    // The elements, for tests and screenshots.
    QPushButton* CancelButton() const { return cancel_; }
    QPushButton* BackButton() const { return back_; }
    QPushButton* NextButton() const { return next_; }
    QTreeWidget* FileList() const { return fileList_; }
    QPushButton* AddFilesButton() const { return addFiles_; }
    QPushButton* AddFolderButton() const { return addFolder_; }
    QPushButton* RemoveSelectedButton() const { return removeSelected_; }
    QLineEdit* OutputField() const { return outputField_; }
    QToolButton* BrowseButton() const { return browse_; }
    QCheckBox* SelfDecryptBox() const { return selfDecrypt_; }
    QCheckBox* CompressBox() const { return compressBox_; }
    QComboBox* AlgorithmMenu() const { return algorithmMenu_; }
    QLineEdit* PasswordField() const { return password_; }
    QLineEdit* ConfirmField() const { return confirm_; }
    QLabel* StrengthLine() const { return strengthLine_; }
    QLabel* MatchLine() const { return matchLine_; }
    const LPasswordMeterBinding* Meter() const { return meter_; }

public slots:
    void GoNext();
    void GoBack();

private slots:
    void OnAddFiles();
    void OnAddFolder();
    void OnRemoveSelected();
    void OnBrowse();
    void OnSelfDecryptToggled(bool checked);
    bool AgeChosen() const;
    void UpdateButtons();

private:
    QWidget* BuildFilesPage();
    QWidget* BuildOutputPage();
    QWidget* BuildPasswordPage();
    void ShowPage(int page);
    void SetItems(const std::vector<std::string>& items);
    bool LeaveFilesPage();
    void EnterOutputPage();
    bool LeaveOutputPage();
    bool LeavePasswordPage();

    QStackedWidget* pages_ = nullptr;
    QLabel* caption_ = nullptr;
    QLabel* heading_ = nullptr;
    QLabel* explanation_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* next_ = nullptr;
    QTreeWidget* fileList_ = nullptr;
    QPushButton* addFiles_ = nullptr;
    QPushButton* addFolder_ = nullptr;
    QPushButton* removeSelected_ = nullptr;
    QLineEdit* outputField_ = nullptr;
    QToolButton* browse_ = nullptr;
    QCheckBox* selfDecrypt_ = nullptr;
    QCheckBox* compressBox_ = nullptr;
    QComboBox* algorithmMenu_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* confirm_ = nullptr;
    QLabel* strengthLine_ = nullptr;
    QLabel* matchLine_ = nullptr;
    LPasswordMeterBinding* meter_ = nullptr;

    std::vector<std::string> chosenItems_;
    std::vector<std::string> expandedFiles_;
    std::vector<std::string> proposedFor_;  // the items the output field was proposed for
    std::string outputPath_;
    uint32_t algorithm_ = 0;
    bool compress_ = false;
    std::string passwordText_;
};

// Runs the encryption job for a record filled by the wizard under the
// caption "Encrypting files" and shows the outcome: the success message
// (unless "Do not show again." was ticked before) or the job's error.
LProcessResult LRunWizardEncryption(LCryptJobData& data);
