// The e-mail flow behind the application's real controls: the e-mail
// button and a drop on it open the Encrypt E-mail dialog (empty, or with
// the dropped files), the preferences' two buttons are live, and "-email"
// with a display opens the same dialog with the named files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "ModalDriver.h"
#include "app/Commands.h"
#include "app/EmailFeature.h"
#include "app/MainDialog.h"
#include "settings/SettingsKeys.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnv.h"
#include "ui/EncryptEmailDialog.h"
#include "ui/PreferencesDialog.h"
#include "ui/WizardPreferences.h"

namespace {

using zeftest::ModalDriver;

class EmailApp : public ::testing::Test {
protected:
    void SetUp() override {
        LRegisterOptionalFeatures();
        LSetSetting(zefsettings::kDefaultsSet, true);
        LSetSetting(zefsettings::kReplyToEmail, "alice@example.com");
    }
};

// The e-mail button and the window's drop handler are two separate ways into the same dialog. One
// ModalDriver serves both, taking a scripted pass from its queue each time the dialog appears.
TEST_F(EmailApp, ButtonAndDropOpenTheDialog) {
    MainDialog w(LDefaultMainRoutes());
    w.Initialise();
    w.show();
    // Lets the events queued by show() run before the button's state and tooltip are read.
    QApplication::processEvents();
    QToolButton* button = w.Button(kCmdEncryptEmail);
    ASSERT_TRUE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), "Encrypt an Email");
    EXPECT_TRUE(w.Action(kCmdEncryptEmail)->isEnabled());

    // Gets one entry each time the dialog appears, holding that dialog's attachment list in its
    // order.
    std::vector<std::vector<std::string>> shown;
    ModalDriver<LEncryptEmailDialog> person;
    const auto look = [&](LEncryptEmailDialog& d) {
        shown.push_back(d.Attachments());
        EXPECT_EQ(d.FromField()->text(), "alice@example.com");
        d.CancelButton()->click();
    };
    // Two passes are queued, one for the click and one for the drop. Each records what the dialog
    // showed and cancels, so the modal call returns and the test goes on.
    person.Then(look).Then(look);
    button->click();
    // The drop point is the button's centre mapped into the window's coordinates, so the files
    // land on the e-mail button. The path with a space checks that names reach the dialog whole.
    w.EvDropFiles({"/tmp/a b.txt", "/tmp/c"}, button->mapTo(&w, button->rect().center()));
    ASSERT_EQ(shown.size(), 2u);
    // The click opens the dialog with no attachments; the drop passes both paths in the order they
    // were dropped.
    EXPECT_TRUE(shown[0].empty());
    EXPECT_EQ(shown[1], (std::vector<std::string>{"/tmp/a b.txt", "/tmp/c"}));
}

TEST_F(EmailApp, PreferencesButtonsAreLive) {
    LPreferencesDialog preferences;
    EXPECT_TRUE(preferences.EmailSettingsButton()->isEnabled());
    EXPECT_TRUE(preferences.TestEmailButton()->isEnabled());
    EXPECT_TRUE(preferences.EmailSettingsButton()->toolTip().isEmpty());
}

TEST_F(EmailApp, CommandLineOpensTheDialogWithTheFiles) {
    MainDialog w(LDefaultMainRoutes());
    w.Initialise();
    std::vector<std::string> rows;
    std::string to;
    ModalDriver<LEncryptEmailDialog> person;
    person.Then([&](LEncryptEmailDialog& d) {
        rows = d.Attachments();
        to = d.ToBox()->currentText().toStdString();
        d.CancelButton()->click();
    });
    // The count passed to DispatchAPICommand, 6, is the number of entries in this array.
    const char* words[] = {"x", "-email", "-encrypt", "/tmp/r.pdf", "-to", "bob@example.com"};
    std::string reply;
    w.DispatchAPICommand(6, words, reply);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(rows, std::vector<std::string>{"/tmp/r.pdf"});
    EXPECT_EQ(to, "bob@example.com");
    // The reply stays empty although the dialog was cancelled, so the cancellation shows only in
    // this status.
    EXPECT_EQ(LLastApiCommandStatus(), 1);  // cancelled
}

}  // namespace
