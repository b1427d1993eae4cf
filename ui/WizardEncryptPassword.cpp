/*
 * Builds and runs the modal "Enter Password" dialog used for encryption. The constructor lays out
 * the fields, the strength and match labels and the buttons, then hands the fields and labels to
 * an LPasswordMeterBinding that keeps the labels current as the user types. accept() checks the
 * entries and only then copies the UTF-8 bytes into accepted_, which the destructor overwrites
 * with zeros. LRunEncryptPasswordDialog runs the dialog and copies the password out before the
 * dialog is destroyed.
 */
#include "ui/WizardEncryptPassword.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/WizardPasswordMeter.h"

namespace {

// Each refusal shows a warning through LAlert, and the caller returns before QDialog::accept, so
// the dialog stays open.
void Refuse(const char* text) {
    LAlert("ZEF Encryption Software", text, LMessageIcon::Warning);
}

}  // namespace

LEncryptPasswordDialog::LEncryptPasswordDialog(QWidget* parent, const QString& title)
    : QDialog(parent) {
    setWindowTitle(title);
    setModal(true);
    resize(540, 194);

    strengthLine_ = new QLabel(this);
    QFont bold = strengthLine_->font();
    bold.setBold(true);
    strengthLine_->setFont(bold);
    strengthLine_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Reserving the width of a medium-strength line keeps the top row from shrinking and growing
    // as the strength text changes.
    strengthLine_->setMinimumWidth(
        strengthLine_->fontMetrics().horizontalAdvance("Strength: Medium  "));

    auto* passwordLabel = new QLabel("Password:", this);
    password_ = new QLineEdit(this);
    password_->setEchoMode(QLineEdit::Password);
    // This limit counts UTF-16 characters, while accept() counts UTF-8 bytes, so text within this
    // limit can still be refused there.
    password_->setMaxLength(static_cast<int>(kMaxPasswordBytes));
    password_->setToolTip("Password for the encrypted file");
    passwordLabel->setBuddy(password_);
    auto* confirmLabel = new QLabel("Confirm:", this);
    confirm_ = new QLineEdit(this);
    confirm_->setEchoMode(QLineEdit::Password);
    confirm_->setMaxLength(static_cast<int>(kMaxPasswordBytes));
    confirm_->setToolTip("Confirm the password to ensure you did not make any typos");
    confirmLabel->setBuddy(confirm_);
    matchLine_ = new QLabel(this);
    matchLine_->setFont(bold);
    // Fixing the height from the empty label's size hint keeps the layout from shifting when the
    // match text appears.
    matchLine_->setMinimumHeight(matchLine_->sizeHint().height());

    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);

    ok_ = new QPushButton("OK", this);
    ok_->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    connect(ok_, &QPushButton::clicked, this, &LEncryptPasswordDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // The binding is a child of the dialog and is deleted with it; its constructor fills both
    // labels at once.
    meter_ = new LPasswordMeterBinding(password_, strengthLine_, confirm_, matchLine_, this);

    auto* grid = new QGridLayout;
    grid->addWidget(strengthLine_, 0, 1, Qt::AlignRight);
    grid->addWidget(passwordLabel, 1, 0);
    grid->addWidget(password_, 1, 1);
    grid->addWidget(confirmLabel, 2, 0);
    grid->addWidget(confirm_, 2, 1);
    grid->addWidget(matchLine_, 3, 1);
    grid->setColumnStretch(1, 1);
    // Row 0 keeps the strength line's height even while its text is empty.
    grid->setRowMinimumHeight(0, strengthLine_->sizeHint().height());

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(ok_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addStretch(1);
    layout->addWidget(separator);
    layout->addLayout(buttons);
    // Typing starts in the password field when the dialog opens.
    password_->setFocus();
}

LEncryptPasswordDialog::~LEncryptPasswordDialog() {
    // The accepted password is overwritten in place before the string's memory is released.
    std::fill(accepted_.begin(), accepted_.end(), '\0');
}

// The checks run in order: empty, mismatch, byte length. For the first two, focus moves to the
// field to correct.
void LEncryptPasswordDialog::accept() {
    const QString password = password_->text();
    if (password.isEmpty()) {
        Refuse("Empty passwords are not allowed.");
        password_->setFocus();
        return;
    }
    if (password != confirm_->text()) {
        Refuse("Passwords do not match.");
        confirm_->setFocus();
        return;
    }
    // The length is measured in UTF-8 bytes, where a character outside ASCII takes two to four
    // bytes.
    QByteArray bytes = password.toUtf8();
    if (static_cast<size_t>(bytes.size()) > kMaxPasswordBytes) {
        Refuse("The password is too long: at most 259 bytes are allowed.");
        return;
    }
    accepted_.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
    // The temporary byte copy is zeroed once accepted_ holds the password.
    bytes.fill('\0');
    QDialog::accept();
}

LPasswordAnswer LRunEncryptPasswordDialog(QWidget* parent, const QString& title) {
    LEncryptPasswordDialog dialog(parent, title);
    LPasswordAnswer answer;
    // Cancel, Escape or closing the window returns a default-constructed answer.
    if (dialog.exec() != QDialog::Accepted) {
        return answer;
    }
    answer.accepted = true;
    // The password is copied before the dialog goes out of scope and its destructor zeroes
    // accepted_.
    answer.password = dialog.Password();
    answer.confirm = dialog.Password();
    return answer;
}
