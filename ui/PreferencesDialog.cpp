/*
 * Implements a modal preferences dialog for the crypto algorithm, where output files go, and the
 * extensions left out of compression. The constructor builds the widgets, connects their signals
 * and loads the stored settings. UpdateEnabling runs again after each change to keep the folder,
 * browse, add, remove and e-mail controls in step. accept checks, and may create, the output
 * folder only when "Always use folder" is chosen, then writes all four settings. The e-mail
 * buttons call the actions registered through LSetPreferencesEmailActions, which are held in
 * globals in this file and shared by every dialog.
 */
#include "ui/PreferencesDialog.h"

#include <sys/stat.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "settings/Settings.h"
#include "settings/SettingsKeys.h"
#include "task/UserDialogs.h"
#include "ui/EnterToolButton.h"
#include "ui/WizardPreferences.h"
#include "ui/WizardRules.h"
#include "util/Path.h"

namespace {

constexpr const char* kTitle = "ZEF Encryption Software";
// This is the index of "Always use folder" in location_, so it must follow the order of the items
// added there.
constexpr int kAlwaysUseFolder = 2;

// These stay empty until LSetPreferencesEmailActions runs, and an empty action disables its button
// and shows the "not available" tooltip.
LPreferencesAction gEmailSettings;
LPreferencesAction gTestEmail;

std::string ToStd(const QString& text) {
    return text.toUtf8().toStdString();
}
QString ToQt(const std::string& text) {
    // Passing the size explicitly converts the whole string, including any embedded NUL bytes.
    return QString::fromUtf8(text.data(), text.size());
}

void Message(const std::string& title, const std::string& text) {
    LAlert(title, text, LMessageIcon::Warning);
}

// Enter in the extension field adds the extension instead of closing the
// dialog through its default button.
class EnterFilter : public QObject {
public:
    EnterFilter(QObject* parent, std::function<void()> onEnter)
        : QObject(parent), onEnter_(std::move(onEnter)) {}
    // Returning true consumes Return and Enter, so the default OK button never sees them; every
    // other event is passed on.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                onEnter_();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onEnter_;
};

QPushButton* MakeButton(const char* text, QWidget* parent) {
    // Enter presses the button while it has the focus.
    auto* button = new QPushButton(text, parent);
    button->setAutoDefault(true);
    return button;
}

}  // namespace

// Both actions are replaced together. UpdateEnabling reads them, so register them before a dialog
// is built for the buttons to start enabled.
void LSetPreferencesEmailActions(LPreferencesAction emailSettings, LPreferencesAction testEmail) {
    gEmailSettings = std::move(emailSettings);
    gTestEmail = std::move(testEmail);
}

LPreferencesDialog::LPreferencesDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Preferences");
    setModal(true);

    auto* tabs = new QTabWidget(this);
    auto* page = new QWidget;
    page->setMinimumSize(639, 484);
    tabs->addTab(page, "General");

    // Crypto Options
    auto* crypto = new QGroupBox("Crypto Options", page);
    auto* algorithmLabel = new QLabel("Crypto Algorithm:", crypto);
    algorithm_ = new QComboBox(crypto);
    // The item order defines the stored kCryptoAlg values 0 to 2, which the range check on loading
    // relies on.
    algorithm_->addItems({"Blowfish", "Des", "age (authenticated)"});
    algorithm_->setToolTip(
        "Encryption method to use - BlowFish or Des, or an authenticated age file (.age)");
    algorithmLabel->setBuddy(algorithm_);
    auto* cryptoLayout = new QGridLayout(crypto);
    cryptoLayout->addWidget(algorithmLabel, 0, 0);
    cryptoLayout->addWidget(algorithm_, 0, 1);
    cryptoLayout->setColumnStretch(2, 1);

    // Output Options
    auto* output = new QGroupBox("Output Options", page);
    auto* locationLabel = new QLabel("Location of Encrypted/Decrypted File:", output);
    location_ = new QComboBox(output);
    // The item order defines the stored kOutputLocationType values 0 to 2; index 2 must stay
    // "Always use folder" for kAlwaysUseFolder.
    location_->addItems(
        {"Prompt for folder", "Decode/Encode to the same folder", "Always use folder"});
    location_->setToolTip("Where encrypted/decrypted files will be saved");
    locationLabel->setBuddy(location_);
    auto* folderLabel = new QLabel("Output Folder:", output);
    folder_ = new QLineEdit(output);
    folder_->setToolTip("The specific folder to save the encrypted/decrypted files");
    folderLabel->setBuddy(folder_);
    browse_ = new LEnterToolButton(output);
    browse_->setText("...");
    browse_->setToolTip("Browse to locate the folder the save the encrypted/decrypted files");
    auto* outputLayout = new QGridLayout(output);
    outputLayout->addWidget(locationLabel, 0, 0);
    auto* locationRow = new QHBoxLayout;
    locationRow->addWidget(location_);
    locationRow->addStretch(1);
    outputLayout->addLayout(locationRow, 0, 1, 1, 2);
    outputLayout->addWidget(folderLabel, 1, 0);
    outputLayout->addWidget(folder_, 1, 1);
    outputLayout->addWidget(browse_, 1, 2);
    outputLayout->setColumnStretch(1, 1);

    // Extension Ignore List for Compression
    auto* ignore = new QGroupBox("Extension Ignore List for Compression", page);
    auto* extensionLabel = new QLabel("Extension:", ignore);
    extension_ = new QLineEdit(ignore);
    extensionLabel->setBuddy(extension_);
    add_ = MakeButton("Add", ignore);
    list_ = new QTreeWidget(ignore);
    list_->setColumnCount(1);
    list_->setHeaderLabels({"Extension"});
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    remove_ = MakeButton("Remove Extension", ignore);
    auto* ignoreLayout = new QGridLayout(ignore);
    ignoreLayout->addWidget(extensionLabel, 0, 0);
    ignoreLayout->addWidget(extension_, 0, 1);
    ignoreLayout->addWidget(add_, 0, 2);
    ignoreLayout->addWidget(list_, 1, 1);
    auto* removeColumn = new QVBoxLayout;
    removeColumn->addWidget(remove_);
    removeColumn->addStretch(1);
    ignoreLayout->addLayout(removeColumn, 1, 2);
    ignoreLayout->setColumnStretch(1, 1);
    ignoreLayout->setRowStretch(1, 1);

    emailSettings_ = MakeButton("Email Settings...", page);
    testEmail_ = MakeButton("Send Test Email", page);
    auto* emailRow = new QHBoxLayout;
    emailRow->addWidget(emailSettings_);
    emailRow->addWidget(testEmail_);
    emailRow->addStretch(1);

    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->addWidget(crypto);
    pageLayout->addWidget(output);
    pageLayout->addWidget(ignore, 1);
    pageLayout->addLayout(emailRow);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs, 1);
    layout->addWidget(buttons_);

    // accepted goes to the overridden accept so that validation runs, while rejected closes
    // without saving anything.
    connect(buttons_, &QDialogButtonBox::accepted, this, &LPreferencesDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(location_, &QComboBox::currentIndexChanged, this, &LPreferencesDialog::UpdateEnabling);
    connect(extension_, &QLineEdit::textChanged, this, &LPreferencesDialog::UpdateEnabling);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, &LPreferencesDialog::UpdateEnabling);
    connect(browse_, &QToolButton::clicked, this, &LPreferencesDialog::OnBrowse);
    connect(add_, &QPushButton::clicked, this, &LPreferencesDialog::OnAdd);
    // The filter is parented to the field, so it is deleted along with it.
    extension_->installEventFilter(new EnterFilter(extension_, [this] { OnAdd(); }));
    connect(remove_, &QPushButton::clicked, this, &LPreferencesDialog::OnRemove);
    // The action is checked at click time, so an empty global does nothing even if the button is
    // enabled.
    connect(emailSettings_, &QPushButton::clicked, this, [this] {
        if (gEmailSettings) {
            gEmailSettings(this);
        }
    });
    connect(testEmail_, &QPushButton::clicked, this, [this] {
        if (gTestEmail) {
            gTestEmail(this);
        }
    });

    // Opening: the stored options.
    const int algorithm = LGetSetting(zefsettings::kCryptoAlg);
    // A stored value outside 0 to 2 falls back to the first item; for example, 7 selects Blowfish.
    algorithm_->setCurrentIndex(algorithm >= 0 && algorithm <= 2 ? algorithm : 0);
    const int type = LGetSetting(zefsettings::kOutputLocationType);
    location_->setCurrentIndex(type >= 0 && type <= 2 ? type : 0);
    folder_->setText(ToQt(LGetSetting(zefsettings::kOutputLocation)));
    for (const std::string& extension :
         LIgnoreListSplit(LGetSetting(zefsettings::kCompressionIgnoreList))) {
        (new QTreeWidgetItem(list_))->setText(0, ToQt(extension));
    }
    // Run once here because some controls, such as Remove with no selection, get no signal while
    // the stored values load.
    UpdateEnabling();
    algorithm_->setFocus();
}

QPushButton* LPreferencesDialog::OkButton() const {
    return buttons_->button(QDialogButtonBox::Ok);
}

// The tree is the only store of the edited list until accept, so the list is read back fresh from
// the rows in display order on each call.
std::vector<std::string> LPreferencesDialog::Extensions() const {
    std::vector<std::string> list;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        list.push_back(ToStd(list_->topLevelItem(i)->text(0)));
    }
    return list;
}

void LPreferencesDialog::UpdateEnabling() {
    const bool always = location_->currentIndex() == kAlwaysUseFolder;
    folder_->setEnabled(always);
    browse_->setEnabled(always);
    add_->setEnabled(!extension_->text().isEmpty());
    remove_->setEnabled(!list_->selectedItems().isEmpty());
    const QString unavailable = "E-mail is not available in this build.";
    emailSettings_->setEnabled(static_cast<bool>(gEmailSettings));
    emailSettings_->setToolTip(gEmailSettings ? QString() : unavailable);
    testEmail_->setEnabled(static_cast<bool>(gTestEmail));
    testEmail_->setToolTip(gTestEmail ? QString() : unavailable);
}

void LPreferencesDialog::OnBrowse() {
    std::optional<std::string> folder = LDialogs().ChooseFolder(
        "Select output location", LGetSetting(zefsettings::kLastAlwaysLocation));
    // A cancelled chooser or an empty folder leaves the field alone. A chosen folder is also
    // remembered as the next starting point for browsing.
    if (folder && !folder->empty()) {
        folder_->setText(ToQt(*folder));
        LSetSetting(zefsettings::kLastAlwaysLocation, *folder);
    }
}

void LPreferencesDialog::OnAdd() {
    if (extension_->text().isEmpty()) {
        return;
    }
    // The check runs on a copy taken from the tree. A new row takes its text from the entry
    // LIgnoreListAdd appended, not from the field.
    std::vector<std::string> list = Extensions();
    switch (LIgnoreListAdd(list, ToStd(extension_->text()))) {
        case LExtensionAddResult::kAdded:
            (new QTreeWidgetItem(list_))->setText(0, ToQt(list.back()));
            extension_->clear();
            break;
        // A duplicate only clears the field, so no second row appears.
        case LExtensionAddResult::kAlreadyListed:
            extension_->clear();
            break;
        // An invalid extension stays in the field so the user can correct it.
        case LExtensionAddResult::kInvalid: {
            LFieldNoteRequest note;
            note.title = kTitle;
            note.text = "Invalid Extension";
            note.field = "Extension:";
            note.anchor = extension_;
            LDialogs().FieldNote(note);
            break;
        }
    }
    UpdateEnabling();
}

void LPreferencesDialog::OnRemove() {
    // Walking backwards keeps the rows not yet visited at their indices. For example, with rows 1
    // and 2 of 3 selected, taking row 2 first leaves row 1 where it was.
    for (int i = list_->topLevelItemCount() - 1; i >= 0; --i) {
        if (list_->topLevelItem(i)->isSelected()) {
            // takeTopLevelItem detaches the row from the tree, and delete then frees it.
            delete list_->takeTopLevelItem(i);
        }
    }
    UpdateEnabling();
}

// Returns true only when the folder text is valid and the folder exists or was just created. Every
// other path shows a message and returns false, except Cancel, which returns false silently.
bool LPreferencesDialog::CheckFolder() {
    const std::string folder = ToStd(folder_->text());
    if (folder.empty()) {
        Message("Error", "Please specify output folder");
        return false;
    }
    if (!LPreferencesFolderTextValid(folder)) {
        Message("Error", "Please specify valid output folder");
        return false;
    }
    if (LPathIsFolder(folder)) {
        return true;
    }
    LMessageBoxRequest request;
    request.title = kTitle;
    request.text = "Folder for output file does not exist. Do you wish to create the folder?";
    request.buttons = {"Create", "No", "Cancel"};
    request.icon = LMessageIcon::Question;
    // The button result follows the order of the buttons list: 0 is Create, 1 is No, and Cancel or
    // closing the box falls to default.
    switch (LDialogs().MessageBox(request).button) {
        case 0:
            // mkdir creates a single level, with its mode reduced by the umask. A failure is
            // ignored if the folder exists by the time of the second check.
            if (mkdir(folder.c_str(), 0777) != 0 && !LPathIsFolder(folder)) {
                Message(kTitle, "Folder for output file could not be created.");
                return false;
            }
            return true;
        case 1:
            Message(kTitle,
                    "Folder for output file does not exist, please specify a valid folder.");
            return false;
        default:
            return false;
    }
}

void LPreferencesDialog::accept() {
    // For the other location types, an empty folder is stored and the field's text is dropped.
    const int type = location_->currentIndex();
    std::string folder;
    if (type == kAlwaysUseFolder) {
        // When the check fails, the dialog stays open with the folder field focused, and nothing
        // has been saved yet.
        if (!CheckFolder()) {
            folder_->setFocus();
            return;
        }
        folder = ToStd(folder_->text());
        // Kept as the folder it was checked as here: a relative one would
        // otherwise mean a folder below wherever a later command runs.
        folder = LPathAbsolute(folder);
    }
    // Settings are written only after validation, so a cancel or a failed check leaves the stored
    // options unchanged.
    LSetSetting(zefsettings::kCryptoAlg, algorithm_->currentIndex());
    LSetSetting(zefsettings::kOutputLocationType, type);
    LSetSetting(zefsettings::kOutputLocation, folder);
    LSetSetting(zefsettings::kCompressionIgnoreList, LIgnoreListJoin(Extensions()));
    QDialog::accept();
}

// The dialog lives on the stack and exec blocks, so this returns true only after accept has passed
// its checks and saved the settings.
bool LRunPreferencesDialog(QWidget* parent) {
    LPreferencesDialog dialog(parent);
    return dialog.exec() == QDialog::Accepted;
}
