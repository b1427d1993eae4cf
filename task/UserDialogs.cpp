/*
 * Keeps one process-wide dialog implementation behind an atomic pointer and falls back to one that
 * cancels every question. It builds the password prompts on top of that implementation. The
 * password loop asks again after each refused entry and shows its warning boxes through the same
 * implementation. The loop therefore ends only on a cancel or an accepted password.
 */
#include "task/UserDialogs.h"

#include <atomic>

namespace {

constexpr const char* kPasswordTitle = "ZEF Encryption Software";

// Without a display: every question is answered as cancelled.
class LCancellingDialogs final : public LUserDialogs {
public:
    // The default answer has button -1, which means closed without a choice.
    LMessageBoxAnswer MessageBox(const LMessageBoxRequest&) override { return {}; }
    std::optional<std::string> OpenFile(const std::string&, const std::string&,
                                        const LFileFilter&) override {
        return std::nullopt;
    }
    std::optional<std::string> SaveFile(const std::string&, const std::string&, const std::string&,
                                        const LFileFilter&) override {
        return std::nullopt;
    }
    std::optional<std::string> ChooseFolder(const std::string&, const std::string&) override {
        return std::nullopt;
    }
    // accepted is false, so the password loop returns nothing at the first prompt instead of
    // asking forever.
    LPasswordAnswer AskPassword(const LPasswordRequest&) override { return {}; }
    // Does nothing, instead of showing the base class's box.
    void FieldNote(const LFieldNoteRequest&) override {}
};

LCancellingDialogs gCancelling;
std::atomic<LUserDialogs*> gDialogs{nullptr};

void PasswordMessage(const char* text) {
    LMessageBoxRequest request;
    request.title = kPasswordTitle;
    request.text = text;
    request.icon = LMessageIcon::Warning;
    LDialogs().MessageBox(request);
}

std::optional<std::string> AskPasswordLoop(bool confirm) {
    LPasswordRequest request;
    request.confirm = confirm;
    for (;;) {
        LPasswordAnswer answer = LDialogs().AskPassword(request);
        if (!answer.accepted)
            return std::nullopt;
        // The checks run in this order, so an empty entry is refused as empty even when the
        // confirmation differs.
        if (answer.password.empty()) {
            PasswordMessage("Empty passwords are not allowed.");
            continue;
        }
        if (confirm && answer.password != answer.confirm) {
            PasswordMessage("Passwords do not match.");
            continue;
        }
        // Counted in bytes: 259 is accepted and 260 is refused. Only password is measured; when
        // confirm is set, the two entries are already equal here.
        if (answer.password.size() > kMaxPasswordBytes) {
            PasswordMessage("The password is too long: at most 259 bytes are allowed.");
            continue;
        }
        return std::move(answer.password);
    }
}

}  // namespace

void LUserDialogs::FieldNote(const LFieldNoteRequest& request) {
    LMessageBoxRequest box;
    box.title = request.title;
    box.text = request.text;
    box.icon = LMessageIcon::Warning;
    // field and anchor are dropped, and the box gets the default single "OK" button.
    MessageBox(box);
}

LUserDialogs& LDialogs() {
    LUserDialogs* dialogs = gDialogs.load();
    return dialogs ? *dialogs : gCancelling;
}

LUserDialogs* LSetDialogs(LUserDialogs* dialogs) {
    return gDialogs.exchange(dialogs);
}

void LAlert(const std::string& title, const std::string& text, LMessageIcon icon) {
    LMessageBoxRequest request;
    request.title = title;
    request.text = text;
    request.icon = icon;
    LDialogs().MessageBox(request);
}

std::optional<std::string> LAskDecryptPassword() {
    return AskPasswordLoop(false);
}

std::optional<std::string> LAskEncryptPassword() {
    return AskPasswordLoop(true);
}
