// The progress line of a command on the terminal: a change that comes
// soon after the last drawing is held back, and the job's next stop query
// or wait draws it once the redraw interval has passed, so that the line
// follows a job that waits for long (zip working, a key being derived)
// instead of showing what it did before.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "cli/TerminalProgress.h"

namespace {

// Standard error on a pseudo-terminal for the object's life; what is drawn
// on it is read from the other side.
class TerminalOnStandardError {
public:
    TerminalOnStandardError() {
        struct winsize size {};
        size.ws_col = 80;
        size.ws_row = 24;
        if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
            return;
        saved_ = dup(STDERR_FILENO);
        ok_ = saved_ >= 0 && dup2(slave_, STDERR_FILENO) == STDERR_FILENO;
    }
    ~TerminalOnStandardError() {
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
        if (slave_ >= 0)
            close(slave_);
        if (master_ >= 0)
            close(master_);
    }
    TerminalOnStandardError(const TerminalOnStandardError&) = delete;
    TerminalOnStandardError& operator=(const TerminalOnStandardError&) = delete;

    bool Ok() const { return ok_; }

    // What was drawn since the last call: a mark goes after it, and the
    // terminal is read up to the mark.
    std::string Drawn() {
        const std::string mark = "<mark>";
        if (write(slave_, mark.data(), mark.size()) != static_cast<ssize_t>(mark.size()))
            return {};
        std::string got;
        while (got.find(mark) == std::string::npos) {
            pollfd ready{master_, POLLIN, 0};
            // only against a hang: the mark is on its way already
            if (poll(&ready, 1, 30000) <= 0)
                break;
            char buffer[4096];
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got.substr(0, got.find(mark));
    }

private:
    int master_ = -1;
    int slave_ = -1;
    int saved_ = -1;
    bool ok_ = false;
};

TEST(TerminalProgress, AChangeHeldBackIsDrawnByTheNextPoll) {
    TerminalOnStandardError terminal;
    ASSERT_TRUE(terminal.Ok());
    LSignalObject never;
    LSignalObjectGroup group;
    group.Add(never);
    const struct {
        const char* poll;
        std::function<void(LProcessInterface&)> call;
    } polls[] = {
        {"stop query", [](LProcessInterface& p) { p.IsToStop(); }},
        {"wait", [](LProcessInterface& p) { p.ProcessWait(0); }},
        {"wait for a signal", [&never](LProcessInterface& p) { p.ProcessWaitSignal(never, 0); }},
        {"wait for a group",
         [&group](LProcessInterface& p) { p.ProcessWaitSignalObjectGroup(group, 0); }},
    };
    for (const auto& c : polls) {
        SCOPED_TRACE(c.poll);
        LProcessInterfaceSilent silent;
        LTerminalProgressInterface progress(silent, true);
        progress.SetStatus("Encrypting...", 0);
        progress.SetStatus("Preparing to encrypt", 1);
        progress.SetProgress(0.0);  // the first drawing
        EXPECT_NE(terminal.Drawn().find("  0% Encrypting...  Preparing to encrypt"),
                  std::string::npos);
        // Right after that drawing: held back (unless this machine paused
        // for longer than the interval, when it is drawn at once).
        progress.SetStatus("Compressing...", 1);
        std::this_thread::sleep_for(LTerminalProgressLine::kRedrawInterval);
        c.call(progress);
        const std::string drawn = terminal.Drawn();
        EXPECT_NE(drawn.find("  0% Encrypting...  Compressing..."), std::string::npos) << drawn;
    }
}

}  // namespace
