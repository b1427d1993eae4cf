#pragma once
// The main window: three large buttons (encrypt, encrypted e-mail,
// decrypt), a status line, a toolbar with "Preferences", the menus and
// shortcuts, the drop targets and the routing of every command, dropped
// file, opened document and quit request to the flows.

#include <QMainWindow>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/ApiCommand.h"

class QAction;
class QToolButton;
class QFrame;

// Where the main window's commands lead. LDefaultMainRoutes() gives the
// real flows; tests substitute recorders.
struct LMainRoutes {
    std::function<void(QWidget* parent)> encryptWizard;
    // Empty while no e-mail flow is part of the build.
    std::function<void(QWidget* parent, const std::vector<std::string>& attachments)> encryptEmail;
    std::function<void(QWidget* parent)> decryptChosen;
    std::function<void(QWidget* parent)> validateHash;
    std::function<void(QWidget* parent)> preferences;
    std::function<void(QWidget* parent)> about;
    std::function<void(const std::vector<std::string>& paths)> encryptDropped;
    std::function<void(const std::vector<std::string>& paths)> decryptDropped;
    std::function<void(const std::string& path)> openDocument;
    // Ends the application's event loop with a status.
    std::function<void(int status)> endEventLoop;
};
LMainRoutes LDefaultMainRoutes();

// The flow a drop point leads to.
enum class LDropTarget { None, Email, Decrypt, Encrypt };

class MainDialog : public QMainWindow, public LQORAPIServerHandler, public LApiHost {
    Q_OBJECT

public:
    explicit MainDialog(LMainRoutes routes, bool headless = false);
    ~MainDialog() override;

    // Marks the window initialised, opens the documents that arrived
    // before, and restores the saved placement.
    void Initialise();
    bool IsInitialised() const { return initialised_; }

    // The open-documents event: kept while the window is not initialised
    // (a second list arriving meanwhile is ignored), handled at once after.
    void OpenDocuments(const std::vector<std::string>& paths);

    // The encrypted e-mail flow, starting with these attachments (the
    // e-mail button and menu item start it empty).
    void EncryptEmail(const std::vector<std::string>& attachments);

    // Runs a command of the commands table; other ids do nothing.
    void OnCommand(int command);
    // Looks Ctrl+key up in the shortcut table; true when a command was sent.
    bool EvKeyDown(int qtKey, Qt::KeyboardModifiers modifiers);

    // The drop target at a point in window coordinates (buttons tested in
    // the order e-mail, decrypt, encrypt; a disabled button is no target).
    LDropTarget DropTargetAt(const QPoint& windowPoint) const;
    // Routes dropped paths by the drop point (window coordinates).
    void EvDropFiles(const std::vector<std::string>& paths, const QPoint& windowPoint);

    // Quit: closes a dialog of Zef in front as cancelled and tries again
    // later; otherwise saves the placement, hides the window and ends the
    // event loop with ExitStatus().
    void RequestQuit();

    // Command receiver of the command line.
    int EvAPICommand(int count, const char* const* words, std::string& reply) override;

    // What a command needs of the application.
    void ApiShowMainWindow() override;
    void ApiHideMainWindow() override;
    void ApiClose(int status) override;
    bool ApiHeadless() const override { return headless_; }

    // Set once a command or a quit asked the application to end.
    bool CloseRequested() const { return closeRequested_; }
    int ExitStatus() const { return exitStatus_; }

    // The menu or toolbar action of a command (the first one made), the
    // large button of a command, and the separator between the buttons.
    QAction* Action(int command) const;
    QAction* ToolbarAction(int command) const;
    QToolButton* Button(int command) const;
    QFrame* Separator() const { return separator_; }
    bool EmailAvailable() const { return static_cast<bool>(routes_.encryptEmail); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildMenus();
    void BuildToolbar();
    void BuildButtons();
    void HandlePendingDocuments();
    void RestorePlacement();
    void SavePlacement();
    void KeepOnScreen();
    QToolButton* MakeLargeButton(int command, const char* iconName, const char* tooltip,
                                 const char* caption);

    LMainRoutes routes_;
    bool headless_ = false;
    bool initialised_ = false;
    bool closeRequested_ = false;
    bool quitting_ = false;
    bool placementRestored_ = false;
    int exitStatus_ = 0;
    std::optional<std::vector<std::string>> pendingDocuments_;
    std::optional<QPoint> savedPlace_;  // checked against the screen when shown
    std::map<int, QAction*> actions_;
    std::map<int, QAction*> toolbarActions_;
    std::map<int, QToolButton*> buttons_;
    QFrame* separator_ = nullptr;
};
