/*
 * Walks the encrypt wizard through its files, output and password pages. ScriptedDialogs answers
 * choosers and message boxes in the order they were queued, and RecordingRunner stands in for the
 * job runner. The fixture clears the settings the wizard reads and writes before each test,
 * because values such as the algorithm or output location change what the pages propose. The tests
 * check the proposals, the refusals that keep the wizard on a page, the data FillJob produces, and
 * a full encryption whose container decrypts back to the inputs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>

#include "settings/Settings.h"
#include "settings/SettingsKeys.h"
#include "support/RecordingProcess.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnv.h"
#include "task/JobRunner.h"
#include "ui/WizardDialog.h"
#include "ui/WizardPasswordMeter.h"

namespace {

using zeftest::DialogKind;
using zeftest::ReadFile;
using zeftest::ScratchFolder;
using zeftest::ScriptedDialogs;
using zeftest::WriteFile;

constexpr const char* kTitle = "ZEF Encryption Software";

// Runs jobs silently and records their captions; can answer "stopped"
// for one caption instead of running the job.
class RecordingRunner : public LJobRunner {
public:
    // Installs itself as the job runner on construction and restores the previous one on
    // destruction. Every job in a test goes through it, and later tests get the earlier runner
    // back.
    RecordingRunner() : previous_(LSetJobRunner(this)) {}
    ~RecordingRunner() override { LSetJobRunner(previous_); }
    LProcessResult Run(const char* caption,
                       const std::function<LProcessResult(LProcessInterface&)>& body) override {
        captions.push_back(caption);
        // A matching caption skips the job entirely, so a test can see how the wizard handles a
        // stopped job.
        if (stopCaption == caption) {
            return eProcessStopped;
        }
        // Each job gets a fresh silent interface and runs to completion on the calling thread,
        // with no stop request.
        LProcessInterfaceSilent silent;
        return body(silent);
    }
    std::vector<std::string> captions;
    std::string stopCaption;

private:
    LJobRunner* previous_;
};

// A person pressing Enter while the button has the keyboard focus.
void PressEnter(QWidget* button) {
    // Focus comes first, so the Return press goes to this button as a person's would.
    button->setFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(button, &press);
}

class EncryptWizardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Cleared before every test. kCryptoAlg picks the algorithm entry, kOutputLocationType and
        // kOutputLocation shape the proposed output, and the folder keys are written by the
        // choosers.
        LDeleteSetting(zefsettings::kCryptoAlg);
        LDeleteSetting(zefsettings::kLastFolder);
        LDeleteSetting(zefsettings::kLastEncryptedOutputFolder);
        LDeleteSetting(zefsettings::kShowSuccessEncrypt);
        LDeleteSetting(zefsettings::kOutputLocationType);
        LDeleteSetting(zefsettings::kOutputLocation);
        LDeleteSetting(zefsettings::kCompressionIgnoreList);
    }

    std::string Field(QLineEdit* field) { return field->text().toStdString(); }

    // Files page with the given items, then "Next" to the output page.
    void ToOutputPage(LEncryptWizardDialog& wizard, const std::vector<std::string>& files) {
        // AddFiles fills the list without any chooser. Next then expands the list as a job and
        // must land on the output page.
        wizard.AddFiles(files);
        wizard.NextButton()->click();
        ASSERT_EQ(wizard.CurrentPage(), LEncryptWizardDialog::kOutputPage);
    }

    ScratchFolder s;
    // Members are built in order: the scratch folder first, then the runner, which stays installed
    // for the whole test.
    RecordingRunner runner;
};

TEST_F(EncryptWizardTest, FilesPageChoosersDuplicatesAndRemoval) {
    ASSERT_TRUE(WriteFile(s / "a/report.txt", "1"));
    ASSERT_TRUE(WriteFile(s / "b/report.txt", "2"));
    ASSERT_TRUE(WriteFile(s / "a/x.txt", "3"));
    ScriptedDialogs dialogs;
    LEncryptWizardDialog wizard;
    EXPECT_EQ(wizard.windowTitle(), "Encrypt Wizard");
    EXPECT_FALSE(wizard.BackButton()->isEnabled());
    EXPECT_FALSE(wizard.NextButton()->isEnabled());
    EXPECT_FALSE(wizard.RemoveSelectedButton()->isEnabled());

    // Answers are consumed in order: the first chooser gets a/report.txt, the second gets
    // b/report.txt, and the duplicate box gets OK.
    dialogs.File(s / "a/report.txt").File(s / "b/report.txt").Button("OK");
    wizard.AddFilesButton()->click();
    wizard.AddFilesButton()->click();
    auto opens = dialogs.Requests(DialogKind::OpenFile);
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0].title, "Select file(s)");
    // The second chooser starts in the folder where the first one ended.
    EXPECT_EQ(opens[1].startFolder, s / "a");  // the chooser's folder was kept
    EXPECT_EQ(dialogs.Last().title, "Duplicate filename");
    EXPECT_EQ(dialogs.Last().text, "A file of that name has already been added.");
    // Files count as duplicates by name alone, so b/report.txt is refused even though its folder
    // differs.
    EXPECT_EQ(wizard.ListedItems(), std::vector<std::string>{s / "a/report.txt"});
    EXPECT_TRUE(wizard.NextButton()->isEnabled());

    // a folder swallows the file inside it
    dialogs.File(s / "a");
    wizard.AddFolderButton()->click();
    EXPECT_EQ(dialogs.Last().title, "Select the folder or drive to backup");
    // Adding folder a drops the already listed a/report.txt, since the folder covers it.
    EXPECT_EQ(wizard.ListedItems(), std::vector<std::string>{s / "a"});
    EXPECT_EQ(LGetSetting(zefsettings::kLastFolder), s / "a");

    dialogs.File(s / "b/report.txt");
    wizard.AddFilesButton()->click();
    wizard.FileList()->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(wizard.RemoveSelectedButton()->isEnabled());
    // Removing the selected item leaves only the other one and disables the button again, since
    // nothing is selected.
    wizard.RemoveSelectedButton()->click();
    EXPECT_EQ(wizard.ListedItems(), std::vector<std::string>{s / "b/report.txt"});
    EXPECT_FALSE(wizard.RemoveSelectedButton()->isEnabled());
}

TEST_F(EncryptWizardTest, StoppedFileListKeepsTheFilesPage) {
    ASSERT_TRUE(WriteFile(s / "a.txt", "1"));
    ScriptedDialogs dialogs;
    LEncryptWizardDialog wizard;
    wizard.AddFiles({s / "a.txt"});
    // The expansion job runs under this caption. Stopping it keeps the files page and shows no
    // message.
    runner.stopCaption = "Preparing files...";
    wizard.NextButton()->click();
    EXPECT_EQ(runner.captions, std::vector<std::string>{"Preparing files..."});
    EXPECT_EQ(wizard.CurrentPage(), LEncryptWizardDialog::kFilesPage);
    EXPECT_TRUE(dialogs.Requests().empty());  // no message

    runner.stopCaption.clear();
    wizard.NextButton()->click();
    EXPECT_EQ(wizard.CurrentPage(), LEncryptWizardDialog::kOutputPage);
    EXPECT_EQ(wizard.ExpandedFiles(), std::vector<std::string>{s / "a.txt"});
    EXPECT_TRUE(wizard.BackButton()->isEnabled());
    wizard.BackButton()->click();
    EXPECT_EQ(wizard.CurrentPage(), LEncryptWizardDialog::kFilesPage);
    // Going back keeps the listed items as they were.
    EXPECT_EQ(wizard.ListedItems(), std::vector<std::string>{s / "a.txt"});
}

// Enter on a focused button presses that button, not the default "Next".
TEST_F(EncryptWizardTest, EnterPressesTheFocusedButton) {
    ASSERT_TRUE(WriteFile(s / "a.txt", "1"));
    ScriptedDialogs dialogs;
    LEncryptWizardDialog wizard;
    wizard.show();
    ToOutputPage(wizard, {s / "a.txt"});
    // The Cancel answers the save chooser that Enter on Browse opens. If Enter reached Next
    // instead, no chooser would be recorded.
    dialogs.Cancel();
    PressEnter(wizard.BrowseButton());
    EXPECT_EQ(dialogs.Requests(DialogKind::SaveFile).size(), 1u);
    EXPECT_EQ(wizard.CurrentPage(), LEncryptWizardDialog::kOutputPage);

    PressEnter(wizard.BackButton());
    EXPECT_EQ(wizard.CurrentPage(), LEncryptWizardDialog::kFilesPage);
    dialogs.Cancel();
    PressEnter(wizard.AddFilesButton());
    EXPECT_EQ(dialogs.Requests(DialogKind::OpenFile).size(), 1u);
    EXPECT_EQ(wizard.CurrentPage(), LEncryptWizardDialog::kFilesPage);

    PressEnter(wizard.CancelButton());
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_EQ(wizard.result(), QDialog::Rejected);
    // Cancel rejects the whole wizard from the files page, without moving to another page.
    EXPECT_EQ(wizard.CurrentPage(), LEncryptWizardDialog::kFilesPage);
}

TEST_F(EncryptWizardTest, OutputPageProposalSelfDecryptingAndChecks) {
    ASSERT_TRUE(WriteFile(s / "F/notes.old.txt", "1"));
    ASSERT_TRUE(WriteFile(s / "F/other", "2"));
    LSetSetting(zefsettings::kCryptoAlg, 1);
    ScriptedDialogs dialogs;
    LEncryptWizardDialog wizard;
    ToOutputPage(wizard, {s / "F/notes.old.txt"});
    // The proposal drops only the last extension, so notes.old.txt becomes notes.old.zef in the
    // same folder.
    EXPECT_EQ(Field(wizard.OutputField()), s / "F/notes.old.zef");
    // The stored algorithm index 1 selects the "Des" entry.
    EXPECT_EQ(wizard.AlgorithmMenu()->currentText(), "Des");
    EXPECT_FALSE(wizard.SelfDecryptBox()->isChecked());
    EXPECT_FALSE(wizard.CompressBox()->isChecked());

    wizard.SelfDecryptBox()->setChecked(true);
    // The self-decrypt box switches the proposed extension to .app, and unticking it switches
    // back.
    EXPECT_EQ(Field(wizard.OutputField()), s / "F/notes.old.app");
    wizard.SelfDecryptBox()->setChecked(false);
    EXPECT_EQ(Field(wizard.OutputField()), s / "F/notes.old.zef");

    // the save chooser: its filter follows the box and the extension is mended
    dialogs.File(s / "F/chosen.txt");
    wizard.BrowseButton()->click();
    EXPECT_EQ(dialogs.Last().title, "Select filename to encrypt to");
    EXPECT_EQ(dialogs.Last().filter.name, "ZEF files");
    // chosen.txt from the chooser gets its extension replaced by .zef, and the chooser's folder is
    // remembered.
    EXPECT_EQ(Field(wizard.OutputField()), s / "F/chosen.zef");
    EXPECT_EQ(LGetSetting(zefsettings::kLastEncryptedOutputFolder), s / "F");

    // An empty name, a blank one, and a bare extension with no name are all refused with the same
    // message, and the page stays.
    for (const std::string& bad : {std::string(), std::string("   "), s / ".zef"}) {
        wizard.OutputField()->setText(QString::fromStdString(bad));
        dialogs.Button("OK");
        wizard.NextButton()->click();
        EXPECT_EQ(dialogs.Last().text, "Please specify output filename") << bad;
        EXPECT_EQ(wizard.CurrentPage(), LEncryptWizardDialog::kOutputPage);
    }
    wizard.OutputField()->clear();
    dialogs.Button("OK");
    // Toggling the self-decrypt box with an empty field raises the same message, so an answer is
    // queued before each toggle.
    wizard.SelfDecryptBox()->setChecked(true);
    EXPECT_EQ(dialogs.Last().text, "Please specify output filename");
    dialogs.Button("OK");
    wizard.SelfDecryptBox()->setChecked(false);
    // The earlier requests are cleared so that Last below refers only to the conflict box.
    dialogs.ClearRequests();
    dialogs.AllowUnused();

    // an existing output: "Cancel" stays, "Overwrite" goes on
    wizard.OutputField()->setText(QString::fromStdString(s / "F/other.txt"));
    // The typed other.txt becomes other.zef, so the conflict is with this pre-written file.
    ASSERT_TRUE(WriteFile(s / "F/other.zef", "old"));
    dialogs.Button("Cancel");
    wizard.NextButton()->click();
    auto conflict = dialogs.Last();
    EXPECT_EQ(conflict.title, "Output File Conflict");
    EXPECT_EQ(conflict.text,
              "File \"" + (s / "F/other.zef") + "\" already exists. Do you wish to overwrite it?");
    EXPECT_EQ(conflict.buttons, (std::vector<std::string>{"Overwrite", "Cancel"}));
    EXPECT_EQ(wizard.CurrentPage(), LEncryptWizardDialog::kOutputPage);

    // Algorithm 0 and compression are set before the accepted overwrite, to check that both are
    // kept and that the algorithm is stored in the setting.
    wizard.AlgorithmMenu()->setCurrentIndex(0);
    wizard.CompressBox()->setChecked(true);
    dialogs.Button("Overwrite");
    wizard.NextButton()->click();
    EXPECT_EQ(wizard.CurrentPage(), LEncryptWizardDialog::kPasswordPage);
    EXPECT_EQ(wizard.OutputPath(), s / "F/other.zef");
    EXPECT_EQ(wizard.Algorithm(), 0u);
    EXPECT_TRUE(wizard.Compress());
    EXPECT_EQ(LGetSetting(zefsettings::kCryptoAlg), 0);
    // Overwrite only accepts the name. Nothing is written until the job runs.
    EXPECT_EQ(ReadFile(s / "F/other.zef"), "old");  // nothing written yet
    // On the last page, the Next button reads "Finish".
    EXPECT_EQ(wizard.NextButton()->text(), "Finish");
}

TEST_F(EncryptWizardTest, OutputFolderCreationAndFixedLocation) {
    ASSERT_TRUE(WriteFile(s / "a.txt", "1"));
    ASSERT_TRUE(WriteFile(s / "b.txt", "2"));
    // Location type 2 with kOutputLocation makes the proposal for these two inputs untitled.zef in
    // the configured folder.
    LSetSetting(zefsettings::kOutputLocationType, 2);
    LSetSetting(zefsettings::kOutputLocation, s / "out");
    ScriptedDialogs dialogs;
    LEncryptWizardDialog wizard;
    ToOutputPage(wizard, {s / "a.txt", s / "b.txt"});
    EXPECT_EQ(Field(wizard.OutputField()), s / "out/untitled.zef");

    const std::string ask =
        "Folder for output file does not exist. Do you wish to create the folder?";
    dialogs.Button("Cancel");
    wizard.NextButton()->click();
    EXPECT_EQ(dialogs.Last().text, ask);
    EXPECT_EQ(dialogs.Last().buttons, (std::vector<std::string>{"Create", "Cancel"}));
    // Exactly one request was made, the question itself, so answering Cancel stays on the page
    // without any further message.
    EXPECT_EQ(dialogs.Requests().size(), 1u);  // Cancel stays without a message
    EXPECT_EQ(wizard.CurrentPage(), LEncryptWizardDialog::kOutputPage);

    // only the last folder is created, not its parents
    wizard.OutputField()->setText(QString::fromStdString(s / "x/y/untitled.zef"));
    // Only y would be made, and its parent x is missing too, so Create fails and OK answers the
    // error box.
    dialogs.Button("Create").Button("OK");
    wizard.NextButton()->click();
    EXPECT_EQ(dialogs.Last().text, "Folder for output file could not be created.");
    EXPECT_EQ(wizard.CurrentPage(), LEncryptWizardDialog::kOutputPage);

    wizard.OutputField()->setText(QString::fromStdString(s / "out/untitled.zef"));
    dialogs.Button("Create");
    wizard.NextButton()->click();
    EXPECT_EQ(wizard.CurrentPage(), LEncryptWizardDialog::kPasswordPage);
    struct stat st;
    ASSERT_EQ(stat((s / "out").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // the probe left nothing behind
    EXPECT_EQ(zeftest::RunProgram({"/bin/sh", "-c", "ls -A \"$0\" | grep -q .", s / "out"}), 1);
}

TEST_F(EncryptWizardTest, UnwritableFolderIsRefused) {
    // root writes into any ordinary folder; /proc refuses new files to everyone
    ASSERT_TRUE(WriteFile(s / "a.txt", "1"));
    ScriptedDialogs dialogs;
    LEncryptWizardDialog wizard;
    ToOutputPage(wizard, {s / "a.txt"});
    // /proc/self exists, but no new file can be made in it, whoever runs the test.
    wizard.OutputField()->setText("/proc/self/zef-test.zef");
    dialogs.Button("OK");
    wizard.NextButton()->click();
    EXPECT_EQ(dialogs.Last().text,
              "You cannot save to this folder. Please choose a different output folder.");
    EXPECT_EQ(wizard.CurrentPage(), LEncryptWizardDialog::kOutputPage);
}

// An output the encryption would refuse (a folder, a folder named like an
// application that Zef did not make) is refused on this page, not after
// the password, and never offered for replacing.
TEST_F(EncryptWizardTest, AFolderAsTheOutputIsRefusedOnThePage) {
    ASSERT_TRUE(WriteFile(s / "a.txt", "1"));
    std::filesystem::create_directories(s / "taken.zef");
    // taken.zef is a plain folder. Other.app has a Contents folder inside, but it was not made as
    // a self-decrypting application.
    std::filesystem::create_directories(s / "Other.app/Contents");
    ScriptedDialogs dialogs;
    LEncryptWizardDialog wizard;
    ToOutputPage(wizard, {s / "a.txt"});
    const struct {
        std::string typed;
        bool app;
        std::string message;
    } cases[] = {
        {s / "taken.zef", false,
         "\"" + s / "taken.zef" + "\" is a folder; the encrypted file needs a name of its own."},
        {s / "Other.app", true,
         "\"" + s / "Other.app" +
             "\" is a folder but not a self-decrypting application made by Zef; it was left as "
             "it is. Choose another name."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Self-decryption is on only for the .app case.
        wizard.SelfDecryptBox()->setChecked(c.app);
        wizard.OutputField()->setText(QString::fromStdString(c.typed));
        dialogs.ClearRequests();
        dialogs.Button("OK");
        wizard.NextButton()->click();
        // Exactly one box means the refusal comes alone, with no overwrite question before it.
        ASSERT_EQ(dialogs.Requests().size(), 1u);
        EXPECT_EQ(dialogs.Last().text, c.message);
        EXPECT_EQ(wizard.CurrentPage(), LEncryptWizardDialog::kOutputPage);
    }
}

TEST_F(EncryptWizardTest, PasswordPageMeterAndChecks) {
    ASSERT_TRUE(WriteFile(s / "a.txt", "1"));
    ScriptedDialogs dialogs;
    LEncryptWizardDialog wizard;
    ToOutputPage(wizard, {s / "a.txt"});
    wizard.NextButton()->click();
    ASSERT_EQ(wizard.CurrentPage(), LEncryptWizardDialog::kPasswordPage);
    // Next stays disabled while the password fields are empty.
    EXPECT_FALSE(wizard.NextButton()->isEnabled());
    EXPECT_EQ(wizard.StrengthLine()->text(), "");
    EXPECT_EQ(wizard.MatchLine()->text(), "");

    wizard.PasswordField()->setText("abcd1!");
    // "abcd1!" rates Strong, shown in green with 16-bit channels 0, 0x8000, 0. The match line
    // stays empty until the confirm field has text.
    EXPECT_EQ(wizard.StrengthLine()->text(), "Strength: Strong");
    EXPECT_EQ(wizard.StrengthLine()->palette().color(QPalette::WindowText),
              QColor::fromRgba64(0, 0x8000, 0));
    EXPECT_EQ(wizard.MatchLine()->text(), "");
    wizard.ConfirmField()->setText("abcd1");
    EXPECT_EQ(wizard.MatchLine()->text(), "Passwords do not match");
    // A mismatch is shown in red, 0xFF00 in the red channel.
    EXPECT_EQ(wizard.MatchLine()->palette().color(QPalette::WindowText),
              QColor::fromRgba64(0xFF00, 0, 0));
    EXPECT_FALSE(wizard.NextButton()->isEnabled());

    dialogs.Button("OK");
    // GoNext is called directly because Next is disabled. It still checks the fields and shows the
    // mismatch box.
    wizard.GoNext();
    EXPECT_EQ(dialogs.Last().text, "Passwords do not match");
    EXPECT_EQ(dialogs.Last().title, kTitle);
    wizard.ConfirmField()->clear();
    dialogs.Button("OK");
    wizard.GoNext();
    // An empty confirm field gets its own message, and the wizard stays unaccepted.
    EXPECT_EQ(dialogs.Last().text, "Please enter your password");
    EXPECT_EQ(wizard.result(), QDialog::Rejected);

    wizard.ConfirmField()->setText("abcd1!");
    EXPECT_EQ(wizard.MatchLine()->text(), "Passwords match");
    EXPECT_TRUE(wizard.NextButton()->isEnabled());
    wizard.NextButton()->click();
    EXPECT_EQ(wizard.result(), QDialog::Accepted);

    LCryptJobData data;
    wizard.FillJob(data);
    EXPECT_EQ(data.inputItems, std::vector<std::string>{s / "a.txt"});
    // The output path is the proposal for a.txt, with the input's extension replaced.
    EXPECT_EQ(data.path, s / "a.zef");
    EXPECT_EQ(data.password, "abcd1!");
    EXPECT_TRUE(data.compressPerInputFolder);
    EXPECT_FALSE(data.selfDecrypt);
}

TEST_F(EncryptWizardTest, FullRunMakesAContainerThatDecryptsToTheInputs) {
    ASSERT_TRUE(WriteFile(s / "in/top.txt", "top file"));
    ASSERT_TRUE(WriteFile(s / "in/docs/one.txt", zeftest::RandomBytes(20000, 1)));
    ASSERT_TRUE(WriteFile(s / "in/docs/sub/.two", "two"));
    ScriptedDialogs dialogs;
    LEncryptWizardDialog wizard;
    // The first answer goes to the file chooser and the second to the folder chooser.
    dialogs.File(s / "in/top.txt").File(s / "in/docs");
    wizard.AddFilesButton()->click();
    wizard.AddFolderButton()->click();
    wizard.NextButton()->click();
    ASSERT_EQ(wizard.CurrentPage(), LEncryptWizardDialog::kOutputPage);
    // Three files: top.txt plus both files under docs, the hidden .two included.
    EXPECT_EQ(wizard.ExpandedFiles().size(), 3u);
    // A name with no extension becomes out/box.zef, and Create makes the missing out folder.
    wizard.OutputField()->setText(QString::fromStdString(s / "out/box"));
    dialogs.Button("Create");
    wizard.NextButton()->click();
    ASSERT_EQ(wizard.CurrentPage(), LEncryptWizardDialog::kPasswordPage);
    wizard.PasswordField()->setText("pa55 word");
    wizard.ConfirmField()->setText("pa55 word");
    wizard.NextButton()->click();
    ASSERT_EQ(wizard.result(), QDialog::Accepted);

    LCryptJobData data;
    wizard.FillJob(data);
    // The second argument ticks the box shown with the success message.
    dialogs.Button("OK", true);  // "Do not show again."
    ASSERT_EQ(LRunWizardEncryption(data), eProcessSuccess) << data.errorText;
    auto success = dialogs.Last();
    EXPECT_EQ(success.title, "ZEF Encryption");
    EXPECT_EQ(success.text, "Encrypt process finished successfully");
    EXPECT_EQ(success.checkBoxText, "Do not show again.");
    // With the box ticked, the setting is expected to read true, and the next success below shows
    // no box.
    EXPECT_TRUE(LGetSetting(zefsettings::kShowSuccessEncrypt));
    EXPECT_EQ(runner.captions.back(), "Encrypting files");

    LCryptJobData decrypt;
    decrypt.path = s / "out/box.zef";
    decrypt.password = "pa55 word";
    decrypt.outputFolder = s / "back";
    decrypt.overwriteAll = true;
    // The decrypt job writes into an existing folder, so it is made first.
    ASSERT_EQ(mkdir(decrypt.outputFolder.c_str(), 0700), 0);
    LDecryptProcess job{&decrypt};
    LProcessInterfaceSilent silent;
    // Process runs the decryption on this thread with a silent interface. Each file must come back
    // byte for byte under the same relative path.
    ASSERT_EQ(Process(silent, job), eProcessSuccess) << decrypt.errorText;
    EXPECT_EQ(ReadFile(s / "back/top.txt"), "top file");
    EXPECT_EQ(ReadFile(s / "back/docs/one.txt"), zeftest::RandomBytes(20000, 1));
    EXPECT_EQ(ReadFile(s / "back/docs/sub/.two"), "two");

    // with "Do not show again." ticked the next success shows nothing
    dialogs.ClearRequests();
    // FillJob refills data from the still-accepted wizard for a second run to the same output.
    wizard.FillJob(data);
    ASSERT_EQ(LRunWizardEncryption(data), eProcessSuccess) << data.errorText;
    for (const auto& r : dialogs.Requests()) {
        EXPECT_NE(r.text, "Encrypt process finished successfully");
    }
}

TEST_F(EncryptWizardTest, JobErrorIsReported) {
    ASSERT_TRUE(WriteFile(s / "a.txt", "1"));
    ScriptedDialogs dialogs;
    LCryptJobData data;
    data.inputItems = {s / "a.txt"};
    // The input and output are set but the password is left empty.
    data.path = s / "a.zef";  // no password: the job refuses
    dialogs.Button("OK");
    EXPECT_EQ(LRunWizardEncryption(data), eProcessError);
    EXPECT_EQ(dialogs.Last().title, kTitle);
    // The reported text joins a fixed heading, a newline with a space, and the job's own error
    // text.
    EXPECT_EQ(dialogs.Last().text, "Encryption aborted due to errors.\n There is no password.");
}

}  // namespace
