#pragma once
// Every question a job or flow asks a person goes through this interface:
// the desktop application answers it with Qt dialogs, tests with a
// scripted double that records every title and text, and the command line
// without a display with an implementation that refuses every question.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

enum class LMessageIcon { None, Information, Warning, Critical, Question };

struct LMessageBoxRequest {
    std::string title;
    std::string text;
    std::vector<std::string> buttons{"OK"};  // in display order
    std::string checkBoxText;                // empty: no check box
    bool checkBoxInitial = false;
    int defaultButton = 0;  // index into buttons
    int escapeButton = -1;  // index answered by Escape; -1: last button
    LMessageIcon icon = LMessageIcon::None;
};

struct LMessageBoxAnswer {
    int button = -1;  // index into the request's buttons; -1 closed without a choice
    bool checked = false;
};

struct LFileFilter {
    std::string name;                     // "ZEF files"
    std::vector<std::string> extensions;  // without dots: {"zef"}
};

// A note shown at a field of a dialog ("Please specify input file").
struct LFieldNoteRequest {
    std::string title;  // "ZEF Encryption"
    std::string text;
    std::string field;       // the field's label, for records and accessibility
    void* anchor = nullptr;  // the toolkit element it points at (a QWidget* on the desktop)
};

struct LPasswordRequest {
    std::string title = "Enter Password";
    bool confirm = false;  // show a second "Confirm:" field
};

struct LPasswordAnswer {
    bool accepted = false;
    std::string password;
    std::string confirm;
};

class LUserDialogs {
public:
    virtual ~LUserDialogs() = default;
    virtual LMessageBoxAnswer MessageBox(const LMessageBoxRequest& request) = 0;
    // Each chooser returns the chosen path, or nothing when cancelled.
    virtual std::optional<std::string> OpenFile(const std::string& title,
                                                const std::string& startFolder,
                                                const LFileFilter& filter) = 0;
    // An open chooser that takes several files at once; empty when
    // cancelled. By default one OpenFile question.
    virtual std::vector<std::string> OpenFiles(const std::string& title,
                                               const std::string& startFolder,
                                               const LFileFilter& filter) {
        std::optional<std::string> path = OpenFile(title, startFolder, filter);
        if (!path) {
            return {};
        }
        return {*path};
    }
    virtual std::optional<std::string> SaveFile(const std::string& prompt,
                                                const std::string& startFolder,
                                                const std::string& proposedName,
                                                const LFileFilter& filter) = 0;
    virtual std::optional<std::string> ChooseFolder(const std::string& prompt,
                                                    const std::string& startFolder) = 0;
    // One raw password prompt; the checks of the entered text (empty,
    // mismatch) are made by the caller, see ui-independent helpers below.
    virtual LPasswordAnswer AskPassword(const LPasswordRequest& request) = 0;
    // A note at a field; needs no answer. By default a box with "OK".
    virtual void FieldNote(const LFieldNoteRequest& request);
};

// Longest password a dialog accepts, in bytes.
inline constexpr std::size_t kMaxPasswordBytes = 259;

// The implementation in effect (not owned). Without one installed, every
// question is answered as cancelled.
LUserDialogs& LDialogs();
// Installs dialogs (nullptr: the cancelling default); returns the one
// installed before (nullptr when it was the default).
LUserDialogs* LSetDialogs(LUserDialogs* dialogs);

// Convenience: a box with the single button "OK".
void LAlert(const std::string& title, const std::string& text,
            LMessageIcon icon = LMessageIcon::None);

// The decrypt password dialog: asks until a non-empty password is given,
// showing "Empty passwords are not allowed." (title "ZEF Encryption
// Software") for an empty one, and refusing one longer than
// kMaxPasswordBytes with a message. Nothing when cancelled.
std::optional<std::string> LAskDecryptPassword();
// The encrypt password dialog with "Password:" and "Confirm:": refuses an
// empty password and different entries ("Passwords do not match.").
std::optional<std::string> LAskEncryptPassword();
