/*
 * Builds and runs the "Encrypt E-mail" dialog for one pass of the encrypted e-mail flow, with
 * every field read from and written back to a caller-owned LEncryptEmailRecord. Initialise fills
 * the widgets from the record and the settings and must be called before exec. OK copies the
 * widgets into the record and hands it to LEncryptEmailAccept, which returns a message for a
 * refusal or an empty string. The attachment list is kept in step with record.initialAttachments
 * by the chooser, by drops and by removal, so the next pass shows the same rows. LRunEncryptEmail
 * starts the flow with a callback that shows the dialog for each pass.
 */
#include "ui/EncryptEmailDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <functional>

#include "mail/flow/EmailSettings.h"
#include "settings/SettingsKeys.h"
#include "task/UserDialogs.h"
#include "ui/DroppedPaths.h"
#include "ui/HelpPage.h"

namespace {

// Converts with the explicit byte length rather than relying on a terminating zero.
QString Q(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
std::string S(const QString& text) {
    return text.toUtf8().toStdString();
}

constexpr const char* kNoSenderText =
    "Please specify \"From\" value in \"Default Reply Email\" field in Email Settings";
// Shown, disabled, in the From field when mail goes through the mail client, instead of a reply-to
// address.
constexpr const char* kUseMailClientText = "Use account from your email client";

// Files dropped on the attachment list are added like chosen ones.
class AttachmentDrops : public QObject {
public:
    // Installed on the list's viewport and parented to the dialog; add receives the local paths of
    // each accepted drop.
    AttachmentDrops(QObject* parent, std::function<void(const std::vector<std::string>&)> add)
        : QObject(parent), add_(std::move(add)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* drag = static_cast<QDropEvent*>(event);
                // A drag with no local file path is left unaccepted, and returning false lets the
                // list handle the event itself.
                if (LDroppedLocalPaths(drag->mimeData()).empty())
                    return false;
                drag->acceptProposedAction();
                return true;
            }
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                const std::vector<std::string> paths = LDroppedLocalPaths(drop->mimeData());
                if (paths.empty())
                    return false;
                drop->acceptProposedAction();
                // Acceptance happens before the callback, which then adds the paths through
                // AddPaths.
                add_(paths);
                return true;
            }
            default:
                return QObject::eventFilter(watched, event);
        }
    }

private:
    std::function<void(const std::vector<std::string>&)> add_;
};

}  // namespace

LEncryptEmailDialog::LEncryptEmailDialog(QWidget* parent, LEncryptEmailRecord& record)
    : QDialog(parent), record_(record) {
    setObjectName(QStringLiteral("EncryptEmailDialog"));
    setWindowTitle(QStringLiteral("Encrypt E-mail"));
    setModal(true);
    resize(540, 646);

    from_ = new QLineEdit(this);
    from_->setMaxLength(static_cast<int>(kMaxEmailFieldLength));
    to_ = new QComboBox(this);
    to_->setEditable(true);
    to_->setInsertPolicy(QComboBox::NoInsert);
    // The To field's edit line is limited to the same length as From and Subject.
    to_->lineEdit()->setMaxLength(static_cast<int>(kMaxEmailFieldLength));
    subject_ = new QLineEdit(this);
    subject_->setMaxLength(static_cast<int>(kMaxEmailFieldLength));
    subject_->setPlaceholderText(QStringLiteral("Note: Subject will not be encrypted"));
    body_ = new QPlainTextEdit(this);
    // Tab moves the focus out of the body instead of inserting a tab character.
    body_->setTabChangesFocus(true);

    auto* fields = new QGridLayout;
    const auto addRow = [&](int row, const char* label, QWidget* field) {
        auto* text = new QLabel(QString::fromUtf8(label), this);
        text->setBuddy(field);
        fields->addWidget(text, row, 0, Qt::AlignRight | Qt::AlignVCenter);
        fields->addWidget(field, row, 1);
    };
    addRow(0, "From:", from_);
    addRow(1, "To:", to_);
    addRow(2, "Subject:", subject_);
    fields->setColumnStretch(1, 1);

    auto* bodyLabel = new QLabel(QStringLiteral("E-mail body:"), this);
    bodyLabel->setBuddy(body_);

    auto* listLabel = new QLabel(QStringLiteral("Attached files:"), this);
    list_ = new QTreeWidget(this);
    list_->setColumnCount(1);
    list_->setHeaderLabels({QStringLiteral("Filename")});
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setTextElideMode(Qt::ElideMiddle);
    list_->setAcceptDrops(true);
    list_->viewport()->setAcceptDrops(true);
    // The filter receives drag and drop events on the viewport, where the list delivers them, and
    // forwards the paths to AddPaths, so drops obey the same empty and duplicate rules as the
    // chooser.
    list_->viewport()->installEventFilter(new AttachmentDrops(
        this, [this](const std::vector<std::string>& paths) { AddPaths(paths); }));
    listLabel->setBuddy(list_);
    add_ = new QPushButton(QStringLiteral("Add Attachment(s)..."), this);
    remove_ = new QPushButton(QStringLiteral("Remove Selected"), this);
    auto* listButtons = new QHBoxLayout;
    listButtons->addWidget(add_);
    listButtons->addWidget(remove_);
    listButtons->addStretch(1);

    auto* options = new QGroupBox(QStringLiteral("Other Options"), this);
    auto* algorithmLabel = new QLabel(QStringLiteral("Crypto algorithm:"), options);
    algorithm_ = new QComboBox(options);
    algorithmLabel->setBuddy(algorithm_);
    compress_ = new QCheckBox(QStringLiteral("Compress files before encrypting."), options);
    auto* optionsLayout = new QGridLayout(options);
    optionsLayout->addWidget(algorithmLabel, 0, 0);
    optionsLayout->addWidget(algorithm_, 0, 1);
    optionsLayout->addWidget(compress_, 1, 0, 1, 3);
    optionsLayout->setColumnStretch(2, 1);

    help_ = LMakeHelpButton(this);
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    ok_->setDefault(true);
    // All four buttons respond to Enter while focused, and OK stays the default for Enter
    // elsewhere.
    for (QPushButton* button : {add_, remove_, ok_, cancel_}) {
        button->setAutoDefault(true);
        button->setMinimumWidth(100);
    }
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(help_);
    bottom->addStretch(1);
    bottom->addWidget(cancel_);
    bottom->addWidget(ok_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(bodyLabel);
    layout->addWidget(body_, 3);
    layout->addWidget(listLabel);
    layout->addWidget(list_, 2);
    layout->addLayout(listButtons);
    layout->addWidget(options);
    layout->addLayout(bottom);

    connect(ok_, &QPushButton::clicked, this, &LEncryptEmailDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(add_, &QPushButton::clicked, this, &LEncryptEmailDialog::OnAdd);
    connect(remove_, &QPushButton::clicked, this, &LEncryptEmailDialog::OnRemove);
    connect(help_, &QToolButton::clicked, this, [] { LShowHelpPage("encryptemail"); });
    // Remove Selected is enabled only while at least one row is selected; Initialise and OnRemove
    // set it too.
    connect(list_, &QTreeWidget::itemSelectionChanged, this,
            [this] { remove_->setEnabled(!list_->selectedItems().isEmpty()); });
}

bool LEncryptEmailDialog::Initialise() {
    from_->setEnabled(true);
    // With the mail client in use the From field is fixed text; otherwise a missing reply-to
    // address ends Initialise with a warning and false, and the dialog is never shown.
    if (LEmailUseMAPI()) {
        from_->setEnabled(false);
        from_->setText(QString::fromUtf8(kUseMailClientText));
    } else {
        const std::string reply = LGetSetting(zefsettings::kReplyToEmail);
        if (reply.empty()) {
            LAlert(kEncryptEmailMessageTitle, kNoSenderText, LMessageIcon::Warning);
            return false;
        }
        from_->setText(Q(reply));
    }
    remove_->setEnabled(false);

    to_->clear();
    // The To menu is rebuilt from the stored history on each pass, and the typed text is restored
    // separately below.
    for (const std::string& item : LEmailHistorySplit(LGetSetting(zefsettings::kLastEmails)))
        to_->addItem(Q(item));

    list_->clear();
    // Rows come from initialAttachments, which also collects files added in earlier passes; empty
    // paths are skipped.
    for (const std::string& path : record_.initialAttachments) {
        if (!path.empty())
            AddRow(path);
    }

    algorithm_->clear();
    algorithm_->addItems(
        {QStringLiteral("Blowfish"), QStringLiteral("Des"), QStringLiteral("age (authenticated)")});
    // 0 Blowfish, 1 DES, 2 age
    const auto index = [](int algorithm) {
        // Any stored value outside 0 to 2 falls back to Blowfish, for example a setting of 5
        // selects index 0.
        return algorithm >= 0 && algorithm <= 2 ? algorithm : 0;
    };
    // Only the first pass takes the algorithm from the settings and clears Compress; later passes
    // restore the record's choices.
    if (record_.firstShow) {
        algorithm_->setCurrentIndex(index(LGetSetting(zefsettings::kCryptoAlg)));
        compress_->setChecked(false);
    } else {
        // Back from a stop or a failure: the choices as the user left them.
        algorithm_->setCurrentIndex(index(record_.algorithm));
        compress_->setChecked(record_.compress);
    }

    to_->setEditText(Q(record_.to));
    subject_->setText(Q(record_.subject));
    body_->setPlainText(Q(record_.body));
    record_.firstShow = false;
    (record_.to.empty() ? static_cast<QWidget*>(to_) : body_)->setFocus();
    return true;
}

std::vector<std::string> LEncryptEmailDialog::Attachments() const {
    std::vector<std::string> rows;
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        rows.push_back(list_->topLevelItem(i)->data(0, Qt::UserRole).toByteArray().toStdString());
    return rows;
}

void LEncryptEmailDialog::AddRow(const std::string& path) {
    auto* item = new QTreeWidgetItem(list_);
    item->setText(0, Q(path));
    item->setToolTip(0, Q(path));
    // the path as bytes: a name that is not UTF-8 stays the file's name
    item->setData(0, Qt::UserRole, QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

void LEncryptEmailDialog::OnAdd() {
    AddPaths(LDialogs().OpenFiles("Select file(s)",
                                  LGetSetting(zefsettings::kLastAttachmentsFolder),
                                  LFileFilter{"All files", {}}));
}

void LEncryptEmailDialog::AddPaths(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        // The check runs against the rows as they are now, including ones added earlier in this
        // loop, so a path given twice in one batch is listed once.
        if (path.empty() || LEmailAttachmentListed(Attachments(), path))
            continue;
        AddRow(path);
        // Keeping the record in step means a later pass of the flow rebuilds the same list.
        record_.initialAttachments.push_back(path);
    }
}

void LEncryptEmailDialog::OnRemove() {
    // Rows are taken from the end towards the start so removing one does not shift the indexes
    // still to be visited.
    for (int i = list_->topLevelItemCount() - 1; i >= 0; --i) {
        if (list_->topLevelItem(i)->isSelected())
            delete list_->takeTopLevelItem(i);
    }
    // The record is set to exactly the remaining rows, in order.
    record_.initialAttachments = Attachments();
    remove_->setEnabled(!list_->selectedItems().isEmpty());
}

void LEncryptEmailDialog::accept() {
    record_.from = S(from_->text());
    record_.to = S(to_->currentText());
    record_.subject = S(subject_->text());
    record_.body = S(body_->toPlainText());
    record_.attachments = Attachments();
    // An index of -1 (no selection) is stored as 0.
    record_.algorithm = algorithm_->currentIndex() >= 0 ? algorithm_->currentIndex() : 0;
    record_.compress = compress_->isChecked();
    std::vector<std::string> menu;
    for (int i = 0; i < to_->count(); ++i)
        menu.push_back(S(to_->itemText(i)));
    // Any non-empty message is a refusal; the dialog stays open with the values already copied
    // into the record.
    const std::string message = LEncryptEmailAccept(record_, menu);
    if (!message.empty()) {
        LAlert(kEncryptEmailMessageTitle, message, LMessageIcon::Warning);
        // The focus goes to the field the message names: To when it mentions "To" in quotes, else
        // the body when it mentions the body; otherwise the focus is left as it was.
        if (message.find("\"To\"") != std::string::npos)
            to_->setFocus();
        else if (message.find("body") != std::string::npos)
            body_->setFocus();
        return;
    }
    QDialog::accept();
}

bool LShowEncryptEmailDialog(QWidget* parent, LEncryptEmailRecord& record) {
    LEncryptEmailDialog dialog(parent, record);
    // A failed Initialise has already shown its warning, and the pass counts as cancelled without
    // showing the dialog.
    if (!dialog.Initialise())
        return false;
    return dialog.exec() == QDialog::Accepted;
}

void LRunEncryptEmail(QWidget* parent, const std::vector<std::string>& attachments) {
    LEncryptEmailRecord record;
    record.initialAttachments = attachments;
    // The record lives for the whole flow, so each shown dialog reuses the values left by the pass
    // before.
    LRunEncryptEmailFlow(
        record, [parent](LEncryptEmailRecord& r) { return LShowEncryptEmailDialog(parent, r); });
}
