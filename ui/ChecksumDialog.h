#pragma once
// The hash validation dialog ("Validate hash..."): creates the MD5, SHA-1
// or Tiger hash of a file, or compares a file with a hash that came with
// it. Hashing runs as an LDigestProcess under a progress window; every
// question and note goes through LDialogs().

#include <QDialog>
#include <string>

#include "hash/FileDigest.h"

class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

class QWidget;

// Runs the dialog modally over parent.
void LRunChecksumDialog(QWidget* parent);

class ChecksumDialog : public QDialog {
    Q_OBJECT
public:
    explicit ChecksumDialog(QWidget* parent = nullptr);

    // The digests behind the three choices (tests put fakes here).
    struct Digests {
        LFileDigestFunction md5;
        LFileDigestFunction sha1;
        LFileDigestFunction tiger;
    };
    void SetDigests(const Digests& digests) { digests_ = digests; }

    // Files larger than this ask before hashing.
    static constexpr unsigned long long kLargeFileBytes = 100000000ull;

    QLineEdit* HashField() const { return hash_; }
    QLineEdit* FileField() const { return file_; }
    QPushButton* BrowseButton() const { return browse_; }
    QRadioButton* Md5Choice() const { return md5_; }
    QRadioButton* Sha1Choice() const { return sha1_; }
    QRadioButton* TigerChoice() const { return tiger_; }
    QPushButton* ValidateButton() const { return validate_; }
    QPushButton* CreateButton() const { return create_; }
    QToolButton* HelpButton() const { return help_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

public slots:
    void Browse();
    void CreateHash();
    void Validate();
    void ShowHelp();

private:
    friend void DlgGendlgCHECKSUM(ChecksumDialog& dialog);
    // Checks the file field (and the hash field when validating), asks
    // about a large file; false when the command ends here.
    bool CheckInputs(bool validating, std::string& path);
    // Runs the job; true with the text when it ended normally.
    // False when the job was stopped or could not run; error is the errno
    // value of a file that could not be read (0 when it was read).
    bool RunDigest(const std::string& path, bool validating, std::string& hash, int& error);

    Digests digests_;
    QLineEdit* hash_ = nullptr;
    QLineEdit* file_ = nullptr;
    QPushButton* browse_ = nullptr;
    QRadioButton* md5_ = nullptr;
    QRadioButton* sha1_ = nullptr;
    QRadioButton* tiger_ = nullptr;
    QPushButton* validate_ = nullptr;
    QPushButton* create_ = nullptr;
    QToolButton* help_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
