/*
 * Builds MainDialog on routes from Recorder, which turns each flow call into a string, then
 * compares the recorded list after drops, clicks, menu actions, keys, opened documents and quits.
 * Drops and key presses go either through Qt's event dispatch (DropUrls, QKeyEvent) or straight
 * into the dialog's handlers (EvDropFiles, EvKeyDown, OnCommand). Tests that depend on queued work
 * run the event loop with processEvents or Spin before checking. The last test swaps the recorder
 * for LDefaultMainRoutes and scripted dialogs, so a real container is written and then decrypted.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDropEvent>
#include <QEventLoop>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include "app/Commands.h"
#include "app/EmailFeature.h"
#include "app/MainDialog.h"
#include "settings/Settings.h"
#include "settings/SettingsKeys.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnv.h"

namespace {

// Records what the main window asked the flows to do, in order.
struct Recorder {
    // Each route appends one string, either a bare name or a name followed by ":arg" pieces. Tests
    // clear the list before each step and compare the whole vector.
    std::vector<std::string> calls;

    // Each lambda captures `this`, so the Recorder must outlive any dialog built from these
    // routes; every test declares it first. Without `withEmail`, encryptEmail stays empty, and the
    // dialog then treats e-mail as unavailable.
    LMainRoutes Routes(bool withEmail = false) {
        LMainRoutes r;
        r.encryptWizard = [this](QWidget*) { calls.push_back("wizard"); };
        if (withEmail) {
            r.encryptEmail = [this](QWidget*, const std::vector<std::string>& files) {
                // Join puts ":" before each name, so two files give "email:/a:/b".
                calls.push_back("email" + Join(files));
            };
        }
        r.decryptChosen = [this](QWidget*) { calls.push_back("decrypt-chosen"); };
        r.validateHash = [this](QWidget*) { calls.push_back("hash"); };
        r.preferences = [this](QWidget*) { calls.push_back("prefs"); };
        r.about = [this](QWidget*) { calls.push_back("about"); };
        r.encryptDropped = [this](const std::vector<std::string>& files) {
            calls.push_back("encrypt" + Join(files));
        };
        r.decryptDropped = [this](const std::vector<std::string>& files) {
            calls.push_back("decrypt" + Join(files));
        };
        r.openDocument = [this](const std::string& path) { calls.push_back("open:" + path); };
        // The status is recorded instead of ending a loop, so a quit can be observed while the
        // test keeps running.
        r.endEventLoop = [this](int status) { calls.push_back("end:" + std::to_string(status)); };
        return r;
    }
    static std::string Join(const std::vector<std::string>& files) {
        std::string s;
        for (const auto& f : files)
            s += ":" + f;
        return s;
    }
};

// Runs a nested event loop for the given time so that queued timers, such as a retried quit or a
// deferred button press, get to fire.
void Spin(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Returns the child's center in window coordinates, the form that childAt and EvDropFiles take.
QPoint CenterOf(MainDialog& w, QWidget* child) {
    return child->mapTo(&w, child->rect().center());
}

// Sends a real drop of file URLs to the widget under a window point.
void DropUrls(MainDialog& w, const QPoint& windowPoint, const QList<QUrl>& urls) {
    // childAt returns the deepest widget under the point, so in the margin case the drop lands on
    // whatever is there rather than on a button.
    QWidget* target = w.childAt(windowPoint);
    ASSERT_NE(target, nullptr);
    QMimeData mime;
    mime.setUrls(urls);
    const QPointF local = target->mapFrom(&w, windowPoint);
    // The enter event goes first, as in a real drag, and then the drop goes to the same target.
    // The enter takes a QPoint and the drop a QPointF.
    QDragEnterEvent enter(local.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(local, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    QApplication::processEvents();  // the flow runs once the drag has ended
}

TEST(MainDialog, DropsRouteByButtonAndNothingElseAccepts) {
    Recorder rec;
    MainDialog w(rec.Routes(/*withEmail=*/true));
    w.Initialise();
    w.show();
    QApplication::processEvents();
    const QList<QUrl> urls = {QUrl::fromLocalFile("/tmp/a b.txt"), QUrl::fromLocalFile("/tmp/c")};

    struct Case {
        const char* where;
        QPoint point;
        const char* expected;  // nullptr: nothing happens
    } cases[] = {
        {"encrypt button", CenterOf(w, w.Button(kCmdEncrypt)), "encrypt:/tmp/a b.txt:/tmp/c"},
        {"e-mail button", CenterOf(w, w.Button(kCmdEncryptEmail)), "email:/tmp/a b.txt:/tmp/c"},
        {"decrypt button", CenterOf(w, w.Button(kCmdDecrypt)), "decrypt:/tmp/a b.txt:/tmp/c"},
        {"separator", CenterOf(w, w.Separator()), nullptr},
        {"margin left of the buttons", w.Button(kCmdEncrypt)->mapTo(&w, QPoint(-3, 10)), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        rec.calls.clear();
        DropUrls(w, c.point, urls);
        if (c.expected) {
            // Exactly one call is required, so a drop routed twice also fails.
            ASSERT_EQ(rec.calls.size(), 1u);
            EXPECT_EQ(rec.calls[0], c.expected);
        } else {
            EXPECT_TRUE(rec.calls.empty());
        }
    }

    // A name is bytes: one that is not UTF-8 (and odd but valid ones) come
    // through as they are.
    rec.calls.clear();
    // The encoded form yields raw bytes that are not UTF-8. The expected string shows those bytes,
    // a literal "%25" and a newline all passing through unchanged.
    DropUrls(w, CenterOf(w, w.Button(kCmdEncrypt)),
             {QUrl::fromEncoded("file:///tmp/%FF%FEraw.txt"),
              QUrl::fromLocalFile(QString::fromUtf8("/tmp/caf\xC3\xA9 100%25\nx"))});
    EXPECT_EQ(rec.calls,
              std::vector<std::string>{"encrypt:/tmp/\xFF\xFEraw.txt:/tmp/caf\xC3\xA9 100%25\nx"});

    // Only local files are taken; a drop of web links alone does nothing.
    rec.calls.clear();
    // In a mixed drop the web link is filtered out and the local file is kept.
    DropUrls(w, CenterOf(w, w.Button(kCmdDecrypt)),
             {QUrl("https://example.org/x.zef"), QUrl::fromLocalFile("/tmp/y.zef")});
    EXPECT_EQ(rec.calls, std::vector<std::string>{"decrypt:/tmp/y.zef"});
    rec.calls.clear();
    DropUrls(w, CenterOf(w, w.Button(kCmdDecrypt)), {QUrl("https://example.org/x.zef")});
    EXPECT_TRUE(rec.calls.empty());
}

TEST(MainDialog, EmailIsDisabledUntilAFlowIsRegistered) {
    Recorder rec;
    MainDialog w(rec.Routes(/*withEmail=*/false));
    w.Initialise();
    w.show();
    // False because Routes(false) left encryptEmail empty.
    ASSERT_FALSE(w.EmailAvailable());
    EXPECT_FALSE(w.Button(kCmdEncryptEmail)->isEnabled());
    EXPECT_EQ(w.Button(kCmdEncryptEmail)->toolTip().toStdString(), kEmailUnavailableText);
    EXPECT_FALSE(w.Action(kCmdEncryptEmail)->isEnabled());
    EXPECT_EQ(w.Action(kCmdEncryptEmail)->toolTip().toStdString(), kEmailUnavailableText);
    // Neither the drop target nor the command does anything.
    w.EvDropFiles({"/tmp/a"}, CenterOf(w, w.Button(kCmdEncryptEmail)));
    w.OnCommand(kCmdEncryptEmail);
    EXPECT_TRUE(rec.calls.empty());

    // A registered flow is what the default routes use.
    LRegisterEncryptEmailHandler([&rec](QWidget*, const std::vector<std::string>& files) {
        rec.calls.push_back("registered:" + std::to_string(files.size()));
    });
    LMainRoutes routes = LDefaultMainRoutes();
    LRegisterEncryptEmailHandler(nullptr);
    MainDialog withEmail(std::move(routes));
    withEmail.Initialise();
    withEmail.show();
    EXPECT_TRUE(withEmail.Button(kCmdEncryptEmail)->isEnabled());
    EXPECT_EQ(withEmail.Button(kCmdEncryptEmail)->toolTip().toStdString(), "Encrypt an Email");
    withEmail.EvDropFiles({"/tmp/a", "/tmp/b"},
                          CenterOf(withEmail, withEmail.Button(kCmdEncryptEmail)));
    withEmail.OnCommand(kCmdEncryptEmail);
    // The drop passes two files and the command passes none, hence "registered:2" followed by
    // "registered:0".
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"registered:2", "registered:0"}));
}

TEST(MainDialog, WindowTextsButtonsAndToolbar) {
    Recorder rec;
    MainDialog w(rec.Routes(true));
    // Initialise is not called here; the texts, icons and status line already exist after
    // construction.
    w.show();
    EXPECT_EQ(w.windowTitle().toStdString(), "Zef");
    EXPECT_EQ(w.Button(kCmdEncrypt)->toolTip().toStdString(), "Encrypt a file or folder");
    EXPECT_EQ(w.Button(kCmdEncryptEmail)->toolTip().toStdString(), "Encrypt an Email");
    EXPECT_EQ(w.Button(kCmdDecrypt)->toolTip().toStdString(), "Decrypt a file");
    for (int command : {kCmdEncrypt, kCmdEncryptEmail, kCmdDecrypt}) {
        EXPECT_FALSE(w.Button(command)->icon().isNull()) << command;
    }
    auto* status = w.statusBar()->findChild<QLabel*>("statusLine");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text().toStdString(), "Zef 2.16");

    QAction* prefs = w.ToolbarAction(kCmdPreferences);
    ASSERT_NE(prefs, nullptr);
    EXPECT_EQ(prefs->text().toStdString(), "Preferences");
    EXPECT_EQ(prefs->toolTip().toStdString(), "Adjust settings and options");
    // The order of trigger and clicks is the order expected in the recorded calls.
    prefs->trigger();
    w.Button(kCmdEncrypt)->click();
    w.Button(kCmdDecrypt)->click();
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"prefs", "wizard", "decrypt-chosen"}));

    // The separator sits between the e-mail and decrypt buttons.
    const int sepX = w.Separator()->mapTo(&w, QPoint(0, 0)).x();
    EXPECT_GT(sepX, w.Button(kCmdEncryptEmail)->mapTo(&w, QPoint(0, 0)).x());
    EXPECT_LT(sepX, w.Button(kCmdDecrypt)->mapTo(&w, QPoint(0, 0)).x());
}

TEST(MainDialog, MenusAndShortcuts) {
    Recorder rec;
    MainDialog w(rec.Routes(true));
    struct Item {
        const char* menu;
        const char* title;
        const char* shortcut;
        const char* call;
    } items[] = {
        {"Zef", "Encrypt files or folders...", "Ctrl+F", "wizard"},
        {"Zef", "Encrypt an email...", "Ctrl+E", "email"},
        {"Zef", "Decrypt a file...", "Ctrl+D", "decrypt-chosen"},
        {"Zef", "", "", nullptr},
        {"Zef", "Quit", "Ctrl+Q", nullptr},
        {"Tools", "Validate hash...", "Ctrl+V", "hash"},
        {"Tools", "", "", nullptr},
        {"Tools", "Preferences...", "Ctrl+,", "prefs"},
        {"Help", "About Zef", "", "about"},
    };
    std::vector<std::string> seen;
    // Builds "menu|title|shortcut" for every entry, for example "Tools|Preferences...|Ctrl+,".
    // Separators give an empty title and shortcut, so their places in the order are checked too.
    for (QAction* top : w.menuBar()->actions()) {
        for (QAction* a : top->menu()->actions()) {
            seen.push_back(top->text().toStdString() + "|" + a->text().toStdString() + "|" +
                           a->shortcut().toString(QKeySequence::PortableText).toStdString());
        }
    }
    std::vector<std::string> expected;
    for (const Item& i : items) {
        expected.push_back(std::string(i.menu) + "|" + i.title + "|" + i.shortcut);
    }
    EXPECT_EQ(seen, expected);

    // Each item and its Ctrl key send the same command; Ctrl+V is hash
    // validation, not a paste.
    for (const Item& i : items) {
        // Separators and Quit have no route to record, so they are skipped.
        if (!i.call)
            continue;
        SCOPED_TRACE(i.title);
        QAction* action = nullptr;
        for (QAction* top : w.menuBar()->actions())
            for (QAction* a : top->menu()->actions())
                if (a->text() == QString::fromUtf8(i.title))
                    action = a;
        ASSERT_NE(action, nullptr);
        rec.calls.clear();
        action->trigger();
        // A shortcut longer than five characters has its key at index 5: "Ctrl+E"[5] is 'E' and
        // "Ctrl+,"[5] is ','.
        if (std::string(i.shortcut).size() > 5) {  // "Ctrl+X"
            EXPECT_TRUE(w.EvKeyDown(i.shortcut[5], Qt::ControlModifier));
        }
        // A non-empty shortcut means two calls, one from the trigger and one from the key. About
        // has no shortcut, so it expects one.
        EXPECT_EQ(rec.calls, std::vector<std::string>(i.shortcut[0] ? 2 : 1, i.call));
    }
    // Through the toolkit's own key handling, as a person types it.
    w.show();
    // The window is made active so that its shortcuts fire for key presses sent to a child button.
    QApplication::setActiveWindow(&w);
    QApplication::processEvents();
    rec.calls.clear();
    for (Qt::Key key : {Qt::Key_V, Qt::Key_F, Qt::Key_Comma}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier);
        QApplication::sendEvent(w.Button(kCmdEncrypt), &press);
    }
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"hash", "wizard", "prefs"}));

    rec.calls.clear();
    // Plain V, the unmapped Ctrl+X and Ctrl+Shift+V are all refused, so the modifiers must be
    // exactly Control.
    EXPECT_FALSE(w.EvKeyDown('V', Qt::NoModifier));
    EXPECT_FALSE(w.EvKeyDown('X', Qt::ControlModifier));
    EXPECT_FALSE(w.EvKeyDown('V', Qt::ControlModifier | Qt::ShiftModifier));
    w.OnCommand(9021);  // an id outside the table does nothing
    EXPECT_TRUE(rec.calls.empty());
}

TEST(MainDialog, DocumentsOpenedBeforeInitialisationWaitAndKeepTheirOrder) {
    Recorder rec;
    MainDialog w(rec.Routes());
    w.OpenDocuments({"/d/1.zef", "/d/2.cry", "/d/3.zef"});
    // A second list sent while one is pending is dropped, not appended, so only the first three
    // files open.
    w.OpenDocuments({"/d/ignored.zef"});  // a second list while one is pending
    EXPECT_TRUE(rec.calls.empty());
    w.Initialise();
    EXPECT_EQ(rec.calls,
              (std::vector<std::string>{"open:/d/1.zef", "open:/d/2.cry", "open:/d/3.zef"}));
    rec.calls.clear();
    // After Initialise, a document opens at once.
    w.OpenDocuments({"/d/4.zef"});
    EXPECT_EQ(rec.calls, std::vector<std::string>{"open:/d/4.zef"});
}

TEST(MainDialog, QuitClosesAFrontDialogAsCancelledFirst) {
    Recorder rec;
    MainDialog w(rec.Routes());
    w.Initialise();
    w.show();
    QDialog dialog(&w);
    dialog.setModal(true);
    dialog.show();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::activeModalWidget(), &dialog);

    // A quit while a modal dialog is in front rejects and hides that dialog first. The window
    // stays up and the end route is not called yet.
    w.OnCommand(kCmdQuit);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(w.isVisible());  // the quit is tried again later
    EXPECT_TRUE(rec.calls.empty());
    // Waiting 400 ms lets the retried quit run; it hides the window and records "end:0".
    Spin(400);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(rec.calls, std::vector<std::string>{"end:0"});
    // A quit that lands before the event loop runs (while the start-up
    // command's job winds down) ends the start-up too: ending the loop
    // does nothing then.
    EXPECT_TRUE(w.CloseRequested());
}

TEST(MainDialog, CloseFromACommandKeepsItsStatus) {
    Recorder rec;
    MainDialog w(rec.Routes());
    w.Initialise();
    w.show();
    EXPECT_FALSE(w.CloseRequested());
    // The status passed to ApiClose is kept as ExitStatus and reaches the end route as "end:1".
    w.ApiClose(1);
    EXPECT_TRUE(w.CloseRequested());
    EXPECT_EQ(w.ExitStatus(), 1);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(rec.calls, std::vector<std::string>{"end:1"});
}

TEST(MainDialog, PlacementIsSavedOnQuitAndRestoredOnTheScreen) {
    Recorder rec;
    {
        LUserSettingSet<int>("MainWindow", "X", 40);
        LUserSettingSet<int>("MainWindow", "Y", 30);
        MainDialog w(rec.Routes());
        w.Initialise();
        w.show();
        EXPECT_EQ(w.pos(), QPoint(40, 30));
        w.move(70, 50);
        // RequestQuit saves the position that `move` set.
        w.RequestQuit();
        EXPECT_EQ(LUserSettingGet<int>("MainWindow", "X", -1), 70);
        EXPECT_EQ(LUserSettingGet<int>("MainWindow", "Y", -1), 50);
    }
    // A place off every screen is pulled back onto it.
    LUserSettingSet<int>("MainWindow", "X", 100000);
    LUserSettingSet<int>("MainWindow", "Y", -500);
    MainDialog w(rec.Routes());
    w.Initialise();
    w.show();
    const QRect screen = w.screen()->availableGeometry();
    // A stored place far off-screen is moved so that the frame's top-left lies on the available
    // area and its right edge is no further than screen.right() + 1.
    EXPECT_TRUE(screen.contains(w.frameGeometry().topLeft()));
    EXPECT_LE(w.frameGeometry().right(), screen.right() + 1);
}

TEST(MainDialog, EnterOnAFocusedButtonRunsItsCommand) {
    Recorder rec;
    MainDialog w(rec.Routes());
    w.Initialise();
    w.show();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w.Button(kCmdDecrypt), &enter);
    // The Return press is handled later, so the test waits before checking.
    Spin(300);
    EXPECT_EQ(rec.calls, std::vector<std::string>{"decrypt-chosen"});
    // The disabled e-mail button is left out of the tab chain.
    EXPECT_EQ(w.Button(kCmdEncrypt)->nextInFocusChain(), w.Button(kCmdEncryptEmail));
    EXPECT_FALSE(w.Button(kCmdEncryptEmail)->isEnabled());
}

// The real flows behind the window: a file dropped on the encrypt button
// becomes a container beside it, and that container handed over as an
// opened document (before the window is initialised) decrypts again.
TEST(MainDialog, DropAndOpenedDocumentReachTheRealFlows) {
    zeftest::ScratchFolder folder;
    const std::string input = folder / "note.txt";
    ASSERT_TRUE(zeftest::WriteFile(input, "the secret note"));
    LSetSetting(zefsettings::kOutputLocationType, 1);  // beside the input
    LSetSetting(zefsettings::kShowSuccessEncrypt, true);

    LMainRoutes routes = LDefaultMainRoutes();
    // Without this route, ending a flow would not try to end the test's event loop.
    routes.endEventLoop = nullptr;
    {
        // The scripted dialogs give the password and answer every message box. The scope ends
        // before the container is checked.
        zeftest::ScriptedDialogs dialogs;
        dialogs.Password("pw-123").AnswerEveryBox();
        MainDialog w(routes);
        w.Initialise();
        w.show();
        w.EvDropFiles({input}, CenterOf(w, w.Button(kCmdEncrypt)));
        EXPECT_EQ(dialogs.Requests(zeftest::DialogKind::Password).size(), 1u);
    }
    ASSERT_FALSE(zeftest::ReadFile(folder / "note.zef").empty());
    // The input is removed so that the decryption below must recreate it for the content check to
    // pass.
    ASSERT_EQ(unlink(input.c_str()), 0);

    zeftest::ScriptedDialogs dialogs;
    dialogs.Password("pw-123").AnswerEveryBox();
    // Not every scripted answer has to be used in this part.
    dialogs.AllowUnused();
    MainDialog w(routes);
    w.OpenDocuments({folder / "note.zef"});
    // No prompt appears before Initialise; the opened document waits until then.
    EXPECT_TRUE(dialogs.Requests().empty());
    w.Initialise();
    EXPECT_EQ(zeftest::ReadFile(input), "the secret note");
    // The location type is set back to 0 so that this setting does not carry into later tests.
    LSetSetting(zefsettings::kOutputLocationType, 0);
}

}  // namespace
