/*
 * Starts external programs from argument vectors with posix_spawnp and waits for them.
 * LSpawnProcess sets up standard input, the working folder and the child's signal state;
 * LWaitChild and LRunSystemCommand reap the child and turn its status into a number or a yes or
 * no. The timed runner hands the spawn and wait to a detached thread that shares a
 * CommandRunnerRecord with the caller, so the caller can stop waiting while the program still
 * runs.
 */
#include "task/Command.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

extern char** environ;

int LSpawnProcess(const std::vector<std::string>& argv, const std::string& workingFolder,
                  int stdinFd) {
    if (argv.empty() || argv[0].empty())
        return -1;
    // The pointers refer to argv's own strings, so argv must outlive the spawn; the null entry
    // ends the list.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    bool ok = true;
    if (stdinFd >= 0) {
        // Descriptor 0 is already standard input, so no duplicate is needed.
        if (stdinFd != 0)
            ok = posix_spawn_file_actions_adddup2(&actions, stdinFd, 0) == 0;
    } else {
        ok = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0;
    }
    if (ok && !workingFolder.empty())
        ok = posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str()) == 0;
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (ok) {
        ok = posix_spawnattr_setsigmask(&attributes, &empty) == 0 &&
             posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
             posix_spawnattr_setflags(&attributes,
                                      POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }
    pid_t pid = -1;
    // On any failed setup step no process is started and -1 is returned.
    if (ok && posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return ok ? pid : -1;
}

int LWaitChild(int pid) {
    if (pid <= 0)
        return -1;
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, 0);
        if (r == pid)
            break;
        // Interrupted waits are retried; any other failure gives -1.
        if (r < 0 && errno == EINTR)
            continue;
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool LRunSystemCommand(const std::vector<std::string>& argv, const std::string& workingFolder) {
    int pid = LSpawnProcess(argv, workingFolder);
    if (pid < 0)
        return false;
    return LWaitChild(pid) == 0;
}

namespace {

// Shared by the caller and the runner thread. The done signal hands the
// result to the caller; the release signal tells the runner the caller no
// longer reads it. Shared ownership frees it after both are done.
struct CommandRunnerRecord {
    std::vector<std::string> argv;
    LSignalObject done;
    LSignalObject release;
    // Holds an LProcessResult value, read by the caller only after done is set.
    std::atomic<int> result{eProcessStopped};
    std::atomic<int> exitStatus{-1};
};

void RunCommandRecord(std::shared_ptr<CommandRunnerRecord> record) {
    record->result = eProcessSuccess;
    record->exitStatus = -1;
    int pid = LSpawnProcess(record->argv);
    if (pid < 0) {
        record->result = eProcessError;
    } else {
        int status = 0;
        pid_t r;
        do {
            r = waitpid(pid, &status, 0);
        } while (r < 0 && errno == EINTR);
        if (r < 0) {
            // ECHILD means the child was already reaped elsewhere; that counts as success with
            // exit status -1.
            if (errno != ECHILD)
                record->result = eProcessError;
        } else if (WIFEXITED(status)) {
            record->exitStatus = WEXITSTATUS(status);
        }
    }
    record->done.Set();
    // The thread stays until the caller sets release, which it does on every path after the thread
    // starts.
    record->release.Wait(kWaitForever);
}

}  // namespace

LProcessResult ProcessRunCommandLineProcessWithExitCode(LProcessInterface& process,
                                                        const std::vector<std::string>& argv,
                                                        unsigned int waitMilliseconds,
                                                        int& exitCode) {
    exitCode = -1;
    auto record = std::make_shared<CommandRunnerRecord>();
    if (!record->done.IsValid() || !record->release.IsValid())
        return eProcessError;
    record->argv = argv;
    // Both signals are reset before the thread starts, so no earlier state can make the wait end
    // early.
    record->done.Reset();
    record->release.Reset();
    try {
        std::thread(RunCommandRecord, record).detach();
    } catch (...) {
        return eProcessError;
    }
    LProcessResult result = eProcessSuccess;
    // With a zero wait the caller returns at once; setting release then lets the runner finish on
    // its own.
    if (waitMilliseconds != 0) {
        result = process.ProcessWaitSignal(record->done, waitMilliseconds);
        if (result == eProcessSuccess) {
            // result and exitStatus are read only once done was signalled, so they are the
            // runner's final values.
            result = static_cast<LProcessResult>(record->result.load());
            exitCode = record->exitStatus.load();
        }
    }
    record->release.Set();
    return result;
}
