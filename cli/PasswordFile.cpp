#include "cli/PasswordFile.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/CommandWords.h"
#include "task/QuitSignal.h"
#include "util/FileDescriptor.h"

namespace {

// The terminal whose echo is off, and its settings before, for a signal
// that ends the process meanwhile.
volatile sig_atomic_t gEchoOffFd = -1;
termios gEchoSaved{};

// Echo off while a person types the password on a terminal.
class LNoEcho {
public:
    explicit LNoEcho(int fd) : fd_(fd) {
        if (!isatty(fd_) || tcgetattr(fd_, &saved_) != 0)
            return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        gEchoSaved = saved_;
        gEchoOffFd = fd_;
        active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
        if (active_) {
            std::fputs("Password: ", stderr);
            std::fflush(stderr);
        } else {
            gEchoOffFd = -1;
        }
    }
    ~LNoEcho() {
        if (!active_)
            return;
        tcsetattr(fd_, TCSAFLUSH, &saved_);
        gEchoOffFd = -1;
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    LNoEcho(const LNoEcho&) = delete;
    LNoEcho& operator=(const LNoEcho&) = delete;

private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

enum class LLineRead { kLine, kTooLong, kFailed, kStopped };

// Reads byte by byte up to the first CR or LF or the end; stops early once
// the line is longer than maxLength. A pipe with no writer yet, or a
// person who does not type, is waited for in short steps: a quit signal
// ends the wait.
LLineRead ReadFirstLine(int fd, std::size_t maxLength, std::string& line, int& error) {
    for (;;) {
        if (LQuitSignalRaised())
            return LLineRead::kStopped;
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, 200);
        if (polled < 0 && errno != EINTR) {
            error = errno;
            return LLineRead::kFailed;
        }
        if (polled <= 0)
            continue;
        char c;
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0) {
            error = errno;
            return LLineRead::kFailed;
        }
        if (n == 0 || c == '\n' || c == '\r')
            return LLineRead::kLine;
        if (line.size() == maxLength)
            return LLineRead::kTooLong;
        line.push_back(c);
    }
}

}  // namespace

void LRestoreTerminalEcho() {
    const int fd = gEchoOffFd;
    if (fd >= 0)
        tcsetattr(fd, TCSANOW, &gEchoSaved);
}

LPasswordFileResult LReadPasswordFile(const std::string& path, std::size_t maxLength) {
    LPasswordFileResult result;
    const bool fromStdin = path == "-";
    auto unreadable = [&](int error) {
        const std::string reason = std::string(": ") + std::strerror(error) + ".";
        return fromStdin
                   ? "Error. Could not read the password from standard input" + reason
                   : LApiReplyNaming("Error. Could not read the password file ", path, reason);
    };
    LFileDescriptor owned;
    int fd = STDIN_FILENO;
    if (!fromStdin) {
        // Without waiting for a writer: a pipe is waited on while a quit
        // signal can still end the wait.
        owned.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!owned.IsValid()) {
            result.error = unreadable(errno);
            return result;
        }
        struct stat st;
        if (fstat(owned.Get(), &st) == 0 && S_ISDIR(st.st_mode)) {
            result.error = unreadable(EISDIR);
            return result;
        }
        fd = owned.Get();
    }
    std::string line;
    int error = 0;
    LLineRead outcome;
    {
        LNoEcho noEcho(fd);
        outcome = ReadFirstLine(fd, maxLength, line, error);
    }
    switch (outcome) {
        case LLineRead::kFailed:
            result.error = unreadable(error);
            break;
        case LLineRead::kStopped:
            result.error = "Error. Stopped while waiting for the password.";
            break;
        case LLineRead::kTooLong:
            result.error = "Error. The argument after -password is longer than 259 characters.";
            break;
        case LLineRead::kLine:
            if (line.empty()) {
                result.error =
                    fromStdin ? std::string("Error. No password on standard input.")
                              : LApiReplyNaming("Error. The password file ", path, " is empty.");
            } else {
                result.ok = true;
                result.password = std::move(line);
            }
            break;
    }
    return result;
}
