#include "app/Startup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "app/Arguments.h"
#include "app/EmailFeature.h"
#include "app/InstallStep.h"
#include "app/MainDialog.h"
#include "cli/ApiCommand.h"
#include "cli/Headless.h"
#include "container/age/CryptoAllocator.h"
#include "settings/Settings.h"
#include "settings/SettingsKeys.h"
#include "task/JobRunner.h"
#include "task/QuitSignal.h"
#include "task/UserDialogs.h"
#include "ui/QtJobRunner.h"
#include "ui/QtUserDialogs.h"
#include "util/StaleTempFolders.h"

namespace {

// Without a display the program's output is the command's reply alone:
// the toolkit's own chatter (run-time folder, fonts, plugins) is dropped,
// real failures still reach standard error.
void QuietToolkitMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        std::fprintf(stderr, "zef: %s\n", message.toLocal8Bit().constData());
    }
}

bool EnvSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Raises the soft limit of open files to 1024 when it is lower; the hard
// limit stays as it is.
void RaiseOpenFileLimit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return;
    }
    rlim_t wanted = 1024;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) {
        wanted = limit.rlim_max;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) {
        return;
    }
    limit.rlim_cur = wanted;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// SIGTERM, SIGINT and SIGHUP become a quit request on the event loop
// (through a socket pair), and a stop for a command that runs before it.
int g_signalSocket[2] = {-1, -1};

void OnQuitSignal(int) {
    LRaiseQuitSignal();
    const char byte = 1;
    const ssize_t ignored = ::write(g_signalSocket[1], &byte, 1);
    (void)ignored;
}

std::unique_ptr<QSocketNotifier> InstallQuitSignals(MainDialog& window) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalSocket) != 0) {
        return nullptr;
    }
    auto notifier = std::make_unique<QSocketNotifier>(g_signalSocket[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, &window, [&window] {
        char buffer[16];
        while (::read(g_signalSocket[0], buffer, sizeof buffer) > 0) {
        }
        window.RequestQuit();
    });
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    return notifier;
}

// The standard descriptors that were closed when the program started.
bool g_closedAtStart[3] = {false, false, false};

// Hands the words after the program path to the dispatcher and prints
// its reply; false when the reply could not be written.
bool DispatchWords(MainDialog& window, const std::vector<std::string>& arguments) {
    std::vector<const char*> words;
    for (size_t i = 1; i < arguments.size(); ++i) {
        words.push_back(arguments[i].c_str());
    }
    words.push_back(nullptr);
    std::string reply;
    window.DispatchAPICommand(static_cast<int>(arguments.size() - 1), words.data(), reply);
    // A reply for a stream that was closed is lost as well.
    const bool lost = !reply.empty() && g_closedAtStart[LReplyGoesToStandardError(reply) ? 2 : 1];
    return LPrintReply(reply) && !lost;
}

// Standard input, output and error that were closed are opened on
// /dev/null: otherwise the first files and sockets opened take their
// numbers, and a reply or a child's output would go into them.
void OpenClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            g_closedAtStart[fd] = true;
            const int opened = open("/dev/null", O_RDWR);
            if (opened >= 0 && opened != fd) {
                dup2(opened, fd);
                close(opened);
            }
        }
    }
}

}  // namespace

bool LStartHeadless() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) {
        return std::strcmp(platform, "offscreen") == 0 && !EnvSet("ZEF_FORCE_GUI");
    }
    return !EnvSet("DISPLAY") && !EnvSet("WAYLAND_DISPLAY");
}

int LZefMain(int argc, char** argv) {
    OpenClosedStandardDescriptors();
    // Before anything uses libcrypto.
    LInstallCryptoAllocator();
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(LCommandLineHelp().c_str(), stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) && !g_closedAtStart[1] ? 0 : 1;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        return LPrintReply(LVersionText()) && !g_closedAtStart[1] ? 0 : 1;
    }

    // The umask is left as the user set it: files and folders get the
    // modes asked for, reduced by it.
    LSetArguments(LCopyArguments(argc, argv));
    const std::vector<std::string>& arguments = LArguments();
    std::setlocale(LC_ALL, "");
    RaiseOpenFileLimit();
    // Temporary folders left by a Zef that crashed or was killed (they may
    // hold plaintext) go now, before anything else runs.
    LRemoveStaleTempFolders();

    bool headless = LStartHeadless();
    if (headless) {
        if (!EnvSet("QT_QPA_PLATFORM")) {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
        qInstallMessageHandler(QuietToolkitMessages);
    }

    // Qt sees only the program path: the command words are Zef's own.
    static int qtArgc = 1;
    static char* qtArgv[] = {argv[0], nullptr};
    QApplication::setOrganizationName(QStringLiteral("qorsoftware"));
    QApplication::setApplicationName(QStringLiteral("zef"));
    QApplication::setApplicationDisplayName(QStringLiteral("Zef"));
    QApplication::setApplicationVersion(QString::fromLatin1(kZefVersion));
    QApplication::setDesktopFileName(QStringLiteral("com.qorsoftware.zef"));
    if (arguments.size() >= 2 && arguments[1] == "-installer") {
        // Needs no display. An optional "-username NAME" after it is
        // accepted and has no effect.
        QCoreApplication core(qtArgc, qtArgv);
        LSharedFolderMigrate();
        LRunInstallStep();
        return 0;
    }
    const bool openDocuments = arguments.size() >= 2 && arguments[1] == "-open";
    const bool hasCommand = arguments.size() >= 2 && !openDocuments;
    // Zef must not die with an X display that is named but out of reach (a
    // stale DISPLAY in an ssh or sudo session): the toolkit then falls back
    // to the offscreen platform; a command runs headless, and a start that
    // needs the window says there is no display.
    bool displayMayFail = false;
    if (!headless && !EnvSet("QT_QPA_PLATFORM") && !EnvSet("WAYLAND_DISPLAY")) {
        setenv("QT_QPA_PLATFORM", "xcb;offscreen", 1);
        qInstallMessageHandler(QuietToolkitMessages);
        displayMayFail = true;
    }
    QApplication app(qtArgc, qtArgv);
    if (displayMayFail) {
        if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
            headless = true;
        } else {
            // The display works: programs Zef starts choose their own platform.
            unsetenv("QT_QPA_PLATFORM");
            qInstallMessageHandler(nullptr);
        }
    }
    app.setQuitOnLastWindowClosed(false);
    std::setlocale(LC_ALL, "");

    LSharedFolderMigrate();

    if (!LIsVersionInstalled()) {
        LRunInstallStep();
    }

    if (headless && !hasCommand) {
        std::fprintf(stderr,
                     "zef: no display to show the main window on (DISPLAY and WAYLAND_DISPLAY\n"
                     "are not set, the display cannot be reached, or the offscreen platform\n"
                     "was chosen).\n"
                     "Without a display Zef runs command-line commands only, for example:\n"
                     "  zef x -calculatehash sha1 FILE -exit\n"
                     "Run \"zef --help\" for the commands.\n");
        return 1;
    }

    std::unique_ptr<LQtUserDialogs> qtDialogs;
    std::unique_ptr<LQtJobRunner> qtRunner;
    if (headless) {
        LInstallHeadlessServices();
    } else {
        qtDialogs = std::make_unique<LQtUserDialogs>();
        qtRunner = std::make_unique<LQtJobRunner>();
        LSetDialogs(qtDialogs.get());
        LSetJobRunner(qtRunner.get());
    }
    LRegisterOptionalFeatures();

    int status = 0;
    {
        MainDialog window(LDefaultMainRoutes(), headless);
        if (qtRunner) {
            qtRunner->SetParent(&window);
        }
        std::unique_ptr<QSocketNotifier> quitSignals;
        if (!headless) {
            quitSignals = InstallQuitSignals(window);
        }
        if (openDocuments) {
            window.OpenDocuments(std::vector<std::string>(arguments.begin() + 2, arguments.end()));
        }
        window.Initialise();
        // A reply that could not be written is a failure of the command.
        const int replyLost = hasCommand && !DispatchWords(window, arguments) ? 1 : 0;

        if (window.CloseRequested()) {
            // "-exit", or a quit while the command ran: the command's status
            status = std::max({window.ExitStatus(), LLastApiCommandStatus(), replyLost});
        } else if (headless) {
            status = std::max(LLastApiCommandStatus(), replyLost);
        } else {
            if (LGetSetting(zefsettings::kMainWindowShownAtStartup)) {
                window.show();
                window.raise();
                window.activateWindow();
            }
            // With nothing on screen (the setting keeps the window hidden
            // and no "-show" brought it up) there is no way back to the
            // application: the work asked for at start-up is done, so it ends.
            status = window.isVisible() ? app.exec() : 0;
        }
    }
    if (!headless) {
        LSetJobRunner(nullptr);
        LSetDialogs(nullptr);
    }
    return status;
}
