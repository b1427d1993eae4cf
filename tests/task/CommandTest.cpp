/*
 * Runs real programs through LRunSystemCommand, which answers with a boolean, and through
 * ProcessRunCommandLineProcessWithExitCode, which gives a process result plus an exit code. The
 * tests check how exit codes, signals and unstartable programs map to results, that arguments
 * reach the program as words without a shell, that the child's standard input ends at once, and
 * how the no-wait, stop and timeout paths behave. Commands that work in the background prove they
 * keep running by creating a marker file in a scratch folder, which AppearsWithin polls for.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <thread>

#include "support/RecordingProcess.h"
#include "support/TestEnv.h"
#include "task/Command.h"
#include "task/Thread.h"

namespace {

bool Exists(const std::string& path) {
    struct stat st;
    // stat follows symlinks, and any failure counts as absent.
    return stat(path.c_str(), &st) == 0;
}

// Waits (bounded) for a file another process creates.
bool AppearsWithin(const std::string& path, int milliseconds) {
    // Polls every 10 milliseconds; the final check after the loop counts a file made during the
    // last sleep, so 5000 means up to 500 polls and then one more check.
    for (int waited = 0; waited < milliseconds; waited += 10) {
        if (Exists(path))
            return true;
        Sleep(10);
    }
    return Exists(path);
}

}  // namespace

TEST(RunSystemCommand, TrueExactlyOnNormalExitZero) {
    EXPECT_TRUE(LRunSystemCommand({"true"}));
    EXPECT_FALSE(LRunSystemCommand({"false"}));
    EXPECT_FALSE(LRunSystemCommand({"sh", "-c", "exit 3"}));
    // A program killed by a signal, a program that cannot start and an empty argument vector all
    // give false, like a nonzero exit.
    EXPECT_FALSE(LRunSystemCommand({"sh", "-c", "kill -9 $$"}));
    EXPECT_FALSE(LRunSystemCommand({"/nonexistent/program"}));
    EXPECT_FALSE(LRunSystemCommand({}));
}

TEST(RunSystemCommand, ArgumentsReachTheProgramVerbatimInTheWorkingFolder) {
    zeftest::ScratchFolder scratch;
    // The name holds a space, a semicolon, a command substitution, quotes and a glob; a shell
    // would have created "pwned", so the test passes only when the name reaches touch as a single
    // word.
    const std::string name = "a b;$(touch pwned)'\"*";
    ASSERT_TRUE(LRunSystemCommand({"touch", name}, scratch.Path()));
    EXPECT_TRUE(Exists(scratch / name));
    EXPECT_FALSE(Exists(scratch / "pwned"));
    // A working folder that does not exist makes even true fail.
    EXPECT_FALSE(LRunSystemCommand({"true"}, scratch / "missing"));
}

TEST(RunSystemCommand, ChildReadsEndOfFileFromStandardInput) {
    // A program that reads its input must not hang on the caller's terminal.
    zeftest::ScratchFolder scratch;
    // With standard input at end of file, cat ends at once and leaves an empty file.
    EXPECT_TRUE(LRunSystemCommand({"sh", "-c", "cat > got"}, scratch.Path()));
    EXPECT_EQ(zeftest::ReadFile(scratch / "got"), "");
}

TEST(CommandRunner, ReportsExitStatus) {
    LProcessInterfaceSilent silent;
    struct Case {
        std::vector<std::string> argv;
        LProcessResult result;
        int exitCode;
    } cases[] = {
        {{"sh", "-c", "exit 3"}, eProcessSuccess, 3},
        {{"true"}, eProcessSuccess, 0},
        {{"sh", "-c", "kill -9 $$"}, eProcessSuccess, -1},
        {{"/nonexistent/program"}, eProcessError, -1},
    };
    for (const Case& c : cases) {
        // exitCode starts at 99 so each case proves that the call writes it, including the -1 for
        // a killed or unstartable program; a killed program still counts as eProcessSuccess.
        int exitCode = 99;
        EXPECT_EQ(ProcessRunCommandLineProcessWithExitCode(silent, c.argv, kWaitForever, exitCode),
                  c.result)
            << c.argv.back();
        EXPECT_EQ(exitCode, c.exitCode) << c.argv.back();
    }
}

TEST(CommandRunner, NoWaitReturnsAtOnceAndTheCommandRuns) {
    zeftest::ScratchFolder scratch;
    zeftest::RecordingProcess process;
    int exitCode = 99;
    const std::string marker = scratch / "done";
    // A wait of 0 returns before the command ends, so no exit code is known yet (-1) and the
    // marker is still missing because of the 0.2-second sleep; sh -c takes the word after the
    // script as $0.
    EXPECT_EQ(ProcessRunCommandLineProcessWithExitCode(
                  process, {"sh", "-c", "sleep 0.2; touch \"$0\"", marker}, 0, exitCode),
              eProcessSuccess);
    EXPECT_EQ(exitCode, -1);
    EXPECT_FALSE(Exists(marker));
    EXPECT_TRUE(AppearsWithin(marker, 5000));
}

TEST(CommandRunner, StopDuringWaitLeavesTheCommandRunning) {
    zeftest::ScratchFolder scratch;
    zeftest::RecordingProcess process;
    const std::string marker = scratch / "done";
    // The stop request arrives after 50 milliseconds, while the command is still sleeping for 0.4
    // seconds.
    std::thread canceller([&] {
        Sleep(50);
        process.RequestStop();
    });
    int exitCode = 99;
    EXPECT_EQ(ProcessRunCommandLineProcessWithExitCode(
                  process, {"sh", "-c", "sleep 0.4; touch \"$0\"", marker}, kWaitForever, exitCode),
              eProcessStopped);
    canceller.join();
    EXPECT_EQ(exitCode, -1);
    EXPECT_FALSE(Exists(marker));
    EXPECT_TRUE(AppearsWithin(marker, 5000));
}

TEST(CommandRunner, TimeOutReturnsError) {
    LProcessInterfaceSilent silent;
    int exitCode = 99;
    // A 20-millisecond limit on a 0.5-second sleep ends the wait with eProcessError.
    EXPECT_EQ(ProcessRunCommandLineProcessWithExitCode(silent, {"sleep", "0.5"}, 20, exitCode),
              eProcessError);
    EXPECT_EQ(exitCode, -1);
}

TEST(CommandRunner, NoChildIsLeftUnreaped) {
    // In a fresh process, so no other test's command is still running.
    EXPECT_EXIT(
        {
            LProcessInterfaceSilent silent;
            int exitCode = 0;
            bool ok = LRunSystemCommand({"true"}) && !LRunSystemCommand({"false"});
            ok = ok && ProcessRunCommandLineProcessWithExitCode(silent, {"sh", "-c", "exit 3"},
                                                                kWaitForever, exitCode) == 0;
            ok = ok && exitCode == 3;
            int status;
            ok = ok && waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
