/*
 * MainDialog builds its menus, toolbar and three large buttons from the command tables. It sends
 * each command, shortcut, drop and opened document through the LMainRoutes it was given, and skips
 * any route left empty. Drops arrive through DropArea, which asks the window which enabled button
 * lies under the point and defers the flow with a zero-delay timer. Documents passed before
 * Initialise wait in pendingDocuments_. Initialise opens them and then restores the saved
 * position, which KeepOnScreen clamps once the window is shown. Quit requests from the menu, the
 * close box and the API all end in RequestQuit.
 */
#include "app/MainDialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <climits>

#include "app/Commands.h"
#include "app/EmailFeature.h"
#include "app/InstallStep.h"
#include "container/Flows.h"
#include "settings/Settings.h"
#include "settings/SettingsKeys.h"
#include "ui/ChecksumDialog.h"
#include "ui/DroppedPaths.h"
#include "ui/EncryptWizard.h"
#include "ui/PreferencesDialog.h"

namespace {

// Builds one icon from resource PNGs at 24, 48 and 96 pixels so Qt can pick the nearest size; e.g.
// name "encrypt" adds ":/zef/icons/encrypt-24.png" plus the 48 and 96 files.
QIcon ZefIcon(const char* name) {
    QIcon icon;
    const QString base = QStringLiteral(":/zef/icons/") + QString::fromLatin1(name);
    for (int size : {24, 48, 96}) {
        icon.addFile(base + QStringLiteral("-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

// The local files among dropped URLs.
// A large button: answers Enter as well as Space, and takes the focus by
// tab and click.
class LargeButton : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    // Plain Return or Enter plays the click animation, which emits clicked just as Space does;
    // Enter with any modifier falls through to the base handler.
    void keyPressEvent(QKeyEvent* event) override {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            event->modifiers() == Qt::NoModifier) {
            animateClick();
            return;
        }
        QToolButton::keyPressEvent(event);
    }
};

// The window's central area: takes file drops and hands them to the main
// window with the drop point; only the large buttons accept them.
class DropArea : public QWidget {
public:
    explicit DropArea(MainDialog* owner) : QWidget(owner), owner_(owner) { setAcceptDrops(true); }

protected:
    // Entry is accepted only when the drag carries at least one local path; which button it would
    // land on is decided on each move.
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (!LDroppedLocalPaths(event->mimeData()).empty()) {
            event->acceptProposedAction();
        } else {
            event->ignore();
        }
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        // The point is mapped into window coordinates because DropTargetAt measures the buttons
        // relative to the window.
        const QPoint point = mapTo(owner_, event->position().toPoint());
        const LDropTarget target = owner_->DropTargetAt(point);
        Highlight(target);
        if (target != LDropTarget::None) {
            event->acceptProposedAction();
        } else {
            event->ignore();
        }
    }
    // Clearing here keeps a button from staying pressed after the drag leaves the area.
    void dragLeaveEvent(QDragLeaveEvent*) override { Highlight(LDropTarget::None); }
    void dropEvent(QDropEvent* event) override {
        Highlight(LDropTarget::None);
        const QPoint point = mapTo(owner_, event->position().toPoint());
        std::vector<std::string> paths = LDroppedLocalPaths(event->mimeData());
        // Both checks are repeated because the drop can fall outside every enabled button even
        // though entry was accepted.
        if (paths.empty() || owner_->DropTargetAt(point) == LDropTarget::None) {
            event->ignore();
            return;
        }
        event->acceptProposedAction();
        // The flows open modal windows: run them after the drag has ended.
        QPointer<MainDialog> owner(owner_);
        QTimer::singleShot(0, owner_, [owner, paths, point] {
            if (owner) {
                owner->EvDropFiles(paths, point);
            }
        });
    }

private:
    // Shows the button a drop would go to as pressed.
    void Highlight(LDropTarget target) {
        // Exactly the target's button is shown down; with None, all three are raised.
        const std::pair<int, LDropTarget> buttons[] = {
            {kCmdEncrypt, LDropTarget::Encrypt},
            {kCmdEncryptEmail, LDropTarget::Email},
            {kCmdDecrypt, LDropTarget::Decrypt},
        };
        for (const auto& [command, which] : buttons) {
            if (QToolButton* button = owner_->Button(command)) {
                button->setDown(which == target);
            }
        }
    }

    MainDialog* owner_;
};

}  // namespace

// encryptEmail copies the handler registered at this moment, so a registration made later does not
// reach a window already built with these routes.
LMainRoutes LDefaultMainRoutes() {
    LMainRoutes routes;
    routes.encryptWizard = [](QWidget* parent) { LRunEncryptWizard(parent); };
    routes.encryptEmail = LRegisteredEncryptEmailHandler();
    // The parent is ignored and an empty path is passed.
    routes.decryptChosen = [](QWidget*) { LDecryptChosenFile(std::string()); };
    routes.validateHash = [](QWidget* parent) { LRunChecksumDialog(parent); };
    routes.preferences = [](QWidget* parent) { LRunPreferencesDialog(parent); };
    routes.about = [](QWidget* parent) {
        QMessageBox::about(parent, QStringLiteral("About Zef"),
                           QStringLiteral("<b>Zef %1</b><p>File encryption by QOR Software.</p>"
                                          "<p>Encrypts files and folders into password-"
                                          "protected containers, decrypts them, and creates "
                                          "and validates file hashes.</p>")
                               .arg(QString::fromLatin1(kZefVersion)));
    };
    routes.encryptDropped = [](const std::vector<std::string>& paths) {
        LEncryptDroppedFiles(paths);
    };
    routes.decryptDropped = [](const std::vector<std::string>& paths) {
        LDecryptDroppedFiles(paths);
    };
    routes.openDocument = [](const std::string& path) { LDecryptContainerByPath(path); };
    // QCoreApplication::exit makes a running exec() return this status.
    routes.endEventLoop = [](int status) { QCoreApplication::exit(status); };
    return routes;
}

MainDialog::MainDialog(LMainRoutes routes, bool headless)
    : routes_(std::move(routes)), headless_(headless) {
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Zef"));
    setWindowIcon(ZefIcon("zef"));
    BuildMenus();
    BuildToolbar();
    BuildButtons();
    statusBar()->setSizeGripEnabled(false);
    // The status label gets stretch 1 so it fills the bar; the size grip is off because the
    // window's size is fixed below.
    auto* status = new QLabel(QStringLiteral("Zef %1").arg(QString::fromLatin1(kZefVersion)));
    status->setObjectName(QStringLiteral("statusLine"));
    status->setContentsMargins(6, 0, 6, 0);
    statusBar()->addWidget(status, 1);
    // SetFixedSize locks the window to its layout's size hint, so the user cannot resize it and it
    // changes size only with its contents.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

MainDialog::~MainDialog() = default;

// Each button is recorded in buttons_ under its command, where Button, DropTargetAt and the drop
// highlight find it; a second button for the same command replaces the first in the map.
QToolButton* MainDialog::MakeLargeButton(int command, const char* iconName, const char* tooltip,
                                         const char* caption) {
    // Created without a parent; adding it to the row layout in BuildButtons reparents it to the
    // drop area.
    auto* button = new LargeButton;
    button->setIcon(ZefIcon(iconName));
    button->setIconSize(QSize(48, 48));
    button->setText(QString::fromUtf8(caption));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setMinimumSize(88, 80);
    button->setToolTip(QString::fromUtf8(tooltip));
    button->setFocusPolicy(Qt::StrongFocus);
    button->setAutoRaise(false);
    connect(button, &QToolButton::clicked, this, [this, command] { OnCommand(command); });
    buttons_[command] = button;
    return button;
}

void MainDialog::BuildButtons() {
    // The buttons do not accept drops themselves, so drags over them are delivered to this area,
    // their parent, which accepts them.
    auto* area = new DropArea(this);
    auto* row = new QHBoxLayout(area);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(8);
    QToolButton* encrypt =
        MakeLargeButton(kCmdEncrypt, "encrypt", "Encrypt a file or folder", "Encrypt");
    QToolButton* email = MakeLargeButton(kCmdEncryptEmail, "email", "Encrypt an Email", "E-mail");
    QToolButton* decrypt = MakeLargeButton(kCmdDecrypt, "decrypt", "Decrypt a file", "Decrypt");
    separator_ = new QFrame;
    separator_->setObjectName(QStringLiteral("separator114"));
    separator_->setFrameShape(QFrame::VLine);
    separator_->setFrameShadow(QFrame::Sunken);
    separator_->setFixedWidth(2);
    row->addWidget(encrypt);
    row->addWidget(email);
    row->addWidget(separator_);
    row->addWidget(decrypt);
    setCentralWidget(area);
    // Disabling the e-mail button also removes it as a drop target, because DropTargetAt skips
    // disabled buttons.
    if (!EmailAvailable()) {
        email->setEnabled(false);
        email->setToolTip(QString::fromUtf8(kEmailUnavailableText));
    }
    // The tab order follows the visual order, and encrypt gets the first focus, so pressing Enter
    // at once starts the encrypt wizard.
    setTabOrder(encrypt, email);
    setTabOrder(email, decrypt);
    encrypt->setFocus();
}

void MainDialog::BuildMenus() {
    for (const LMenuDesc& desc : LMainMenus()) {
        QMenu* menu = menuBar()->addMenu(QString::fromUtf8(desc.title));
        menu->setToolTipsVisible(true);
        for (const LMenuItemDesc& item : desc.items) {
            // A kCmdNone item becomes a separator, and its null title is never read.
            if (item.command == kCmdNone) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(QString::fromUtf8(item.title));
            const int command = item.command;
            if (item.ctrlKey) {
                // Qt::Key values for letters and ',' equal their upper-case ASCII codes, so 'F'
                // gives Ctrl+F and ',' gives Ctrl+Comma.
                action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key(item.ctrlKey)));
            }
            // Menu roles let the platform move Quit, Preferences and About into its application
            // menu where it has one.
            if (command == kCmdQuit) {
                action->setMenuRole(QAction::QuitRole);
            } else if (command == kCmdPreferences) {
                action->setMenuRole(QAction::PreferencesRole);
            } else if (command == kCmdAbout) {
                action->setMenuRole(QAction::AboutRole);
            }
            if (command == kCmdEncryptEmail && !EmailAvailable()) {
                action->setEnabled(false);
                action->setToolTip(QString::fromUtf8(kEmailUnavailableText));
            }
            connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
            // emplace does not overwrite an existing entry, so a command that the table repeats
            // keeps its earliest action.
            actions_.emplace(command, action);
        }
    }
}

// The toolbar cannot be moved, floated or hidden; the window's context menu, which could offer to
// hide it, is turned off.
void MainDialog::BuildToolbar() {
    QToolBar* bar = addToolBar(QStringLiteral("ToolBar"));
    bar->setObjectName(QStringLiteral("ToolBar"));
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->setIconSize(QSize(24, 24));
    bar->toggleViewAction()->setEnabled(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    QAction* prefs = bar->addAction(ZefIcon("preferences"), QStringLiteral("Preferences"));
    prefs->setToolTip(QStringLiteral("Adjust settings and options"));
    connect(prefs, &QAction::triggered, this, [this] { OnCommand(kCmdPreferences); });
    // Kept apart from actions_ because Preferences also has a menu action under the same command
    // id.
    toolbarActions_[kCmdPreferences] = prefs;
}

// These lookups return null for a command without an entry; e.g. ToolbarAction(kCmdEncrypt) is
// null.
QAction* MainDialog::Action(int command) const {
    auto it = actions_.find(command);
    return it == actions_.end() ? nullptr : it->second;
}

QAction* MainDialog::ToolbarAction(int command) const {
    auto it = toolbarActions_.find(command);
    return it == toolbarActions_.end() ? nullptr : it->second;
}

QToolButton* MainDialog::Button(int command) const {
    auto it = buttons_.find(command);
    return it == buttons_.end() ? nullptr : it->second;
}

void MainDialog::Initialise() {
    // initialised_ is set first so that any later OpenDocuments call is handled at once instead of
    // waiting.
    initialised_ = true;
    HandlePendingDocuments();
    RestorePlacement();
}

void MainDialog::OpenDocuments(const std::vector<std::string>& paths) {
    if (pendingDocuments_) {
        return;  // one list at a time
    }
    pendingDocuments_ = paths;
    if (initialised_) {
        HandlePendingDocuments();
    }
}

void MainDialog::HandlePendingDocuments() {
    if (!pendingDocuments_) {
        return;
    }
    // The list stays pending while it is handled, so a list arriving from
    // inside a flow's dialog is ignored rather than interleaved.
    const std::vector<std::string> paths = *pendingDocuments_;
    // Each path goes to openDocument in order; with no route the paths are dropped, but the list
    // is still cleared.
    for (const std::string& path : paths) {
        if (routes_.openDocument) {
            routes_.openDocument(path);
        }
    }
    pendingDocuments_.reset();
}

// E-mail goes through EncryptEmail with no attachments and quit goes through RequestQuit; other
// commands call their route only when it is set.
void MainDialog::OnCommand(int command) {
    switch (command) {
        case kCmdEncrypt:
            if (routes_.encryptWizard) {
                routes_.encryptWizard(this);
            }
            break;
        case kCmdEncryptEmail:
            EncryptEmail({});
            break;
        case kCmdDecrypt:
            if (routes_.decryptChosen) {
                routes_.decryptChosen(this);
            }
            break;
        case kCmdValidateHash:
            if (routes_.validateHash) {
                routes_.validateHash(this);
            }
            break;
        case kCmdPreferences:
            if (routes_.preferences) {
                routes_.preferences(this);
            }
            break;
        case kCmdAbout:
            if (routes_.about) {
                routes_.about(this);
            }
            break;
        case kCmdQuit:
            RequestQuit();
            break;
        default:
            break;
    }
}

void MainDialog::EncryptEmail(const std::vector<std::string>& attachments) {
    if (routes_.encryptEmail) {
        routes_.encryptEmail(this, attachments);
    }
}

bool MainDialog::EvKeyDown(int qtKey, Qt::KeyboardModifiers modifiers) {
    // Only Ctrl counts, with or without the keypad flag; Ctrl+Shift+F is rejected because the
    // masked modifiers are then Ctrl|Shift.
    if ((modifiers & ~Qt::KeypadModifier) != Qt::ControlModifier) {
        return false;
    }
    // Keys outside printable ASCII, such as arrows with their large Qt codes, are refused before
    // the char cast could truncate them; Ctrl+F arrives as 0x46, 'F', and gives kCmdEncrypt.
    if (qtKey < 0x20 || qtKey > 0x7e) {
        return false;
    }
    const int command = LAcceleratorCommand(static_cast<char>(qtKey));
    if (command == kCmdNone) {
        return false;
    }
    OnCommand(command);
    return true;
}

void MainDialog::keyPressEvent(QKeyEvent* event) {
    if (EvKeyDown(event->key(), event->modifiers())) {
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// The first enabled button whose rectangle holds the point wins, with each rectangle built from
// the button's top-left in window coordinates; a point in the gap between buttons gives None.
LDropTarget MainDialog::DropTargetAt(const QPoint& windowPoint) const {
    const std::pair<int, LDropTarget> order[] = {
        {kCmdEncryptEmail, LDropTarget::Email},
        {kCmdDecrypt, LDropTarget::Decrypt},
        {kCmdEncrypt, LDropTarget::Encrypt},
    };
    for (const auto& [command, target] : order) {
        const QToolButton* button = Button(command);
        if (!button || !button->isEnabled()) {
            continue;
        }
        const QRect rect(button->mapTo(this, QPoint(0, 0)), button->size());
        if (rect.contains(windowPoint)) {
            return target;
        }
    }
    return LDropTarget::None;
}

void MainDialog::EvDropFiles(const std::vector<std::string>& paths, const QPoint& windowPoint) {
    if (paths.empty()) {
        return;
    }
    // The target is worked out again here, so a button disabled between the drop and this deferred
    // call no longer receives the paths.
    switch (DropTargetAt(windowPoint)) {
        case LDropTarget::Email:
            EncryptEmail(paths);
            break;
        case LDropTarget::Decrypt:
            if (routes_.decryptDropped) {
                routes_.decryptDropped(paths);
            }
            break;
        case LDropTarget::Encrypt:
            if (routes_.encryptDropped) {
                routes_.encryptDropped(paths);
            }
            break;
        case LDropTarget::None:
            break;
    }
}

void MainDialog::RequestQuit() {
    // Once a request has passed the dialog check, quitting_ turns later calls into no-ops and lets
    // closeEvent accept.
    if (quitting_) {
        return;
    }
    // A dialog of Zef in front is closed as if cancelled; the quit is
    // tried again once it has gone.
    QWidget* front = QApplication::activeModalWidget();
    if (!front) {
        front = QApplication::activePopupWidget();
    }
    if (front && front != this) {
        if (auto* dialog = qobject_cast<QDialog*>(front)) {
            dialog->reject();
        } else {
            front->close();
        }
        // A dialog or popup that stays open is tried again every 100 ms until nothing is in front.
        QTimer::singleShot(100, this, [this] { RequestQuit(); });
        return;
    }
    quitting_ = true;
    // Also when the event loop has not started yet (a quit while the
    // start-up command runs): the start-up then ends instead of showing
    // a window that could no longer be closed.
    closeRequested_ = true;
    QCoreApplication::processEvents();
    // Placement is saved before hide() because SavePlacement skips a window that is not visible.
    SavePlacement();
    hide();
    if (routes_.endEventLoop) {
        // exitStatus_ is 0 unless ApiClose set it.
        routes_.endEventLoop(exitStatus_);
    }
}

// A close from the title bar or the system becomes RequestQuit; the close event is accepted only
// once quitting_ is set.
void MainDialog::closeEvent(QCloseEvent* event) {
    if (quitting_) {
        event->accept();
        return;
    }
    event->ignore();
    RequestQuit();
}

int MainDialog::EvAPICommand(int count, const char* const* words, std::string& reply) {
    // The command words go to LEvAPICommand with this window as the host it calls back into.
    return LEvAPICommand(count, words, reply, *this);
}

void MainDialog::ApiShowMainWindow() {
    // A headless window is never shown; a minimized one is restored first, then raised and
    // activated.
    if (headless_) {
        return;
    }
    if (isMinimized()) {
        showNormal();
    }
    show();
    raise();
    activateWindow();
}

void MainDialog::ApiHideMainWindow() {
    hide();
}

void MainDialog::ApiClose(int status) {
    // closeRequested_ is set before RequestQuit, so start-up sees the request through
    // CloseRequested even while an open dialog delays the quit.
    closeRequested_ = true;
    exitStatus_ = status;
    RequestQuit();
}

void MainDialog::RestorePlacement() {
    if (headless_) {
        return;
    }
    using namespace zefsettings;
    // INT_MIN marks a missing coordinate; if either one is missing, the window keeps Qt's default
    // position.
    const int x = LUserSettingGet<int>(kMainWindowX.section, kMainWindowX.key, INT_MIN);
    const int y = LUserSettingGet<int>(kMainWindowY.section, kMainWindowY.key, INT_MIN);
    // Set even when nothing was stored, so that SavePlacement stores the position at quit.
    placementRestored_ = true;
    if (x == INT_MIN || y == INT_MIN) {
        return;
    }
    savedPlace_ = QPoint(x, y);
    move(*savedPlace_);
    // While the window is still hidden, showEvent does the screen check instead.
    if (isVisible()) {
        KeepOnScreen();
    }
}

void MainDialog::KeepOnScreen() {
    if (!savedPlace_) {
        return;
    }
    const QPoint wanted = *savedPlace_;
    // The saved place is consumed, so only the first show after a restore is clamped and later
    // shows keep wherever the user moved the window.
    savedPlace_.reset();
    // The screen containing the saved point is preferred, and the primary screen is used
    // otherwise.
    QScreen* screen = QGuiApplication::screenAt(wanted);
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    if (!screen) {
        return;
    }
    // The whole window stays on the screen, whatever screen it was last on.
    const QRect area = screen->availableGeometry();
    // expandedTo takes the larger of the frame and client sizes in each direction.
    const QSize size = frameGeometry().size().expandedTo(this->size());
    QPoint place;
    // Each coordinate is clamped between the area's start and its far edge minus the window size;
    // e.g. area x 0..1920 with width 300 turns a saved x of 1800 into min(1800, 1620) = 1620, and
    // a saved x of -50 into max(0, -50) = 0.
    place.setX(std::max(area.left(), std::min(wanted.x(), area.x() + area.width() - size.width())));
    place.setY(
        std::max(area.top(), std::min(wanted.y(), area.y() + area.height() - size.height())));
    move(place);
}

void MainDialog::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    KeepOnScreen();
}

void MainDialog::SavePlacement() {
    // Nothing is saved when headless, before RestorePlacement has run, or while hidden, so a
    // window that was never placed does not overwrite the stored position.
    if (headless_ || !placementRestored_ || !isVisible()) {
        return;
    }
    using namespace zefsettings;
    LSetSetting(kMainWindowX, pos().x());
    LSetSetting(kMainWindowY, pos().y());
    LSetSetting(kMainWindowMaximized, isMaximized());
}
