/*
 * Drives the preferences dialog through its widgets and checks what it shows and what it writes to
 * settings. The fixture deletes the five settings the dialog uses before each test, so values
 * stored by an earlier test cannot leak in, and it gives each test a scratch folder.
 * ScriptedDialogs records the message and folder dialogs the preferences dialog raises and answers
 * them with the buttons or paths queued beforehand, so OK clicks that would show messages run
 * unattended. The email test installs process-wide actions and removes them again before it ends.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <cstdlib>

#include "settings/Settings.h"
#include "settings/SettingsKeys.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnv.h"
#include "ui/PreferencesDialog.h"
#include "ui/WizardPreferences.h"
#include "util/Folder.h"

namespace {

using zeftest::DialogKind;
using zeftest::ScratchFolder;
using zeftest::ScriptedDialogs;

class PreferencesTest : public ::testing::Test {
protected:
    // Settings persist between tests, so each test starts with none of these keys and the dialog
    // falls back to its defaults unless the test stores a value first.
    void SetUp() override {
        LDeleteSetting(zefsettings::kCryptoAlg);
        LDeleteSetting(zefsettings::kOutputLocationType);
        LDeleteSetting(zefsettings::kOutputLocation);
        LDeleteSetting(zefsettings::kCompressionIgnoreList);
        LDeleteSetting(zefsettings::kLastAlwaysLocation);
    }
    // A fresh folder per test; s.Path() and s / "name" give absolute paths inside it.
    ScratchFolder s;
};

// Stored algorithm 1 shows as "Des" and location type 2 as "Always use folder". The ignore list is
// split on tabs and runs of blanks into three entries. The folder field and Browse are enabled
// only for type 2; Add stays disabled while the extension field is empty, and Remove stays
// disabled while nothing is selected.
TEST_F(PreferencesTest, OpensWithTheStoredOptionsAndEnablesByState) {
    LSetSetting(zefsettings::kCryptoAlg, 1);
    LSetSetting(zefsettings::kOutputLocationType, 2);
    LSetSetting(zefsettings::kOutputLocation, s.Path());
    LSetSetting(zefsettings::kCompressionIgnoreList, ".jpg\t.zip  .mp3 ");
    LPreferencesDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Preferences");
    EXPECT_EQ(dialog.AlgorithmMenu()->currentText(), "Des");
    EXPECT_EQ(dialog.LocationMenu()->currentText(), "Always use folder");
    EXPECT_EQ(dialog.FolderField()->text().toStdString(), s.Path());
    EXPECT_EQ(dialog.Extensions(), (std::vector<std::string>{".jpg", ".zip", ".mp3"}));
    EXPECT_TRUE(dialog.FolderField()->isEnabled());
    EXPECT_TRUE(dialog.BrowseButton()->isEnabled());
    EXPECT_FALSE(dialog.AddButton()->isEnabled());
    EXPECT_FALSE(dialog.RemoveButton()->isEnabled());

    dialog.LocationMenu()->setCurrentIndex(0);
    EXPECT_FALSE(dialog.FolderField()->isEnabled());
    EXPECT_FALSE(dialog.BrowseButton()->isEnabled());
    dialog.ExtensionField()->setText("x");
    EXPECT_TRUE(dialog.AddButton()->isEnabled());
    // Selecting rows 0 and 2 and pressing Remove deletes ".jpg" and ".mp3" together, which leaves
    // only ".zip".
    dialog.ExtensionList()->topLevelItem(0)->setSelected(true);
    dialog.ExtensionList()->topLevelItem(2)->setSelected(true);
    EXPECT_TRUE(dialog.RemoveButton()->isEnabled());
    dialog.RemoveButton()->click();
    EXPECT_EQ(dialog.Extensions(), std::vector<std::string>{".zip"});

    // "Prompt for folder" saves an empty folder
    ScriptedDialogs dialogs;
    // With index 0 the OK click is accepted without folder checks. The list is saved joined with a
    // space after each entry, so ".zip " ends with a blank.
    dialog.OkButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(LGetSetting(zefsettings::kOutputLocation), "");
    EXPECT_EQ(LGetSetting(zefsettings::kOutputLocationType), 0);
    EXPECT_EQ(LGetSetting(zefsettings::kCryptoAlg), 1);
    EXPECT_EQ(LGetSetting(zefsettings::kCompressionIgnoreList), ".zip ");
}

// "TXT" is stored lowercased with a leading dot; after a successful add the field is cleared,
// which disables Add again.
TEST_F(PreferencesTest, IgnoreListAdd) {
    ScriptedDialogs dialogs;
    LPreferencesDialog dialog;
    dialog.ExtensionField()->setText("TXT");
    dialog.AddButton()->click();
    EXPECT_EQ(dialog.Extensions(), std::vector<std::string>{".txt"});
    EXPECT_TRUE(dialog.ExtensionField()->text().isEmpty());
    EXPECT_FALSE(dialog.AddButton()->isEnabled());

    // An entry already listed is dropped quietly: the field is cleared and no message is raised.
    dialog.ExtensionField()->setText(".txt");
    dialog.AddButton()->click();
    EXPECT_EQ(dialog.Extensions(), std::vector<std::string>{".txt"});
    EXPECT_TRUE(dialog.ExtensionField()->text().isEmpty());
    EXPECT_TRUE(dialogs.Requests().empty());

    // A bare dot is refused with a field note and the text stays in the field for editing.
    dialog.ExtensionField()->setText(".");
    dialog.AddButton()->click();
    ASSERT_EQ(dialogs.Requests().size(), 1u);
    EXPECT_EQ(dialogs.Last().kind, DialogKind::FieldNote);
    EXPECT_EQ(dialogs.Last().text, "Invalid Extension");
    EXPECT_EQ(dialog.ExtensionField()->text(), ".");
    EXPECT_EQ(dialog.Extensions(), std::vector<std::string>{".txt"});

    // Only the last extension of "Photo.JPG" is kept, lowercased, so the saved list reads ".txt
    // .jpg ".
    dialog.ExtensionField()->setText("Photo.JPG");
    dialog.AddButton()->click();
    dialog.OkButton()->click();
    EXPECT_EQ(LGetSetting(zefsettings::kCompressionIgnoreList), ".txt .jpg ");
}

TEST_F(PreferencesTest, AlwaysUseFolderChecks) {
    ScriptedDialogs dialogs;
    LPreferencesDialog dialog;
    dialog.LocationMenu()->setCurrentIndex(2);

    struct Case {
        std::string folder;
        std::string message;
    };
    // A blank, a relative name or text with characters like ":" and "*" each raise an "Error"
    // message and keep the dialog open.
    const Case refused[] = {
        {"", "Please specify output folder"},
        {"folder", "Please specify valid output folder"},
        {"/:*", "Please specify valid output folder"},
    };
    for (const Case& c : refused) {
        dialog.FolderField()->setText(QString::fromStdString(c.folder));
        // Each refused click shows one message, so an "OK" answer is queued for it on every pass.
        dialogs.Button("OK");
        dialog.OkButton()->click();
        EXPECT_EQ(dialogs.Last().title, "Error");
        EXPECT_EQ(dialogs.Last().text, c.message);
        EXPECT_NE(dialog.result(), QDialog::Accepted);
    }

    // a missing folder: "Cancel" stays quietly, "No" explains, a failed
    // "Create" says so, "Create" makes it
    dialog.FolderField()->setText(QString::fromStdString(s / "new"));
    // Cleared so that Requests().size() counts only the create question below.
    dialogs.ClearRequests();
    dialogs.Button("Cancel");
    dialog.OkButton()->click();
    ASSERT_EQ(dialogs.Requests().size(), 1u);
    EXPECT_EQ(dialogs.Last().text,
              "Folder for output file does not exist. Do you wish to create the folder?");
    EXPECT_EQ(dialogs.Last().buttons, (std::vector<std::string>{"Create", "No", "Cancel"}));
    // "No" raises a second message explaining the folder must exist, and "OK" dismisses it.
    dialogs.Button("No").Button("OK");
    dialog.OkButton()->click();
    EXPECT_EQ(dialogs.Last().text,
              "Folder for output file does not exist, please specify a valid folder.");
    EXPECT_NE(dialog.result(), QDialog::Accepted);

    // The parent "missing" does not exist, so creating "new" under it fails and the dialog reports
    // it and stays open.
    dialog.FolderField()->setText(QString::fromStdString(s / "missing/new"));
    dialogs.Button("Create").Button("OK");
    dialog.OkButton()->click();
    EXPECT_EQ(dialogs.Last().text, "Folder for output file could not be created.");
    EXPECT_NE(dialog.result(), QDialog::Accepted);

    // "Create" makes the folder, the OK click is accepted and the folder is saved with type 2.
    dialog.FolderField()->setText(QString::fromStdString(s / "new"));
    dialogs.Button("Create");
    dialog.OkButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    struct stat st;
    EXPECT_EQ(stat((s / "new").c_str(), &st), 0);
    EXPECT_EQ(LGetSetting(zefsettings::kOutputLocation), s / "new");
    EXPECT_EQ(LGetSetting(zefsettings::kOutputLocationType), 2);
}

// A folder given relative to the working folder is kept as the folder it
// was checked as, not as a path that a later command would take from its
// own working folder.
TEST_F(PreferencesTest, ARelativeFolderIsKeptAsTheFolderChecked) {
    ScriptedDialogs dialogs;
    ASSERT_TRUE(LCreateFolder(s / "Decrypted", false));
    // getcwd with a null buffer allocates the string, which is why it is released with free below.
    char* previous = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(s.Path().c_str()), 0);
    LPreferencesDialog dialog;
    dialog.LocationMenu()->setCurrentIndex(2);
    dialog.FolderField()->setText("Decrypted/");
    dialog.OkButton()->click();
    // The working folder is restored before the checks so later tests do not run inside the
    // scratch folder.
    EXPECT_EQ(chdir(previous), 0);
    free(previous);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The saved value is the scratch folder joined with the typed text, trailing slash included.
    EXPECT_EQ(LGetSetting(zefsettings::kOutputLocation), s / "Decrypted/");
}

// The chosen folder fills the field and is stored under kLastAlwaysLocation at once, without
// pressing OK.
TEST_F(PreferencesTest, BrowseFillsTheFolderAndRemembersIt) {
    ScriptedDialogs dialogs;
    LPreferencesDialog dialog;
    dialog.LocationMenu()->setCurrentIndex(2);
    dialogs.File(s.Path());
    dialog.BrowseButton()->click();
    EXPECT_EQ(dialogs.Last().title, "Select output location");
    EXPECT_EQ(dialog.FolderField()->text().toStdString(), s.Path());
    EXPECT_EQ(LGetSetting(zefsettings::kLastAlwaysLocation), s.Path());
}

// Enter on a focused button presses that button instead of OK, which
// would save and close.
TEST_F(PreferencesTest, EnterPressesTheFocusedButton) {
    LSetSetting(zefsettings::kCompressionIgnoreList, ".jpg .zip");
    ScriptedDialogs dialogs;
    LPreferencesDialog dialog;
    // The dialog is shown so that its buttons can take keyboard focus.
    dialog.show();
    dialog.LocationMenu()->setCurrentIndex(2);
    auto pressEnter = [](QWidget* button) {
        button->setFocus();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(button, &press);
    };
    // The folder chooser that Browse opens is cancelled, so the field is left as it was.
    dialogs.Cancel();
    pressEnter(dialog.BrowseButton());
    // Exactly one folder chooser proves Enter went to Browse rather than to OK.
    EXPECT_EQ(dialogs.Requests(DialogKind::ChooseFolder).size(), 1u);
    dialog.ExtensionList()->topLevelItem(0)->setSelected(true);
    pressEnter(dialog.RemoveButton());
    EXPECT_EQ(dialog.Extensions(), std::vector<std::string>{".zip"});
    // The dialog is still open and not accepted, and the stored list is unchanged because OK never
    // ran.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(LGetSetting(zefsettings::kCompressionIgnoreList), ".jpg .zip");
}

}  // namespace

namespace {

// With no actions installed both email buttons are disabled. Installed actions apply to dialogs
// created afterwards, and each click runs its action once: one settings call, two test calls.
TEST(PreferencesEmail, ButtonsRunTheInstalledActions) {
    {
        LPreferencesDialog dialog;
        EXPECT_FALSE(dialog.EmailSettingsButton()->isEnabled());
        EXPECT_FALSE(dialog.TestEmailButton()->isEnabled());
    }
    int settings = 0;
    int test = 0;
    LSetPreferencesEmailActions([&](QWidget*) { ++settings; }, [&](QWidget*) { ++test; });
    {
        LPreferencesDialog dialog;
        dialog.EmailSettingsButton()->click();
        dialog.TestEmailButton()->click();
        dialog.TestEmailButton()->click();
    }
    // Cleared so that tests run later see the buttons disabled again.
    LSetPreferencesEmailActions(nullptr, nullptr);
    EXPECT_EQ(settings, 1);
    EXPECT_EQ(test, 2);
}

}  // namespace
