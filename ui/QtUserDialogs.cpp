/*
 * Implements the user-dialog interface with Qt widgets: message boxes, file and folder choosers,
 * password prompts and field-note balloons. Each dialog is parented to the active modal widget if
 * there is one, otherwise to the active window, so it stacks above whatever raised it. Strings
 * cross the interface as UTF-8 std::string and are converted with Q. The choosers report a cancel
 * (an empty path) as nullopt. LChooserStartFolder and LFileFilterText build the chooser arguments,
 * and LPasswordDialog is the plain password prompt.
 */
#include "ui/QtUserDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>

#include "ui/WizardEncryptPassword.h"

namespace {

QString Q(const std::string& text) {
    return QString::fromUtf8(text.c_str());
}

// Preferring the modal widget makes a box raised from a dialog belong to that dialog; with no
// active window the result is null.
QWidget* DialogParent() {
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

// None, and any value not listed, map to no icon.
QMessageBox::Icon BoxIcon(LMessageIcon icon) {
    switch (icon) {
        case LMessageIcon::Information:
            return QMessageBox::Information;
        case LMessageIcon::Warning:
            return QMessageBox::Warning;
        case LMessageIcon::Critical:
            return QMessageBox::Critical;
        case LMessageIcon::Question:
            return QMessageBox::Question;
        case LMessageIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

// The Qt choosers return an empty string on cancel, and that maps to nullopt.
std::optional<std::string> Chosen(const QString& path) {
    if (path.isEmpty())
        return std::nullopt;
    return path.toUtf8().toStdString();
}

}  // namespace

QString LChooserStartFolder(const std::string& folder) {
    const QString start = Q(folder);
    // A folder that is gone (a remembered one, a Documents folder that was
    // never made) would show up as a file name in the chooser's name field.
    if (!start.isEmpty() && QFileInfo(start).isDir())
        return start;
    // The home folder is the fallback for an empty or missing start folder.
    return QDir::homePath();
}

QString LFileFilterText(const LFileFilter& filter) {
    QStringList patterns;
    for (const std::string& e : filter.extensions) {
        // Any empty or wildcard extension means all files and discards the earlier patterns, so
        // {"txt","*"} gives "*".
        if (e.empty() || e == "*" || e == "*.*") {
            patterns.clear();
            break;
        }
        patterns << QStringLiteral("*.") + Q(e);
    }
    if (patterns.isEmpty())
        patterns << QStringLiteral("*");
    QString name = filter.name.empty() ? QStringLiteral("All files") : Q(filter.name);
    // For example, name "Text" with {"txt","log"} gives "Text (*.txt *.log)", and an empty name
    // with no extensions gives "All files (*)".
    return name + QStringLiteral(" (") + patterns.join(' ') + QStringLiteral(")");
}

LMessageBoxAnswer LQtUserDialogs::MessageBox(const LMessageBoxRequest& request) {
    // Starts with no standard buttons; each added button's index in the vector matches its index
    // in request.buttons.
    QMessageBox box(BoxIcon(request.icon), Q(request.title), Q(request.text), QMessageBox::NoButton,
                    DialogParent());
    box.setTextFormat(Qt::PlainText);  // names and paths are never markup
    std::vector<QPushButton*> buttons;
    for (const std::string& name : request.buttons)
        buttons.push_back(box.addButton(Q(name), QMessageBox::ActionRole));
    if (buttons.empty())
        buttons.push_back(box.addButton(QStringLiteral("OK"), QMessageBox::ActionRole));
    int count = static_cast<int>(buttons.size());
    if (request.defaultButton >= 0 && request.defaultButton < count)
        box.setDefaultButton(buttons[request.defaultButton]);
    // An out-of-range escape index falls back to the last button; with three buttons and
    // escapeButton -1, Escape picks index 2.
    int escape = request.escapeButton >= 0 && request.escapeButton < count ? request.escapeButton
                                                                           : count - 1;
    box.setEscapeButton(buttons[escape]);
    QCheckBox* check = nullptr;
    if (!request.checkBoxText.empty()) {
        check = new QCheckBox(Q(request.checkBoxText));
        check->setChecked(request.checkBoxInitial);
        box.setCheckBox(check);
    }
    box.exec();
    LMessageBoxAnswer answer;
    // If no button was clicked, answer.button keeps its default.
    for (int i = 0; i < count; ++i)
        if (box.clickedButton() == buttons[i])
            answer.button = i;
    // When only the supplied OK was shown, a click on it is reported as -1, since the caller
    // listed no buttons to index.
    if (request.buttons.empty() && answer.button == 0)
        answer.button = -1;
    // Read here, while the box still exists.
    answer.checked = check ? check->isChecked() : false;
    return answer;
}

std::optional<std::string> LQtUserDialogs::OpenFile(const std::string& title,
                                                    const std::string& startFolder,
                                                    const LFileFilter& filter) {
    return Chosen(QFileDialog::getOpenFileName(
        DialogParent(), Q(title), LChooserStartFolder(startFolder), LFileFilterText(filter)));
}

std::vector<std::string> LQtUserDialogs::OpenFiles(const std::string& title,
                                                   const std::string& startFolder,
                                                   const LFileFilter& filter) {
    std::vector<std::string> paths;
    // Empty entries are skipped, so an empty vector also means a cancel.
    for (const QString& path : QFileDialog::getOpenFileNames(
             DialogParent(), Q(title), LChooserStartFolder(startFolder), LFileFilterText(filter)))
        if (!path.isEmpty())
            paths.push_back(path.toUtf8().toStdString());
    return paths;
}

std::optional<std::string> LQtUserDialogs::SaveFile(const std::string& prompt,
                                                    const std::string& startFolder,
                                                    const std::string& proposedName,
                                                    const LFileFilter& filter) {
    QString start = LChooserStartFolder(startFolder);
    // Appending the proposed name pre-fills the name field; "/home/u/Docs" with "a.zip" starts at
    // "/home/u/Docs/a.zip".
    if (!proposedName.empty())
        start += QStringLiteral("/") + Q(proposedName);
    return Chosen(
        QFileDialog::getSaveFileName(DialogParent(), Q(prompt), start, LFileFilterText(filter)));
}

std::optional<std::string> LQtUserDialogs::ChooseFolder(const std::string& prompt,
                                                        const std::string& startFolder) {
    return Chosen(QFileDialog::getExistingDirectory(
        DialogParent(), Q(prompt), LChooserStartFolder(startFolder), QFileDialog::ShowDirsOnly));
}

LPasswordAnswer LQtUserDialogs::AskPassword(const LPasswordRequest& request) {
    // A new password gets the dialog with the strength meter, which makes
    // its own checks before it accepts.
    if (request.confirm)
        return LRunEncryptPasswordDialog(DialogParent(), Q(request.title));
    // Reached only without confirm, so the dialog has one field and answer.confirm comes back
    // empty.
    LPasswordDialog dialog(DialogParent(), Q(request.title), request.confirm);
    LPasswordAnswer answer;
    if (dialog.exec() != QDialog::Accepted)
        return answer;
    answer.accepted = true;
    answer.password = dialog.Password().toUtf8().toStdString();
    answer.confirm = dialog.Confirm().toUtf8().toStdString();
    return answer;
}

void LQtUserDialogs::FieldNote(const LFieldNoteRequest& request) {
    // The anchor is untyped and taken to be a widget; with none, or a hidden one, the base
    // implementation handles the note.
    auto* field = static_cast<QWidget*>(request.anchor);
    if (!field || !field->isVisible()) {
        LUserDialogs::FieldNote(request);
        return;
    }
    field->setFocus(Qt::OtherFocusReason);
    // The balloon points at a quarter of the way across the field's bottom edge.
    QPoint at = field->mapToGlobal(QPoint(field->width() / 4, field->height()));
    // A balloon: the title (when there is one) in bold above the text.
    QString text = Q(request.text).toHtmlEscaped().replace(QLatin1Char('\n'), "<br>");
    if (!request.title.empty())
        text = "<b>" + Q(request.title).toHtmlEscaped() + "</b><br>" + text;
    QToolTip::showText(at, "<p style='white-space:pre'>" + text + "</p>", field, QRect(), 6000);
}

LPasswordDialog::LPasswordDialog(QWidget* parent, const QString& title, bool confirm)
    : QDialog(parent) {
    setWindowTitle(title);
    auto* form = new QFormLayout;
    password_ = new QLineEdit(this);
    password_->setEchoMode(QLineEdit::Password);
    // Caps entry length at kMaxPasswordBytes characters.
    password_->setMaxLength(static_cast<int>(kMaxPasswordBytes));
    form->addRow(QStringLiteral("Password:"), password_);
    if (confirm) {
        confirm_ = new QLineEdit(this);
        confirm_->setEchoMode(QLineEdit::Password);
        confirm_->setMaxLength(static_cast<int>(kMaxPasswordBytes));
        form->addRow(QStringLiteral("Confirm:"), confirm_);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setText(QStringLiteral("OK"));
    ok->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // Tab order runs password, confirm when present, OK, then Cancel.
    setTabOrder(password_, confirm_ ? static_cast<QWidget*>(confirm_) : ok);
    if (confirm_)
        setTabOrder(confirm_, ok);
    setTabOrder(ok, buttons->button(QDialogButtonBox::Cancel));
    password_->setFocus();
    setMinimumWidth(460);
}

QString LPasswordDialog::Password() const {
    return password_->text();
}
QString LPasswordDialog::Confirm() const {
    // Empty when the dialog was built without a confirm field.
    return confirm_ ? confirm_->text() : QString();
}
