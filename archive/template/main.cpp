// zef-unpack: the decryptor inside a self-decrypting application.
//
// Layout of the application folder NAME.app:
//   AppRun                          starts Contents/MacOS/zef-unpack
//   Contents/MacOS/zef-unpack       this program
//   Contents/Resources/target.zef   the container
//
// The program finds the container from its own executable (not from the
// working folder), asks for the password and decrypts beside NAME.app.
// It uses only the Qt-free container reader, so it runs where Zef is not
// installed.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "container/format/ContainerReader.h"
#include "util/FileDescriptor.h"
#include "util/Path.h"
#include "util/Resources.h"
#include "util/TerminalProgressLine.h"

namespace {

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

enum class ExistingPolicy { Ask, Overwrite, Skip };

const char kUsage[] =
    "Usage: %s [--overwrite | --skip-existing] [--output FOLDER]\n"
    "\n"
    "Decrypts the files that this self-decrypting application carries\n"
    "(Contents/Resources/target.zef inside the application folder).\n"
    "\n"
    "The password is asked for on the terminal without echo; when standard\n"
    "input is not a terminal, its first line is the password.\n"
    "The files are written into the folder that holds the application, or\n"
    "into FOLDER (created when missing). Nothing is written outside it.\n"
    "\n"
    "Options:\n"
    "  --output FOLDER   decrypt into FOLDER\n"
    "  --overwrite       replace existing files without asking\n"
    "  --skip-existing   keep existing files without asking\n"
    "  --help            show this text\n"
    "\n"
    "Without these options an existing file is asked about: answer y (yes),\n"
    "n (no), a (yes to all) or q (quit). Without a terminal the answers are\n"
    "read from standard input, one a line.\n"
    "\n"
    "Exit status: 0 decrypted, 1 failed (wrong password, damaged container,\n"
    "stopped), 2 wrong usage.\n";

// The terminal state to put back when the password prompt is interrupted,
// and the one without echo to take up again after a suspension.
int gTerminalFd = -1;
struct termios gSavedTerminal;
struct termios gQuietTerminal;
volatile sig_atomic_t gEchoOff = 0;
int gPromptFd = STDERR_FILENO;  // where the password prompt is shown

// SIGINT, SIGTERM and SIGHUP during the decryption stop it between two
// chunks (or end a question), so that the file being written is removed; a
// second signal ends the program at once.
volatile sig_atomic_t gStopRequested = 0;

void RestoreTerminalOnSignal(int signalNumber) {
    const int savedErrno = errno;
    if (gEchoOff)
        tcsetattr(gTerminalFd, TCSANOW, &gSavedTerminal);
    struct sigaction ours {};
    sigaction(signalNumber, nullptr, &ours);
    signal(signalNumber, SIG_DFL);
    if (signalNumber != SIGTSTP) {
        raise(signalNumber);  // delivered when the handler returns: the end
        errno = savedErrno;
        return;
    }
    // Suspended here (the signal is let through at once); once continued,
    // echo goes off again and the prompt is shown anew: the terminal threw
    // away what had been typed.
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    raise(SIGTSTP);
    sigprocmask(SIG_BLOCK, &tstp, nullptr);
    sigaction(SIGTSTP, &ours, nullptr);
    if (gEchoOff) {
        tcsetattr(gTerminalFd, TCSAFLUSH, &gQuietTerminal);
        static const char kPrompt[] = "\nPassword: ";
        const ssize_t ignored = write(gPromptFd, kPrompt, sizeof kPrompt - 1);
        (void)ignored;
    }
    errno = savedErrno;
}

// Where questions are asked and answers read: the terminal, or standard
// input and error when there is none.
class Console {
public:
    Console() {
        if (isatty(STDIN_FILENO)) {
            in_ = STDIN_FILENO;
            out_ = isatty(STDERR_FILENO) ? STDERR_FILENO : STDIN_FILENO;
            terminal_ = true;
        } else {
            in_ = STDIN_FILENO;
            out_ = STDERR_FILENO;
        }
    }

    void Write(const std::string& text) const { LWriteFull(out_, text.data(), text.size()); }

    // One line without its line end; false at end of input.
    bool ReadLine(std::string& line) const {
        line.clear();
        for (;;) {
            // Ctrl-C while a question waits ends it, also when it came
            // just before the wait began.
            if (gStopRequested)
                return false;
            pollfd ready{in_, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0)
                continue;  // nothing yet, or a signal came
            char c;
            ssize_t n = read(in_, &c, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return !line.empty();
            if (c == '\n')
                break;
            line += c;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return true;
    }

    bool ReadPassword(std::string& password) const {
        if (!terminal_)
            return ReadLine(password);
        // Echo goes off before the prompt appears, so nothing typed after
        // the prompt is shown or flushed away.
        struct termios saved;
        bool echoOff = false;
        if (tcgetattr(in_, &saved) == 0) {
            gTerminalFd = in_;
            gSavedTerminal = saved;
            struct sigaction action {};
            action.sa_handler = RestoreTerminalOnSignal;
            sigemptyset(&action.sa_mask);
            for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP})
                sigaction(s, &action, nullptr);
            struct termios quiet = saved;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            quiet.c_lflag |= ECHONL;
            gQuietTerminal = quiet;
            gPromptFd = out_;
            echoOff = tcsetattr(in_, TCSAFLUSH, &quiet) == 0;
            gEchoOff = echoOff;
        }
        Write("Password: ");
        bool ok = ReadLine(password);
        if (echoOff) {
            // Cleared first: a suspension in between must not turn echo
            // off again after it was restored.
            gEchoOff = 0;
            tcsetattr(in_, TCSANOW, &saved);
        }
        return ok;
    }

private:
    int in_ = STDIN_FILENO;
    int out_ = STDERR_FILENO;
    bool terminal_ = false;
};

// Names come from the container: printed as they are, their control
// characters would drive the terminal or fake lines of this report.
std::string Printable(const std::string& text) {
    return LPrintableText(text);
}

void OnStopSignal(int signalNumber) {
    if (!gStopRequested) {
        gStopRequested = 1;
        return;
    }
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void InstallStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Not restarted: a question waiting for its answer ends on a stop.
    action.sa_flags = 0;
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        sigaction(signalNumber, &action, nullptr);
    }
}

// Prints the name of each file as it is written; when standard error is a
// terminal, one progress line there instead (the names still go to a
// standard output that is not the terminal).
class ConsoleProgress : public LProcessInterfaceSilent {
public:
    ConsoleProgress() { line_.SetStatus("Decrypting..."); }
    void SetStatus(const char* text, int line) override {
        if (line < 1 || !text || !*text)
            return;
        line_.SetItem(text);
        if (!line_.Active() || !isatty(STDOUT_FILENO))
            std::printf("  %s\n", Printable(text).c_str());
    }
    bool IsToStop() override { return gStopRequested != 0; }
    void SetProgress(double fraction) override { line_.SetFraction(fraction); }
    // Clears the line for a question or the closing message.
    void Erase() { line_.Erase(); }

private:
    LTerminalProgressLine line_{STDERR_FILENO};
};

void Error(const std::string& text) {
    std::fprintf(stderr, "zef-unpack: %s\n", Printable(text).c_str());
}

// NAME.app, from .../NAME.app/Contents/MacOS/zef-unpack.
std::string ApplicationFolder() {
    std::string program = LProgramPath();
    if (program.empty())
        return std::string();
    std::string macos = LPathFolderPart(program);
    std::string contents = LPathFolderPart(macos);
    if (LPathFileName(macos) != "MacOS" || LPathFileName(contents) != "Contents")
        return std::string();
    return LPathFolderPart(contents);
}

}  // namespace

int main(int argc, char** argv) {
    const char* self = argc > 0 ? argv[0] : "zef-unpack";
    ExistingPolicy policy = ExistingPolicy::Ask;
    std::string output;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::printf(kUsage, self);
            return kExitOk;
        } else if (arg == "--overwrite") {
            policy = ExistingPolicy::Overwrite;
        } else if (arg == "--skip-existing") {
            policy = ExistingPolicy::Skip;
        } else if (arg == "--output" && i + 1 < argc && argv[i + 1][0] != '\0') {
            output = argv[++i];
        } else if (arg.rfind("--output=", 0) == 0 && arg.size() > 9) {
            output = arg.substr(9);
        } else {
            std::fprintf(stderr, "zef-unpack: unknown or incomplete option \"%s\"\n\n", argv[i]);
            std::fprintf(stderr, kUsage, self);
            return kExitUsage;
        }
    }

    std::string application = ApplicationFolder();
    if (application.empty()) {
        Error(
            "this program must be run from inside a self-decrypting application "
            "(NAME.app/Contents/MacOS).");
        return kExitFailed;
    }
    std::string container = LPathJoin(application, "Contents/Resources/target.zef");
    const std::string problem = LContainerOpenProblem(container);
    if (!problem.empty()) {
        Error("the application carries no readable container: " + problem);
        return kExitFailed;
    }
    // Checked before the password is asked: a damaged container is not
    // a wrong password.
    if (!LContainerHeaderProblem(container).empty()) {
        Error("the container is damaged or not a Zef container.");
        return kExitFailed;
    }
    if (output.empty())
        output = LPathFolderPart(application);

    Console console;
    std::string password;
    if (!console.ReadPassword(password)) {
        Error("no password given.");
        return kExitFailed;
    }
    if (!LCryptCheckPassword(container, password)) {
        Error("wrong password.");
        return kExitFailed;
    }

    ConsoleProgress progress;
    LContainerReadOptions options;
    options.password = password;
    options.outputFolder = output;
    options.overwriteAll = policy == ExistingPolicy::Overwrite;
    bool allYes = false;
    options.askOverwrite = [&](const std::string& target) {
        if (policy == ExistingPolicy::Skip)
            return LOverwriteDecision::Skip;
        if (allYes)
            return LOverwriteDecision::Overwrite;
        progress.Erase();
        for (;;) {
            console.Write("\"" + Printable(target) +
                          "\" exists. Overwrite? [y]es, [n]o, [a]ll, [q]uit: ");
            std::string answer;
            if (!console.ReadLine(answer)) {
                console.Write("\n");
                if (gStopRequested)
                    return LOverwriteDecision::Cancel;
                Error("no answer; stopped (use --overwrite or --skip-existing).");
                return LOverwriteDecision::Cancel;
            }
            if (answer == "y" || answer == "Y" || answer == "yes")
                return LOverwriteDecision::Overwrite;
            if (answer == "n" || answer == "N" || answer == "no")
                return LOverwriteDecision::Skip;
            if (answer == "a" || answer == "A" || answer == "all") {
                allYes = true;
                return LOverwriteDecision::Overwrite;
            }
            if (answer == "q" || answer == "Q" || answer == "quit")
                return LOverwriteDecision::Cancel;
        }
    };

    // What is at the archive's name before: only an archive this run
    // puts there is spoken of afterwards.
    const std::string archive = LPathJoin(output, "crypted.zip");
    struct stat before {};
    const bool archiveBefore = lstat(archive.c_str(), &before) == 0;

    std::printf("Decrypting into %s\n", Printable(output).c_str());
    std::fflush(stdout);
    InstallStopSignals();
    LContainerReadResult result = LContainerRead(container, options, progress);
    progress.Erase();
    std::fill(password.begin(), password.end(), '\0');
    options.password.assign(options.password.size(), '\0');
    // A stop that came after the last chunk (at the last question, say)
    // is still a stop.
    if (result.error == LContainerReadError::None && gStopRequested)
        result.error = LContainerReadError::Stopped;
    switch (result.error) {
        case LContainerReadError::None:
            break;
        case LContainerReadError::InvalidHeader:
            Error("the container is damaged or not a Zef container.");
            return kExitFailed;
        case LContainerReadError::InvalidPassword:
            Error("wrong password.");
            return kExitFailed;
        case LContainerReadError::Stopped:
            Error("stopped.");
            // What could not be created before the stop is still named.
            if (!result.errorText.empty())
                Error(result.errorText);
            return kExitFailed;
        case LContainerReadError::NotCreated:
            // the others were written
            std::printf("Decrypted %u of %u file(s).\n", unsigned(result.filesWritten),
                        unsigned(result.fileCount));
            std::fflush(stdout);
            Error(result.errorText);
            return kExitFailed;
        default:
            Error(result.errorText.empty() ? std::string("decryption failed.") : result.errorText);
            return kExitFailed;
    }
    if (result.result != eProcessSuccess) {
        Error(result.errorText.empty() ? std::string("decryption failed.") : result.errorText);
        return kExitFailed;
    }
    std::printf("Decrypted %u of %u file(s).\n", unsigned(result.filesWritten),
                unsigned(result.fileCount));
    // Files compressed before encryption arrive as one archive; this
    // program has no unzip of its own. A file written replaces the old
    // one by a rename: it is another file.
    struct stat archiveStat {};
    if (lstat(archive.c_str(), &archiveStat) == 0 && S_ISREG(archiveStat.st_mode) &&
        (!archiveBefore || archiveStat.st_ino != before.st_ino ||
         archiveStat.st_dev != before.st_dev)) {
        std::printf(
            "Some of the files were compressed before encryption: extract \"%s\" with an "
            "unzip tool.\n",
            Printable(archive).c_str());
    }
    return kExitOk;
}
