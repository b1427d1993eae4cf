/*
 * Implements the scripted dialogs. Scripting calls append Answer records to a queue under the
 * mutex. Each dialog override turns its arguments into a DialogRequest, passes it to Next and
 * converts the answer into the dialog interface's reply type. Next records every request, pops the
 * front answer and checks its kind against the request; misses are reported with ADD_FAILURE and
 * then handled like a cancel. Field notes are only recorded, and construction and destruction swap
 * the installed dialogs with LSetDialogs.
 */
#include "ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace zeftest {

const char* DialogKindName(DialogKind kind) {
    switch (kind) {
        case DialogKind::MessageBox:
            return "message box";
        case DialogKind::OpenFile:
            return "open chooser";
        case DialogKind::SaveFile:
            return "save chooser";
        case DialogKind::ChooseFolder:
            return "folder chooser";
        case DialogKind::Password:
            return "password prompt";
        case DialogKind::FieldNote:
            return "field note";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

namespace {

// One-line description for failure messages: kind name and quoted title, then text and buttons
// when present.
std::string Describe(const DialogRequest& r) {
    std::ostringstream out;
    out << DialogKindName(r.kind) << " \"" << r.title << "\"";
    if (!r.text.empty())
        out << " text \"" << r.text << "\"";
    if (!r.buttons.empty()) {
        out << " buttons [";
        for (size_t i = 0; i < r.buttons.size(); ++i)
            out << (i ? ", " : "") << r.buttons[i];
        out << "]";
    }
    return out.str();
}

}  // namespace

ScriptedDialogs::ScriptedDialogs(bool install) : installed_(install) {
    if (install)
        previous_ = LSetDialogs(this);
}

ScriptedDialogs::~ScriptedDialogs() {
    if (installed_)
        LSetDialogs(previous_);
    // Checked at destruction so a test whose flow ended early still fails.
    if (!allowUnused_ && !answers_.empty())
        ADD_FAILURE() << "ScriptedDialogs: " << answers_.size()
                      << " scripted answer(s) were never asked for";
}

ScriptedDialogs& ScriptedDialogs::Button(int index, bool checked) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Fields in Answer order: kind, index, text, confirm, checked, paths.
    answers_.push_back({AnswerKind::ButtonIndex, index, "", "", checked, {}});
    return *this;
}

ScriptedDialogs& ScriptedDialogs::Button(const std::string& name, bool checked) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back({AnswerKind::ButtonName, -1, name, "", checked, {}});
    return *this;
}

ScriptedDialogs& ScriptedDialogs::File(const std::string& path) {
    // A single path is stored as a one-element list, so Chooser's one-path check accepts it.
    return Files({path});
}

ScriptedDialogs& ScriptedDialogs::Files(const std::vector<std::string>& paths) {
    std::lock_guard<std::mutex> lock(mutex_);
    // text holds the first path for single choosers; an empty list leaves "" and zero paths.
    answers_.push_back(
        {AnswerKind::File, -1, paths.empty() ? "" : paths.front(), "", false, paths});
    return *this;
}

ScriptedDialogs& ScriptedDialogs::Password(const std::string& password) {
    return Password(password, password);
}

ScriptedDialogs& ScriptedDialogs::Password(const std::string& password,
                                           const std::string& confirm) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back({AnswerKind::Password, -1, password, confirm, false, {}});
    return *this;
}

ScriptedDialogs& ScriptedDialogs::Cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back({AnswerKind::Cancel, -1, "", "", false, {}});
    return *this;
}

// Only consulted once the queue is empty, so scripted answers are still used first.
ScriptedDialogs& ScriptedDialogs::AnswerEveryBox(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    everyBox_ = true;
    everyBoxButton_ = name;
    return *this;
}

size_t ScriptedDialogs::PendingAnswers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_.size();
}

std::vector<DialogRequest> ScriptedDialogs::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<DialogRequest> ScriptedDialogs::Requests(DialogKind kind) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<DialogRequest> out;
    for (const DialogRequest& r : requests_)
        if (r.kind == kind)
            out.push_back(r);
    return out;
}

std::vector<std::string> ScriptedDialogs::Texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const DialogRequest& r : requests_)
        if (r.kind == DialogKind::MessageBox || r.kind == DialogKind::FieldNote)
            out.push_back(r.text);
    return out;
}

bool ScriptedDialogs::Shown(const std::string& text) const {
    // Texts takes the lock itself, so none is taken here.
    std::vector<std::string> texts = Texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

DialogRequest ScriptedDialogs::Last() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (requests_.empty()) {
        ADD_FAILURE() << "ScriptedDialogs: no question was asked";
        // After failing, an empty default request is returned so the caller can continue.
        return {};
    }
    return requests_.back();
}

void ScriptedDialogs::ClearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

std::optional<ScriptedDialogs::Answer> ScriptedDialogs::Next(const DialogRequest& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before any check, so failed questions still appear in Requests.
    requests_.push_back(request);
    if (answers_.empty()) {
        if (request.kind == DialogKind::MessageBox && everyBox_)
            return Answer{AnswerKind::ButtonName, -1, everyBoxButton_, "", false, {}};
        ADD_FAILURE() << "ScriptedDialogs: unscripted " << Describe(request);
        return std::nullopt;
    }
    Answer answer = answers_.front();
    // The answer is consumed even if it does not fit, so the following question gets the next one.
    answers_.pop_front();
    // Cancel fits any kind of question.
    if (answer.kind == AnswerKind::Cancel)
        return answer;
    bool fits = false;
    switch (request.kind) {
        case DialogKind::MessageBox:
            fits = answer.kind == AnswerKind::ButtonIndex || answer.kind == AnswerKind::ButtonName;
            break;
        case DialogKind::OpenFile:
        case DialogKind::SaveFile:
        case DialogKind::ChooseFolder:
            fits = answer.kind == AnswerKind::File;
            break;
        case DialogKind::Password:
            fits = answer.kind == AnswerKind::Password;
            break;
        case DialogKind::FieldNote:
            fits = true;
            break;
    }
    if (!fits) {
        ADD_FAILURE() << "ScriptedDialogs: the next scripted answer does not fit "
                      << Describe(request);
        return std::nullopt;
    }
    return answer;
}

LMessageBoxAnswer ScriptedDialogs::MessageBox(const LMessageBoxRequest& request) {
    DialogRequest r;
    r.kind = DialogKind::MessageBox;
    r.title = request.title;
    r.text = request.text;
    r.buttons = request.buttons;
    r.checkBoxText = request.checkBoxText;
    r.icon = request.icon;
    LMessageBoxAnswer result;
    // Starts from the box's initial check state and the default button, which cancelled or failed
    // boxes return unchanged.
    result.checked = request.checkBoxInitial;
    std::optional<Answer> answer = Next(r);
    if (!answer || answer->kind == AnswerKind::Cancel)
        return result;
    int index = answer->index;
    if (answer->kind == AnswerKind::ButtonName) {
        // An empty name picks button 0; a name is looked up, e.g. buttons {"Yes", "No"} with
        // Button("No") gives index 1.
        if (answer->text.empty() && !request.buttons.empty()) {
            index = 0;
        } else {
            auto it = std::find(request.buttons.begin(), request.buttons.end(), answer->text);
            if (it == request.buttons.end()) {
                ADD_FAILURE() << "ScriptedDialogs: no button \"" << answer->text << "\" in "
                              << Describe(r);
                return result;
            }
            index = static_cast<int>(it - request.buttons.begin());
        }
    }
    // Also validates ButtonIndex answers: with two buttons only 0 and 1 pass.
    if (index < 0 || index >= static_cast<int>(request.buttons.size())) {
        ADD_FAILURE() << "ScriptedDialogs: no button " << index << " in " << Describe(r);
        return result;
    }
    result.button = index;
    // The scripted check state applies only when the box has a check box.
    if (!request.checkBoxText.empty())
        result.checked = answer->checked;
    return result;
}

std::optional<std::string> ScriptedDialogs::Chooser(const DialogRequest& request) {
    std::optional<Answer> answer = Next(request);
    if (!answer || answer->kind == AnswerKind::Cancel)
        return std::nullopt;
    // A File answer always has one path; a Files answer with zero or two paths fails here.
    if (answer->paths.size() != 1) {
        ADD_FAILURE() << "ScriptedDialogs: " << answer->paths.size()
                      << " paths scripted for the single-file " << Describe(request);
        return std::nullopt;
    }
    return answer->text;
}

std::optional<std::string> ScriptedDialogs::OpenFile(const std::string& title,
                                                     const std::string& startFolder,
                                                     const LFileFilter& filter) {
    DialogRequest r;
    r.kind = DialogKind::OpenFile;
    r.title = title;
    r.startFolder = startFolder;
    r.filter = filter;
    return Chooser(r);
}

std::vector<std::string> ScriptedDialogs::OpenFiles(const std::string& title,
                                                    const std::string& startFolder,
                                                    const LFileFilter& filter) {
    DialogRequest r;
    r.kind = DialogKind::OpenFile;
    r.title = title;
    r.startFolder = startFolder;
    r.filter = filter;
    r.multiple = true;
    std::optional<Answer> answer = Next(r);
    if (!answer || answer->kind == AnswerKind::Cancel)
        return {};
    // Every scripted path is returned, so File's single path works too; a cancel or a failure
    // gives an empty list.
    return answer->paths;
}

std::optional<std::string> ScriptedDialogs::SaveFile(const std::string& prompt,
                                                     const std::string& startFolder,
                                                     const std::string& proposedName,
                                                     const LFileFilter& filter) {
    DialogRequest r;
    r.kind = DialogKind::SaveFile;
    r.title = prompt;
    r.startFolder = startFolder;
    r.proposedName = proposedName;
    r.filter = filter;
    return Chooser(r);
}

std::optional<std::string> ScriptedDialogs::ChooseFolder(const std::string& prompt,
                                                         const std::string& startFolder) {
    DialogRequest r;
    r.kind = DialogKind::ChooseFolder;
    r.title = prompt;
    r.startFolder = startFolder;
    return Chooser(r);
}

LPasswordAnswer ScriptedDialogs::AskPassword(const LPasswordRequest& request) {
    DialogRequest r;
    r.kind = DialogKind::Password;
    r.title = request.title;
    r.confirm = request.confirm;
    LPasswordAnswer result;
    std::optional<Answer> answer = Next(r);
    if (!answer || answer->kind == AnswerKind::Cancel)
        return result;
    // Only an answered prompt is accepted; otherwise result keeps its defaults.
    result.accepted = true;
    result.password = answer->text;
    result.confirm = answer->confirm;
    return result;
}

void ScriptedDialogs::FieldNote(const LFieldNoteRequest& request) {
    DialogRequest r;
    r.kind = DialogKind::FieldNote;
    r.title = request.title;
    r.text = request.text;
    r.field = request.field;
    // No answer is consumed, so notes need no scripting and never fail as unscripted.
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(r);
}

}  // namespace zeftest
