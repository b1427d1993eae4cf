#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "archive/SelfDecrypt.h"
#include "container/format/ContainerWriter.h"
#include "support/TestEnv.h"
#include "util/FileDescriptor.h"
#include "util/Folder.h"
#include "util/TempFile.h"

namespace fs = std::filesystem;
using zeftest::ReadFile;
using zeftest::RunProgram;
using zeftest::ScratchFolder;
using zeftest::WriteFile;

namespace {

// path relative to the root -> "F:<content>", "L:<target>" or "D"
using Tree = std::map<std::string, std::string>;

Tree ReadTree(const std::string& root, const std::string& skip = "") {
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        std::string rel = fs::relative(it->path(), root).string();
        if (!skip.empty() && rel.rfind(skip, 0) == 0) {
            if (it->is_directory() && !it->is_symlink())
                it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink())
            tree[rel] = "L:" + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            tree[rel] = "D";
        else
            tree[rel] = "F:" + ReadFile(it->path());
    }
    return tree;
}

class SelfDecryptTest : public ::testing::Test {
protected:
    // A source tree: a top-level file, a folder with a binary file (large
    // enough to be deciphered on worker threads), a nested folder with a
    // link and an empty file.
    void SetUp() override {
        src_ = dir / "src";
        ASSERT_TRUE(WriteFile(src_ + "/top.txt", "top level"));
        ASSERT_TRUE(
            WriteFile(src_ + "/tree/data.bin", zeftest::RandomBytes(3 * 1024 * 1024 + 20000, 7)));
        ASSERT_TRUE(WriteFile(src_ + "/tree/sub dir/empty", ""));
        ASSERT_EQ(symlink("../data.bin", (src_ + "/tree/sub dir/link").c_str()), 0);
        expected_ = ReadTree(src_);
    }

    // Writes a container of the source tree into a private temporary
    // folder, as the encryption job does.
    std::string MakeContainer(const std::string& password,
                              const std::vector<std::string>& extraFolders = {}) {
        std::string path = LMakeTempFile(LMakeTempFolder(), ".zef");
        LFileDescriptor fd(open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        EXPECT_TRUE(fd.IsValid());
        LContainerWriter writer(fd.Get(), 0, password);
        LProcessInterfaceSilent silent;
        double progress = 0;
        EXPECT_TRUE(writer.WriteHeader());
        writer.EncryptFile(silent, src_ + "/top.txt", progress, 0);
        EXPECT_TRUE(writer.WriteFolder("/tree"));
        writer.EncryptFile(silent, src_ + "/tree/data.bin", progress, 0);
        EXPECT_TRUE(writer.WriteFolder("/tree/sub dir"));
        writer.EncryptFile(silent, src_ + "/tree/sub dir/empty", progress, 0);
        writer.EncryptFile(silent, src_ + "/tree/sub dir/link", progress, 0);
        for (const std::string& folder : extraFolders) {
            EXPECT_TRUE(writer.WriteFolder(folder));
            writer.EncryptFile(silent, src_ + "/top.txt", progress, 0);
        }
        EXPECT_TRUE(writer.Finish());
        EXPECT_TRUE(fd.Close());
        return path;
    }

    std::string Build(const std::string& outputPath, const std::string& password,
                      LProcessResult expected = eProcessSuccess) {
        std::string container = MakeContainer(password);
        LProcessInterfaceSilent silent;
        EXPECT_EQ(Process(silent, LPackFileData{outputPath, container}), expected);
        return container;
    }

    ScratchFolder dir;
    std::string src_;
    Tree expected_;
};

}  // namespace

TEST_F(SelfDecryptTest, BuiltApplicationDecryptsBesideItself) {
    std::string out = dir / "out";
    std::string app = out + "/secret.app";
    ASSERT_TRUE(LCreateFolder(out, false));
    std::string container = Build(app, "pass word");
    EXPECT_NE(access(container.c_str(), F_OK), 0) << "the container is moved, not copied";

    struct stat st {};
    ASSERT_EQ(stat((app + "/Contents/Resources/target.zef").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~LCurrentUmask());
    ASSERT_EQ(stat((app + "/AppRun").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_EQ(st.st_mode & 07022 & ~LCurrentUmask(), 0u) << "nothing opened up for others";

    std::string stdoutText, stderrText;
    ASSERT_EQ(RunProgram({app + "/AppRun"}, &stdoutText, &stderrText, "pass word\n"), 0)
        << stderrText;
    EXPECT_EQ(ReadTree(out, "secret.app"), expected_);
    // A "crypted.zip" it did not write is not spoken of as its archive.
    ASSERT_TRUE(WriteFile(out + "/crypted.zip", "someone else's"));
    ASSERT_EQ(
        RunProgram({app + "/AppRun", "--skip-existing"}, &stdoutText, &stderrText, "pass word\n"),
        0)
        << stderrText;
    EXPECT_EQ(stdoutText.find("crypted.zip"), std::string::npos) << stdoutText;
    ASSERT_EQ(unlink((out + "/crypted.zip").c_str()), 0);

    // Existing files: kept on --skip-existing, kept when no answer comes,
    // replaced on --overwrite or on "a" (all).
    ASSERT_TRUE(WriteFile(out + "/top.txt", "changed"));
    EXPECT_EQ(RunProgram({app + "/AppRun", "--skip-existing"}, nullptr, nullptr, "pass word\n"), 0);
    EXPECT_EQ(ReadFile(out + "/top.txt"), "changed");
    EXPECT_NE(RunProgram({app + "/AppRun"}, nullptr, &stderrText, "pass word\n"), 0);
    EXPECT_EQ(ReadFile(out + "/top.txt"), "changed");
    EXPECT_NE(stderrText.find("--overwrite"), std::string::npos) << stderrText;
    EXPECT_EQ(RunProgram({app + "/AppRun"}, nullptr, nullptr, "pass word\na\n"), 0);
    EXPECT_EQ(ReadTree(out, "secret.app"), expected_);
    ASSERT_TRUE(WriteFile(out + "/top.txt", "changed"));
    EXPECT_EQ(RunProgram({app + "/AppRun", "--overwrite"}, nullptr, nullptr, "pass word\n"), 0);
    EXPECT_EQ(ReadTree(out, "secret.app"), expected_);

    // --output: a folder that does not exist yet.
    std::string other = dir / "elsewhere/new";
    ASSERT_EQ(RunProgram({app + "/AppRun", "--output", other}, nullptr, nullptr, "pass word\n"), 0);
    EXPECT_EQ(ReadTree(other), expected_);
}

TEST_F(SelfDecryptTest, WrongPasswordDamagedContainerAndHostileNamesFail) {
    std::string out = dir / "out";
    std::string app = out + "/x.app";
    Build(app, "right");
    Tree before = ReadTree(dir.Path());
    std::string err;
    EXPECT_EQ(RunProgram({app + "/AppRun"}, nullptr, &err, "wrong\n"), 1);
    EXPECT_NE(err.find("wrong password"), std::string::npos) << err;
    EXPECT_EQ(RunProgram({app + "/AppRun"}, nullptr, &err, ""), 1);
    EXPECT_EQ(ReadTree(dir.Path()), before);

    // Cut short inside the first file's payload.
    std::string target = app + "/Contents/Resources/target.zef";
    std::string bytes = ReadFile(target);
    ASSERT_TRUE(WriteFile(target, bytes.substr(0, 200)));
    EXPECT_EQ(RunProgram({app + "/AppRun"}, nullptr, &err, "right\n"), 1);
    EXPECT_FALSE(err.empty());

    // Not a container at all, or cut inside its header or password check:
    // said so before a password is asked, never taken for a wrong one.
    for (const std::string& damaged :
         {std::string(100, 'x'), bytes.substr(0, 10), bytes.substr(0, 24), bytes.substr(0, 40)}) {
        SCOPED_TRACE(damaged.size());
        ASSERT_TRUE(WriteFile(target, damaged));
        EXPECT_EQ(RunProgram({app + "/AppRun"}, nullptr, &err, "right\n"), 1);
        EXPECT_NE(err.find("the container is damaged or not a Zef container."), std::string::npos)
            << err;
    }

    // A folder name that leads out of the output folder.
    std::string hostile = MakeContainer("right", {"/../escaped"});
    ASSERT_TRUE(LMoveAcrossFileSystems(hostile, target));
    EXPECT_EQ(RunProgram({app + "/AppRun", "--output", out + "/inner"}, nullptr, &err, "right\n"),
              1);
    EXPECT_FALSE(err.empty());
    EXPECT_NE(access((out + "/escaped").c_str(), F_OK), 0);
    EXPECT_NE(access((dir / "escaped").c_str(), F_OK), 0);
}

// Names in a container are the sender's: printed to a terminal, their
// control characters must not move the cursor, retitle the window or fake
// lines of the program's own report.
TEST_F(SelfDecryptTest, ControlCharactersInNamesNeverReachTheTerminal) {
    const std::string folder = "/\x1b[31mred";
    const std::string name =
        "\x1b]0;owned\x07\x1b[2J\nDecrypted 9 of 9 file(s).\r\xc2\x9b"
        "2J";
    ASSERT_TRUE(WriteFile(src_ + "/" + name, "hostile"));
    std::string container = dir / "hostile.zef";
    {
        LFileDescriptor fd(open(container.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd.IsValid());
        LContainerWriter writer(fd.Get(), 0, "pw");
        LProcessInterfaceSilent silent;
        double progress = 0;
        ASSERT_TRUE(writer.WriteHeader());
        ASSERT_TRUE(writer.WriteFolder(folder));
        writer.EncryptFile(silent, src_ + "/" + name, progress, 0);
        ASSERT_TRUE(writer.Finish());
        ASSERT_TRUE(fd.Close());
    }
    std::string out = dir / "out";
    std::string app = out + "/h.app";
    Build(app, "pw");
    ASSERT_TRUE(LMoveAcrossFileSystems(container, app + "/Contents/Resources/target.zef"));

    const auto hasControl = [](const std::string& text) {
        for (size_t i = 0; i < text.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if ((c < 0x20 && c != '\n') || c == 0x7F ||
                (c == 0xC2 && i + 1 < text.size() && (text[i + 1] & 0xE0) == 0x80))
                return true;
        }
        return false;
    };
    std::string stdoutText, stderrText;
    ASSERT_EQ(RunProgram({app + "/AppRun"}, &stdoutText, &stderrText, "pw\n"), 0) << stderrText;
    EXPECT_EQ(ReadFile(out + folder + "/" + name), "hostile") << "the name on disk is unchanged";
    EXPECT_FALSE(hasControl(stdoutText)) << ::testing::PrintToString(stdoutText);
    EXPECT_EQ(stdoutText.find("\nDecrypted 9"), std::string::npos);
    // The question about the existing file names it too.
    ASSERT_EQ(RunProgram({app + "/AppRun"}, &stdoutText, &stderrText, "pw\nn\n"), 0);
    EXPECT_NE(stderrText.find("exists"), std::string::npos);
    EXPECT_FALSE(hasControl(stderrText + stdoutText));
}

TEST_F(SelfDecryptTest, PasswordFromTerminalIsNotEchoed) {
    std::string app = dir / "t.app";
    Build(app, "hidden-secret");
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl((app + "/AppRun").c_str(), "AppRun", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    bool sent = false, timedOut = false;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) {
            timedOut = true;
            break;
        }
        char buffer[512];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        seen.append(buffer, size_t(n));
        if (!sent && seen.find("Password: ") != std::string::npos) {
            sent = write(master, "hidden-secret\n", 14) == 14;
        }
    }
    close(master);
    if (timedOut)
        kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    EXPECT_TRUE(sent) << seen;
    EXPECT_EQ(seen.find("hidden-secret"), std::string::npos) << seen;
    EXPECT_EQ(ReadTree(dir.Path(), "t.app").count("top.txt"), 1u);
}

// On a terminal: suspended at the password prompt (Ctrl-Z) and continued,
// the prompt comes again and what is typed is still not shown; Ctrl-C at
// the question about an existing file stops the run (status 1).
TEST_F(SelfDecryptTest, SuspensionAndStopOnTheTerminal) {
    std::string app = dir / "t.app";
    Build(app, "hidden-secret");
    // Runs the application on a terminal; step is called with what it has
    // shown so far and answers by writing to the terminal.
    // With errorsToFile, standard error goes to a file: the prompt is then
    // shown on the terminal it reads from, and so is the repeated one.
    const auto run = [&](const std::function<void(pid_t, int, const std::string&)>& step,
                         bool errorsToFile) {
        int master = -1;
        const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        EXPECT_GE(pid, 0);
        if (pid == 0) {
            if (errorsToFile) {
                const int log =
                    open((dir / "errors.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                dup2(log, STDERR_FILENO);
            }
            execl((app + "/AppRun").c_str(), "AppRun", static_cast<char*>(nullptr));
            _exit(127);
        }
        std::string seen;
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) {
                kill(pid, SIGKILL);
                break;
            }
            char buffer[512];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            seen.append(buffer, size_t(n));
            step(pid, master, seen);
        }
        close(master);
        int status = 0;
        waitpid(pid, &status, 0);
        return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, seen);
    };

    int step = 0;
    bool echoOffAfterwards = false;
    const auto [status, seen] = run(
        [&](pid_t pid, int master, const std::string& text) {
            if (step == 0 && text.find("Password: ") != std::string::npos) {
                step = 1;
                // (Its process group has no shell here, so the system lets it
                // go on at once; the handling around the stop is the same.)
                kill(pid, SIGTSTP);
                usleep(100000);
                kill(pid, SIGCONT);
            } else if (step == 1 && text.find("Password: ") != text.rfind("Password: ")) {
                step = 2;
                struct termios now {};
                echoOffAfterwards = tcgetattr(master, &now) == 0 && !(now.c_lflag & ECHO);
                EXPECT_EQ(write(master, "hidden-secret\n", 14), 14);
            }
        },
        true);
    EXPECT_EQ(step, 2) << seen;
    EXPECT_TRUE(echoOffAfterwards);
    EXPECT_EQ(status, 0) << seen;
    EXPECT_EQ(seen.find("hidden-secret"), std::string::npos) << seen;

    // The files are there now: the run asks about the first one.
    step = 0;
    const auto [stoppedStatus, stoppedSeen] = run(
        [&](pid_t, int master, const std::string& text) {
            if (step == 0 && text.find("Password: ") != std::string::npos) {
                step = 1;
                EXPECT_EQ(write(master, "hidden-secret\n", 14), 14);
            } else if (step == 1 && text.find("Overwrite?") != std::string::npos) {
                step = 2;
                EXPECT_EQ(write(master, "\x03", 1), 1);  // Ctrl-C
            }
        },
        false);
    EXPECT_EQ(step, 2) << stoppedSeen;
    EXPECT_EQ(stoppedStatus, 1) << stoppedSeen;
    EXPECT_NE(stoppedSeen.find("stopped."), std::string::npos) << stoppedSeen;
}

TEST_F(SelfDecryptTest, BuildingTwiceReplacesTheContainer) {
    std::string app = dir / "not/yet/there/twice.app";
    Build(app, "first");
    ASSERT_TRUE(WriteFile(src_ + "/top.txt", "second version"));
    expected_ = ReadTree(src_);
    Build(app, "second");
    EXPECT_EQ(RunProgram({app + "/AppRun"}, nullptr, nullptr, "first\n"), 1);
    ASSERT_EQ(RunProgram({app + "/AppRun"}, nullptr, nullptr, "second\n"), 0);
    EXPECT_EQ(ReadTree(dir / "not/yet/there", "twice.app"), expected_);

    // A build that fails (its container is gone) leaves the application
    // that was there, and nothing else, behind; so does every build in the
    // temporary folder.
    std::string missing = MakeContainer("third");
    ASSERT_EQ(unlink(missing.c_str()), 0);
    Tree parent = ReadTree(dir / "not/yet/there");
    Tree temporary = ReadTree(LTempRoot());
    LProcessInterfaceSilent silent;
    EXPECT_EQ(Process(silent, LPackFileData{app, missing}), eProcessError);
    EXPECT_EQ(ReadTree(dir / "not/yet/there"), parent);
    EXPECT_EQ(ReadTree(LTempRoot()), temporary);
    EXPECT_EQ(RunProgram({app + "/AppRun", "--overwrite"}, nullptr, nullptr, "second\n"), 0);

    // A file where the application goes is replaced as a whole.
    std::string file = dir / "plain.app";
    ASSERT_TRUE(WriteFile(file, "not an application"));
    Build(file, "fourth");
    EXPECT_EQ(
        RunProgram({file + "/AppRun", "--output", dir / "fourth"}, nullptr, nullptr, "fourth\n"),
        0);
}

TEST_F(SelfDecryptTest, MissingTemplateFailsAndKeepsTheContainer) {
    ScratchFolder emptyData;
    std::string saved = getenv("ZEF_DATA_DIR") ? getenv("ZEF_DATA_DIR") : "";
    setenv("ZEF_DATA_DIR", emptyData.Path().c_str(), 1);
    std::string container = Build(dir / "m.app", "pw", eProcessError);
    setenv("ZEF_DATA_DIR", saved.c_str(), 1);
    EXPECT_EQ(access(container.c_str(), F_OK), 0);
    EXPECT_NE(access((dir / "m.app").c_str(), F_OK), 0);
}

TEST(SelfDecryptTemplate, RunsWithoutQtAndExplainsItself) {
    ScratchFolder dir;
    std::string zip = zeftest::BuildDir() + "/share/zef/resources/zip/template.zip";
    ASSERT_EQ(RunProgram({"/usr/bin/unzip", "-q", zip, "-d", dir.Path()}), 0);
    std::string program = dir / "template.app/Contents/MacOS/zef-unpack";
    std::string out, err;
    RunProgram({"ldd", program}, &out, &err);
    EXPECT_EQ((out + err).find("Qt"), std::string::npos) << out << err;

    ASSERT_EQ(RunProgram({dir / "template.app/AppRun", "--help"}, &out), 0);
    EXPECT_NE(out.find("--overwrite"), std::string::npos);
    EXPECT_NE(out.find("--skip-existing"), std::string::npos);
    EXPECT_NE(out.find("--output"), std::string::npos);
    EXPECT_EQ(RunProgram({program, "--bogus"}, nullptr, &err), 2);
    // The bare template carries no container.
    EXPECT_EQ(RunProgram({dir / "template.app/AppRun"}, nullptr, &err, "pw\n"), 1);
    EXPECT_NE(err.find("target.zef"), std::string::npos) << err;
}

// The decryptor replaces a file only with a complete new one: interrupted
// while it writes one over an old file, it says "stopped" and the old file
// is whole; an entry it cannot create is named after the others are written.
TEST_F(SelfDecryptTest, StopDuringAnOverwriteAndUncreatableEntries) {
    const std::string out = dir / "out";
    const std::string app = out + "/s.app";
    Build(app, "pw");
    std::string err;

    // A folder stands where "top.txt" goes.
    ASSERT_TRUE(LCreateFolder(out + "/top.txt", false));
    EXPECT_EQ(RunProgram({app + "/AppRun", "--overwrite"}, nullptr, &err, "pw\n"), 1);
    EXPECT_NE(err.find("1 file could not be created: " + out +
                       "/top.txt (a folder of that name is in the way)."),
              std::string::npos)
        << err;
    EXPECT_EQ(ReadFile(out + "/tree/data.bin"), ReadFile(src_ + "/tree/data.bin"));
    // A stop at a later question still names it.
    EXPECT_EQ(RunProgram({app + "/AppRun"}, nullptr, &err, "pw\ny\nq\n"), 1);
    EXPECT_NE(err.find("zef-unpack: stopped.\nzef-unpack: 1 file could not be created: " + out +
                       "/top.txt (a folder of that name is in the way).\n"),
              std::string::npos)
        << err;
    ASSERT_TRUE(LDeleteTree(out + "/top.txt"));

    // A large file over an old one, interrupted.
    const std::string big = dir / "big.bin";
    {
        LFileDescriptor fd(open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        ASSERT_TRUE(fd.IsValid());
        ASSERT_EQ(ftruncate(fd.Get(), 256LL << 20), 0);
        LFileDescriptor box(
            open((app + "/Contents/Resources/target.zef").c_str(), O_RDWR | O_TRUNC | O_CLOEXEC));
        ASSERT_TRUE(box.IsValid());
        LContainerWriter writer(box.Get(), 0, "pw");
        LProcessInterfaceSilent silent;
        double progress = 0;
        ASSERT_TRUE(writer.WriteHeader());
        writer.EncryptFile(silent, big, progress, 0);
        ASSERT_TRUE(writer.Finish());
    }
    ASSERT_TRUE(WriteFile(out + "/big.bin", "old"));
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    const std::string errPath = dir / "err.txt";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(input[0], 0);
        const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(errFd, 2);
        const int nul = open("/dev/null", O_WRONLY);
        dup2(nul, 1);
        close(input[1]);
        execl((app + "/AppRun").c_str(), "AppRun", "--overwrite", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(input[0]);
    ASSERT_EQ(write(input[1], "pw\n", 3), 3);
    close(input[1]);
    // The new file is written under a temporary name beside the old one.
    const auto temporaries = [&]() {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(out))
            n += e.path().filename().string().rfind(".zef-", 0) == 0 ? 1 : 0;
        return n;
    };
    for (int i = 0; i < 30000 && temporaries() == 0; ++i)
        usleep(2000);
    ASSERT_EQ(temporaries(), 1u) << "the decryption never started";
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadFile(errPath), "zef-unpack: stopped.\n");
    EXPECT_EQ(ReadFile(out + "/big.bin"), "old");
    EXPECT_EQ(temporaries(), 0u) << "no temporary file left";
}
