#include "cli/Headless.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "task/JobRunner.h"
#include "task/UserDialogs.h"

namespace {

// Refuses every question as cancelled and remembers the first one.
class LHeadlessDialogs final : public LUserDialogs {
public:
    LMessageBoxAnswer MessageBox(const LMessageBoxRequest& request) override {
        Refuse(request.text.empty() ? request.title : request.text);
        return {};
    }
    std::optional<std::string> OpenFile(const std::string& title, const std::string&,
                                        const LFileFilter&) override {
        Refuse(title);
        return std::nullopt;
    }
    std::optional<std::string> SaveFile(const std::string& prompt, const std::string&,
                                        const std::string&, const LFileFilter&) override {
        Refuse(prompt);
        return std::nullopt;
    }
    std::optional<std::string> ChooseFolder(const std::string& prompt,
                                            const std::string&) override {
        Refuse(prompt);
        return std::nullopt;
    }
    LPasswordAnswer AskPassword(const LPasswordRequest& request) override {
        Refuse(request.title);
        return {};
    }
    void FieldNote(const LFieldNoteRequest& request) override { Refuse(request.text); }

    std::optional<std::string> Take() {
        std::lock_guard lock(mutex_);
        std::optional<std::string> first = std::move(refused_);
        refused_.reset();
        return first;
    }

private:
    void Refuse(const std::string& what) {
        std::lock_guard lock(mutex_);
        if (!refused_)
            refused_ = what.empty() ? std::string("a question") : what;
    }

    std::mutex mutex_;
    std::optional<std::string> refused_;
};

// No window and no stop; a job's error texts go to standard error.
class LConsoleProcessInterface final : public LProcessInterfaceSilent {
public:
    void SetError(const char* text) override {
        if (!text || !*text)
            return;
        std::fputs(text, stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
};

// While a job runs, standard output is standard error: the tools a job
// starts (zip, unzip) talk on their standard output, and a script reads
// only the command's reply there.
class LStdoutToStderr {
public:
    LStdoutToStderr() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        if (saved_ >= 0 && dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            close(saved_);
            saved_ = -1;
        }
    }
    ~LStdoutToStderr() {
        if (saved_ < 0)
            return;
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    LStdoutToStderr(const LStdoutToStderr&) = delete;
    LStdoutToStderr& operator=(const LStdoutToStderr&) = delete;

private:
    int saved_ = -1;
};

class LConsoleJobRunner final : public LJobRunner {
public:
    LProcessResult Run(const char*,
                       const std::function<LProcessResult(LProcessInterface&)>& body) override {
        LStdoutToStderr redirect;
        LConsoleProcessInterface console;
        return body(console);
    }
};

LHeadlessDialogs gDialogs;
LConsoleJobRunner gRunner;

}  // namespace

void LInstallHeadlessServices() {
    gDialogs.Take();
    LSetDialogs(&gDialogs);
    LSetJobRunner(&gRunner);
}

std::optional<std::string> LHeadlessTakeRefusedQuestion() {
    return gDialogs.Take();
}
