#include "cli/Headless.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "cli/PasswordFile.h"
#include "task/JobRunner.h"
#include "task/UserDialogs.h"
#include "util/TerminalProgressLine.h"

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

// SIGINT, SIGTERM and SIGHUP while a job runs stop it like the Stop
// button of its progress window, so that it cleans up after itself (its
// temporary files, a partly written output file). Without a job, or when
// the job is asked a second time, the signal ends the process as usual.
volatile sig_atomic_t gJobRunning = 0;
volatile sig_atomic_t gStopRequested = 0;

void OnStopSignal(int signalNumber) {
    if (gJobRunning && !gStopRequested) {
        gStopRequested = 1;
        return;
    }
    // The terminal is left as it was found, even when the signal comes
    // while a password is typed with the echo off.
    LRestoreTerminalEcho();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void InstallStopSignals() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored by whoever started zef (nohup, a background job)
        // stays ignored.
        struct sigaction previous;
        if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        sigaction(signalNumber, &action, nullptr);
    }
}

// No window; a stop comes from a signal; a job's error texts go to
// standard error.
class LConsoleProcessInterface final : public LProcessInterfaceSilent {
public:
    bool IsToStop() override { return gStopRequested != 0; }
    void SetError(const char* text) override {
        if (!text || !*text)
            return;
        LPutTextLine(stderr, text);
    }
};

// While a job runs, standard output is standard error: the tools a job
// starts (zip, unzip) talk on their standard output, and a script reads
// only the command's reply there.
class LStdoutToStderr {
public:
    LStdoutToStderr() {
        std::fflush(stdout);
        // Not handed on to the tools the job starts.
        saved_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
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
        // A stop asked for while an earlier job of the same command ended
        // (the encryption before an e-mail is sent) still counts.
        gJobRunning = 1;
        const LProcessResult result = body(console);
        gJobRunning = 0;
        return result;
    }
};

LHeadlessDialogs gDialogs;
LConsoleJobRunner gRunner;

}  // namespace

void LInstallHeadlessServices() {
    gDialogs.Take();
    LSetDialogs(&gDialogs);
    LSetJobRunner(&gRunner);
    InstallStopSignals();
}

std::optional<std::string> LHeadlessTakeRefusedQuestion() {
    return gDialogs.Take();
}
