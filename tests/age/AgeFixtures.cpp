/*
 * Test helpers around age files. RunAge runs the installed age program on a pseudo-terminal and
 * types the passphrase at each prompt it sees in the output. Snapshot walks a folder tree into a
 * map from relative path to type and content, so two trees compare with ==. ZefEncrypt and
 * ZefDecrypt call the library's own writer and reader with a silent process interface.
 */
#include "AgeFixtures.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "support/TestEnv.h"
#include "util/FileDescriptor.h"

namespace agetest {

bool HaveAge() {
    // Only this fixed path is checked, and it must be executable.
    return access("/usr/bin/age", X_OK) == 0;
}

int RunAge(const std::vector<std::string>& args, const std::string& passphrase,
           std::string* transcript) {
    // The argv pointers point into words, which must stay alive until execv.
    std::vector<std::string> words{"/usr/bin/age"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        return -1;
    if (pid == 0) {
        execv(argv[0], argv.data());
        // When exec fails the child exits with 127, which RunAge returns as the exit status.
        _exit(127);
    }
    // The guard closes the master side on every return path.
    LFileDescriptor guard(master);
    std::string seen;
    size_t answered = 0;  // part of `seen` already answered
    // After 120 s the child is killed; waitpid then sees a signal death, so RunAge returns -1.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
        // Polls in 200 ms slices so the deadline is checked even while age prints nothing.
        const int r = poll(&p, 1, 200);
        if (r > 0) {
            char buffer[512];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;  // the child closed the terminal
            seen.append(buffer, size_t(n));
            // The search starts after the last answered colon, so each prompt is answered once.
            // The match also needs a colon after it, so a prompt split across two reads waits for
            // its rest. Dropping the first letter matches both capitalizations, so "Enter
            // passphrase:" and a following "Confirm passphrase:" each get a line.
            const size_t prompt = seen.find("assphrase", answered);
            if (prompt != std::string::npos && seen.find(':', prompt) != std::string::npos) {
                answered = seen.find(':', prompt) + 1;
                const std::string line = passphrase + "\n";
                if (write(master, line.data(), line.size()) < 0)
                    break;
            }
        }
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    if (transcript)
        *transcript = seen;
    // Exit status for a normal exit, -1 for a signal death such as the timeout kill.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Sha256Hex(const std::string& data) {
    unsigned char digest[32];
    unsigned int length = 0;
    // Each byte becomes two lowercase hex digits, high nibble first. Example: 0xa5 gives "a5", and
    // a 32-byte digest gives 64 characters.
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

namespace {

// Uses lstat, so links are recorded, not followed, and entries lstat cannot read are skipped. A
// folder is recorded before its contents, so empty folders appear too.
void Walk(const std::string& root, const std::string& rel,
          std::map<std::string, std::string>& out) {
    const std::string path = rel.empty() ? root : root + "/" + rel;
    for (const std::string& name : List(path)) {
        const std::string childRel = rel.empty() ? name : rel + "/" + name;
        const std::string child = root + "/" + childRel;
        struct stat st {};
        if (lstat(child.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = readlink(child.c_str(), target, sizeof target);
            // Readlink does not add a terminator, so the length comes from n; a failed read gives
            // "L " with an empty target.
            out[childRel] = "L " + std::string(target, n > 0 ? size_t(n) : 0);
        } else if (S_ISDIR(st.st_mode)) {
            out[childRel] = "D";
            Walk(root, childRel, out);
        } else {
            out[childRel] = "F " + Sha256Hex(zeftest::ReadFile(child));
        }
    }
}

}  // namespace

std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> out;
    // An empty rel starts at the folder itself, which gets no entry of its own.
    Walk(folder, "", out);
    return out;
}

std::vector<std::string> List(const std::string& folder) {
    return zeftest::EntryNames(folder);
}

LAgeResult ZefEncrypt(const std::vector<std::string>& inputs, const std::string& output,
                      const std::string& password, int workFactor) {
    // The output is created or truncated, readable only by its owner.
    LFileDescriptor fd(open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    LAgeWriteOptions options;
    options.inputs = inputs;
    options.password = password;
    options.workFactor = workFactor;
    LProcessInterfaceSilent process;
    LAgeResult r = LAgeWriteInputs(process, fd.Get(), options);
    // Closed before returning, so the file is complete when the caller hands it to age.
    fd.Close();
    return r;
}

LAgeResult ZefDecrypt(const std::string& agePath, const std::string& outputFolder,
                      const std::string& password) {
    LAgeReadOptions options;
    options.password = password;
    options.outputFolder = outputFolder;
    LProcessInterfaceSilent process;
    return LAgeReadFile(agePath, options, process);
}

}  // namespace agetest
