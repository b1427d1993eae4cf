/*
 * Runs the three-page encryption wizard (files, output, password) in a stacked widget under a
 * banner whose texts come from kPages. Next calls the Leave check of the current page, and each
 * passing check stores its results in members: chosenItems_ and expandedFiles_ from the files
 * page, outputPath_, algorithm_ and compress_ from the output page, passwordText_ from the
 * password page. After the dialog is accepted, FillJob copies those members into an LCryptJobData.
 * LRunWizardEncryption then runs the job, wipes the password and reports the outcome, and
 * LRunEncryptWizard ties these steps together with any files given at the start.
 */
#include "ui/EncryptWizard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <filesystem>

#include "container/CryptJob.h"
#include "settings/Settings.h"
#include "settings/SettingsKeys.h"
#include "task/JobRunner.h"
#include "task/UserDialogs.h"
#include "ui/EnterToolButton.h"
#include "ui/FileSelectJob.h"
#include "ui/WizardDialog.h"
#include "ui/WizardPasswordMeter.h"
#include "ui/WizardRules.h"
#include "util/Path.h"
#include "util/TempFile.h"

namespace {

// Default title for Message and Ask.
constexpr const char* kTitle = "ZEF Encryption Software";

// One banner text set per page, plus the size the page's minimum size is derived from.
struct PageText {
    const char* caption;
    const char* heading;
    const char* explanation;
    int width;
    int height;
};

// Indexed by kFilesPage, kOutputPage and kPasswordPage, which ShowPage also uses as stack indexes,
// so this order must match the order the pages are added in the constructor.
constexpr PageText kPages[] = {
    {"Select files to encrypt", "Select files or folders",
     "Select the files or folders you wish to encrypt. You may pick individual files or whole "
     "folders.",
     684, 322},
    {"Output options", "Encrypted file destination",
     "Here you pick how the encryption is to be done and where the output file is to be saved", 684,
     138},
    {"Password options", "Password protection",
     "Here you can increase the security of the output file by setting a strong password", 684,
     323},
};

void Message(const std::string& text, const std::string& title = kTitle) {
    LAlert(title, text, LMessageIcon::Warning);
}

// Asks with the given buttons; the index pressed, -1 when closed.
int Ask(const std::string& text, std::vector<std::string> buttons,
        const std::string& title = kTitle) {
    LMessageBoxRequest request;
    request.title = title;
    request.text = text;
    request.buttons = std::move(buttons);
    request.icon = LMessageIcon::Question;
    // Escape maps to the last button, so with {"Overwrite", "Cancel"} it returns 1, and callers
    // that test for 0 treat Escape like Cancel.
    request.escapeButton = static_cast<int>(request.buttons.size()) - 1;
    return LDialogs().MessageBox(request).button;
}

std::string ToStd(const QString& text) {
    return text.toUtf8().toStdString();
}
QString ToQt(const std::string& text) {
    return QString::fromUtf8(text.data(), text.size());
}

// The start folder for Add Files when no last folder has been stored.
std::string DocumentsFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return ToStd(folder);
}

// True when a new file can be made in folder (the probe is removed at once).
// The probe gets a unique name of its own (mkstemp) instead of a fixed one, so
// a file or link another user left under that name in a shared folder can
// neither fail the test nor be written through.
bool FolderWritable(const std::string& folder) {
    // An empty name means no file could be made, which counts as not writable.
    std::string probe = LMakeTempFile(folder);
    if (probe.empty()) {
        return false;
    }
    unlink(probe.c_str());
    return true;
}

std::string Absolute(const std::string& path) {
    // A path that LPathAbsolute returns unchanged is kept as typed; otherwise "." and ".." parts
    // are folded lexically, for example "/home/u/./out/../x.zef" becomes "/home/u/x.zef".
    const std::string full = LPathAbsolute(path);
    return full == path ? path : std::filesystem::path(full).lexically_normal().string();
}

QPushButton* MakeButton(const char* text, const char* tip, QWidget* parent) {
    // Enter presses the button while it has the focus; elsewhere on the
    // page Enter stays with "Next".
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setAutoDefault(true);
    // The tip is optional; passing nullptr leaves the button without a tooltip.
    if (tip) {
        button->setToolTip(QString::fromUtf8(tip));
    }
    return button;
}

}  // namespace

LEncryptWizardDialog::LEncryptWizardDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Encrypt Wizard");
    setModal(true);

    auto* banner = new QWidget(this);
    banner->setAutoFillBackground(true);
    banner->setBackgroundRole(QPalette::Base);
    auto* bannerLayout = new QVBoxLayout(banner);
    bannerLayout->setContentsMargins(16, 10, 16, 10);
    caption_ = new QLabel(banner);
    QFont captionFont = caption_->font();
    captionFont.setBold(true);
    captionFont.setPointSizeF(captionFont.pointSizeF() * 1.3);
    caption_->setFont(captionFont);
    heading_ = new QLabel(banner);
    QFont headingFont = heading_->font();
    headingFont.setBold(true);
    heading_->setFont(headingFont);
    explanation_ = new QLabel(banner);
    explanation_->setWordWrap(true);
    bannerLayout->addWidget(caption_);
    bannerLayout->addWidget(heading_);
    bannerLayout->addWidget(explanation_);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    pages_ = new QStackedWidget(this);
    pages_->addWidget(BuildFilesPage());
    pages_->addWidget(BuildOutputPage());
    pages_->addWidget(BuildPasswordPage());

    auto* bottomLine = new QFrame(this);
    bottomLine->setFrameShape(QFrame::HLine);
    bottomLine->setFrameShadow(QFrame::Sunken);

    cancel_ = MakeButton("Cancel", nullptr, this);
    back_ = MakeButton("Back", nullptr, this);
    // Next does not use MakeButton; as the default button it answers Enter anywhere the focus is
    // not on another auto-default button.
    next_ = new QPushButton("Next", this);
    next_->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(back_);
    buttons->addWidget(next_);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(back_, &QPushButton::clicked, this, &LEncryptWizardDialog::GoBack);
    connect(next_, &QPushButton::clicked, this, &LEncryptWizardDialog::GoNext);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 10);
    layout->setSpacing(8);
    layout->addWidget(banner);
    layout->addWidget(line);
    auto* pageBox = new QVBoxLayout;
    pageBox->setContentsMargins(16, 0, 16, 0);
    pageBox->addWidget(pages_, 1);
    layout->addLayout(pageBox, 1);
    layout->addWidget(bottomLine);
    auto* buttonBox = new QVBoxLayout;
    buttonBox->setContentsMargins(16, 0, 16, 0);
    buttonBox->addLayout(buttons);
    layout->addLayout(buttonBox);

    // Called only after all pages exist, since it sets the banner texts, the focus and the button
    // enabling that UpdateButtons reads from every page.
    ShowPage(kFilesPage);
}

LEncryptWizardDialog::~LEncryptWizardDialog() {
    // Zeroes the stored password bytes when the wizard is destroyed, whether or not it was
    // accepted.
    std::fill(passwordText_.begin(), passwordText_.end(), '\0');
}

QWidget* LEncryptWizardDialog::BuildFilesPage() {
    auto* page = new QWidget;
    // The minimum size subtracts the dialog margins from the page size, for example 684 - 32 = 652
    // by 322 - 130 = 192 for the files page; the output page keeps its full height.
    page->setMinimumSize(kPages[kFilesPage].width - 32, kPages[kFilesPage].height - 130);
    auto* note = new QLabel("Please add at least one file or folder.", page);

    fileList_ = new QTreeWidget(page);
    fileList_->setColumnCount(1);
    fileList_->setHeaderLabels({"Filename"});
    fileList_->setRootIsDecorated(false);
    fileList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    fileList_->setToolTip("List of files and folders to encrypt");
    fileList_->header()->setStretchLastSection(true);

    addFiles_ = MakeButton("Add File(s)...", "Add a file to the list to encrypt", page);
    addFolder_ = MakeButton("Add Folder...", "Add a folder to the list to encrypt", page);
    removeSelected_ = MakeButton("Remove Selected",
                                 "Remove the select file/folder from the list to encrypt", page);
    connect(addFiles_, &QPushButton::clicked, this, &LEncryptWizardDialog::OnAddFiles);
    connect(addFolder_, &QPushButton::clicked, this, &LEncryptWizardDialog::OnAddFolder);
    connect(removeSelected_, &QPushButton::clicked, this, &LEncryptWizardDialog::OnRemoveSelected);
    // Each selection change refreshes Remove Selected and the other buttons.
    connect(fileList_, &QTreeWidget::itemSelectionChanged, this,
            &LEncryptWizardDialog::UpdateButtons);

    auto* side = new QVBoxLayout;
    side->addWidget(addFiles_);
    side->addWidget(addFolder_);
    side->addWidget(removeSelected_);
    side->addStretch(1);

    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(note, 0, 0, 1, 2);
    grid->addWidget(fileList_, 1, 0);
    grid->addLayout(side, 1, 1);
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(0, 1);
    return page;
}

QWidget* LEncryptWizardDialog::BuildOutputPage() {
    auto* page = new QWidget;
    page->setMinimumSize(kPages[kOutputPage].width - 32, kPages[kOutputPage].height);

    auto* nameLabel = new QLabel("Output filename:", page);
    outputField_ = new QLineEdit(page);
    outputField_->setToolTip("Filename for the encrypted file");
    nameLabel->setBuddy(outputField_);
    browse_ = new LEnterToolButton(page);
    browse_->setText("...");
    browse_->setToolTip("Browse to locate the location and file to save");
    connect(browse_, &QToolButton::clicked, this, &LEncryptWizardDialog::OnBrowse);

    selfDecrypt_ = new QCheckBox("Create Self-Decrypting file.", page);
    selfDecrypt_->setToolTip(
        "Check this and an application will be created (extension .app) that will decrypt when "
        "run, otherwise a file with extension .zef will be created.");
    // Toggling rewrites the typed name's extension through OnSelfDecryptToggled.
    connect(selfDecrypt_, &QCheckBox::toggled, this, &LEncryptWizardDialog::OnSelfDecryptToggled);
    compressBox_ = new QCheckBox("Compress file before encrypting.", page);
    compressBox_->setToolTip(
        "Check this and the files will be packed into a zip archive before they are encrypted "
        "(extensions on the ignore list of the preferences are not compressed).");

    auto* separator = new QFrame(page);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);

    auto* algorithmLabel = new QLabel("Crypto algorithm:", page);
    algorithmMenu_ = new QComboBox(page);
    algorithmMenu_->addItems({"Blowfish", "Des", "age (authenticated)"});
    algorithmMenu_->setToolTip(
        "Encryption method to use - BlowFish or Des, or an authenticated age file (.age) that "
        "detects any change and that age opens on any system");
    // the proposed name follows the choice: .age for age files, else .zef
    connect(algorithmMenu_, &QComboBox::currentIndexChanged, this, [this](int) {
        const std::string text = ToStd(outputField_->text());
        if (!selfDecrypt_->isChecked() && LWizardOutputNameValid(text)) {
            outputField_->setText(ToQt(LWizardOutputWithExtension(text, false, AgeChosen())));
        }
    });
    algorithmLabel->setBuddy(algorithmMenu_);

    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(nameLabel, 0, 0);
    grid->addWidget(outputField_, 0, 1);
    grid->addWidget(browse_, 0, 2);
    grid->addWidget(selfDecrypt_, 1, 1, 1, 2);
    grid->addWidget(compressBox_, 2, 1, 1, 2);
    grid->addWidget(separator, 3, 0, 1, 3);
    grid->addWidget(algorithmLabel, 4, 0);
    auto* algorithmRow = new QHBoxLayout;
    algorithmRow->addWidget(algorithmMenu_);
    algorithmRow->addStretch(1);
    grid->addLayout(algorithmRow, 4, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(5, 1);
    return page;
}

QWidget* LEncryptWizardDialog::BuildPasswordPage() {
    auto* page = new QWidget;
    page->setMinimumSize(kPages[kPasswordPage].width - 32, kPages[kPasswordPage].height - 130);

    auto* text = new QLabel(
        "Enter the password to encrypt the data. Keep in mind that longer passwords mean strong "
        "protection. Adding numbers and symbols will also increase the protection.",
        page);
    text->setWordWrap(true);
    strengthLine_ = new QLabel(page);
    QFont bold = strengthLine_->font();
    bold.setBold(true);
    strengthLine_->setFont(bold);
    auto* passwordLabel = new QLabel("Password/Key:", page);
    password_ = new QLineEdit(page);
    password_->setEchoMode(QLineEdit::Password);
    // The limit counts characters, not UTF-8 bytes, so LeavePasswordPage checks the byte length
    // again.
    password_->setMaxLength(static_cast<int>(kMaxPasswordBytes));
    passwordLabel->setBuddy(password_);
    auto* confirmLabel = new QLabel("Confirm password/Key:", page);
    confirm_ = new QLineEdit(page);
    confirm_->setEchoMode(QLineEdit::Password);
    confirm_->setMaxLength(static_cast<int>(kMaxPasswordBytes));
    confirmLabel->setBuddy(confirm_);
    matchLine_ = new QLabel(page);
    matchLine_->setFont(bold);

    meter_ = new LPasswordMeterBinding(password_, strengthLine_, confirm_, matchLine_, this);
    // Each meter update refreshes the buttons, so Finish follows the typed password and
    // confirmation.
    connect(meter_, &LPasswordMeterBinding::Updated, this, &LEncryptWizardDialog::UpdateButtons);

    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(text, 0, 0, 1, 2);
    grid->addWidget(strengthLine_, 1, 1);
    grid->addWidget(passwordLabel, 2, 0);
    grid->addWidget(password_, 2, 1);
    grid->addWidget(confirmLabel, 3, 0);
    grid->addWidget(confirm_, 3, 1);
    grid->addWidget(matchLine_, 4, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(5, 1);
    grid->setRowMinimumHeight(1, strengthLine_->sizeHint().height());
    grid->setRowMinimumHeight(4, matchLine_->sizeHint().height());
    return page;
}

int LEncryptWizardDialog::CurrentPage() const {
    return pages_->currentIndex();
}

void LEncryptWizardDialog::ShowPage(int page) {
    pages_->setCurrentIndex(page);
    caption_->setText(kPages[page].caption);
    heading_->setText(kPages[page].heading);
    explanation_->setText(kPages[page].explanation);
    // The last page's Next becomes Finish, and GoNext accepts the dialog from there.
    next_->setText(page == kPasswordPage ? "Finish" : "Next");
    switch (page) {
        case kFilesPage:
            fileList_->setFocus();
            break;
        case kOutputPage:
            outputField_->setFocus();
            break;
        default:
            password_->setFocus();
            break;
    }
    UpdateButtons();
}

void LEncryptWizardDialog::UpdateButtons() {
    const int page = CurrentPage();
    back_->setEnabled(page != kFilesPage);
    // Remove Selected depends only on the file list's selection, on every page.
    removeSelected_->setEnabled(!fileList_->selectedItems().isEmpty());
    switch (page) {
        case kFilesPage:
            next_->setEnabled(fileList_->topLevelItemCount() > 0);
            break;
        case kPasswordPage:
            // Finish is enabled only when both fields are non-empty and equal; LeavePasswordPage
            // repeats these checks and adds the byte limit.
            next_->setEnabled(!password_->text().isEmpty() && !confirm_->text().isEmpty() &&
                              password_->text() == confirm_->text());
            break;
        default:
            next_->setEnabled(true);
            break;
    }
}

std::vector<std::string> LEncryptWizardDialog::ListedItems() const {
    std::vector<std::string> items;
    for (int i = 0; i < fileList_->topLevelItemCount(); ++i) {
        // Items are read back from the displayed text, converted to UTF-8.
        items.push_back(ToStd(fileList_->topLevelItem(i)->text(0)));
    }
    return items;
}

void LEncryptWizardDialog::SetItems(const std::vector<std::string>& items) {
    // Replaces the whole list, which also clears any selection, then refreshes the buttons.
    fileList_->clear();
    for (const std::string& item : items) {
        auto* row = new QTreeWidgetItem(fileList_);
        row->setText(0, ToQt(item));
        row->setToolTip(0, ToQt(item));
    }
    UpdateButtons();
}

void LEncryptWizardDialog::AddFiles(const std::vector<std::string>& files) {
    std::vector<std::string> items = ListedItems();
    std::string lastFolder;
    for (const std::string& chosen : files) {
        // Items that normalise to an empty string are skipped silently.
        std::string file = LWizardNormalizeItem(chosen);
        if (file.empty()) {
            continue;
        }
        if (LWizardAddFile(items, file) == LAddItemResult::kDuplicateName) {
            // Shown once for each duplicate, while the remaining files are still processed.
            Message("A file of that name has already been added.", "Duplicate filename");
        }
        // Set from every non-empty file, even a duplicate, so the stored folder is that of the
        // last one chosen.
        lastFolder = LPathFolderPart(file);
    }
    // Once for all the chosen files: an added file never covers another
    // item, so tidying after each one gives the same list, in time that
    // grew with the cube of their number (minutes for a few thousand).
    LWizardTidyItems(items);
    if (!lastFolder.empty())
        LSetSetting(zefsettings::kLastFolder, lastFolder);
    SetItems(items);
}

void LEncryptWizardDialog::AddFolder(const std::string& chosen) {
    // The folder is added and the list tidied straight away, and the setting is stored only for a
    // non-empty folder.
    std::string folder = LWizardNormalizeItem(chosen);
    if (folder.empty()) {
        return;
    }
    std::vector<std::string> items = ListedItems();
    LWizardAddFolder(items, folder);
    LWizardTidyItems(items);
    LSetSetting(zefsettings::kLastFolder, folder);
    SetItems(items);
}

void LEncryptWizardDialog::OnAddFiles() {
    std::string start = LGetSetting(zefsettings::kLastFolder);
    if (start.empty()) {
        start = DocumentsFolder();
    }
    // The file chooser opens in the last folder used, or in Documents when none is stored.
    std::vector<std::string> files =
        LDialogs().OpenFiles("Select file(s)", start, LFileFilter{"All files", {}});
    AddFiles(files);
}

void LEncryptWizardDialog::OnAddFolder() {
    std::optional<std::string> folder = LDialogs().ChooseFolder(
        "Select the folder or drive to backup", LGetSetting(zefsettings::kLastFolder));
    // A cancelled or empty choice leaves the list unchanged.
    if (folder && !folder->empty()) {
        AddFolder(*folder);
    }
}

void LEncryptWizardDialog::OnRemoveSelected() {
    // Walking from the end keeps the indexes still to be visited valid while rows are deleted.
    for (int i = fileList_->topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* row = fileList_->topLevelItem(i);
        if (row->isSelected()) {
            delete fileList_->takeTopLevelItem(i);
        }
    }
    UpdateButtons();
}

void LEncryptWizardDialog::OnBrowse() {
    const bool app = selfDecrypt_->isChecked();
    // The filter follows the current choices in order: self-decrypting first, then age, then ZEF.
    LFileFilter filter = app           ? LFileFilter{"Self-Decrypting files", {"app"}}
                         : AgeChosen() ? LFileFilter{"age files", {"age"}}
                                       : LFileFilter{"ZEF files", {"zef"}};
    std::optional<std::string> chosen = LDialogs().SaveFile(
        "Select filename to encrypt to", LGetSetting(zefsettings::kLastEncryptedOutputFolder),
        LPathFileName(ToStd(outputField_->text())), filter);
    if (!chosen || chosen->empty()) {
        return;
    }
    std::string path = *chosen;
    LSetSetting(zefsettings::kLastEncryptedOutputFolder, LPathFolderPart(path));
    const char* wanted = app ? ".app" : AgeChosen() ? ".age" : ".zef";
    // An extension that differs from the wanted one, ignoring case, is replaced, so a path chosen
    // as out.txt with ZEF selected ends in .zef.
    if (!LEqualsIgnoreCase(LPathExtension(path), wanted)) {
        path = LPathReplaceExtension(path, wanted);
    }
    outputField_->setText(ToQt(path));
}

bool LEncryptWizardDialog::AgeChosen() const {
    // Relies on the menu order matching the algorithm numbering used for kCryptAlgorithmAge.
    return algorithmMenu_->currentIndex() == static_cast<int>(kCryptAlgorithmAge);
}

void LEncryptWizardDialog::OnSelfDecryptToggled(bool checked) {
    const std::string text = ToStd(outputField_->text());
    // With an empty name, one starting with '.', or an invalid one, the box still toggles but the
    // field is left as it is.
    if (text.empty() || text.front() == '.' || !LWizardOutputNameValid(text)) {
        Message("Please specify output filename");
        return;
    }
    outputField_->setText(ToQt(LWizardOutputWithExtension(text, checked, AgeChosen())));
}

void LEncryptWizardDialog::GoBack() {
    if (CurrentPage() > kFilesPage) {
        ShowPage(CurrentPage() - 1);
    }
}

// Leaving the files page also prepares the output page before it is shown, and only the last
// page's check leads to accept.
void LEncryptWizardDialog::GoNext() {
    switch (CurrentPage()) {
        case kFilesPage:
            if (LeaveFilesPage()) {
                EnterOutputPage();
                ShowPage(kOutputPage);
            }
            break;
        case kOutputPage:
            if (LeaveOutputPage()) {
                ShowPage(kPasswordPage);
            }
            break;
        default:
            if (LeavePasswordPage()) {
                accept();
            }
            break;
    }
}

bool LEncryptWizardDialog::LeaveFilesPage() {
    std::vector<std::string> items = ListedItems();
    if (items.empty()) {
        Message("Please specify at least one file or folder to encrypt");
        return false;
    }
    LFileSelectData job;
    job.items = items;
    // A failed or stopped preparation job keeps the wizard on the files page with nothing stored.
    if (LRunJob("Preparing files...", job) != eProcessSuccess) {
        return false;
    }
    chosenItems_ = std::move(items);
    // The expanded file list from the job is kept next to the items as the user listed them.
    expandedFiles_ = std::move(job.files);
    return true;
}

void LEncryptWizardDialog::EnterOutputPage() {
    // The menu is reset from the stored algorithm every time the output page is entered, so a
    // choice made before going back is not kept until LeaveOutputPage saves it.
    int algorithm = LGetSetting(zefsettings::kCryptoAlg);
    algorithmMenu_->setCurrentIndex(algorithm >= 0 && algorithm <= 2 ? algorithm : 0);
    // Propose a name for a new choice of items; a name the user typed for
    // the same items stays when they come back from the files page.
    if (proposedFor_ != chosenItems_ || outputField_->text().isEmpty()) {
        std::string proposal =
            LWizardProposedOutput(chosenItems_, LGetSetting(zefsettings::kOutputLocationType),
                                  LGetSetting(zefsettings::kOutputLocation), AgeChosen());
        if (selfDecrypt_->isChecked()) {
            // A new proposal gets the self-decrypting extension when that box is already checked.
            proposal = LWizardOutputWithExtension(proposal, true);
        }
        outputField_->setText(ToQt(proposal));
        proposedFor_ = chosenItems_;
    }
}

bool LEncryptWizardDialog::LeaveOutputPage() {
    const std::string text = ToStd(outputField_->text());
    if (!LWizardOutputNameValid(text)) {
        Message("Please specify output filename");
        return false;
    }
    const bool app = selfDecrypt_->isChecked();
    // A self-decrypting age file is refused before any file system check.
    if (app && AgeChosen()) {
        Message(kAgeNoSelfDecrypt);
        return false;
    }
    // The stored path always carries the extension the choices demand, and the field shows that
    // final path.
    std::string path = Absolute(LWizardOutputWithExtension(text, app, AgeChosen()));
    outputField_->setText(ToQt(path));
    const int index = algorithmMenu_->currentIndex();
    // An index outside 0 to 2, including -1 for no selection, becomes 0.
    const uint32_t algorithm = index >= 0 && index <= 2 ? static_cast<uint32_t>(index) : 0;

    // What the encryption would refuse is said here, before the question
    // about replacing it and before the password is asked for.
    if (const std::string refusal = LCryptOutputRefusal(path); !refusal.empty()) {
        Message(refusal);
        return false;
    }
    if (LPathExists(path)) {
        std::string question = "File \"" + path + "\" already exists. Do you wish to overwrite it?";
        // Any answer but Overwrite, including closing the box, keeps the user on the page.
        if (Ask(question, {"Overwrite", "Cancel"}, "Output File Conflict") != 0) {
            return false;
        }
    }
    std::string folder = LPathFolderPart(path);
    if (folder.empty()) {
        // A bare file name is checked against the current folder.
        folder = ".";
    }
    if (!LPathIsFolder(folder)) {
        if (Ask("Folder for output file does not exist. Do you wish to create the folder?",
                {"Create", "Cancel"}) != 0) {
            return false;
        }
        // Creates only the last folder level, with the mode reduced by the umask; a failure still
        // passes if the folder exists afterwards.
        if (mkdir(folder.c_str(), 0777) != 0 && !LPathIsFolder(folder)) {
            Message("Folder for output file could not be created.");
            return false;
        }
    }
    // Checked even for a folder created just before, since creation does not prove that files can
    // be written there.
    if (!FolderWritable(folder)) {
        Message("You cannot save to this folder. Please choose a different output folder.");
        return false;
    }
    // The algorithm setting and the members are stored only after every check has passed.
    LSetSetting(zefsettings::kCryptoAlg, static_cast<int>(algorithm));
    outputPath_ = path;
    algorithm_ = algorithm;
    compress_ = compressBox_->isChecked();
    return true;
}

bool LEncryptWizardDialog::LeavePasswordPage() {
    const QString password = password_->text();
    const QString confirm = confirm_->text();
    if (password.isEmpty() || confirm.isEmpty()) {
        Message("Please enter your password");
        return false;
    }
    if (password != confirm) {
        Message("Passwords do not match");
        return false;
    }
    // The byte limit applies to the UTF-8 form, which can exceed the character count the fields
    // enforce.
    std::string bytes = ToStd(password);
    if (bytes.size() > kMaxPasswordBytes) {
        Message("The password is too long: at most 259 bytes are allowed.");
        return false;
    }
    // Kept until FillJob copies it, and zeroed when the wizard is destroyed.
    passwordText_ = std::move(bytes);
    return true;
}

void LEncryptWizardDialog::FillJob(LCryptJobData& data) const {
    // Initialising first gives every field FillJob does not set its default value.
    LCryptJobDataInit(data);
    // The job gets the items as the user listed them, not the expanded file list.
    data.inputItems = chosenItems_;
    data.path = outputPath_;
    data.algorithm = algorithm_;
    data.compress = compress_;
    data.compressPerInputFolder = true;
    // Derived from the extension, which LeaveOutputPage forced to .app exactly when
    // Self-Decrypting was checked.
    data.selfDecrypt = LEqualsIgnoreCase(LPathExtension(outputPath_), ".app");
    data.password = passwordText_;
}

LProcessResult LRunWizardEncryption(LCryptJobData& data) {
    LEncryptProcess job{&data};
    LProcessResult result = LRunJob("Encrypting files", job);
    // The job's copy of the password is zeroed after the run, whatever the result.
    std::fill(data.password.begin(), data.password.end(), '\0');
    if (result == eProcessSuccess) {
        bool hide = LGetSetting(zefsettings::kShowSuccessEncrypt);
        // The success box is skipped once the setting is true; otherwise the check box state
        // decides, and the result is stored back.
        if (!hide) {
            LMessageBoxRequest request;
            request.title = "ZEF Encryption";
            request.text = "Encrypt process finished successfully";
            request.checkBoxText = "Do not show again.";
            request.icon = LMessageIcon::Information;
            hide = LDialogs().MessageBox(request).checked;
        }
        LSetSetting(zefsettings::kShowSuccessEncrypt, hide);
    } else if (result != eProcessStopped) {
        Message("Encryption aborted due to errors.\n " + data.errorText);
    }
    return result;
}

void LRunEncryptWizard(QWidget* parent, const std::vector<std::string>& initialFiles) {
    LEncryptWizardDialog wizard(parent);
    for (const std::string& path : initialFiles) {
        // Folders and files are added through the same paths the buttons use, one at a time,
        // before the wizard is shown.
        if (LPathIsFolder(path)) {
            wizard.AddFolder(path);
        } else {
            wizard.AddFiles({path});
        }
    }
    // A cancelled wizard runs no job.
    if (wizard.exec() != QDialog::Accepted) {
        return;
    }
    LCryptJobData data;
    wizard.FillJob(data);
    LRunWizardEncryption(data);
}
