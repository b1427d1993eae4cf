/*
 * Gives tests a throwaway folder and a way to run code or programs as an unprivileged user. As
 * root, the folder is chowned to uid and gid 65534 and the child drops to that id, either after
 * fork or through setpriv; otherwise code runs as the current user. HOME, the XDG variables and
 * ZEF_TMPDIR point at subfolders created here. The destructor makes every directory writable again
 * before deleting the tree.
 */
#include "OrdinaryUser.h"

#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "TestEnv.h"

namespace zeftest {

namespace {

constexpr uid_t kNobody = 65534;

bool AsRoot() {
    return geteuid() == 0;
}

}  // namespace

OrdinaryUserFolder::OrdinaryUserFolder() {
    // mkdtemp fills in the XXXXXX in place, hence tmpl.data().
    std::string tmpl = (AsRoot() ? std::string("/tmp") : IsolationRoot()) + "/zef-user-XXXXXX";
    // On failure path_ stays empty, so IsValid is false and HandOver and the destructor do
    // nothing.
    if (!mkdtemp(tmpl.data()))
        return;
    path_ = tmpl;
    for (const char* sub : {"/.tmp", "/.home", "/.config", "/.data", "/.cache", "/.runtime"})
        mkdir((path_ + sub).c_str(), 0700);
    HandOver();
}

OrdinaryUserFolder::~OrdinaryUserFolder() {
    if (path_.empty())
        return;
    // Give every folder its owner's rights back so that all of it goes.
    std::error_code ec;
    // Folders a test made unreadable would stop remove_all, so each is set back to 0700 first;
    // symlinks are skipped so chmod does not reach targets outside the tree.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            chmod(it->path().c_str(), 0700);
    }
    chmod(path_.c_str(), 0700);
    std::filesystem::remove_all(path_, ec);
}

void OrdinaryUserFolder::HandOver() const {
    if (!AsRoot() || path_.empty())
        return;
    // lchown changes links themselves rather than what they point to.
    lchown(path_.c_str(), kNobody, kNobody);
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        lchown(it->path().c_str(), kNobody, kNobody);
    }
}

int OrdinaryUserFolder::Run(const std::function<int()>& fn) const {
    pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // Groups and gid are dropped before setuid because afterwards the process can no longer
        // change them; exit 126 marks a failed drop.
        if (AsRoot() &&
            (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
            _exit(126);
        }
        setenv("ZEF_TMPDIR", TempRoot().c_str(), 1);
        // _exit skips atexit handlers and the stdio flushes that fork duplicated from the parent.
        _exit(fn());
    }
    int status = 0;
    // A failed wait or a child ended by a signal gives -1.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

int OrdinaryUserFolder::RunProgram(const std::vector<std::string>& argv, std::string* out,
                                   std::string* err) const {
    std::vector<std::string> full;
    // As root the whole command runs through setpriv as 65534 with no extra groups; env then sets
    // the folder variables before argv runs.
    if (AsRoot())
        full = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    full.insert(full.end(),
                {"env", "HOME=" + path_ + "/.home", "XDG_CONFIG_HOME=" + path_ + "/.config",
                 "XDG_DATA_HOME=" + path_ + "/.data", "XDG_CACHE_HOME=" + path_ + "/.cache",
                 "XDG_RUNTIME_DIR=" + path_ + "/.runtime", "ZEF_TMPDIR=" + TempRoot()});
    full.insert(full.end(), argv.begin(), argv.end());
    return zeftest::RunProgram(full, out, err);
}

}  // namespace zeftest
