// The built program run as a child process without a display, each run
// with a home and configuration folders of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include "support/TestEnv.h"
#include "util/Folder.h"
#include "util/Path.h"
#include "util/StaleTempFolders.h"

namespace {

using zeftest::ScratchFolder;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs zef with the given words in a fresh home and without a display.
class Program : public ::testing::Test {
protected:
    void SetUp() override {
        Set("HOME", home_.Path());
        Set("XDG_CONFIG_HOME", home_ / "config");
        Set("XDG_DATA_HOME", home_ / "data");
        Set("QT_QPA_PLATFORM", "offscreen");
        Unset("ZEF_FORCE_GUI");
        Unset("DISPLAY");
        Unset("WAYLAND_DISPLAY");
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }
    Outcome Zef(std::vector<std::string> words) {
        words.insert(words.begin(), zeftest::BuildDir() + "/zef");
        Outcome r;
        r.status = zeftest::RunProgram(words, &r.out, &r.err);
        return r;
    }
    std::string SettingsFile() { return zeftest::ReadFile(home_ / "config/qorsoftware/zef.ini"); }

    void Save(const std::string& name) {
        if (saved_.count(name))
            return;
        const char* v = std::getenv(name.c_str());
        saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    void Set(const std::string& name, const std::string& value) {
        Save(name);
        setenv(name.c_str(), value.c_str(), 1);
    }
    void Unset(const std::string& name) {
        Save(name);
        unsetenv(name.c_str());
    }

    ScratchFolder home_;
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(Program, RepliesAndStatusWithoutADisplay) {
    ScratchFolder files;
    ASSERT_TRUE(zeftest::WriteFile(files / "f.txt", "abc"));
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string out;
        std::string errStart;
    } cases[] = {
        {{"-version"}, 0, "2.16\n", ""},
        // A desktop-added "-psn" argument is not seen by the dispatcher.
        {{"-psn_0_4711", "-version"}, 0, "2.16\n", ""},
        {{"-testapi", "ping"}, 0, "API Test OK [ping].\n", ""},
        {{"x", "-calculatehash", "md5", files / "f.txt", "-exit"},
         0,
         "Hash: 900150983cd24fb0d6963f7d28e17f72\n",
         ""},
        {{"x", "-bogus", "-exit"}, 1, "", "Error. Unknown command:-bogus."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0] + " " + (c.words.size() > 1 ? c.words[1] : ""));
        Outcome r = Zef(c.words);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err.substr(0, c.errStart.size()), c.errStart);
    }
    // The first run recorded this version.
    EXPECT_NE(SettingsFile().find("CurrentVersion=2.16"), std::string::npos);
}

TEST_F(Program, StartWithoutCommandOrDisplayFailsClearly) {
    Outcome r = Zef({});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;

    r = Zef({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.out.empty());

    // A display that is named but cannot be reached counts as none, for the
    // main window and for opened documents too.
    Set("DISPLAY", ":987");
    Unset("QT_QPA_PLATFORM");
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{}, std::vector<std::string>{"-open", "/nonexistent.zef"}}) {
        SCOPED_TRACE(words.size());
        r = Zef(words);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
    }
}

TEST_F(Program, InstallerRunsTheInstallStepAndEnds) {
    // It needs no display, not even one that cannot be reached.
    Set("DISPLAY", ":987");
    Unset("QT_QPA_PLATFORM");
    Outcome r = Zef({"-installer", "-username", "someone"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string settings = SettingsFile();
    EXPECT_NE(settings.find("CurrentVersion=2.16"), std::string::npos) << settings;
    EXPECT_NE(settings.find("InstallDate="), std::string::npos);
}

}  // namespace

namespace {

// With a (virtual) display: a command's exit step ends the program before
// the event loop starts, and a hidden main window does not keep it running.
TEST_F(Program, WithADisplayTheProgramEndsWhenNothingIsLeftOnScreen) {
    Set("ZEF_FORCE_GUI", "1");
    Outcome r = Zef({"x", "-exit"});
    EXPECT_EQ(r.status, 0) << r.err;

    r = Zef({"x", "-nonsense", "-exit"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, 30), "Error. Unknown command:-nonsen");

    ASSERT_TRUE(zeftest::WriteFile(home_ / "config/qorsoftware/zef.ini",
                                   "[Settings]\nMainWindowShownAtStartup=0\n"));
    r = Zef({});
    EXPECT_EQ(r.status, 0) << r.err;
}

// Waits until the process catches the signal (its handler is in place).
bool WaitForSignalHandler(pid_t pid, int signal) {
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    for (int i = 0; i < 3000; ++i) {
        const std::string text = zeftest::ReadFile(status);
        const size_t at = text.find("SigCgt:\t");
        if (at != std::string::npos &&
            (std::stoull(text.substr(at + 8, 16), nullptr, 16) >> (signal - 1) & 1))
            return true;
        usleep(5000);
    }
    return false;
}

// With a display, a command given at start-up runs before the event loop
// that would quit the program on SIGTERM, SIGINT or SIGHUP. A hash (here of
// a pipe no writer ever opens, which would wait for ever) and a quiet
// decryption, which run without a window, take the signal as a stop.
TEST_F(Program, WithADisplayASignalStopsTheStartupCommand) {
    Set("ZEF_FORCE_GUI", "1");
    ScratchFolder files;
    ASSERT_EQ(mkfifo((files / "fifo").c_str(), 0600), 0);
    {
        // Large enough to take a while, sparse so that it costs no disk.
        const int fd = ::open((files / "big.bin").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 256LL << 20), 0);
        ::close(fd);
    }
    Outcome e = Zef({"x", "-encrypt", files / "big.bin", "-password", "p", "-destination",
                     files / "big.zef", "-exit"});
    ASSERT_EQ(e.status, 0) << e.err;
    const struct {
        std::vector<std::string> words;
        int signal;
        std::string reply;
        bool exitStep = true;  // "-exit" given: the status is 1
    } cases[] = {
        {{"x", "-calculatehash", "md5", files / "fifo", "-exit"},
         SIGTERM,
         "Error. Hash calculation stopped.\n"},
        {{"x", "-checkhash", "sha1", files / "fifo", "abc", "-exit"},
         SIGINT,
         "Error. Hash calculation stopped.\n"},
        {{"x", "-decrypt", files / "big.zef", "-password", "p", "-destination", files / "out",
          "-quiet", "-exit"},
         SIGHUP,
         "Error. Decryption stopped.\n"},
        // Under a progress window and without "-exit": the quit stops the
        // job and then ends the program instead of showing the window.
        {{"x", "-encrypt", files / "big.bin", "-alg", "des", "-password", "p", "-destination",
          files / "again.zef"},
         SIGTERM,
         "Encryption is stopped by user.\n",
         false},
    };
    // A file being replaced is written beside the old one under a
    // temporary name: the stop comes while both are there.
    ASSERT_TRUE(zeftest::WriteFile(files / "out/big.bin", "old"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[1]);
        std::vector<std::string> argv{zeftest::BuildDir() + "/zef"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int out = ::open((files / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open((files / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<char*> args;
            for (auto& a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        // Under way: Zef has its quit handlers (before that the signal's
        // default would end it), the hash waits for a writer, the
        // decryption is writing its file under a temporary name.
        ASSERT_TRUE(WaitForSignalHandler(pid, c.signal)) << "no handler for " << c.signal;
        const auto entries = [&] {
            std::error_code ec;
            std::filesystem::directory_iterator it(files / "out", ec), end;
            return ec ? 0 : std::distance(it, end);
        };
        for (int i = 0; i < 3000 && c.signal == SIGHUP && entries() < 2; ++i)
            usleep(2000);
        kill(pid, c.signal);
        int status = 0;
        pid_t ended = 0;
        for (int i = 0; i < 300 && ended == 0; ++i) {
            ended = waitpid(pid, &status, WNOHANG);
            if (ended == 0)
                usleep(50000);
        }
        if (ended == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "the signal did not stop the command";
        }
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        // What the platform plugin says about the window is not ours.
        std::string err = zeftest::ReadFile(files / "err.txt");
        for (size_t at; (at = err.find("This plugin does not support")) != std::string::npos;)
            err.erase(at, err.find('\n', at) + 1 - at);
        EXPECT_EQ(err, c.reply);
        EXPECT_EQ(zeftest::ReadFile(files / "out.txt"), "");
        if (c.exitStep) {
            EXPECT_EQ(WEXITSTATUS(status), 1);
        }
    }
    EXPECT_EQ(zeftest::ReadFile(files / "out/big.bin"), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files / "out"),
                            std::filesystem::directory_iterator()),
              1);
}

// A start of Zef, from the command line or for the window, removes the
// temporary folders a crashed Zef left behind, and only those.
TEST_F(Program, StartRemovesTemporaryFoldersOfEndedProcesses) {
    ASSERT_TRUE(zeftest::WriteFile(home_ / "config/qorsoftware/zef.ini",
                                   "[Settings]\nMainWindowShownAtStartup=0\n"));
    const std::string ours = LMakeTempFolder();
    ASSERT_FALSE(ours.empty());
    struct Case {
        const char* what;
        bool window;
        std::vector<std::string> words;
    } cases[] = {
        {"command line", false, {"-version"}},
        {"window", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t child = fork();
        if (child == 0) {
            _exit(0);
        }
        ASSERT_GT(child, 0);
        waitpid(child, nullptr, 0);
        LTempFolderMaker ended = LThisTempFolderMaker();
        ended.pid = child;
        const std::string stale = LTempRoot() + "/" + LTempFolderPrefix(ended) + "Crash1";
        ASSERT_TRUE(zeftest::WriteFile(stale + "/crypted.zip", "plaintext"));
        if (c.window) {
            Set("ZEF_FORCE_GUI", "1");
        } else {
            Unset("ZEF_FORCE_GUI");
        }
        Outcome r = Zef(c.words);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(LPathExists(stale));
        EXPECT_TRUE(LPathIsFolder(ours));
    }
    LDeleteTree(ours);
}

// "./dev.sh run ARGS" starts the built program with ARGS; with nothing to
// rebuild, Zef's reply is all it prints, so scripts can use it.
TEST_F(Program, DevScriptRunPrintsOnlyTheReplyWhenUpToDate) {
    // Normally nothing to do: the suite runs on a built tree.
    std::string buildLog;
    ASSERT_EQ(zeftest::RunProgram({"cmake", "--build", zeftest::BuildDir()}, &buildLog), 0)
        << buildLog;
    Set("ZEF_BUILD_DIR", zeftest::BuildDir());
    Outcome r;
    r.status =
        zeftest::RunProgram({zeftest::SourceDir() + "/dev.sh", "run", "-version"}, &r.out, &r.err);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2.16\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
