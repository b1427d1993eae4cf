/*
 * Tests for ChecksumDialog that drive it through its accessors: each test sets fields, clicks
 * buttons and reads back what ScriptedDialogs recorded, while queued answers close each box or
 * file chooser in order. The fixture writes a three-byte file, shows the dialog and resets
 * gFakeRuns. The fake digest functions are swapped in with SetDigests and counted, so a test can
 * tell whether hashing ran at all. EndlessDigest together with CancelProgressWindowLater covers
 * the path where the progress window is cancelled.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <atomic>

#include "settings/SettingsKeys.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnv.h"
#include "task/Thread.h"
#include "ui/ChecksumDialog.h"
#include "ui/HelpPage.h"
#include "ui/ProgressDialog.h"
#include "util/Resources.h"

using zeftest::DialogKind;
using zeftest::ScriptedDialogs;

namespace {

// Counts every call of the fake digests below and is reset in SetUp; a value of 0 proves the
// dialog refused an input before hashing.
std::atomic<int> gFakeRuns{0};

// Always succeeds with a fixed hex string, so in LargeFilesAskFirst a typed "0123456789ABCDEF"
// matches once case is ignored.
int FakeDigest(LProcessInterface&, const char*, std::string& out) {
    ++gFakeRuns;
    out = "0123456789abcdef";
    return 0;
}

// A file that went away or cannot be read after the dialog's own check.
int UnreadableDigest(LProcessInterface&, const char*, std::string& out) {
    // Fails with EACCES and an empty result, the case of a file whose read fails after the dialog
    // has checked that it exists.
    ++gFakeRuns;
    out.clear();
    return EACCES;
}

// Runs until stopped, as a digest of a huge file does.
int EndlessDigest(LProcessInterface& p, const char*, std::string& out) {
    ++gFakeRuns;
    out.clear();
    // The loop ends only once the process interface reports a stop request, that is after Cancel,
    // and then returns ECANCELED.
    while (!p.IsToStop())
        Sleep(1);
    return ECANCELED;
}

// A sparse file of the given size (costs no disk space).
bool MakeSizedFile(const std::string& path, long long size) {
    // ftruncate extends the empty file to the given size as a hole, so even the 8 GiB file below
    // uses no disk blocks.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    bool ok = ftruncate(fd, size) == 0;
    close(fd);
    return ok;
}

// Presses Cancel in the progress window once it has been up for a moment.
void CancelProgressWindowLater() {
    // After 30 ms the progress window opened by the click is the active modal widget; if it is
    // not, the ASSERT fails the test and returns before the click.
    QTimer::singleShot(30, [] {
        auto* progress = qobject_cast<LProgressDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(progress, nullptr);
        progress->CancelButton()->click();
    });
}

// scratch is declared before abc and abc before dialog, because members are built in declaration
// order and abc needs the scratch folder.
class ChecksumDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(zeftest::WriteFile(abc, "abc"));
        dialog.show();
        gFakeRuns = 0;
    }
    zeftest::ScratchFolder scratch;
    std::string abc = scratch / "abc.txt";
    ChecksumDialog dialog;
    ScriptedDialogs dialogs;
};

}  // namespace

// The help buttons of the dialogs open installed pages, not the note that
// a topic is missing.
TEST_F(ChecksumDialogTest, TheHelpTopicsOfTheDialogsAreInstalled) {
    // Checks each help topic the dialogs can open: an empty result from LFindResource means the
    // page is not installed.
    for (const char* topic : {"checksum", "encryptemail", "emailsettings", "testemail"})
        EXPECT_FALSE(LFindResource(std::string("help/") + topic + ".html").empty()) << topic;
}

// A page that is installed but cannot be shown (no program opens web
// pages here) is not called missing: the box says where the page is.
TEST_F(ChecksumDialogTest, AHelpPageNothingCanShowIsNamed) {
    // PATH points at an empty folder, so no program to open web pages can be found; ScopedEnv puts
    // the old value back at scope end.
    zeftest::ScratchFolder emptyPath;
    zeftest::ScopedEnv path("PATH", emptyPath.Path());
    dialogs.Button("OK");
    LShowHelpPage("checksum");
    const std::string page = LFindResource("help/checksum.html");
    ASSERT_EQ(dialogs.Texts().size(), 1u);
    EXPECT_NE(dialogs.Texts()[0].find("No program was found to show the help page"),
              std::string::npos)
        << dialogs.Texts()[0];
    // The single box must contain the full path of the installed page, not the note that the page
    // is missing.
    EXPECT_NE(dialogs.Texts()[0].find(page), std::string::npos) << dialogs.Texts()[0];
}

TEST_F(ChecksumDialogTest, ElementsTextsAndTooltips) {
    EXPECT_EQ(dialog.windowTitle(), "Hash validation");
    EXPECT_EQ(dialog.HashField()->toolTip(), "The checksum/hash value supplied with the file");
    EXPECT_EQ(dialog.FileField()->toolTip(), "The file you wish to compare the checksum/hash to");
    EXPECT_EQ(dialog.BrowseButton()->text(), "...");
    EXPECT_EQ(dialog.BrowseButton()->toolTip(), "Browse for the file to check");
    EXPECT_EQ(dialog.Md5Choice()->text(), "MD5 hash");
    EXPECT_EQ(dialog.Md5Choice()->toolTip(), "Generate a MD5 checksum");
    EXPECT_EQ(dialog.Sha1Choice()->text(), "SHA-1 hash");
    EXPECT_EQ(dialog.Sha1Choice()->toolTip(), "Generate a SHA-1 hash");
    EXPECT_EQ(dialog.TigerChoice()->text(), "Tiger Tree hash");
    EXPECT_EQ(dialog.TigerChoice()->toolTip(), "Generate a Tiger Tree hash");
    EXPECT_EQ(dialog.ValidateButton()->text(), "Validate");
    EXPECT_EQ(dialog.ValidateButton()->toolTip(),
              "Generate the hash and compare it to the selected file");
    EXPECT_EQ(dialog.CreateButton()->text(), "Create hash");
    EXPECT_EQ(dialog.OkButton()->text(), "OK");
    EXPECT_EQ(dialog.CancelButton()->text(), "Cancel");
    EXPECT_TRUE(dialog.Md5Choice()->isChecked());
}

TEST_F(ChecksumDialogTest, CreateShowsTheHashCopiesItAndFillsTheField) {
    dialog.FileField()->setText(QString::fromStdString(abc));
    dialogs.Button("Copy to Clipboard");
    dialog.CreateButton()->click();
    // The expected MD5 of the three bytes "abc" that SetUp wrote; the box text puts a space before
    // its line break.
    const std::string md5 = "900150983cd24fb0d6963f7d28e17f72";
    auto box = dialogs.Last();
    EXPECT_EQ(box.title, "Hash Calculated");
    EXPECT_EQ(box.text, "Calculated hash is: \n" + md5);
    EXPECT_EQ(box.buttons, (std::vector<std::string>{"Copy to Clipboard", "OK"}));
    EXPECT_EQ(dialog.HashField()->text().toStdString(), md5);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), md5);

    // Create followed by Validate compares the file with its fresh hash.
    dialogs.Button("OK");
    // Validate compares against the hash that Create has just put in the field, so the answer must
    // be valid.
    dialog.ValidateButton()->click();
    EXPECT_EQ(dialogs.Last().text, "Hash is valid");
    EXPECT_EQ(dialogs.Last().title, "ZEF Encryption Software");
}

// Upper-case hex is accepted, a trailing space makes the hash invalid, and an MD5 value checked
// with Tiger is rejected, so the algorithm choice matters.
TEST_F(ChecksumDialogTest, ValidateEachAlgorithmIgnoringCaseButNotSpaces) {
    struct {
        QRadioButton* choice;
        std::string hash;
        std::string answer;
    } cases[] = {
        {dialog.Md5Choice(), "900150983CD24FB0D6963F7D28E17F72", "Hash is valid"},
        {dialog.Md5Choice(), "900150983cd24fb0d6963f7d28e17f72 ", "Hash is not valid"},
        {dialog.Sha1Choice(), "a9993e364706816aba3e25717850c26c9cd0d89d", "Hash is valid"},
        {dialog.TigerChoice(), "2aab1484e8c158f2bfb8c5ff41b57a525129131c957b5f93", "Hash is valid"},
        {dialog.TigerChoice(), "900150983cd24fb0d6963f7d28e17f72", "Hash is not valid"},
    };
    dialog.FileField()->setText(QString::fromStdString(abc));
    for (const auto& c : cases) {
        c.choice->setChecked(true);
        dialog.HashField()->setText(QString::fromStdString(c.hash));
        dialogs.Button("OK");
        dialog.ValidateButton()->click();
        EXPECT_EQ(dialogs.Last().text, c.answer) << c.hash;
        // The field keeps the exact text typed, neither trimmed nor lower-cased.
        EXPECT_EQ(dialog.HashField()->text().toStdString(), c.hash) << "left as typed";
    }
}

TEST_F(ChecksumDialogTest, InputMistakesShowFieldNotes) {
    const std::string missing = scratch / "missing";
    // a pipe blocks its reader until a writer comes: no cancel could end it
    const std::string pipe = scratch / "pipe";
    // A FIFO and a folder both count as "File does not exist", so opening the pipe, which could
    // block, is never tried.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    struct {
        std::string hash;
        std::string file;
        bool validate;
        std::string note;
        std::string field;
    } cases[] = {
        {"", "", false, "Please specify input file", "Filename:"},
        {"", "", true, "Please specify input file", "Filename:"},
        {"", abc, true, "Please enter checksum for validation", "Hash:"},
        {"abc", missing, true, "File does not exist", "Filename:"},
        {"", missing, false, "File does not exist", "Filename:"},
        {"", scratch.Path(), false, "File does not exist", "Filename:"},
        {"", pipe, false, "File does not exist", "Filename:"},
        {"abc", pipe, true, "File does not exist", "Filename:"},
    };
    // Fakes are installed so that any case reaching the hash step would raise gFakeRuns; the final
    // check expects 0.
    dialog.SetDigests({FakeDigest, FakeDigest, FakeDigest});
    for (const auto& c : cases) {
        // Clearing first makes requests[0] this case's note and not one left over from an earlier
        // case.
        dialogs.ClearRequests();
        dialog.HashField()->setText(QString::fromStdString(c.hash));
        dialog.FileField()->setText(QString::fromStdString(c.file));
        (c.validate ? dialog.ValidateButton() : dialog.CreateButton())->click();
        auto requests = dialogs.Requests();
        ASSERT_EQ(requests.size(), 1u) << c.note;
        EXPECT_EQ(requests[0].kind, DialogKind::FieldNote);
        EXPECT_EQ(requests[0].title, "ZEF Encryption");
        EXPECT_EQ(requests[0].text, c.note);
        EXPECT_EQ(requests[0].field, c.field);
    }
    EXPECT_EQ(gFakeRuns, 0);
}

TEST_F(ChecksumDialogTest, LargeFilesAskFirst) {
    const std::string exact = scratch / "exact";
    const std::string larger = scratch / "larger";
    // The limit is 100000000 bytes: at exactly that size no question is asked, and one byte more
    // triggers the warning.
    ASSERT_TRUE(MakeSizedFile(exact, 100000000));
    ASSERT_TRUE(MakeSizedFile(larger, 100000001));
    dialog.SetDigests({FakeDigest, FakeDigest, FakeDigest});

    dialog.FileField()->setText(QString::fromStdString(exact));
    dialogs.Button("OK");
    dialog.CreateButton()->click();  // no question at exactly the limit
    EXPECT_EQ(dialogs.Requests().size(), 1u);
    EXPECT_EQ(gFakeRuns, 1);

    dialogs.ClearRequests();
    dialog.FileField()->setText(QString::fromStdString(larger));
    // Cancel to the warning stops before hashing, so gFakeRuns stays 1.
    dialogs.Button("Cancel");
    dialog.CreateButton()->click();
    ASSERT_EQ(dialogs.Requests().size(), 1u);
    EXPECT_EQ(dialogs.Last().title, "ZEF Encryption Software");
    EXPECT_EQ(dialogs.Last().text,
              "WARNING:\nA hash can take a long time to create with large files.\n"
              "Do you wish to continue?");
    EXPECT_EQ(dialogs.Last().buttons, (std::vector<std::string>{"Continue", "Cancel"}));
    EXPECT_EQ(gFakeRuns, 1);

    dialogs.ClearRequests();
    dialog.HashField()->setText("0123456789ABCDEF");
    // Answers are used in order: Continue for the size warning, then OK for the result box.
    dialogs.Button("Continue").Button("OK");
    dialog.ValidateButton()->click();
    auto requests = dialogs.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].text,
              "WARNING:\nLarge files can take a long time to validate.\nDo you wish to continue?");
    EXPECT_EQ(requests[1].text, "Hash is valid");
    EXPECT_EQ(gFakeRuns, 2);
}

TEST_F(ChecksumDialogTest, CancelDuringALongHashShowsNothing) {
    dialog.FileField()->setText(QString::fromStdString(abc));
    dialog.HashField()->setText("typed");
    dialog.SetDigests({EndlessDigest, EndlessDigest, EndlessDigest});
    // A fresh cancel timer is armed before each click, because the modal progress window runs
    // inside the click; both commands must end with no box.
    for (QPushButton* command : {dialog.CreateButton(), dialog.ValidateButton()}) {
        CancelProgressWindowLater();
        command->click();
    }
    EXPECT_EQ(gFakeRuns, 2);
    EXPECT_TRUE(dialogs.Requests().empty());
    EXPECT_EQ(dialog.HashField()->text(), "typed");
}

// A file that cannot be read has no hash: Create and Validate say so,
// naming it, and leave the hash the user typed.
TEST_F(ChecksumDialogTest, AFileThatCannotBeReadIsReportedNotHashed) {
    dialog.FileField()->setText(QString::fromStdString(abc));
    dialog.HashField()->setText("typed");
    dialog.SetDigests({UnreadableDigest, UnreadableDigest, UnreadableDigest});
    dialogs.Button("OK");
    dialog.CreateButton()->click();
    ASSERT_EQ(dialogs.Requests().size(), 1u);
    EXPECT_EQ(dialogs.Last().title, "ZEF Encryption Software");
    // The message quotes the path and gives the error text for EACCES; the typed hash is kept.
    EXPECT_EQ(dialogs.Last().text, "Could not read \"" + abc + "\": Permission denied.");
    EXPECT_EQ(dialog.HashField()->text(), "typed");

    dialogs.Button("OK");
    dialog.ValidateButton()->click();
    EXPECT_EQ(dialogs.Last().text, "Could not read \"" + abc + "\": Permission denied.");
    EXPECT_EQ(dialog.HashField()->text(), "typed");
}

TEST_F(ChecksumDialogTest, CancelStopsARealDigestOfAHugeFile) {
    const std::string huge = scratch / "huge";
    // 8LL << 30 is 8589934592 bytes, above the limit, so the size question comes first; the
    // dialog's own digest runs here, not a fake.
    ASSERT_TRUE(MakeSizedFile(huge, 8LL << 30));  // sparse: 8 GiB would take minutes
    dialog.FileField()->setText(QString::fromStdString(huge));
    dialogs.Button("Continue");
    CancelProgressWindowLater();
    dialog.CreateButton()->click();
    // The only request is the size question, so after Cancel no result box and no hash are shown.
    EXPECT_EQ(dialogs.Requests().size(), 1u);  // only the size question
    EXPECT_EQ(dialog.HashField()->text(), "");
}

TEST_F(ChecksumDialogTest, BrowseFillsTheFieldAndRemembersTheFolder) {
    LSetSetting(zefsettings::kLastValidateFolder, "/start/here");
    // File(abc) answers the first chooser; Cancel is queued for the second chooser, which the
    // Enter key below opens.
    dialogs.File(abc).Cancel();
    dialog.BrowseButton()->click();
    auto open = dialogs.Requests(DialogKind::OpenFile);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].title, "Select the file to validate checksum");
    EXPECT_EQ(open[0].startFolder, "/start/here");
    EXPECT_EQ(open[0].filter.name, "All files");
    EXPECT_EQ(open[0].filter.extensions, std::vector<std::string>{"*.*"});
    EXPECT_EQ(dialog.FileField()->text().toStdString(), abc);
    // The remembered folder becomes the folder of the chosen file, replacing "/start/here".
    EXPECT_EQ(LGetSetting(zefsettings::kLastValidateFolder), scratch.Path());

    // Enter on the focused "..." opens the chooser; it does not close the dialog
    dialog.BrowseButton()->setFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // sendEvent delivers Return straight to the focused button; the dialog stays visible, and the
    // second chooser starts in the remembered folder.
    QApplication::sendEvent(dialog.BrowseButton(), &press);  // cancelled: nothing changes
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialogs.Requests(DialogKind::OpenFile)[1].startFolder, scratch.Path());
    EXPECT_EQ(dialog.FileField()->text().toStdString(), abc);
}
