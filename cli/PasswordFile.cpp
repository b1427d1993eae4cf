#include "cli/PasswordFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/CommandWords.h"
#include "util/FileDescriptor.h"

namespace {

// Echo off while a person types the password on a terminal.
class LNoEcho {
public:
    explicit LNoEcho(int fd) : fd_(fd) {
        if (!isatty(fd_) || tcgetattr(fd_, &saved_) != 0)
            return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
        if (active_) {
            std::fputs("Password: ", stderr);
            std::fflush(stderr);
        }
    }
    ~LNoEcho() {
        if (!active_)
            return;
        tcsetattr(fd_, TCSAFLUSH, &saved_);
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

enum class LLineRead { kLine, kTooLong, kFailed };

// Reads byte by byte up to the first CR or LF or the end; stops early once
// the line is longer than maxLength.
LLineRead ReadFirstLine(int fd, std::size_t maxLength, std::string& line, int& error) {
    for (;;) {
        char c;
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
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
        owned.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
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
