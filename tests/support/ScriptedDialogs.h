#pragma once
// A scripted stand-in for the person in front of the dialogs.
//
//   #include "support/ScriptedDialogs.h"
//   zeftest::ScriptedDialogs dialogs;          // installs itself (LSetDialogs)
//   dialogs.Button("Continue")                 // next message box: press "Continue"
//          .Password("secret", "secret")       // next password prompt: OK with these
//          .File("/tmp/x/a.zef")               // next open/save/folder chooser: this path
//          .Files({"/tmp/a", "/tmp/b"})        // next multiple-file open chooser: these
//          .Cancel();                          // next question of any kind: cancelled
//   RunTheFlow();
//   ASSERT_EQ(dialogs.Requests().size(), 3u);
//   EXPECT_EQ(dialogs.Requests()[0].text, "WARNING:\n...");
//   EXPECT_TRUE(dialogs.Shown("Hash is valid"));
//
// Answers are consumed strictly in order, one per question. A question
// without a scripted answer, or whose kind does not fit the next answer,
// fails the test (ADD_FAILURE) and is answered as cancelled. Field notes
// need no answer: they are only recorded. Answers still unused when the
// double is destroyed fail the test too (call AllowUnused() to permit).
// Every question is recorded with its kind, title, text, buttons and
// check-box text so tests can assert the exact texts.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "task/UserDialogs.h"

namespace zeftest {

enum class DialogKind { MessageBox, OpenFile, SaveFile, ChooseFolder, Password, FieldNote };
const char* DialogKindName(DialogKind kind);

// One question as it was asked.
struct DialogRequest {
    DialogKind kind = DialogKind::MessageBox;
    std::string title;  // box title; chooser title/prompt; password title; note title
    std::string text;   // box text; note text
    std::vector<std::string> buttons;  // message box buttons in order
    std::string checkBoxText;          // message box check box ("" none)
    LMessageIcon icon = LMessageIcon::None;
    std::string startFolder;   // choosers
    std::string proposedName;  // save chooser
    LFileFilter filter;        // open and save choosers
    bool multiple = false;     // open chooser for several files (OpenFiles)
    bool confirm = false;      // password prompt with a "Confirm:" field
    std::string field;         // field note: the field's label
};

class ScriptedDialogs : public LUserDialogs {
public:
    // Installs itself as LDialogs() unless install is false; the
    // destructor puts back what was installed before.
    explicit ScriptedDialogs(bool install = true);
    ~ScriptedDialogs() override;
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

    // ---- scripting (each call adds one answer to the queue) ----
    // Message box: press the button with this index / with this exact name
    // (fails when the box has no such button); the check box ends checked
    // as given.
    ScriptedDialogs& Button(int index, bool checked = false);
    ScriptedDialogs& Button(const std::string& name, bool checked = false);
    // Open, save or folder chooser: choose this path.
    ScriptedDialogs& File(const std::string& path);
    // Open chooser for several files (OpenFiles): choose these paths.
    ScriptedDialogs& Files(const std::vector<std::string>& paths);
    // Password prompt: OK with these entries (confirm defaults to password).
    ScriptedDialogs& Password(const std::string& password);
    ScriptedDialogs& Password(const std::string& password, const std::string& confirm);
    // Any question: cancel it (message box: closed without a choice, -1).
    ScriptedDialogs& Cancel();
    // Message boxes asked once the queue is empty: press the button with
    // this name (or the first one when empty) instead of failing - for
    // flows that show many alerts.
    ScriptedDialogs& AnswerEveryBox(const std::string& name = "");

    void AllowUnused() { allowUnused_ = true; }
    size_t PendingAnswers() const;

    // ---- what was asked ----
    std::vector<DialogRequest> Requests() const;
    // Only the requests of one kind.
    std::vector<DialogRequest> Requests(DialogKind kind) const;
    // The texts of all message boxes and field notes, in order.
    std::vector<std::string> Texts() const;
    // True when a message box or field note showed exactly this text.
    bool Shown(const std::string& text) const;
    // The last request (fails when there was none).
    DialogRequest Last() const;
    void ClearRequests();

    // LUserDialogs
    LMessageBoxAnswer MessageBox(const LMessageBoxRequest& request) override;
    std::optional<std::string> OpenFile(const std::string& title, const std::string& startFolder,
                                        const LFileFilter& filter) override;
    std::vector<std::string> OpenFiles(const std::string& title, const std::string& startFolder,
                                       const LFileFilter& filter) override;
    std::optional<std::string> SaveFile(const std::string& prompt, const std::string& startFolder,
                                        const std::string& proposedName,
                                        const LFileFilter& filter) override;
    std::optional<std::string> ChooseFolder(const std::string& prompt,
                                            const std::string& startFolder) override;
    LPasswordAnswer AskPassword(const LPasswordRequest& request) override;
    void FieldNote(const LFieldNoteRequest& request) override;

private:
    enum class AnswerKind { ButtonIndex, ButtonName, File, Password, Cancel };
    struct Answer {
        AnswerKind kind;
        int index = -1;
        std::string text;  // button name, path or password
        std::string confirm;
        bool checked = false;
        std::vector<std::string> paths;  // File: every chosen path
    };
    // Takes the next answer for a request (recorded first); nullopt after
    // reporting a failure.
    std::optional<Answer> Next(const DialogRequest& request);
    std::optional<std::string> Chooser(const DialogRequest& request);

    mutable std::mutex mutex_;
    std::deque<Answer> answers_;
    std::vector<DialogRequest> requests_;
    bool installed_ = false;
    LUserDialogs* previous_ = nullptr;
    bool allowUnused_ = false;
    bool everyBox_ = false;
    std::string everyBoxButton_;
};

// Installs any LUserDialogs for a scope and restores the previous one.
class DialogsInstaller {
public:
    explicit DialogsInstaller(LUserDialogs& dialogs) : previous_(LSetDialogs(&dialogs)) {}
    ~DialogsInstaller() { LSetDialogs(previous_); }
    DialogsInstaller(const DialogsInstaller&) = delete;
    DialogsInstaller& operator=(const DialogsInstaller&) = delete;

private:
    LUserDialogs* previous_;
};

}  // namespace zeftest
