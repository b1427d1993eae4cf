/*
 * Builds and runs the hash dialog, which creates or checks the hash of one file. The constructor
 * stores the three digest functions and lets DlgGendlgCHECKSUM build the widgets into the dialog's
 * private pointers. Create hash and Validate take the same path: CheckInputs reads the file field
 * and rejects bad input, RunDigest hashes under a progress window, and the caller then reports a
 * read error, shows the new hash, or compares it with the hash field. Browse fills the file field
 * and remembers the folder it was chosen from.
 */
#include "ui/ChecksumDialog.h"

#include <sys/stat.h>

#include <QClipboard>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstring>

#include "hash/DigestProcess.h"
#include "settings/SettingsKeys.h"
#include "task/UserDialogs.h"
#include "ui/HelpPage.h"
#include "ui/ProgressDialog.h"
#include "util/LongPath.h"
#include "util/Path.h"

namespace {

// kNoteTitle heads the notes shown beside a field; kBoxTitle heads message boxes and alerts.
constexpr const char* kNoteTitle = "ZEF Encryption";
constexpr const char* kBoxTitle = "ZEF Encryption Software";

QString Q(const char* text) {
    return QString::fromUtf8(text);
}
std::string S(const QString& text) {
    return text.toUtf8().toStdString();
}

// A null tip leaves the button without a tooltip, and a width of zero or less keeps Qt's own
// minimum width.
QPushButton* MakeButton(QWidget* parent, const char* text, const char* tip, int width) {
    auto* button = new QPushButton(Q(text), parent);
    if (tip)
        button->setToolTip(Q(tip));
    if (width > 0)
        button->setMinimumWidth(width);
    return button;
}

// Folds only ASCII A to Z, so "ABcd" and "abCD" match while bytes from 0x80 up must be equal.
// Strings of different lengths are unequal at once, without a loop.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

}  // namespace

// Fills the private widget pointers through friendship; it must run before any slot, because every
// slot uses these pointers without a null check.
void DlgGendlgCHECKSUM(ChecksumDialog& d) {
    d.setWindowTitle(QStringLiteral("Hash validation"));

    auto* hashLabel = new QLabel(QStringLiteral("Hash:"), &d);
    d.hash_ = new QLineEdit(&d);
    d.hash_->setToolTip(QStringLiteral("The checksum/hash value supplied with the file"));
    d.hash_->setMinimumWidth(432);
    hashLabel->setBuddy(d.hash_);

    auto* fileLabel = new QLabel(QStringLiteral("Filename:"), &d);
    d.file_ = new QLineEdit(&d);
    d.file_->setToolTip(QStringLiteral("The file you wish to compare the checksum/hash to"));
    d.file_->setMinimumWidth(387);
    fileLabel->setBuddy(d.file_);
    d.browse_ = MakeButton(&d, "...", "Browse for the file to check", 36);

    auto* fields = new QGridLayout;
    fields->addWidget(hashLabel, 0, 0);
    // The hash field spans columns 1 and 2, so its right edge lines up with the browse button
    // under it.
    fields->addWidget(d.hash_, 0, 1, 1, 2);
    fields->addWidget(fileLabel, 1, 0);
    fields->addWidget(d.file_, 1, 1);
    fields->addWidget(d.browse_, 1, 2);
    fields->setColumnStretch(1, 1);

    auto* group = new QGroupBox(QStringLiteral("What type of hash are you validating"), &d);
    d.md5_ = new QRadioButton(QStringLiteral("MD5 hash"), group);
    d.md5_->setToolTip(QStringLiteral("Generate a MD5 checksum"));
    d.sha1_ = new QRadioButton(QStringLiteral("SHA-1 hash"), group);
    d.sha1_->setToolTip(QStringLiteral("Generate a SHA-1 hash"));
    d.tiger_ = new QRadioButton(QStringLiteral("Tiger Tree hash"), group);
    d.tiger_->setToolTip(QStringLiteral("Generate a Tiger Tree hash"));
    // All three radio buttons share the group box as parent, so Qt keeps them exclusive; starting
    // with MD5 checked means one choice is always set.
    d.md5_->setChecked(true);
    auto* choices = new QHBoxLayout(group);
    choices->addWidget(d.md5_);
    choices->addWidget(d.sha1_);
    choices->addWidget(d.tiger_);
    choices->addStretch(1);

    d.validate_ =
        MakeButton(&d, "Validate", "Generate the hash and compare it to the selected file", 249);
    d.create_ = MakeButton(&d, "Create hash", nullptr, 249);
    auto* commands = new QHBoxLayout;
    commands->addWidget(d.validate_);
    commands->addStretch(1);
    commands->addWidget(d.create_);

    d.help_ = LMakeHelpButton(&d);
    d.ok_ = MakeButton(&d, "OK", nullptr, 100);
    d.cancel_ = MakeButton(&d, "Cancel", nullptr, 100);
    // As default button, OK answers Enter in any field.
    d.ok_->setDefault(true);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(d.help_);
    bottom->addStretch(1);
    bottom->addWidget(d.cancel_);
    bottom->addWidget(d.ok_);

    auto* layout = new QVBoxLayout(&d);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(12);
    layout->addLayout(fields);
    layout->addWidget(group);
    layout->addLayout(commands);
    layout->addStretch(1);
    layout->addLayout(bottom);

    // Each call links the next widget in the chain, so Tab follows the rows from top to bottom and
    // left to right.
    QWidget::setTabOrder(d.hash_, d.file_);
    QWidget::setTabOrder(d.file_, d.browse_);
    QWidget::setTabOrder(d.browse_, d.md5_);
    QWidget::setTabOrder(d.md5_, d.sha1_);
    QWidget::setTabOrder(d.sha1_, d.tiger_);
    QWidget::setTabOrder(d.tiger_, d.validate_);
    QWidget::setTabOrder(d.validate_, d.create_);
    QWidget::setTabOrder(d.create_, d.help_);
    QWidget::setTabOrder(d.help_, d.cancel_);
    QWidget::setTabOrder(d.cancel_, d.ok_);

    QObject::connect(d.browse_, &QPushButton::clicked, &d, &ChecksumDialog::Browse);
    QObject::connect(d.create_, &QPushButton::clicked, &d, &ChecksumDialog::CreateHash);
    QObject::connect(d.validate_, &QPushButton::clicked, &d, &ChecksumDialog::Validate);
    QObject::connect(d.help_, &QToolButton::clicked, &d, &ChecksumDialog::ShowHelp);
    QObject::connect(d.ok_, &QPushButton::clicked, &d, &QDialog::accept);
    QObject::connect(d.cancel_, &QPushButton::clicked, &d, &QDialog::reject);

    d.resize(540, 292);
    d.hash_->setFocus();
}

// These real digest functions stay in use unless SetDigests replaces them after construction.
ChecksumDialog::ChecksumDialog(QWidget* parent)
    : QDialog(parent),
      digests_{LMD5FileCreateDigestProcess, LSHA1FileCreateDigestProcess,
               LTigerFileCreateDigestProcess} {
    DlgGendlgCHECKSUM(*this);
}

// The start folder comes from the setting written at the end of the last successful browse.
void ChecksumDialog::Browse() {
    std::string start = LGetSetting(zefsettings::kLastValidateFolder);
    std::optional<std::string> chosen = LDialogs().OpenFile(
        "Select the file to validate checksum", start, LFileFilter{"All files", {"*.*"}});
    // No value means the file dialog was cancelled: neither the field nor the setting changes.
    if (!chosen)
        return;
    // An empty answer leaves the field as it was, but its folder part is still stored.
    if (!chosen->empty())
        file_->setText(QString::fromUtf8(chosen->c_str()));
    LSetSetting(zefsettings::kLastValidateFolder, LPathFolderPart(*chosen));
}

// The checks run in order and stop at the first failure: file field, hash field (only when
// validating), kind of file, then size. path is set from the field even when false is returned.
bool ChecksumDialog::CheckInputs(bool validating, std::string& path) {
    path = S(file_->text());
    auto note = [](QWidget* field, const char* label, const char* text) {
        LDialogs().FieldNote({kNoteTitle, text, label, field});
    };
    if (path.empty()) {
        note(file_, "Filename:", "Please specify input file");
        return false;
    }
    if (validating && hash_->text().isEmpty()) {
        note(hash_, "Hash:", "Please enter checksum for validation");
        return false;
    }
    // Only a file or a disk has contents to hash: a folder counts as a
    // missing file, and so does a pipe, socket or terminal, whose reader
    // can wait for ever for data that no cancel could interrupt.
    struct stat st;
    if (LStatAnyLength(path, &st, true) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        note(file_, "Filename:", "File does not exist");
        return false;
    }
    // Only sizes strictly over 100000000 bytes ask; a file of exactly that size is hashed without
    // a question.
    if (static_cast<unsigned long long>(st.st_size) > kLargeFileBytes) {
        LMessageBoxRequest question;
        question.title = kBoxTitle;
        question.text = validating ? "WARNING:\nLarge files can take a long time to validate.\n"
                                     "Do you wish to continue?"
                                   : "WARNING:\nA hash can take a long time to create with large "
                                     "files.\nDo you wish to continue?";
        question.buttons = {"Continue", "Cancel"};
        question.icon = LMessageIcon::Warning;
        // Button 0 is Continue; Cancel or closing the box gives another value and ends the
        // command.
        if (LDialogs().MessageBox(question).button != 0)
            return false;
    }
    return true;
}

// The checked radio button selects both the function and the caption; Tiger is reached when
// neither MD5 nor SHA-1 is checked.
bool ChecksumDialog::RunDigest(const std::string& path, bool validating, std::string& hash,
                               int& error) {
    LFileDigestFunction digest;
    const char* caption;
    if (md5_->isChecked()) {
        digest = digests_.md5;
        caption = validating ? "Validiating MD5 Hash" : "Creating MD5 Hash";
    } else if (sha1_->isChecked()) {
        digest = digests_.sha1;
        caption = validating ? "Validiating SHA-1 Hash" : "Creating SHA-1 Hash";
    } else {
        digest = digests_.tiger;
        caption = validating ? "Validiating Tiger Tree Hash" : "Creating Tiger Tree Hash";
    }
    // Cleared first so that a job that writes nothing leaves no text from an earlier run.
    hash.clear();
    // The last field tells the job which mode it is in: 1 for validating, 0 for creating.
    LDigestProcess job{path.c_str(), hash, digest, validating ? 1 : 0};
    const LProcessResult result = ProcessRunAsDialog(this, caption, job);
    error = job.error;
    // An alert is shown only for a failed job that left an errno; a stopped job returns false with
    // no message.
    if (result == eProcessError && error != 0)
        LAlert(kBoxTitle, "The hash could not be calculated: " + std::string(strerror(error)) + ".",
               LMessageIcon::Critical);
    // True can still come with a nonzero error, so both callers check error before they use hash.
    return result == eProcessSuccess;
}

// CheckInputs, RunDigest, then a read-error check; only after all three pass is a hash shown.
void ChecksumDialog::CreateHash() {
    std::string path;
    if (!CheckInputs(false, path))
        return;
    std::string hash;
    int error = 0;
    if (!RunDigest(path, false, hash, error))
        return;
    if (error != 0) {
        // Not a hash of nothing: the field keeps what the user had there.
        LAlert(kBoxTitle, "Could not read \"" + path + "\": " + strerror(error) + ".",
               LMessageIcon::Critical);
        return;
    }
    LMessageBoxRequest box;
    box.title = "Hash Calculated";
    box.text = "Calculated hash is: \n" + hash;
    box.buttons = {"Copy to Clipboard", "OK"};
    // OK, the second button, is the default; only button 0 copies to the clipboard.
    box.defaultButton = 1;
    box.icon = LMessageIcon::Information;
    if (LDialogs().MessageBox(box).button == 0)
        QGuiApplication::clipboard()->setText(QString::fromUtf8(hash.c_str()));
    // The field gets the new hash whether or not it was copied, so a following Validate compares
    // against it.
    hash_->setText(QString::fromUtf8(hash.c_str()));
}

void ChecksumDialog::Validate() {
    std::string path;
    if (!CheckInputs(true, path))
        return;
    // Read before hashing, so the value compared is the one the user entered when Validate was
    // clicked.
    const std::string expected = S(hash_->text());
    std::string hash;
    int error = 0;
    if (!RunDigest(path, true, hash, error))
        return;
    if (error != 0) {
        // Unread is not "not valid": that would say the file was changed.
        LAlert(kBoxTitle, "Could not read \"" + path + "\": " + strerror(error) + ".",
               LMessageIcon::Critical);
        return;
    }
    // An empty result never counts as valid, even if the hash field were empty too.
    if (!hash.empty() && SameIgnoringCase(expected, hash))
        LAlert(kBoxTitle, "Hash is valid", LMessageIcon::Information);
    else
        LAlert(kBoxTitle, "Hash is not valid", LMessageIcon::Critical);
}

void ChecksumDialog::ShowHelp() {
    LShowHelpPage("checksum");
}

// Runs modally; the dialog lives on the stack and is destroyed when exec returns.
void LRunChecksumDialog(QWidget* parent) {
    ChecksumDialog dialog(parent);
    dialog.exec();
}
