// The zef program run as a person runs it from a shell without a display.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "container/format/ContainerWriter.h"
#include "support/OrdinaryUser.h"
#include "support/TestEnv.h"
#include "task/ProcessInterface.h"
#include "util/FileDescriptor.h"

namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

struct ZefRun {
    int status = -1;
    std::string out;
    std::string err;
};

class CommandLine : public ::testing::Test {
protected:
    // Runs once before any test of the suite and changes this process's own environment. The
    // children that tests start with `environ` inherit it, so zef has no display to find unless a
    // test sets one again.
    static void SetUpTestSuite() {
        // No display at all: the program finds out by itself.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        // The platform name is cleared as well. Otherwise a value left in the shell that runs the
        // tests could hand zef a display.
        unsetenv("QT_QPA_PLATFORM");
    }

    // Puts the zef binary from `BuildDir()` in front of the given words and runs it to the end.
    // Status, standard output and standard error come back together. `status` holds whatever
    // `RunProgram` returns.
    ZefRun Zef(const Words& words) {
        Words argv{zeftest::BuildDir() + "/zef"};
        argv.insert(argv.end(), words.begin(), words.end());
        ZefRun r;
        r.status = zeftest::RunProgram(argv, &r.out, &r.err);
        return r;
    }

    // Fresh for each test. `dir / "name"` gives a string path that goes straight into a `Words`
    // list, and `Path()` gives the folder itself.
    zeftest::ScratchFolder dir;
};

// Each row is one command line, with its exact exit status, standard output and standard error.
// Comparing whole strings means any extra byte, such as a stray newline or a progress line, fails
// the case.
TEST_F(CommandLine, RepliesAndStatuses) {
    ASSERT_TRUE(zeftest::WriteFile(dir / "f.txt", "abc"));
    // The `checkhash` rows give the hex digest in upper case for sha1 and compare it with what
    // f.txt holds. The missing file gives status 1 with a reply on standard output, not on
    // standard error.
    const struct {
        Words words;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{"-version"}, 0, "2.16\n", ""},
        {{"-testapi", "hello"}, 0, "API Test OK [hello].\n", ""},
        {{"x", "-calculatehash", "MD5", dir / "f.txt", "-exit"},
         0,
         "Hash: 900150983cd24fb0d6963f7d28e17f72\n",
         ""},
        {{"x", "-checkhash", "sha1", dir / "f.txt", "A9993E364706816ABA3E25717850C26C9CD0D89D",
          "-exit"},
         0,
         "Hash is valid.\n",
         ""},
        {{"x", "-checkhash", "md5", dir / "missing.txt", "abc", "-exit"},
         1,
         "Hash is not valid.\n",
         ""},
        {{"-encrypt", "a.txt"}, 1, "", "Error. Unknown command:a.txt.\n"},
        {{"x", "-alg", "aes", "-exit"}, 1, "", "Error. Unknown command:aes.\n"},
        {{"x", "-EXIT"}, 0, "", ""},
        {{"x", "-email", "-exit"},
         1,
         "",
         "Error. This command needs a dialog (\"Encrypt E-mail\"), which cannot be shown without "
         "a display. Give -to and -body to send without it.\n"},
        {{"x", "-encrypt", dir / "f.txt", "-destination", dir / "o.zef", "-exit"},
         1,
         "",
         "Error. Please specify password after -password argument.\n"},
    };
    // Each row is a separate process. The words are printed with every failed expectation, so a
    // failure names its command line.
    for (const auto& c : cases) {
        ZefRun r = Zef(c.words);
        EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.words) << r.err;
        EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.words);
        EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.words);
    }
    // Checked after the loop. The last row names o.zef and is refused for lacking a password, and
    // no other row names that file, so its absence shows that nothing was written before the
    // refusal.
    EXPECT_FALSE(fs::exists(dir / "o.zef"));
}

// The password as the first line of a file or of standard input, never
// among the arguments.
TEST_F(CommandLine, PasswordFile) {
    // The same first line is reached through several line ends. pw.txt ends its lines with LF, and
    // crlf.txt with CR LF and no final newline.
    ASSERT_TRUE(zeftest::WriteFile(dir / "f.txt", "secret data"));
    ASSERT_TRUE(zeftest::WriteFile(dir / "pw.txt", "first line\nsecond line\n"));
    ASSERT_TRUE(zeftest::WriteFile(dir / "crlf.txt", "first line\r\nsecond line"));
    ASSERT_TRUE(zeftest::WriteFile(dir / "empty.txt", ""));
    // 260 characters: one more than the 259 named in the expected error, so the limit is tested
    // just past its edge.
    ASSERT_TRUE(zeftest::WriteFile(dir / "long.txt", std::string(260, 'x') + "\n"));
    // A `file` of "-" makes zef read the password from standard input, here `stdinText`. An empty
    // `err` marks a row that must succeed.
    const struct {
        std::string file;
        std::string stdinText;
        int status;
        std::string err;  // empty: the encryption succeeds with "first line"
    } cases[] = {
        {dir / "pw.txt", "", 0, ""},
        {dir / "crlf.txt", "", 0, ""},
        {"-", "first line\nsomething else\n", 0, ""},
        {"-", "first line", 0, ""},
        {dir / "empty.txt", "", 1,
         "Error. The password file " + dir / "empty.txt" + " is empty.\n"},
        {"-", "", 1, "Error. No password on standard input.\n"},
        {dir / "missing.txt", "", 1,
         "Error. Could not read the password file " + dir / "missing.txt" +
             ": No such file or directory.\n"},
        {dir.Path(), "", 1,
         "Error. Could not read the password file " + dir.Path() + ": Is a directory.\n"},
        {dir / "long.txt", "", 1,
         "Error. The argument after -password is longer than 259 characters.\n"},
    };
    // Numbers the containers c0.zef, c1.zef and so on, so that no row can find a container left by
    // an earlier one.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " <<< " + c.stdinText);
        const std::string box = dir / ("c" + std::to_string(n++) + ".zef");
        std::string out, err;
        // The fourth argument of `RunProgram` is the text fed to standard input. It is empty for
        // the file rows.
        const int status =
            zeftest::RunProgram({zeftest::BuildDir() + "/zef", "x", "-encrypt", dir / "f.txt",
                                 "-passwordfile", c.file, "-destination", box, "-exit"},
                                &out, &err, c.stdinText);
        EXPECT_EQ(status, c.status) << err;
        EXPECT_EQ(err, c.err);
        // A refused password must leave no reply and no container, so the row stops here.
        if (c.status != 0) {
            EXPECT_EQ(out, "");
            EXPECT_FALSE(fs::exists(box));
            continue;
        }
        EXPECT_EQ(out, "Encryption finished successfully.\n");
        // The container is opened with the plain argument "first line". Success proves that only
        // the first line was taken, without its CR or LF.
        ZefRun d = Zef({"x", "-decrypt", box, "-password", "first line", "-destination",
                        dir / "out", "-quiet", "-exit"});
        EXPECT_EQ(d.status, 0) << d.out << d.err;
        EXPECT_EQ(zeftest::ReadFile(dir / "out/f.txt"), "secret data");
        // The folder is cleared so that the next successful row reads an f.txt that its own
        // decryption wrote.
        fs::remove_all(dir / "out");
    }

    // The word needs its argument.
    ZefRun r = Zef({"x", "-encrypt", dir / "f.txt", "-passwordfile"});
    // -passwordfile is the last word, with nothing after it.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error. Please specify password file after -passwordfile argument.\n");
}

// "--version" is the familiar spelling of "-version".
TEST_F(CommandLine, VersionSpellings) {
    // Both spellings run as separate processes and must give the same bytes, status 0 and an empty
    // standard error.
    ZefRun a = Zef({"-version"});
    ZefRun b = Zef({"--version"});
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(b.out, a.out);
    EXPECT_EQ(b.out, "2.16\n");
    EXPECT_EQ(b.err, "");
}

// Runs zef with standard error on a pseudo-terminal 60 columns wide and
// standard output into a file; collects what the terminal received.
struct TerminalRun {
    // Stays -1 when the pty cannot be opened, the spawn fails, or the program ends by a signal.
    int status = -1;
    std::string out;
    // Everything zef wrote to standard error, as the terminal received it, control sequences
    // included.
    std::string terminal;
};

// Opens a pseudo-terminal 60 columns by 24 rows, so zef sees a terminal of that width on standard
// error. Standard input comes from `inPath`, and standard output goes to `outPath`, which is
// created or truncated. The parent reads the master side until the program closes the slave, then
// reaps the child and reads the output file.
TerminalRun RunOnTerminal(const Words& argv, const std::string& outPath,
                          const std::string& inPath = "/dev/null") {
    TerminalRun r;
    int master = -1;
    int slave = -1;
    struct winsize size {};
    size.ws_col = 60;
    size.ws_row = 24;
    // No pty: returns at once with status -1 and `out` and `terminal` empty.
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0)
        return r;
    std::vector<char*> args = zeftest::SpawnArguments(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Standard error becomes the slave side of the terminal.
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    // The child must not hold the master. Only the parent reads from it.
    posix_spawn_file_actions_addclose(&actions, master);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its own slave descriptor. While it stayed open, the read loop below would
    // never see the end and would block after zef exits.
    close(slave);
    if (rc == 0) {
        char buffer[4096];
        ssize_t n;
        // Reading ends with EIO once the program has closed its side.
        while ((n = read(master, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
            // An interrupted read (EINTR) returns -1 and simply loops again. The loop stops at 0
            // or at any other error.
            if (n > 0)
                r.terminal.append(buffer, static_cast<size_t>(n));
        }
        int status = 0;
        // Only a normal exit sets `status`. A death by signal leaves it at -1.
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            r.status = WEXITSTATUS(status);
    }
    close(master);
    // Read even when the spawn failed.
    r.out = zeftest::ReadFile(outPath);
    return r;
}

// Same as `Zef`, but on a terminal, with standard input from /dev/null.
TerminalRun ZefOnTerminal(const Words& words, const std::string& outPath) {
    Words argv{zeftest::BuildDir() + "/zef"};
    argv.insert(argv.end(), words.begin(), words.end());
    return RunOnTerminal(argv, outPath);
}

// The drawn lines: the texts between a carriage return and the erase of
// the rest of the line.
std::vector<std::string> DrawnLines(const std::string& terminal) {
    // Example: "\rEncrypting... 10%\x1b[K\rEncrypting... 20%\x1b[K\r\x1b[K" gives three lines:
    // "Encrypting... 10%", "Encrypting... 20%" and "". The last empty one is the erase at the end.
    std::vector<std::string> lines;
    size_t at = 0;
    while ((at = terminal.find('\r', at)) != std::string::npos) {
        if (terminal.compare(at, 2, "\r\n") == 0) {  // a line end, not a redraw
            // Stepping over the CR alone is enough: the LF after it is no CR, so the next search
            // moves on.
            ++at;
            continue;
        }
        const size_t end = terminal.find("\x1b[K", at);
        // A CR with no erase after it ends the scan, and anything after it is ignored.
        if (end == std::string::npos)
            break;
        lines.push_back(terminal.substr(at + 1, end - at - 1));
        // The next search starts at the ESC. "\x1b[K" holds no CR, so no line is found twice.
        at = end;
    }
    return lines;
}

// A long job run from a terminal shows its progress on one line of
// standard error, redrawn in place and erased at the end; standard output
// carries only the reply, and on a pipe nothing is drawn.
TEST_F(CommandLine, ProgressLineOnATerminal) {
    {
        // Large enough to take a few redraws, sparse so that it costs no disk.
        LFileDescriptor fd(::open((dir / "big.bin").c_str(), O_WRONLY | O_CREAT, 0600));
        // `ftruncate` extends the empty file to 256 MiB (256 << 20 = 268435456 bytes) of holes.
        // The data read back is all zero bytes.
        ASSERT_TRUE(fd.IsValid());
        ASSERT_EQ(ftruncate(fd.Get(), 256LL << 20), 0);
    }
    // The password is "pw", the first line.
    ASSERT_TRUE(zeftest::WriteFile(dir / "pw.txt", "pw\n"));
    // The slower cipher on one worker, so that the jobs last a few redraw
    // intervals even on a fast machine (one worker stays in the
    // environment of the programs this test starts).
    const char* workers = std::getenv("ZEF_WORKERS");
    // Keeps the old value so that it can be put back. An empty string here cannot tell "unset"
    // from "set to empty", so `had` records which one it was.
    const std::string savedWorkers = workers ? workers : "";
    setenv("ZEF_WORKERS", "1", 1);
    // Its destructor runs when the test body ends, including after a failed ASSERT. It restores or
    // removes ZEF_WORKERS. `saved` refers to `savedWorkers`, which is declared first and so
    // outlives it.
    struct Restore {
        const std::string& saved;
        bool had;
        ~Restore() {
            if (had)
                setenv("ZEF_WORKERS", saved.c_str(), 1);
            else
                unsetenv("ZEF_WORKERS");
        }
    } restore{savedWorkers, workers != nullptr};
    // The order matters: "decrypt" opens big.zef, which the "encrypt" row writes, and writes
    // out/big.bin, which is checked after the loop.
    const struct {
        const char* name;
        Words words;
        std::string status;  // the job's status line, as drawn
        std::string reply;
        // Redraws with a percentage at least seen: the hash of the sparse
        // file may take less than one redraw interval on a fast machine.
        size_t minDraws;
    } cases[] = {
        {"encrypt",
         {"x", "-encrypt", dir / "big.bin", "-alg", "des", "-passwordfile", dir / "pw.txt",
          "-destination", dir / "big.zef", "-exit"},
         "Encrypting...",
         "Encryption finished successfully.\n",
         2},
        {"decrypt",
         {"x", "-decrypt", dir / "big.zef", "-passwordfile", dir / "pw.txt", "-destination",
          dir / "out", "-quiet", "-exit"},
         "Decrypting...",
         "",
         2},
        {"hash",
         {"x", "-calculatehash", "md5", dir / "big.bin", "-exit"},
         "Creating Hash",
         "Hash: 1f5039e50bd66b290c56684d8550c6c2\n",
         1},
    };
    // Each row runs twice: first on a terminal, to see the drawing, then through `RunProgram`,
    // where standard error is no terminal.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // out.txt is truncated on every run, so `r.out` is this row's reply alone.
        TerminalRun r = ZefOnTerminal(c.words, dir / "out.txt");
        EXPECT_EQ(r.status, 0) << r.terminal;
        EXPECT_EQ(r.out, c.reply);
        const std::vector<std::string> lines = DrawnLines(r.terminal);
        std::vector<std::string> withPercent;
        for (const std::string& line : lines) {
            // Every drawn line is shorter than the 60 columns of the terminal, so a redraw never
            // wraps onto a second line.
            EXPECT_LT(line.size(), 60u) << line;
            // Only lines with a percent sign count as progress, and each must carry the job's
            // status text.
            if (line.find('%') != std::string::npos) {
                EXPECT_NE(line.find(c.status), std::string::npos) << line;
                withPercent.push_back(line);
            }
        }
        // It appears and moves on...
        ASSERT_GE(withPercent.size(), c.minDraws) << testing::PrintToString(lines);
        // With two or more draws, the first and last must differ, so the percentage did move.
        if (c.minDraws >= 2) {
            EXPECT_NE(withPercent.front(), withPercent.back());
        }
        // The last progress line names the file being worked on: big.bin for every row, including
        // the decryption, which takes the name from the container.
        EXPECT_NE(withPercent.back().find("big.bin"), std::string::npos) << withPercent.back();
        // ...and is gone at the end: the last thing drawn is an empty line.
        EXPECT_EQ(lines.back(), "");
        // Nothing may follow the final erase, not even a newline, so the shell prompt starts on a
        // clean line.
        EXPECT_TRUE(r.terminal.ends_with("\r\x1b[K")) << testing::PrintToString(r.terminal);

        // On a pipe nothing is drawn.
        std::string out, err;
        // The same words again, with standard error captured by `RunProgram`. It must stay empty,
        // while the reply is unchanged.
        Words argv{zeftest::BuildDir() + "/zef"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        EXPECT_EQ(zeftest::RunProgram(argv, &out, &err), 0);
        EXPECT_EQ(out, c.reply);
        EXPECT_EQ(err, "");
    }
    // Written by the "decrypt" row from the container that the "encrypt" row made.
    EXPECT_TRUE(fs::is_regular_file(dir / "out/big.bin"));
}

// The self-decrypting program shows the same kind of line while it
// decrypts; the names it lists go to a standard output that is no terminal.
TEST_F(CommandLine, SelfDecryptingProgramShowsProgressOnATerminal) {
    {
        LFileDescriptor fd(::open((dir / "big.bin").c_str(), O_WRONLY | O_CREAT, 0600));
        ASSERT_TRUE(fd.IsValid());
        // 128 MiB of holes: half the size of the test above.
        ASSERT_EQ(ftruncate(fd.Get(), 128LL << 20), 0);
    }
    ASSERT_TRUE(zeftest::WriteFile(dir / "pw.txt", "p\n"));
    ZefRun e = Zef({"x", "-encrypt", dir / "big.bin", "-selfdecrypt", "-passwordfile",
                    dir / "pw.txt", "-destination", dir / "app/tool", "-exit"});
    // Skips only when the encryption failed and the build has no template.zip. A failure with the
    // template present still fails the ASSERT below.
    if (e.status != 0 && !fs::exists(zeftest::BuildDir() + "/share/zef/resources/zip/template.zip"))
        GTEST_SKIP() << "no template application in this build: " << e.out << e.err;
    ASSERT_EQ(e.status, 0) << e.out << e.err;
    fs::remove(dir / "big.bin");

    // The destination app/tool became app/tool.app, and AppRun starts it. pw.txt is fed as
    // standard input, so its first line "p" is what answers the password prompt.
    TerminalRun r = RunOnTerminal({dir / "app/tool.app/AppRun"}, dir / "out.txt", dir / "pw.txt");
    EXPECT_EQ(r.status, 0) << r.terminal;
    // The application writes the decrypted file into app, the folder holding tool.app.
    EXPECT_TRUE(fs::is_regular_file(dir / "app/big.bin"));
    std::vector<std::string> withPercent;
    for (const std::string& line : DrawnLines(r.terminal)) {
        EXPECT_LT(line.size(), 60u) << line;
        if (line.find('%') != std::string::npos)
            withPercent.push_back(line);
    }
    ASSERT_GE(withPercent.size(), 1u) << testing::PrintToString(r.terminal);
    // Two spaces separate the status text from the file name.
    EXPECT_NE(withPercent.back().find("Decrypting...  big.bin"), std::string::npos)
        << withPercent.back();
    EXPECT_TRUE(r.terminal.ends_with("\r\x1b[K")) << testing::PrintToString(r.terminal);
    // No escape byte reaches standard output. The drawing stays on the terminal on standard error.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    // The names and the count are plain lines on standard output.
    EXPECT_NE(r.out.find("  big.bin\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Decrypted 1 of 1 file(s).\n"), std::string::npos) << r.out;
}

// A display named but out of reach (a stale DISPLAY in an ssh or sudo
// session) is no display: the command still runs, and one that needs a
// dialog ends with an error instead of waiting.
TEST_F(CommandLine, UnreachableDisplayIsNoDisplay) {
    ASSERT_TRUE(zeftest::WriteFile(dir / "f.txt", "abc"));
    // Set in this process and inherited by the zef children. The test expects this display name to
    // lead to no server.
    setenv("DISPLAY", ":987", 1);
    // A job that needs no dialog still runs. The encryption without a password (given here with no
    // -exit) fails with the usual error instead of waiting for a dialog that cannot appear.
    const struct {
        Words words;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{"x", "-calculatehash", "md5", dir / "f.txt", "-exit"},
         0,
         "Hash: 900150983cd24fb0d6963f7d28e17f72\n",
         ""},
        {{"x", "-encrypt", dir / "f.txt", "-destination", dir / "o.zef"},
         1,
         "",
         "Error. Please specify password after -password argument.\n"},
    };
    for (const auto& c : cases) {
        ZefRun r = Zef(c.words);
        EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.words);
        EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.words);
        EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.words);
    }
    // No ASSERT follows the `setenv`, so this line is always reached, and later tests start
    // without DISPLAY again.
    unsetenv("DISPLAY");
}

// Starts zef with standard output into a file; returns its process id.
pid_t StartZef(const Words& words, const std::string& outPath, const std::string& errPath = "") {
    // Does not wait. The caller must `waitpid` the returned id, or gets -1 when the spawn failed.
    // Standard input is the test's own. Standard error is the test's own unless `errPath` is
    // given, in which case it goes to that file, truncated.
    Words argv{zeftest::BuildDir() + "/zef"};
    argv.insert(argv.end(), words.begin(), words.end());
    std::vector<char*> args = zeftest::SpawnArguments(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (!errPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    }
    pid_t pid = -1;
    // A failed spawn is reported as -1. Callers check with `ASSERT_GT(pid, 0)`.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A writer of the named pipe, once a reader has it open (zef is then
// waiting on it, not still starting); it writes nothing. Invalid when no
// reader came within half a minute.
LFileDescriptor WriterOnceRead(const std::string& fifo) {
    // Opening a FIFO for writing with O_NONBLOCK fails while no reader has it. Success therefore
    // shows that zef has opened it. Tries 600 times with a 50 ms pause: about 30 s in all.
    LFileDescriptor writer;
    for (int i = 0; i < 600 && !writer.IsValid(); ++i) {
        writer.Reset(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
        if (!writer.IsValid())
            usleep(50000);
    }
    // Returned open, so zef, which reads, sees no end of file and keeps waiting for as long as the
    // caller holds it.
    return writer;
}

bool FolderHasContent(const std::string& folder) {
    // With the `error_code` form, a folder that cannot be opened gives an iterator already at its
    // end, so the answer is false.
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
        // Empty files do not count. Only a regular file that already holds bytes makes the folder
        // "have content".
        if (entry.is_regular_file() && entry.file_size() > 0)
            return true;
    }
    return false;
}

// An interrupted command (Ctrl-C, a script's timeout) stops its job, which
// cleans up as after the Stop button; with no job to stop the signal ends
// the program as usual.
// A name in a reply (from the command line, a list file or a container)
// must not drive the terminal: its control characters show as '?' there.
// Into a file or a pipe the reply stays exact, for the script reading it.
TEST_F(CommandLine, ControlCharactersInRepliesDoNotReachTheTerminal) {
    const std::string evil = "\x1b]0;OWNED\a\x1b[2J";
    // One name arrives as an unknown command word, the other as a missing input file.
    const struct {
        Words words;
        std::string shown;  // as the terminal receives it
        std::string exact;  // into a file
    } cases[] = {
        {{"x", "-bogus" + evil, "-exit"},
         "Error. Unknown command:-bogus?]0;OWNED??[2J.",
         "Error. Unknown command:-bogus" + evil + "."},
        {{"x", "-encrypt", dir / ("gone" + evil), "-password", "p", "-destination",
          dir / "gone.zef", "-exit"},
         "gone?]0;OWNED??[2J (No such file or directory)",
         "gone" + evil + " (No such file or directory)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        // Standard error is on the pty here, so this is where the replacement must happen.
        const TerminalRun t = ZefOnTerminal(c.words, dir / "out.txt");
        EXPECT_EQ(t.status, 1);
        EXPECT_NE(t.terminal.find(c.shown), std::string::npos) << t.terminal;
        // The test looks only for the sequences from the name. zef's own progress erase "\x1b[K"
        // is not among them.
        EXPECT_EQ(t.terminal.find("\x1b]"), std::string::npos);
        EXPECT_EQ(t.terminal.find("\x1b[2J"), std::string::npos);
        // Through `Zef`, standard error is no terminal, and the name must come back byte for byte.
        const auto piped = Zef(c.words);
        EXPECT_EQ(piped.status, 1);
        EXPECT_NE(piped.err.find(c.exact), std::string::npos) << piped.err;
    }
}

TEST_F(CommandLine, SignalStopsTheRunningJob) {
    const std::string temp = dir / "tmp";
    ASSERT_TRUE(fs::create_directories(temp));
    struct TempFolderSetting {
        // Saves ZEF_TMPDIR. The destructor writes the saved value back when the test ends.
        std::string saved = std::getenv("ZEF_TMPDIR") ? std::getenv("ZEF_TMPDIR") : "";
        ~TempFolderSetting() { setenv("ZEF_TMPDIR", saved.c_str(), 1); }
    } restoreTemp;
    // zef's temporary files go to the test's own tmp folder, so that the wait below and the check
    // that it is empty look at one known place.
    setenv("ZEF_TMPDIR", temp.c_str(), 1);
    {
        // Large enough to take a while to encrypt, sparse so that it costs no disk.
        LFileDescriptor fd(::open((dir / "big.bin").c_str(), O_WRONLY | O_CREAT, 0600));
        ASSERT_TRUE(fd.IsValid());
        // 1 GiB of holes (1 << 30 bytes): large enough that the encryption is still running when
        // the signal comes.
        ASSERT_EQ(ftruncate(fd.Get(), 1LL << 30), 0);
    }
    const pid_t pid = StartZef({"x", "-encrypt", dir / "big.bin", "-password", "p", "-destination",
                                dir / "big.zef", "-exit"},
                               dir / "out.txt", dir / "out.txt.err");
    ASSERT_GT(pid, 0);
    // Once the temporary container is being written, interrupt.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!FolderHasContent(temp) && std::chrono::steady_clock::now() < deadline)
        usleep(10000);
    EXPECT_TRUE(FolderHasContent(temp));
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A normal exit shows that zef caught SIGTERM and stopped its job itself, instead of dying by
    // the signal.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(zeftest::ReadFile(dir / "out.txt"), "");
    EXPECT_EQ(zeftest::ReadFile(dir / "out.txt.err"), "Encryption is stopped by user.\n");
    // The temporary container is removed, and no big.zef is left at the destination.
    EXPECT_TRUE(fs::is_empty(temp));
    EXPECT_FALSE(fs::exists(dir / "big.zef"));

    // Nothing to stop (waiting for a writer to a named pipe): the signal ends zef.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const pid_t waiting =
        StartZef({"x", "-calculatehash", "md5", dir / "fifo", "-exit"}, dir / "out.txt");
    ASSERT_GT(waiting, 0);
    // Held open and never written, so zef is still waiting when the signal comes.
    const LFileDescriptor writer = WriterOnceRead(dir / "fifo");
    ASSERT_TRUE(writer.IsValid());
    kill(waiting, SIGTERM);
    ASSERT_EQ(waitpid(waiting, &status, 0), waiting);
    // Here the default action of SIGTERM ends zef, unlike the exit with status 1 in the first
    // half.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

TEST_F(CommandLine, RoundTrips) {
    // 300000 bytes from `RandomBytes`. Large enough that the comparison covers far more than one
    // small block.
    const std::string big = zeftest::RandomBytes(300000, 3);
    ASSERT_TRUE(zeftest::WriteFile(dir / "in/big.bin", big));
    ASSERT_TRUE(zeftest::WriteFile(dir / "in/notes/n.txt", "note"));
    ASSERT_TRUE(zeftest::WriteFile(dir / "in/list only.txt", "listed"));
    // A list file with every kind of line end (and an empty line).
    ASSERT_TRUE(zeftest::WriteFile(
        dir / "list.txt", dir / "in/notes" + "\r\n\n" + dir / "in/list only.txt" + "\n\r"));
    // "blowfish" and "DES" are spelled in different cases, so the algorithm name must not depend
    // on case.
    const struct {
        const char* name;
        Words options;
    } cases[] = {
        {"blowfish", {"-alg", "blowfish"}},
        {"des", {"-alg", "DES"}},
        {"compressed", {"-compress"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string box = dir / (std::string(c.name) + ".zef");
        // One input on the command line. The list adds a folder (notes) and a second file.
        Words words{"x", "-encrypt", dir / "in/big.bin", "-list", dir / "list.txt"};
        words.insert(words.end(), c.options.begin(), c.options.end());
        // "pass word" is one argument containing a space.
        words.insert(words.end(), {"-password", "pass word", "-destination", box, "-exit"});
        ZefRun e = Zef(words);
        EXPECT_EQ(e.status, 0) << e.err;
        EXPECT_EQ(e.out, "Encryption finished successfully.\n");
        ASSERT_TRUE(fs::exists(box));

        const std::string out = dir / (std::string("out-") + c.name);
        // With -quiet, a successful decryption writes nothing at all to either stream.
        ZefRun d = Zef({"x", "-decrypt", box, "-password", "pass word", "-destination", out,
                        "-quiet", "-exit"});
        EXPECT_EQ(d.status, 0) << d.err;
        EXPECT_EQ(d.out + d.err, "");
        // For the compressed row, only the archive is checked, not the files inside it.
        if (std::string(c.name) == "compressed") {
            // The inputs travel in the zip archive of compressed inputs.
            EXPECT_TRUE(fs::exists(out + "/crypted.zip"));
            continue;
        }
        // Compared with `EXPECT_TRUE`, so a failure does not print both 300000-byte strings.
        EXPECT_TRUE(zeftest::ReadFile(out + "/big.bin") == big);
        // The listed folder keeps its name and contents, and the listed file lands at the top of
        // the destination.
        EXPECT_EQ(zeftest::ReadFile(out + "/notes/n.txt"), "note");
        EXPECT_EQ(zeftest::ReadFile(out + "/list only.txt"), "listed");

        // The extra checks run once, for the blowfish container only.
        if (std::string(c.name) != "blowfish")
            continue;
        // "-quiet" overwrites what is there; a wrong password fails with status 1.
        ASSERT_TRUE(zeftest::WriteFile(out + "/big.bin", "old"));
        d = Zef({"x", "-decrypt", box, "-password", "pass word", "-destination", out, "-quiet",
                 "-exit"});
        EXPECT_EQ(d.status, 0) << d.err;
        EXPECT_TRUE(zeftest::ReadFile(out + "/big.bin") == big);
        // A wrong password: status 1, nothing on standard output, and the abort line last on
        // standard error.
        d = Zef(
            {"x", "-decrypt", box, "-password", "wrong", "-destination", out, "-quiet", "-exit"});
        EXPECT_EQ(d.status, 1);
        EXPECT_EQ(d.out, "");
        EXPECT_TRUE(d.err.ends_with("Decryption aborted due to errors.\n")) << d.err;
    }
}

TEST_F(CommandLine, SelfDecryptingApplication) {
    ASSERT_TRUE(zeftest::WriteFile(dir / "f.txt", "inside"));
    // The destination tool.dat becomes tool.app, as the path checked below shows.
    ZefRun e = Zef({"x", "-encrypt", dir / "f.txt", "-selfdecrypt", "-password", "p",
                    "-destination", dir / "tool.dat", "-exit"});
    if (e.status != 0 && !fs::exists(zeftest::BuildDir() + "/share/zef/resources/zip/template.zip"))
        GTEST_SKIP() << "no template application in this build: " << e.out << e.err;
    EXPECT_EQ(e.status, 0) << e.out << e.err;
    EXPECT_EQ(e.out, "Encryption finished successfully.\n");
    // The container sits inside the application at Contents/Resources/target.zef.
    EXPECT_TRUE(fs::exists(dir / "tool.app/Contents/Resources/target.zef"));
    // The container inside decrypts like any other.
    ZefRun d = Zef({"x", "-decrypt", dir / "tool.app/Contents/Resources/target.zef", "-password",
                    "p", "-destination", dir / "out", "-quiet", "-exit"});
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(zeftest::ReadFile(dir / "out/f.txt"), "inside");

    // Compressed files come out of the application as one archive, and it
    // says so.
    fs::create_directories(dir / "packed");
    e = Zef({"x", "-encrypt", dir / "f.txt", "-selfdecrypt", "-compress", "-password", "p",
             "-destination", dir / "packed/tool", "-exit"});
    EXPECT_EQ(e.status, 0) << e.out << e.err;
    std::string appOut, appErr;
    // The application reads the password "p" from standard input. Its reply names crypted.zip in
    // packed, the folder holding tool.app.
    EXPECT_EQ(zeftest::RunProgram({dir / "packed/tool.app/AppRun"}, &appOut, &appErr, "p\n"), 0)
        << appErr;
    EXPECT_NE(appOut.find("Some of the files were compressed before encryption: extract \"" +
                          (dir / "packed/crypted.zip") + "\" with an unzip tool."),
              std::string::npos)
        << appOut;
    EXPECT_TRUE(fs::exists(dir / "packed/crypted.zip"));
}

TEST_F(CommandLine, FilesLeftOutAreNamedOnStandardErrorWithStatusOne) {
    // As an ordinary user, so that a file can be unreadable.
    zeftest::OrdinaryUserFolder user;
    ASSERT_TRUE(user.IsValid());
    ASSERT_TRUE(zeftest::WriteFile(user / "a.txt", "a"));
    ASSERT_TRUE(zeftest::WriteFile(user / "b.txt", "b"));
    // Mode 0 makes b.txt unreadable to its owner, an ordinary user.
    ASSERT_EQ(chmod((user / "b.txt").c_str(), 0), 0);
    // Called after the files are written and before zef runs as that user.
    user.HandOver();
    ZefRun e;
    // The encryption runs as the ordinary user, through the folder's own `RunProgram`.
    e.status = user.RunProgram(
        {zeftest::BuildDir() + "/zef", "x", "-encrypt", user / "a.txt", user / "b.txt", "-password",
         "pw", "-destination", user / "out.zef", "-exit"},
        &e.out, &e.err);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.out, "");
    // The reply names the left-out file by its base name, with the system's reason in parentheses.
    EXPECT_EQ(e.err,
              "Encryption aborted due to errors. 1 file could not be read and is not in the "
              "container: b.txt (Permission denied).\n");
    // The readable file is in the container.
    ZefRun d = Zef({"x", "-decrypt", user / "out.zef", "-password", "pw", "-destination",
                    dir / "out", "-quiet", "-exit"});
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(zeftest::ReadFile(dir / "out/a.txt"), "a");
    EXPECT_FALSE(fs::exists(dir / "out/b.txt"));
}

TEST_F(CommandLine, InputsAndDestinationsNameWhatTheSystemOpens) {
    // "w/link/../secret.txt" is other/secret.txt, as cat shows it, not w/secret.txt.
    ASSERT_TRUE(zeftest::WriteFile(dir / "other/dir/x", "x"));
    ASSERT_TRUE(zeftest::WriteFile(dir / "other/secret.txt", "through the link"));
    ASSERT_TRUE(zeftest::WriteFile(dir / "w/secret.txt", "textual folding"));
    // w/link points to other/dir, so w/link/.. is other, and the input is other/secret.txt.
    ASSERT_EQ(symlink("../other/dir", (dir / "w/link").c_str()), 0);
    fs::create_directories(dir / "existing");
    const bool haveTemplate =
        fs::exists(zeftest::BuildDir() + "/share/zef/resources/zip/template.zip");
    // A destination without an extension gets ".zef". A folder, with or without a trailing slash,
    // receives a file named after the input, secret. An application asked for in a folder ending
    // in / becomes secret.app there.
    const struct {
        const char* what;
        Words options;
        std::string made;
    } cases[] = {
        {"link then ..", {"-destination", dir / "s1"}, dir / "s1.zef"},
        {"folder ending in /", {"-destination", dir / "existing/"}, dir / "existing/secret.zef"},
        {"existing folder", {"-destination", dir / "existing"}, dir / "existing/secret.zef"},
        {"application into a folder ending in /",
         {"-selfdecrypt", "-destination", dir / "apps/"},
         dir / "apps/secret.app"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The application row is skipped when the build has no template.
        if (c.made.ends_with(".app") && !haveTemplate)
            continue;
        Words words{"x", "-encrypt", dir / "w/link/../secret.txt", "-password", "p"};
        words.insert(words.end(), c.options.begin(), c.options.end());
        words.push_back("-exit");
        ZefRun e = Zef(words);
        ASSERT_EQ(e.status, 0) << e.err;
        // For an application, the container to decrypt is the one inside it.
        const std::string box =
            c.made.ends_with(".app") ? c.made + "/Contents/Resources/target.zef" : c.made;
        ASSERT_TRUE(fs::exists(box));
        // `&c - cases` is the row's index, so the folders are out-0 to out-3.
        const std::string out = dir / ("out-" + std::to_string(&c - cases));
        ZefRun d =
            Zef({"x", "-decrypt", box, "-password", "p", "-destination", out, "-quiet", "-exit"});
        EXPECT_EQ(d.status, 0) << d.err;
        // Every row must hold the text of other/secret.txt, never that of w/secret.txt.
        EXPECT_EQ(zeftest::ReadFile(out + "/secret.txt"), "through the link");
    }
    // No file named from an empty base name, ".zef" or ".app.zef", is left beside them.
    EXPECT_FALSE(fs::exists(dir / "existing/.zef"));
    EXPECT_FALSE(fs::exists(dir / "apps/.app.zef"));
}

TEST_F(CommandLine, RelativePathsAreTakenFromTheWorkingFolder) {
    ASSERT_TRUE(zeftest::WriteFile(dir / "r.txt", "relative"));
    const fs::path previous = fs::current_path();
    // Changes the working folder of this process, which the zef children inherit. No ASSERT stands
    // before the change back, so it is always undone.
    fs::current_path(dir.Path());
    // Relative names: "r" becomes r.zef in dir, and the next command reads it from there.
    ZefRun e = Zef({"x", "-encrypt", "r.txt", "-password", "p", "-destination", "r", "-exit"});
    ZefRun d = Zef(
        {"x", "-decrypt", "r.zef", "-password", "p", "-destination", "back", "-quiet", "-exit"});
    fs::current_path(previous);
    EXPECT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(zeftest::ReadFile(dir / "back/r.txt"), "relative");
}

// Paths longer than 259 characters are paths like any other: taken whole,
// not refused and not cut (a cut path would name another file).
TEST_F(CommandLine, LongPathsAreTakenWhole) {
    // Two folder names of 200 characters each, on top of the scratch path: well past 259
    // characters.
    const std::string deep = dir / (std::string(200, 'a') + "/" + std::string(200, 'b'));
    ASSERT_TRUE(zeftest::WriteFile(deep + "/file.txt", "far down"));
    ASSERT_TRUE(zeftest::WriteFile(dir / "list.txt", deep + "/file.txt\n"));
    const struct {
        const char* what;
        Words inputs;
    } cases[] = {
        {"-encrypt", {"-encrypt", deep + "/file.txt"}},
        {"-list", {"-list", dir / "list.txt", "-encrypt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string box = deep + "/out.zef", out = deep + "/back";
        // Cleared so that each row's read of file.txt sees its own decryption.
        fs::remove_all(out);
        Words words{"x"};
        words.insert(words.end(), c.inputs.begin(), c.inputs.end());
        words.insert(words.end(), {"-password", "p", "-destination", box, "-exit"});
        ZefRun e = Zef(words);
        ASSERT_EQ(e.status, 0) << e.err;
        ZefRun d =
            Zef({"x", "-decrypt", box, "-password", "p", "-destination", out, "-quiet", "-exit"});
        EXPECT_EQ(d.status, 0) << d.err;
        EXPECT_EQ(zeftest::ReadFile(out + "/file.txt"), "far down");
    }
    ZefRun h = Zef({"x", "-calculatehash", "md5", deep + "/file.txt", "-exit"});
    EXPECT_EQ(h.status, 0) << h.err;
    // `rfind` from position 0 is a prefix test: the reply starts with "Hash: ".
    EXPECT_EQ(h.out.rfind("Hash: ", 0), 0u) << h.out;
    // A reply has little room: the path keeps its ends, and the reason shows.
    h = Zef({"x", "-calculatehash", "md5", deep, "-exit"});
    EXPECT_EQ(h.status, 1);
    EXPECT_EQ(h.err.rfind("Error. Could not read \"" + dir.Path().substr(0, 20), 0), 0u) << h.err;
    EXPECT_TRUE(h.err.ends_with(std::string(20, 'b') + "\": Is a directory.\n")) << h.err;
    // So do the refusals of a list file and of a password file.
    ASSERT_EQ(mkfifo((deep + "/pipe.txt").c_str(), 0600), 0);
    h = Zef({"x", "-list", deep + "/pipe.txt", "-exit"});
    EXPECT_TRUE(h.err.ends_with("pipe.txt is a pipe, not a text file.\n")) << h.err;
    // -passwordfile with a missing file, and no job: only the end of the reply is checked.
    h = Zef({"x", "-passwordfile", deep + "/missing.txt", "-exit"});
    EXPECT_TRUE(h.err.ends_with("missing.txt: No such file or directory.\n")) << h.err;
}

TEST_F(CommandLine, HostileContainerWritesNothingOutsideTheDestination) {
    ASSERT_TRUE(zeftest::WriteFile(dir / "payload.txt", "payload"));
    const std::string box = dir / "hostile.zef";
    {
        LFileDescriptor fd(::open(box.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        ASSERT_TRUE(fd.IsValid());
        // The container is built directly with the writer rather than by zef. Each folder entry
        // names a path that lies outside any destination.
        LContainerWriter writer(fd.Get(), 0, "p");
        ASSERT_TRUE(writer.WriteHeader());
        // The silent interface and `progress` only satisfy `EncryptFile`. Neither its result nor
        // the progress is checked.
        LProcessInterfaceSilent silent;
        double progress = 0;
        // First a folder entry that climbs with "..", then a file into it. Then an absolute folder
        // inside dir with the same file.
        ASSERT_TRUE(writer.WriteFolder("/../escaped"));
        writer.EncryptFile(silent, dir / "payload.txt", progress, 0.5);
        ASSERT_TRUE(writer.WriteFolder(dir / "absolute"));
        writer.EncryptFile(silent, dir / "payload.txt", progress, 0.5);
        ASSERT_TRUE(writer.Finish());
    }
    // Removed, so a payload.txt found in dir later could only have come from the decryption.
    fs::remove(dir / "payload.txt");
    ZefRun d = Zef({"x", "-decrypt", box, "-password", "p", "-destination", dir / "out/inner",
                    "-quiet", "-exit"});
    EXPECT_FALSE(fs::exists(dir / "out/escaped"));
    EXPECT_FALSE(fs::exists(dir / "escaped"));
    EXPECT_FALSE(fs::exists(dir / "absolute"));
    EXPECT_FALSE(fs::exists(dir / "payload.txt"));
    // Whatever was written stayed inside the destination.
    for (const auto& entry : fs::recursive_directory_iterator(dir.Path())) {
        const std::string p = entry.path().string();
        EXPECT_TRUE(p == box || p == dir / "out" || p.rfind(dir / "out/inner", 0) == 0) << p;
    }
    // The refusal is reported: the command fails.
    EXPECT_EQ(d.status, 1) << d.out << d.err;
    EXPECT_EQ(d.out, "");
    EXPECT_TRUE(d.err.ends_with("Decryption aborted due to errors.\n")) << d.err;
}

// The manual page documents every word that "zef --help" names, is valid
// roff, and is installed.
TEST_F(CommandLine, ManualPageCoversEveryWord) {
    ZefRun help = Zef({"--help"});
    ASSERT_EQ(help.status, 0);
    std::string manual = zeftest::ReadFile(zeftest::SourceDir() + "/packaging/linux/zef.1");
    ASSERT_FALSE(manual.empty());
    // In roff a minus sign is written "\-".
    for (size_t at; (at = manual.find("\\-")) != std::string::npos;)
        manual.replace(at, 2, "-");
    // A word of one or two hyphens followed by letters, after the start of the text, white space,
    // '(' or '|'. "(-quiet|-exit)" yields -quiet and -exit, while "[-x]" yields nothing. Group 2
    // is the word.
    const std::regex word(R"((^|[\s(|])(--?[A-Za-z]+))");
    std::set<std::string> words;
    for (std::sregex_iterator it(help.out.begin(), help.out.end(), word), end; it != end; ++it)
        words.insert((*it)[2]);
    // Shows that the pattern found words at all, so an empty set cannot pass the loop below.
    EXPECT_TRUE(words.count("-passwordfile") && words.count("--version")) << help.out;
    for (const std::string& w : words) {
        // The word must not be preceded by a hyphen or letter, nor followed by a letter. -exit
        // thus does not count as found inside --exit or -exitnow. The words hold only hyphens and
        // letters, so they need no escaping in the pattern.
        const std::regex inManual("(^|[^-A-Za-z])" + w + "([^A-Za-z]|$)");
        EXPECT_TRUE(std::regex_search(manual, inManual)) << w << " is not in zef.1";
    }

    std::string out, err;
    // The roff check runs only where groff answers `--version`.
    if (zeftest::RunProgram({"groff", "--version"}, &out) == 0) {
        // -ww turns on all warnings and -z discards the output. Any warning lands in `err`, which
        // must be empty.
        EXPECT_EQ(zeftest::RunProgram({"groff", "-man", "-ww", "-z", "-Tutf8",
                                       zeftest::SourceDir() + "/packaging/linux/zef.1"},
                                      &out, &err),
                  0);
        EXPECT_EQ(err, "");  // no warnings
    }

    // Installs into the scratch prefix, so the system's folders are not touched.
    const std::string prefix = dir / "prefix";
    ASSERT_EQ(
        zeftest::RunProgram({"cmake", "--install", zeftest::BuildDir(), "--prefix", prefix}, &out),
        0)
        << out;
    EXPECT_TRUE(fs::is_regular_file(prefix + "/share/man/man1/zef.1.gz"));
    // The installed page, decompressed, must equal the source file byte for byte.
    ASSERT_EQ(zeftest::RunProgram({"gzip", "-dc", prefix + "/share/man/man1/zef.1.gz"}, &out), 0);
    EXPECT_EQ(out, zeftest::ReadFile(zeftest::SourceDir() + "/packaging/linux/zef.1"));
}

}  // namespace

// Defined after the anonymous namespace closes. The fixture and helpers are still visible, since
// they are in the same translation unit.
TEST_F(CommandLine, AgeFiles) {
    ASSERT_TRUE(zeftest::WriteFile(dir / "in/a.txt", "alpha"));
    ASSERT_TRUE(zeftest::WriteFile(dir / "in/sub/b.txt", "bee"));
    // "-alg age" writes an age file; the extension becomes ".age"
    ZefRun e = Zef({"x", "-encrypt", dir / "in/a.txt", dir / "in/sub", "-alg", "AGE", "-password",
                    "pw", "-destination", dir / "box.dat", "-exit"});
    EXPECT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(e.out, "Encryption finished successfully.\n");
    // The destination box.dat is written as box.age, since -alg is AGE (the name does not depend
    // on case).
    ASSERT_TRUE(fs::exists(dir / "box.age"));
    // The first 22 bytes are the 21-character header text plus its newline.
    EXPECT_EQ(zeftest::ReadFile(dir / "box.age").substr(0, 22), "age-encryption.org/v1\n");

    // Both the file and the folder sub come back, with the same structure.
    ZefRun d = Zef({"x", "-decrypt", dir / "box.age", "-password", "pw", "-destination",
                    dir / "out", "-quiet", "-exit"});
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(zeftest::ReadFile(dir / "out/a.txt"), "alpha");
    EXPECT_EQ(zeftest::ReadFile(dir / "out/sub/b.txt"), "bee");

    // no self-decrypting application with age
    e = Zef({"x", "-encrypt", dir / "in/a.txt", "-alg", "age", "-selfdecrypt", "-password", "pw",
             "-destination", dir / "tool", "-exit"});
    // The refusal comes before anything is made, so no tool.app exists.
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err,
              "Error. A self-decrypting application can only be made with Blowfish or DES, not "
              "with age.\n");
    EXPECT_FALSE(fs::exists(dir / "tool.app"));
}

// A decryption that cannot finish says why on standard error, names the
// file, ends with status 1 and leaves every old file as it was.
TEST_F(CommandLine, DecryptionFailuresNameTheFile) {
    // 3 << 20 = 3145728 bytes, so that a container cut 100 bytes short ends inside big.bin.
    const std::string big = zeftest::RandomBytes(3 << 20, 21);
    ASSERT_TRUE(zeftest::WriteFile(dir / "in/a.txt", "A"));
    ASSERT_TRUE(zeftest::WriteFile(dir / "in/big.bin", big));
    const std::string box = dir / "box.zef";
    ZefRun e = Zef({"x", "-encrypt", dir / "in/a.txt", dir / "in/big.bin", "-password", "p",
                    "-destination", box, "-exit"});
    ASSERT_EQ(e.status, 0) << e.err;
    const std::string bytes = zeftest::ReadFile(box);
    // cut.zef lacks its last 100 bytes. cut10.zef keeps only its first 10 bytes.
    ASSERT_TRUE(zeftest::WriteFile(dir / "cut.zef", bytes.substr(0, bytes.size() - 100)));
    ASSERT_TRUE(zeftest::WriteFile(dir / "cut10.zef", bytes.substr(0, 10)));
    // One FIFO, used both as a container and as a list file. zef must refuse it without waiting
    // for a writer.
    ASSERT_EQ(mkfifo((dir / "pipe.zef").c_str(), 0600), 0);
    // A folder named big.bin in the destination, where the file big.bin would go.
    fs::create_directories(dir / "blocked/big.bin");

    // The same decryption command for any container and destination, with -quiet so that only
    // errors are printed.
    const auto decrypt = [&](const std::string& container, const std::string& out) {
        return Words{"x", "-decrypt", container, "-password", "p", "-destination",
                     out, "-quiet",   "-exit"};
    };
    // The details come while the job runs, the reply at its end.
    const std::string aborted = "Decryption aborted due to errors.\n";
    // `entries` lists what `folder` holds after the run. An empty list means that nothing was left
    // in it.
    const struct {
        const char* what;
        Words words;
        std::string out;
        std::string err;
        std::string folder;  // what it holds afterwards
        std::vector<std::string> entries;
    } cases[] = {
        {"a pipe as container",
         decrypt(dir / "pipe.zef", dir / "o1"),
         "",
         "\"" + dir / "pipe.zef" + "\" is a pipe, not an encrypted file.\n" + aborted,
         dir / "o1",
         {}},
        {"a pipe as list file",
         {"x", "-list", dir / "pipe.zef", "-encrypt", dir / "in/a.txt", "-password", "p",
          "-destination", dir / "o2.zef", "-exit"},
         "",
         "Error. The list file " + dir / "pipe.zef" + " is a pipe, not a text file.\n",
         dir / "o2",
         {}},
        {"a missing list file beside a file that is there",
         {"x", "-encrypt", dir / "in/a.txt", "-list", dir / "none.txt", "-password", "p",
          "-destination", dir / "o2.zef", "-exit"},
         "",
         "Error. The list file " + dir / "none.txt" +
             " cannot be read: No such file or directory.\n",
         dir / "o2",
         {}},
        {"a container cut inside its header",
         decrypt(dir / "cut10.zef", dir / "o4"),
         "",
         "\"" + dir / "cut10.zef" + "\" is not an encrypted file, or it is damaged.\n" + aborted,
         dir / "o4",
         {}},
        {"a container cut inside a file",
         decrypt(dir / "cut.zef", dir / "o3"),
         "",
         "The encrypted file is damaged: it ends inside \"" + dir / "o3/big.bin" + "\".\n" +
             aborted,
         dir / "o3",
         {"a.txt"}},
        {"a folder in the way",
         decrypt(box, dir / "blocked"),
         "",
         "1 file could not be created: " + dir / "blocked/big.bin" +
             " (a folder of that name is in the way).\n" + aborted,
         dir / "blocked",
         {"a.txt", "big.bin"}},
    };
    // Every row must fail with status 1 and print nothing on standard output.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZefRun r = Zef(c.words);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(zeftest::EntryNames(c.folder), c.entries);
    }
    // a.txt, written before the cut, stays whole.
    EXPECT_EQ(zeftest::ReadFile(dir / "o3/a.txt"), "A");
    // The folder in the way is left as it was.
    EXPECT_TRUE(fs::is_directory(dir / "blocked/big.bin"));
    // Neither list-file row wrote a container.
    EXPECT_FALSE(fs::exists(dir / "o2.zef"));
}

// A full disk: the file that does not fit is named, the old one stays.
TEST_F(CommandLine, DecryptionOntoAFullDisk) {
    const std::string small = dir / "small";
    // A 2 MiB tmpfs mounted on dir/small. Where it cannot be mounted, the test is skipped.
    zeftest::ScopedTmpfs disk(small, "2m");
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    ASSERT_TRUE(zeftest::WriteFile(dir / "in/a.txt", "A"));
    // 3 MiB of data, more than the 2 MiB disk can hold.
    ASSERT_TRUE(zeftest::WriteFile(dir / "in/big.bin", zeftest::RandomBytes(3 << 20, 22)));
    ZefRun e = Zef({"x", "-encrypt", dir / "in/a.txt", dir / "in/big.bin", "-password", "p",
                    "-destination", dir / "box.zef", "-exit"});
    ASSERT_EQ(e.status, 0) << e.err;
    // An old big.bin on the small disk. It must survive the failed write.
    ASSERT_TRUE(zeftest::WriteFile(small + "/big.bin", "old"));
    ZefRun r = Zef({"x", "-decrypt", dir / "box.zef", "-password", "p", "-destination", small,
                    "-quiet", "-exit"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Could not write \"" + small +
                         "/big.bin\" (No space left on device).\n"
                         "Decryption aborted due to errors.\n");
    // Only the two expected names remain, so no partial file under a temporary name is left
    // behind.
    EXPECT_EQ(zeftest::EntryNames(small), (std::vector<std::string>{"a.txt", "big.bin"}));
    EXPECT_EQ(zeftest::ReadFile(small + "/big.bin"), "old");
}

// A decryption interrupted while it replaces a file says "stopped" on
// standard error (it did not fail), and the old file is still whole.
TEST_F(CommandLine, SignalStopsADecryptionAndKeepsTheOldFile) {
    {
        LFileDescriptor fd(::open((dir / "big.bin").c_str(), O_WRONLY | O_CREAT, 0600));
        ASSERT_TRUE(fd.IsValid());
        // 256 MiB of holes, so that the decryption is still writing when the signal comes.
        ASSERT_EQ(ftruncate(fd.Get(), 256LL << 20), 0);
    }
    ZefRun e = Zef({"x", "-encrypt", dir / "big.bin", "-password", "p", "-destination",
                    dir / "big.zef", "-exit"});
    ASSERT_EQ(e.status, 0) << e.err;
    // The input is removed. Only the container holds the data now.
    fs::remove(dir / "big.bin");
    // The old file that the decryption is to replace.
    ASSERT_TRUE(zeftest::WriteFile(dir / "out/big.bin", "old"));
    const pid_t pid = StartZef({"x", "-decrypt", dir / "big.zef", "-password", "p", "-destination",
                                dir / "out", "-quiet", "-exit"},
                               dir / "reply.txt", dir / "errors.txt");
    ASSERT_GT(pid, 0);
    // Once the new file is being written under its temporary name, interrupt.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 2 ms, for up to 60 s, until out holds two entries: the old big.bin and the new
    // one under its temporary name.
    while (zeftest::EntryNames(dir / "out").size() < 2 &&
           std::chrono::steady_clock::now() < deadline)
        usleep(2000);
    ASSERT_EQ(zeftest::EntryNames(dir / "out").size(), 2u) << "the decryption never started";
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A normal exit shows that zef caught the signal and stopped the job itself.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(zeftest::ReadFile(dir / "reply.txt"), "") << "nothing on standard output";
    // Standard error says "stopped", not the abort text of a failure.
    EXPECT_EQ(zeftest::ReadFile(dir / "errors.txt"), "Error. Decryption stopped.\n");
    EXPECT_EQ(zeftest::ReadFile(dir / "out/big.bin"), "old");
    // The temporary file is gone, and the old big.bin is the only entry.
    EXPECT_EQ(zeftest::EntryNames(dir / "out"), std::vector<std::string>{"big.bin"});
}

// Waiting for a password ends cleanly: Ctrl-C at the prompt leaves the
// terminal's echo on, and with a display a quit signal ends the wait for
// a password file that nobody writes.
TEST_F(CommandLine, WaitingForThePasswordEndsCleanly) {
    ASSERT_TRUE(zeftest::WriteFile(dir / "f.txt", "f"));
    int master = -1;
    int slave = -1;
    // No size is given. The slave stays open in the parent so that `tcgetattr` can read its
    // settings after zef is gone.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    Words argv{zeftest::BuildDir() + "/zef",
               "x",
               "-encrypt",
               dir / "f.txt",
               "-passwordfile",
               "-",
               "-destination",
               dir / "f.zef",
               "-exit"};
    std::vector<char*> args = zeftest::SpawnArguments(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input and standard error are the terminal, so zef can prompt and switch echo off.
    // Standard output goes to /dev/null.
    posix_spawn_file_actions_adddup2(&actions, slave, 0);
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, master);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    std::string shown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Reads the master in 100 ms polls, for up to 30 s, until the prompt appears.
    while (shown.find("Password: ") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd ready{master, POLLIN, 0};
        char buffer[256];
        if (poll(&ready, 1, 100) > 0) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0)
                shown.append(buffer, static_cast<size_t>(n));
        }
    }
    EXPECT_NE(shown.find("Password: "), std::string::npos);
    // Ctrl-C as the terminal would send it, while zef waits at the prompt.
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // zef ends by SIGINT itself rather than with an exit status.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    // The echo flag is read from the slave after zef has died. If the prompt turned echo off, it
    // must have been turned back on.
    EXPECT_TRUE(after.c_lflag & ECHO) << "the terminal was left without echo";
    close(slave);
    close(master);
    EXPECT_FALSE(fs::exists(dir / "f.zef"));

    // A FIFO as the password file, which nobody writes.
    ASSERT_EQ(mkfifo((dir / "pw.fifo").c_str(), 0600), 0);
    // An offscreen display, taken as a display.
    struct DisplayForced {
        std::string platform = std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
        DisplayForced() {
            setenv("ZEF_FORCE_GUI", "1", 1);
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
        ~DisplayForced() {
            unsetenv("ZEF_FORCE_GUI");
            if (platform.empty())
                unsetenv("QT_QPA_PLATFORM");
            else
                setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
        }
    } forced;
    const pid_t waiting = StartZef({"x", "-encrypt", dir / "f.txt", "-passwordfile",
                                    dir / "pw.fifo", "-destination", dir / "f.zef", "-exit"},
                                   dir / "out.txt", dir / "err.txt");
    ASSERT_GT(waiting, 0);
    // Held open, unwritten, so zef keeps waiting for a password line.
    const LFileDescriptor writer = WriterOnceRead(dir / "pw.fifo");
    ASSERT_TRUE(writer.IsValid());
    usleep(100000);
    kill(waiting, SIGTERM);
    bool ended = false;
    // Polls without blocking, 200 times at 50 ms: up to 10 s.
    for (int i = 0; i < 200 && !ended; ++i) {
        ended = waitpid(waiting, &status, WNOHANG) == waiting;
        if (!ended)
            usleep(50000);
    }
    // A zef still running is killed and reaped, so none is left behind when the ASSERT below
    // fails.
    if (!ended) {
        kill(waiting, SIGKILL);
        waitpid(waiting, &status, 0);
    }
    ASSERT_TRUE(ended) << "the wait for the password file did not end";
    // A normal exit with status 1, not death by SIGTERM: the wait was ended by zef itself.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(zeftest::ReadFile(dir / "err.txt"),
              "Error. Stopped while waiting for the password.\n");
    EXPECT_FALSE(fs::exists(dir / "f.zef"));
}

// Standard streams that are closed or full: a closed standard input reads
// as empty (never as a descriptor of Zef's own), and a reply that cannot
// be written fails the command.
TEST_F(CommandLine, ClosedAndFullStandardStreams) {
    ASSERT_TRUE(zeftest::WriteFile(dir / "f.txt", "abc"));
    const std::string zef = zeftest::BuildDir() + "/zef";
    std::string out, err;
    // The shell replaces itself with zef (`"$0"`) after `<&-` closes standard input, so zef starts
    // with descriptor 0 closed.
    int status = zeftest::RunProgram(
        {"sh", "-c", "exec \"$0\" x -encrypt \"$1\" -passwordfile - -destination \"$2\" -exit <&-",
         zef, dir / "f.txt", dir / "f.zef"},
        &out, &err);
    EXPECT_EQ(status, 1);
    // The closed input reads as empty, giving the same error as an empty standard input.
    EXPECT_EQ(err, "Error. No password on standard input.\n");
    EXPECT_FALSE(fs::exists(dir / "f.zef"));

    // Two commands, each with standard output on /dev/full (writes fail with "no space") or
    // closed. All four runs must end with status 1.
    for (const char* words : {"x -calculatehash md5 \"$1\" -exit", "--version"}) {
        for (const char* to : {" >/dev/full", " >&-"}) {
            SCOPED_TRACE(std::string(words) + to);
            status = zeftest::RunProgram(
                {"sh", "-c", std::string("exec \"$0\" ") + words + to, zef, dir / "f.txt"}, &out,
                &err);
            EXPECT_EQ(status, 1) << "a reply that was not written counts as success";
        }
    }
}

// Where libcrypto refuses MD5 and SHA-1 (a system in FIPS mode), the
// digests are still right: never an empty hash reported as success.
TEST_F(CommandLine, DigestsWhereLibcryptoRefusesThem) {
    ASSERT_TRUE(zeftest::WriteFile(dir / "f.txt", "abc"));
    // The default property fips=yes makes libcrypto's default lookups ask for FIPS versions of
    // algorithms.
    ASSERT_TRUE(zeftest::WriteFile(dir / "fips.cnf",
                                   "openssl_conf = init\n[init]\nalg_section = algorithms\n"
                                   "[algorithms]\ndefault_properties = fips=yes\n"));
    struct ConfigSet {
        // OPENSSL_CONF is set for the zef children and unset when the test ends.
        ConfigSet(const std::string& path) { setenv("OPENSSL_CONF", path.c_str(), 1); }
        ~ConfigSet() { unsetenv("OPENSSL_CONF"); }
    } config(dir / "fips.cnf");
    const struct {
        const char* algorithm;
        const char* hash;
    } cases[] = {{"md5", "900150983cd24fb0d6963f7d28e17f72"},
                 {"sha1", "a9993e364706816aba3e25717850c26c9cd0d89d"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.algorithm);
        ZefRun r = Zef({"x", "-calculatehash", c.algorithm, dir / "f.txt", "-exit"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string("Hash: ") + c.hash + "\n");
        r = Zef({"x", "-checkhash", c.algorithm, dir / "f.txt", c.hash, "-exit"});
        EXPECT_EQ(r.out, "Hash is valid.\n") << r.err;
    }
}

// More files left out than the reply has room for: each is named on a
// line of its own before the reply.
TEST_F(CommandLine, EveryFileLeftOutIsNamed) {
    ASSERT_TRUE(zeftest::WriteFile(dir / "f.txt", "f"));
    Words words{"x", "-encrypt", dir / "f.txt"};
    std::set<std::string> expected;
    // 15 named pipes, each a file that cannot be read. Each must appear as its own line, "name (Is
    // a named pipe)".
    for (int i = 0; i < 15; ++i) {
        const std::string name = "unreadable_file_number_" + std::to_string(i) + ".txt";
        ASSERT_EQ(mkfifo((dir / name).c_str(), 0600), 0);
        words.push_back(dir / name);
        expected.insert(name + " (Is a named pipe)");
    }
    for (const char* w : {"-password", "p", "-exit"})
        words.push_back(w);
    // Inserted before the last word, giving "... -password p -destination m.zef -exit".
    words.insert(words.end() - 1, {"-destination", dir / "m.zef"});
    ZefRun r = Zef(words);
    EXPECT_EQ(r.status, 1);
    std::set<std::string> lines;
    std::string last;
    // Splits standard error at each '\n'. `last` ends as the final complete line, and any text
    // after the last newline is ignored.
    for (size_t start = 0, end; (end = r.err.find('\n', start)) != std::string::npos;
         start = end + 1) {
        last = r.err.substr(start, end - start);
        lines.insert(last);
    }
    // The summary counts all 15, and its " more." ending shows that it could not name them all
    // itself.
    EXPECT_TRUE(last.starts_with("Encryption aborted due to errors. 15 files could not be read"))
        << r.err;
    EXPECT_TRUE(last.ends_with(" more.")) << last;
    // Each pipe must be named on a line of its own, whatever the summary leaves out.
    for (const std::string& line : expected)
        EXPECT_TRUE(lines.count(line)) << line << " is not named:\n" << r.err;
}
