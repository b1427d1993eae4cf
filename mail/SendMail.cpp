#include "mail/SendMail.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "mail/MimeMessage.h"

extern char** environ;

namespace {

const char kNoSendmail[] =
    "Unable to run the unix \"sendmail\" tool to send the email. We suggest you try selecting "
    "the SMTP email option using Email Settings.";
const char kInvalidRecipient[] = "Invalid email address to send to";
const char kInvalidSender[] =
    "Mail host server error (MAIL FROM not accepted). Please check your Email Settings.";

// How long sendmail may take nothing from us before the send is given up.
constexpr int kStallMilliseconds = 120000;
constexpr int kStep = 200;

bool IsExecutableFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The running sendmail: its standard input (a socket, so that writes can
// use MSG_NOSIGNAL), its standard error, and the child. The destructor
// ends a child that is still running before anything is closed, so a
// half-written message is never handed on.
class SendmailChild {
public:
    ~SendmailChild() {
        Kill();
        CloseInput();
        if (error_ >= 0)
            ::close(error_);
    }

    bool Start(const std::vector<std::string>& argv) {
        int input[2], error[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0)
            return false;
        if (pipe2(error, O_CLOEXEC) != 0) {
            ::close(input[0]);
            ::close(input[1]);
            return false;
        }
        shutdown(input[0], SHUT_WR);  // the child only reads
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, error[1], 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGHUP);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        // A session and process group of its own: a stop ends what the
        // program started too (a wrapper script's children), before any of
        // them sees the end of a message cut short. Without a terminal: a
        // program that asked on Zef's terminal from a group of its own
        // would be stopped there for good; this way the question fails and
        // the failure is reported.
        posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = -1;
        int r = posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(input[0]);
        ::close(error[1]);
        input_ = input[1];
        error_ = error[0];
        fcntl(input_, F_SETFL, fcntl(input_, F_GETFL) | O_NONBLOCK);
        fcntl(error_, F_SETFL, fcntl(error_, F_GETFL) | O_NONBLOCK);
        if (r != 0)
            return false;
        pid_ = pid;
        return true;
    }

    // Writes everything, draining standard error meanwhile. 0, 1 stopped,
    // 2 the program stopped reading (exited) or stalled.
    LProcessResult Write(LProcessInterface& process, std::string_view data) {
        int idle = 0;
        while (!data.empty()) {
            if (process.IsToStop())
                return eProcessStopped;
            ssize_t n = ::send(input_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n > 0) {
                data.remove_prefix(static_cast<size_t>(n));
                idle = 0;
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return eProcessError;
            pollfd fds[2] = {{input_, POLLOUT, 0}, {error_, POLLIN, 0}};
            int r = poll(fds, error_ >= 0 ? 2 : 1, kStep);
            if (r < 0 && errno != EINTR)
                return eProcessError;
            if (error_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP)))
                DrainError();
            if (r == 0 && (idle += kStep) >= kStallMilliseconds) {
                stalled_ = true;
                return eProcessError;
            }
        }
        return eProcessSuccess;
    }

    void CloseInput() {
        if (input_ >= 0) {
            ::close(input_);
            input_ = -1;
        }
    }

    // Waits for the exit in 200 ms steps: 0 with status, 1 stopped.
    LProcessResult Wait(LProcessInterface& process, int& status) {
        for (;;) {
            int raw = 0;
            pid_t r = waitpid(pid_, &raw, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                DrainError();
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
                return eProcessSuccess;
            }
            if (r < 0 && errno != EINTR) {
                pid_ = -1;
                status = -1;
                return eProcessSuccess;
            }
            pollfd fd{error_, POLLIN, 0};
            if (poll(&fd, error_ >= 0 ? 1 : 0, kStep) > 0)
                DrainError();
            if (process.IsToStop())
                return eProcessStopped;
        }
    }

    // Ends a running child and its process group: SIGTERM, and SIGKILL
    // for what is left after a grace period or once the child has gone.
    void Kill() {
        if (pid_ <= 0)
            return;
        kill(-pid_, SIGTERM);
        kill(-pid_, SIGCONT);  // a stopped member takes the signal too
        for (int i = 0; i < 40; ++i) {
            // Not reaped yet: until then the group's number cannot be
            // taken by another process.
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid_)
                break;
            usleep(50 * 1000);
        }
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    bool Stalled() const { return stalled_; }

    // The first non-empty line the program wrote to standard error.
    std::string FirstErrorLine() const {
        size_t start = 0;
        while (start < errorText_.size()) {
            size_t end = errorText_.find('\n', start);
            if (end == std::string::npos)
                end = errorText_.size();
            std::string line = errorText_.substr(start, end - start);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
            if (!line.empty())
                return line;
            start = end + 1;
        }
        return "";
    }

private:
    void DrainError() {
        if (error_ < 0)
            return;
        char buffer[4096];
        for (;;) {
            ssize_t n = ::read(error_, buffer, sizeof buffer);
            if (n > 0) {
                if (errorText_.size() < 8192)
                    errorText_.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0) {
                ::close(error_);
                error_ = -1;
            }
            return;
        }
    }

    pid_t pid_ = -1;
    bool stalled_ = false;
    int input_ = -1;
    int error_ = -1;
    std::string errorText_;
};

class ChildSink : public LMessageSink {
public:
    ChildSink(LProcessInterface& process, SendmailChild& child)
        : process_(process), child_(child) {}
    LProcessResult Write(std::string_view data) override { return child_.Write(process_, data); }

private:
    LProcessInterface& process_;
    SendmailChild& child_;
};

}  // namespace

std::string LFindSendmailProgram() {
    const char* path = std::getenv("PATH");
    if (path) {
        std::string folders = path;
        size_t start = 0;
        while (start <= folders.size()) {
            size_t end = folders.find(':', start);
            if (end == std::string::npos)
                end = folders.size();
            std::string folder = folders.substr(start, end - start);
            // An empty or relative entry would look in the working folder.
            if (!folder.empty() && folder.front() == '/') {
                std::string candidate = folder + "/sendmail";
                if (IsExecutableFile(candidate))
                    return candidate;
            }
            start = end + 1;
        }
    }
    for (const char* fixed : {"/usr/sbin/sendmail", "/usr/lib/sendmail"}) {
        if (IsExecutableFile(fixed))
            return fixed;
    }
    return "";
}

LProcessResult Process(LProcessInterface& process, LEmailSendProcessSendMail& job) {
    process.SetStatus("Sending Email", 0);
    process.SetStatus(job.to.c_str(), 1);

    // sendmail -t takes the recipients from the headers: nothing typed may
    // start a header line of its own.
    std::vector<std::string> recipients = LSplitEmailAddressList(job.to);
    bool recipientsOk = !recipients.empty() && !LHasLineBreak(job.to);
    for (const auto& r : recipients)
        recipientsOk = recipientsOk && LIsSendableAddress(r);
    if (!recipientsOk) {
        process.SetError(kInvalidRecipient);
        return eProcessError;
    }
    if (!job.from.empty() && !LIsSendableAddress(job.from)) {
        process.SetError(kInvalidSender);
        return eProcessError;
    }
    std::vector<LOpenAttachment> attachments;
    std::string error;
    if (!LOpenAttachments(job.attachments, attachments, error)) {
        process.SetError(error.c_str());
        return eProcessError;
    }

    std::string program = LFindSendmailProgram();
    SendmailChild child;
    std::vector<std::string> argv = {program};
    if (!job.from.empty()) {
        argv.push_back("-f");
        argv.push_back(job.from);
    }
    argv.push_back("-oi");
    argv.push_back("-t");
    if (program.empty() || !child.Start(argv)) {
        process.SetError(kNoSendmail);
        return eProcessError;
    }

    std::string to;
    for (const auto& r : recipients)
        to += (to.empty() ? "" : ", ") + r;
    std::string boundary = LChooseMimeBoundary(job.body);
    std::string head = "Mime-Version: 1.0\nFrom: " + job.from + "\nTo: " + to +
                       "\nSubject: " + EncodeEmailHeaderText(job.subject) + "\n";
    if (!attachments.empty())
        head += "Content-Type: multipart/mixed; boundary=" + boundary + "\n\n--" + boundary + "\n";
    head += "Content-Type: text/plain; charset=\"utf-8\"\n\n" + job.body;

    ChildSink sink(process, child);
    LProcessResult r = sink.Write(head);
    double n = static_cast<double>(attachments.size());
    for (size_t i = 0; r == eProcessSuccess && i < attachments.size(); ++i) {
        const auto& name = attachments[i].fileName;
        r = sink.Write("\n--" + boundary + "\nContent-Type: application/octet-stream; " +
                       LMimeNameParameter("name", name) +
                       "\nContent-Transfer-Encoding: base64\nContent-Disposition: attachment; " +
                       LMimeNameParameter("filename", name) + "\n\n");
        if (r != eProcessSuccess)
            break;
        r = LStreamBase64(process, sink, attachments[i], 0.3 + 0.6 * static_cast<double>(i) / n,
                          0.6 / n, error);
    }
    if (r == eProcessSuccess && !attachments.empty())
        r = sink.Write("\n--" + boundary + "--\n");
    if (r == eProcessStopped) {
        child.Kill();  // before its input closes: no partial message goes out
        return eProcessStopped;
    }
    if (r == eProcessError && !error.empty()) {
        child.Kill();
        process.SetError(error.c_str());
        return eProcessError;
    }
    bool writeFailed = r != eProcessSuccess;
    if (writeFailed && child.Stalled()) {
        child.Kill();
        process.SetError(
            "The \"sendmail\" tool could not send the email: it did not take the message");
        return eProcessError;
    }
    // Written (or the program stopped reading on its own): let it finish.
    child.CloseInput();
    int status = -1;
    r = child.Wait(process, status);
    if (r == eProcessStopped) {
        child.Kill();
        return eProcessStopped;
    }
    if (writeFailed || status != 0) {
        std::string line = child.FirstErrorLine();
        if (line.empty())
            line = writeFailed ? "it did not take the message"
                               : (status < 0 ? "it was ended by a signal"
                                             : "exit status " + std::to_string(status));
        std::string text = "The \"sendmail\" tool could not send the email: " + line;
        process.SetError(text.c_str());
        return eProcessError;
    }
    return eProcessSuccess;
}
