// The Encrypt E-mail dialog and the flow around it, with the real window
// and a scripted person. Sending itself is tested against a real mail
// server elsewhere; here the transport is left unconfigured or pointed at
// a closed port, so every send fails.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <filesystem>

#include "EmailDialogScript.h"
#include "mail/flow/EncryptedEmail.h"
#include "settings/SettingsKeys.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnv.h"
#include "ui/EncryptEmailDialog.h"
#include "util/TempFile.h"

namespace {

namespace fs = std::filesystem;
using zeftest::DialogKind;
using zeftest::EmailDialogScript;
using zeftest::ScriptedDialogs;

// The text shown when no reply address is stored; the flow then stops before its dialog opens.
const char* const kNoSender =
    "Please specify \"From\" value in \"Default Reply Email\" field in Email Settings";

// Counts only the direct entries of the temporary root, so one leftover message folder counts as
// one entry whatever it holds.
size_t TempEntries() {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(LTempRoot()), fs::directory_iterator()));
}

// SetUp requires an empty temporary root and TearDown requires it empty again, so any pass that
// leaves a message folder behind fails the test.
class EncryptEmail : public ::testing::Test {
protected:
    void SetUp() override {
        using namespace zefsettings;
        // With the defaults marked as set, the first-use defaults leave the reply address below
        // alone; it serves as the "From" sender.
        LSetSetting(kDefaultsSet, true);
        LSetSetting(kReplyToEmail, "me@example.com");
        // Clearing the history and the algorithm gives an empty recipient menu and the stored
        // default algorithm unless a test sets them.
        LDeleteSetting(kLastEmails);
        LDeleteSetting(kCryptoAlg);
        // Nothing can be delivered: SMTP to a port nobody listens on.
        LSetSetting(kUseSendMail, false);
        // SMTP is chosen and pointed at the closed loopback port, so every send in these tests
        // fails.
        LSetSetting(kUseSMTPHost, true);
        LSetSetting(kMailSMTPHost, "127.0.0.1:9");
        LSetSetting(kSendDirect, false);
        ASSERT_EQ(TempEntries(), 0u);
    }
    void TearDown() override { EXPECT_EQ(TempEntries(), 0u) << "left in the temporary folder"; }
    // The scratch folder belongs to the fixture and lasts for the whole test. Joining it with a
    // name, as s / "a.txt", gives a path string.
    zeftest::ScratchFolder s;
};

TEST_F(EncryptEmail, DialogOpensWithSenderHistoryAttachmentsAndChoices) {
    LSetSetting(zefsettings::kLastEmails, "a@example.com,b@example.com");
    // Stored algorithm 1 opens the menu on "Des", its second item.
    LSetSetting(zefsettings::kCryptoAlg, 1);
    LEncryptEmailRecord record;
    // The empty entry is dropped when the dialog is set up, so only two rows appear.
    record.initialAttachments = {"/tmp/x y.txt", "", "/tmp/dir"};
    LEncryptEmailDialog dialog(nullptr, record);
    ASSERT_TRUE(dialog.Initialise());
    EXPECT_EQ(dialog.windowTitle(), "Encrypt E-mail");
    EXPECT_EQ(dialog.FromField()->text(), "me@example.com");
    EXPECT_TRUE(dialog.FromField()->isEnabled());
    ASSERT_EQ(dialog.ToBox()->count(), 2);
    EXPECT_EQ(dialog.ToBox()->itemText(1), "b@example.com");
    // The history fills the drop-down list, but the edit text starts empty.
    EXPECT_EQ(dialog.ToBox()->currentText(), "");
    EXPECT_EQ(dialog.SubjectField()->placeholderText(), "Note: Subject will not be encrypted");
    EXPECT_EQ(dialog.Attachments(), (std::vector<std::string>{"/tmp/x y.txt", "/tmp/dir"}));
    EXPECT_EQ(dialog.AttachmentList()->headerItem()->text(0), "Filename");
    EXPECT_EQ(dialog.AlgorithmMenu()->currentText(), "Des");
    // Blowfish, Des and the authenticated age file
    EXPECT_EQ(dialog.AlgorithmMenu()->count(), 3);
    EXPECT_EQ(dialog.AlgorithmMenu()->itemText(2), "age (authenticated)");
    EXPECT_FALSE(dialog.CompressBox()->isChecked());
    EXPECT_EQ(dialog.CompressBox()->text(), "Compress files before encrypting.");
    EXPECT_FALSE(dialog.RemoveButton()->isEnabled());
    // Remove is enabled only while a row is selected.
    dialog.AttachmentList()->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(dialog.RemoveButton()->isEnabled());
    dialog.RemoveButton()->click();
    // Removing the row changes the caller's record as well, leaving only "/tmp/dir", and Remove
    // disables again with no selection left.
    EXPECT_EQ(record.initialAttachments, std::vector<std::string>{"/tmp/dir"});
    EXPECT_FALSE(dialog.RemoveButton()->isEnabled());
}

TEST_F(EncryptEmail, WithoutASenderTheDialogDoesNotOpen) {
    LSetSetting(zefsettings::kReplyToEmail, "");
    ScriptedDialogs dialogs;
    // Answers the one message box with OK; the script is never used because the flow stops before
    // its dialog.
    dialogs.Button("OK");
    LEncryptEmailRecord record;
    EmailDialogScript script;  // never shown
    EXPECT_EQ(LRunEncryptEmailFlow(record, script.Function()), eProcessStopped);
    ASSERT_EQ(dialogs.Requests().size(), 1u);
    EXPECT_EQ(dialogs.Requests()[0].title, "Zef");
    EXPECT_EQ(dialogs.Requests()[0].text, kNoSender);
}

TEST_F(EncryptEmail, OkChecksInOrderThenWritesMessageAndHistory) {
    LSetSetting(zefsettings::kLastEmails, "user@example.com,other@example.com");
    ASSERT_TRUE(zeftest::WriteFile(s / "a.txt", "a"));
    LEncryptEmailRecord record;
    record.initialAttachments = {s / "a.txt"};
    LEncryptEmailDialog dialog(nullptr, record);
    ASSERT_TRUE(dialog.Initialise());
    // Each refused entry fails one check; the first two show that a missing "To" is reported
    // before a missing body.
    const struct {
        std::string to;
        std::string body;
        const char* message;
    } refused[] = {
        {"", "", "Please specify \"To\" value"},
        {"", "text", "Please specify \"To\" value"},
        {"user@example", "", "Please specify a valid \"To\" email address"},
        {"user@example.com", "", "Please specify message body"},
        {"user@example.com", std::string(1024 * 1024 + 1, 'x'),
         "The message body is too long: at most 1 MiB can be sent."},
    };
    for (const auto& c : refused) {
        // A fresh ScriptedDialogs per case keeps one refusal's message out of the next case's
        // count.
        ScriptedDialogs dialogs;
        dialogs.Button("OK");
        dialog.ToBox()->setEditText(QString::fromStdString(c.to));
        dialog.BodyField()->setPlainText(QString::fromStdString(c.body));
        dialog.OkButton()->click();
        EXPECT_NE(dialog.result(), QDialog::Accepted) << c.message;
        ASSERT_EQ(dialogs.Requests().size(), 1u);
        EXPECT_EQ(dialogs.Requests()[0].title, "Zef");
        EXPECT_EQ(dialogs.Requests()[0].text, c.message);
        // A refused OK must make no message file and leave the temporary root empty.
        EXPECT_FALSE(record.messageFile.Exists());
        EXPECT_EQ(TempEntries(), 0u);
    }
    // No refused OK touches the history.
    EXPECT_EQ(LGetSetting(zefsettings::kLastEmails), "user@example.com,other@example.com");

    // The body is taken whole, far beyond 259 characters.
    const std::string body = "Dear Bob,\n" + std::string(5000, 'b') + "\nAlice";
    dialog.ToBox()->setEditText("user@example.com");
    dialog.SubjectField()->setText("Q3 figures");
    dialog.BodyField()->setPlainText(QString::fromStdString(body));
    // Index 1 is "Des", which the record must carry as algorithm 1.
    dialog.AlgorithmMenu()->setCurrentIndex(1);
    dialog.CompressBox()->setChecked(true);
    dialog.OkButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_TRUE(record.messageFile.Exists());
    // The message file starts with the "\xFF" byte, then the header lines, the whole body and the
    // attachment names by file name only.
    EXPECT_EQ(zeftest::ReadFile(record.messageFile.Path()),
              "\xFF"
              "From:me@example.com\r\nTo:user@example.com\r\nSubject:Q3 figures\r\n\r\n" +
                  body + "\r\n\r\nAttached files:\r\na.txt\r\n");
    EXPECT_EQ(record.body, body);
    EXPECT_EQ(record.algorithm, 1);
    EXPECT_TRUE(record.compress);
    EXPECT_EQ(record.attachments, std::vector<std::string>{s / "a.txt"});
    EXPECT_EQ(LGetSetting(zefsettings::kLastEmails), "user@example.com,other@example.com");
    // Removing the file here lets TearDown find the temporary root empty.
    record.messageFile.Remove();
}

TEST_F(EncryptEmail, AddAttachmentsKeepsOneRowPerFile) {
    ASSERT_TRUE(zeftest::WriteFile(s / "Docs/a.txt", "a"));
    ASSERT_TRUE(zeftest::WriteFile(s / "b.txt", "b"));
    // The stored folder is where the file chooser starts, as the last check shows.
    LSetSetting(zefsettings::kLastAttachmentsFolder, s.Path());
    LEncryptEmailRecord record;
    record.initialAttachments = {s / "Docs/a.txt"};  // a file before its folder stays
    LEncryptEmailDialog dialog(nullptr, record);
    ASSERT_TRUE(dialog.Initialise());
    ScriptedDialogs dialogs;
    // The two queued results answer the two Add clicks. Tracing them: Docs is added, since a file
    // listed before its folder stays; b.txt is added; B.TXT matches b.txt by case and is skipped;
    // the empty name is skipped; docs/a.txt lies inside Docs and is skipped. On the second click,
    // DOCS/new.txt is skipped and c.txt is added.
    dialogs.Files({s / "Docs", s / "b.txt", s / "B.TXT", "", s / "docs/a.txt"})
        .Files({s / "DOCS/new.txt", s / "c.txt"});
    dialog.AddButton()->click();
    dialog.AddButton()->click();
    const std::vector<std::string> rows{s / "Docs/a.txt", s / "Docs", s / "b.txt", s / "c.txt"};
    EXPECT_EQ(dialog.Attachments(), rows);
    EXPECT_EQ(record.initialAttachments, rows);
    // Files dropped on the list follow the same rule.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(s / "b.txt")),
                  QUrl::fromLocalFile(QString::fromStdString(s / "d.txt"))});
    QWidget* viewport = dialog.AttachmentList()->viewport();
    // The drag must be accepted on the list's viewport before the drop is delivered.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    EXPECT_TRUE(enter.isAccepted());
    // Of the two dropped files, b.txt is already listed and is skipped, so only d.txt adds a row.
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    EXPECT_EQ(dialog.Attachments().back(), s / "d.txt");
    EXPECT_EQ(dialog.Attachments().size(), rows.size() + 1);
    // A name is bytes: one that is not UTF-8 comes through as it is.
    QMimeData raw;
    // The percent escape puts a single raw byte, which is not UTF-8, into the file name. The row
    // and the record must hold that same byte.
    raw.setUrls({QUrl::fromEncoded(QByteArray::fromStdString("file://" + s / "caf%E9.txt"))});
    QDragEnterEvent rawEnter(QPoint(5, 5), Qt::CopyAction, &raw, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &rawEnter);
    QDropEvent rawDrop(QPointF(5, 5), Qt::CopyAction, &raw, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &rawDrop);
    EXPECT_EQ(dialog.Attachments().back(), s / "caf\xE9.txt");
    EXPECT_EQ(record.initialAttachments.back(), s / "caf\xE9.txt");

    // Only the file-chooser requests are taken: one per Add click, each allowing several files.
    const auto choosers = dialogs.Requests(DialogKind::OpenFile);
    ASSERT_EQ(choosers.size(), 2u);
    EXPECT_EQ(choosers[0].title, "Select file(s)");
    EXPECT_EQ(choosers[0].startFolder, s.Path());
    EXPECT_TRUE(choosers[0].multiple);
}

// Every stop and failure returns to the dialog with the texts as typed;
// each pass's message file and temporary folder are gone before the next.
TEST_F(EncryptEmail, FlowReturnsToTheDialogAfterEveryStopAndFailure) {
    ASSERT_TRUE(zeftest::WriteFile(s / "a.txt", "a"));
    ScriptedDialogs dialogs;
    EmailDialogScript script;
    std::vector<std::string> messageFiles;
    script
        .Ok("user@example.com", "Subject one", "Body one")  // password cancelled
        .Ok([&](LEncryptEmailDialog&) {})                   // no temporary folder
        .Ok([&](LEncryptEmailDialog& d) {
            // an attachment that cannot be read
            d.AttachmentList()->clear();
            (new QTreeWidgetItem(d.AttachmentList()))
                ->setData(0, Qt::UserRole, QString::fromStdString(s / "gone.txt"));
        })
        .Ok([&](LEncryptEmailDialog& d) { d.AttachmentList()->clear(); })  // send fails
        .Cancel();
    // Answers are queued in pass order. In pass one the password prompt is cancelled; each later
    // pass answers it with "pw" and then presses OK on the failure box.
    dialogs.Cancel();  // pass 1: the password prompt
    // pass 2: the temporary folder cannot be made (set up below)
    dialogs.Password("pw").Button("OK");
    // pass 3
    dialogs.Password("pw").Button("OK");
    // pass 4
    dialogs.Password("pw").Button("OK");

    LEncryptEmailRecord record;
    record.initialAttachments = {s / "a.txt"};
    int shown = 0;
    const std::string tempRoot = LTempRoot();
    auto inner = script.Function();
    // Wraps the script for each pass. It restores ZEF_TMPDIR, checks that the root is empty, and
    // records the message file of each accepted pass. After the second pass's dialog has accepted,
    // it points ZEF_TMPDIR at "/proc/self", so that pass writes its message file but then cannot
    // make its temporary folder.
    const auto show = [&](LEncryptEmailRecord& r) {
        ++shown;
        setenv("ZEF_TMPDIR", tempRoot.c_str(), 1);
        EXPECT_EQ(TempEntries(), 0u) << "before pass " << shown;
        const bool ok = inner(r);
        if (ok) {
            messageFiles.push_back(r.messageFile.Path());
            EXPECT_TRUE(fs::exists(r.messageFile.Path()));
        }
        if (shown == 2)
            setenv("ZEF_TMPDIR", "/proc/self", 1);  // no folder can be made there
        return ok;
    };
    // The fifth pass cancels the dialog, which stops the flow.
    EXPECT_EQ(LRunEncryptEmailFlow(record, show), eProcessStopped);
    // Restoring the variable lets TearDown and later tests use the real temporary root.
    setenv("ZEF_TMPDIR", tempRoot.c_str(), 1);

    // Five dialogs in all: four OKs and the final Cancel. Every pass after the first shows the
    // texts exactly as typed in the first.
    ASSERT_EQ(script.ShownPasses().size(), 5u);
    for (size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(script.ShownPasses()[i].to, "user@example.com") << i;
        EXPECT_EQ(script.ShownPasses()[i].subject, "Subject one") << i;
        EXPECT_EQ(script.ShownPasses()[i].body, "Body one") << i;
    }
    // The second pass still lists the initial attachment, since only the third and fourth passes
    // clear the list.
    EXPECT_EQ(script.ShownPasses()[1].rows, std::vector<std::string>{s / "a.txt"});
    // Every accepted pass's message folder is gone once the flow ends.
    for (const std::string& path : messageFiles)
        EXPECT_FALSE(fs::exists(fs::path(path).parent_path())) << path;
    // One failure text each for passes two to four; the cancelled password prompt in pass one
    // shows none.
    EXPECT_EQ(dialogs.Texts(),
              (std::vector<std::string>{
                  "Error: Could not create temp file.",
                  "Encryption aborted due to errors.\n Could not read \"" + s / "gone.txt" + "\".",
                  "Encryption aborted due to errors.\nPlease check email client installation "
                  "and/or email settings.",
              }));
    for (const auto& r : dialogs.Requests(DialogKind::MessageBox))
        EXPECT_EQ(r.title, "ZEF Encryption Software");
    // The history is written at every accepted OK, even though nothing went out.
    EXPECT_EQ(LGetSetting(zefsettings::kLastEmails), "user@example.com");
}

}  // namespace
