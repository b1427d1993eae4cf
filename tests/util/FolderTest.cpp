#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <vector>

#include "support/TestEnv.h"
#include "util/FileDescriptor.h"
#include "util/Folder.h"
#include "util/Path.h"
#include "util/TempFile.h"

namespace {

struct stat LStat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

std::string LinkTarget(const std::string& path) {
    char buffer[4096];
    ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

// a/file.bin (0750 with set-id bits on the source), a/sub/deep.txt, a/sub/rel
// -> ../file.bin, a/dangling -> missing, a/empty/
void MakeSampleTree(const std::string& root) {
    ASSERT_TRUE(zeftest::WriteFile(root + "/file.bin", zeftest::RandomBytes(20000, 1)));
    ASSERT_TRUE(zeftest::WriteFile(root + "/sub/deep.txt", "deep"));
    ASSERT_EQ(symlink("../file.bin", (root + "/sub/rel").c_str()), 0);
    ASSERT_EQ(symlink("missing", (root + "/dangling").c_str()), 0);
    ASSERT_TRUE(LCreateFolder(root + "/empty", false));
    ASSERT_EQ(chmod((root + "/file.bin").c_str(), 06750), 0);
    struct timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root + "/file.bin").c_str(), times, 0), 0);
}

void ExpectSampleTree(const std::string& root) {
    EXPECT_EQ(zeftest::ReadFile(root + "/file.bin"), zeftest::RandomBytes(20000, 1));
    struct stat st = LStat(root + "/file.bin");
    EXPECT_EQ(st.st_mode & 07777, 0750u);  // set-id bits are not copied
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(zeftest::ReadFile(root + "/sub/deep.txt"), "deep");
    EXPECT_TRUE(S_ISLNK(LStat(root + "/sub/rel").st_mode));
    EXPECT_EQ(LinkTarget(root + "/sub/rel"), "../file.bin");
    EXPECT_TRUE(S_ISLNK(LStat(root + "/dangling").st_mode));
    EXPECT_EQ(LinkTarget(root + "/dangling"), "missing");
    EXPECT_TRUE(LPathIsFolder(root + "/empty"));
}

TEST(Folder, CreateWithParentsHonoursUmask) {
    zeftest::ScratchFolder scratch;
    std::string deep = scratch / "a/b/c";
    EXPECT_FALSE(LCreateFolder(deep, false));
    mode_t old = umask(027);
    EXPECT_TRUE(LCreateFolder(deep, true));
    umask(old);
    EXPECT_TRUE(LPathIsFolder(deep));
    EXPECT_EQ(LStat(deep).st_mode & 07777, 0750u);
    EXPECT_EQ(LStat(scratch / "a").st_mode & 07777, 0750u);
    EXPECT_TRUE(LCreateFolder(deep, true));  // already there
    ASSERT_TRUE(zeftest::WriteFile(scratch / "file", "x"));
    EXPECT_FALSE(LCreateFolder(scratch / "file", true));
}

TEST(Folder, DeleteTreeNeverFollowsLinksOut) {
    zeftest::ScratchFolder scratch;
    std::string outside = scratch / "outside";
    ASSERT_TRUE(zeftest::WriteFile(outside + "/precious.txt", "keep"));
    std::string tree = scratch / "tree";
    ASSERT_TRUE(zeftest::WriteFile(tree + "/a/b/file", "x"));
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/a/dirlink").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/precious.txt").c_str(), (tree + "/filelink").c_str()), 0);
    ASSERT_EQ(chmod((tree + "/a/b").c_str(), 0500), 0);  // read-only folder inside

    EXPECT_TRUE(LDeleteTree(tree));
    EXPECT_FALSE(LPathExists(tree));
    EXPECT_EQ(zeftest::ReadFile(outside + "/precious.txt"), "keep");

    // A link given as the tree itself is removed, not its target.
    std::string link = scratch / "link";
    ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
    EXPECT_TRUE(LDeleteTree(link));
    EXPECT_FALSE(LPathExists(link));
    EXPECT_EQ(zeftest::ReadFile(outside + "/precious.txt"), "keep");

    EXPECT_TRUE(LDeleteTree(scratch / "never-there"));
}

// Runs body as an ordinary user (nobody when the tests run as root) in a
// folder that user owns; returns body's result.
bool RunAsOrdinaryUser(const std::function<bool(const std::string&)>& body) {
    LTempFolder folder("/tmp");
    EXPECT_TRUE(folder.IsValid());
    bool root = geteuid() == 0;
    if (root && chown(folder.Path().c_str(), 65534, 65534) != 0) {
        return false;
    }
    pid_t child = fork();
    if (child == 0) {
        if (root && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(2);
        }
        _exit(body(folder.Path()) ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Folder, DeleteTreeRemovesFoldersWithoutOwnerPermissions) {
    EXPECT_TRUE(RunAsOrdinaryUser([](const std::string& base) {
        std::string tree = base + "/tree";
        if (!zeftest::WriteFile(tree + "/ro/file", "x") ||
            !zeftest::WriteFile(tree + "/closed/inner/file", "y") ||
            !zeftest::WriteFile(tree + "/back\\slash/file", "z")) {
            return false;
        }
        chmod((tree + "/ro").c_str(), 0500);
        chmod((tree + "/closed").c_str(), 0);
        chmod(tree.c_str(), 0500);
        return LDeleteTree(tree) && !LPathExists(tree);
    }));
}

TEST(Folder, CopyTreeKeepsLinksTimesAndModes) {
    zeftest::ScratchFolder scratch;
    MakeSampleTree(scratch / "src");
    EXPECT_TRUE(LCopyTree(scratch / "src", scratch / "dst/copy"));
    ExpectSampleTree(scratch / "dst/copy");

    // Copying again overwrites; a link standing where a file goes is
    // replaced, not written through.
    std::string victim = scratch / "victim";
    ASSERT_TRUE(zeftest::WriteFile(victim, "untouched"));
    ASSERT_EQ(unlink((scratch / "dst/copy/sub/deep.txt").c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), (scratch / "dst/copy/sub/deep.txt").c_str()), 0);
    EXPECT_TRUE(LCopyTree(scratch / "src", scratch / "dst/copy"));
    ExpectSampleTree(scratch / "dst/copy");
    EXPECT_EQ(zeftest::ReadFile(victim), "untouched");
    EXPECT_FALSE(LPathIsSymbolicLink(scratch / "dst/copy/sub/deep.txt"));

    EXPECT_FALSE(LCopyTree(scratch / "missing", scratch / "dst/other"));

    // The copies are new files: their modes are reduced by the umask.
    const mode_t saved = umask(077);
    EXPECT_TRUE(LCopyTree(scratch / "src", scratch / "dst/private"));
    umask(saved);
    EXPECT_EQ(LStat(scratch / "dst/private/file.bin").st_mode & 07777, 0700u);
}

TEST(Folder, CopyFileOfEmptyAndBlockSizedFiles) {
    zeftest::ScratchFolder scratch;
    for (size_t size : {size_t(0), size_t(8192), size_t(8193), size_t(3 * 8192)}) {
        SCOPED_TRACE(size);
        std::string data = zeftest::RandomBytes(size, 9);
        ASSERT_TRUE(zeftest::WriteFile(scratch / "in", data));
        ASSERT_TRUE(LCopyFile(scratch / "in", scratch / "out"));
        EXPECT_EQ(zeftest::ReadFile(scratch / "out"), data);
    }
    EXPECT_FALSE(LCopyFile(scratch.Path(), scratch / "folder-copy"));
}

// What is at the destination is replaced by the whole copy or stays as it
// was: a stopped copy keeps the old file, a pipe there is replaced without
// being opened (which would wait for a reader), and nothing is left beside.
TEST(Folder, CopyFileReplacesTheDestinationWhole) {
    zeftest::ScratchFolder scratch;
    const std::string data = zeftest::RandomBytes(3 << 20, 4);
    ASSERT_TRUE(zeftest::WriteFile(scratch / "in", data));
    ASSERT_TRUE(zeftest::WriteFile(scratch / "out/old", "old"));
    EXPECT_FALSE(LCopyFile(scratch / "in", scratch / "out/old", [] { return true; }));
    EXPECT_EQ(errno, ECANCELED);
    EXPECT_EQ(zeftest::ReadFile(scratch / "out/old"), "old");
    // a stop that comes once every byte is copied, before the copy takes
    // the destination's place
    ASSERT_TRUE(zeftest::WriteFile(scratch / "small", "new"));
    int asked = 0;
    EXPECT_FALSE(
        LCopyFile(scratch / "small", scratch / "out/old", [&asked] { return ++asked > 1; }));
    EXPECT_EQ(errno, ECANCELED);
    EXPECT_EQ(zeftest::ReadFile(scratch / "out/old"), "old");

    ASSERT_EQ(mkfifo((scratch / "out/pipe").c_str(), 0600), 0);
    EXPECT_TRUE(LCopyFile(scratch / "in", scratch / "out/pipe"));
    EXPECT_EQ(zeftest::ReadFile(scratch / "out/pipe"), data);
    // and a pipe as the source is refused, not waited on
    ASSERT_EQ(mkfifo((scratch / "source-pipe").c_str(), 0600), 0);
    EXPECT_FALSE(LCopyFile(scratch / "source-pipe", scratch / "out/from-pipe"));
    EXPECT_EQ(zeftest::EntryNames(scratch / "out"), (std::vector<std::string>{"old", "pipe"}));
}

// A copy killed half-way leaves nothing in the destination folder, beside
// a file it was to replace or in the place of a new one.
TEST(Folder, CopyKilledHalfWayLeavesNothing) {
    zeftest::ScratchFolder scratch;
    ASSERT_TRUE(zeftest::WriteFile(scratch / "in", zeftest::RandomBytes(4 << 20, 6)));
    ASSERT_TRUE(zeftest::WriteFile(scratch / "out/old", "old"));
    {
        LFileDescriptor folder(open((scratch / "out").c_str(), O_RDONLY | O_DIRECTORY));
        if (!LOpenUnnamed(folder.Get()).IsValid())
            GTEST_SKIP() << "the scratch folder's file system cannot make unnamed files";
    }
    for (const std::string target : {"out/new", "out/old"}) {
        SCOPED_TRACE(target);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Killed once about a megabyte is copied.
            int asked = 0;
            LCopyFile(scratch / "in", scratch / target, [&asked] {
                if (++asked == 2)
                    raise(SIGKILL);
                return false;
            });
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        EXPECT_EQ(zeftest::EntryNames(scratch / "out"), std::vector<std::string>{"old"});
        EXPECT_EQ(zeftest::ReadFile(scratch / "out/old"), "old");
    }
}

// The mode bits the umask takes away are taken from a file whatever its
// mode, one its owner cannot read or write included (as an ordinary
// user: as root the work runs in a child as nobody).
TEST(Folder, LimitModeToUmaskNeedsNoPermissionOnTheFile) {
    LTempFolder sandbox(geteuid() == 0 ? std::string("/tmp") : LTempRoot());
    ASSERT_TRUE(sandbox.IsValid());
    const std::string base = sandbox.Path();
    const struct {
        const char* name;
        mode_t given, expected;
    } files[] = {{"w", 0222, 0200}, {"wx", 0333, 0311}, {"rw", 0666, 0644}, {"mine", 0600, 0600}};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 &&
            (chown(base.c_str(), 65534, 65534) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        umask(022);
        for (const auto& f : files) {
            const std::string path = base + "/" + f.name;
            if (!zeftest::WriteFile(path, "x") || chmod(path.c_str(), f.given) != 0)
                _exit(4);
            LLimitModeToUmask(path);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (const auto& f : files)
        EXPECT_EQ(LStat(base + "/" + f.name).st_mode & 07777, f.expected) << f.name;
}

TEST(Folder, MoveAcrossFileSystems) {
    zeftest::ScratchFolder scratch;
    struct stat here {};
    struct stat shm {};
    if (stat("/dev/shm", &shm) != 0 || stat(scratch.Path().c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev || access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "/dev/shm is missing, not writable or on the scratch folder's file "
                        "system: no second file system to move across";
    }
    LTempFolder other("/dev/shm");
    ASSERT_TRUE(other.IsValid());

    // A file.
    std::string data = zeftest::RandomBytes(30000, 5);
    ASSERT_TRUE(zeftest::WriteFile(other.Path() + "/file.zef", data));
    ASSERT_EQ(chmod((other.Path() + "/file.zef").c_str(), 0640), 0);
    EXPECT_TRUE(LMoveAcrossFileSystems(other.Path() + "/file.zef", scratch / "moved.zef"));
    EXPECT_FALSE(LPathExists(other.Path() + "/file.zef"));
    EXPECT_EQ(zeftest::ReadFile(scratch / "moved.zef"), data);
    EXPECT_EQ(LStat(scratch / "moved.zef").st_mode & 07777, 0640u);

    // A whole tree, replacing nothing and leaving no temporary behind.
    MakeSampleTree(other.Path() + "/tree");
    ASSERT_EQ(chmod((other.Path() + "/tree").c_str(), 0750), 0);
    EXPECT_TRUE(LMoveAcrossFileSystems(other.Path() + "/tree", scratch / "tree"));
    EXPECT_FALSE(LPathExists(other.Path() + "/tree"));
    ExpectSampleTree(scratch / "tree");
    EXPECT_EQ(LStat(scratch / "tree").st_mode & 07777, 0750u);

    // An existing file at the destination is replaced.
    ASSERT_TRUE(zeftest::WriteFile(other.Path() + "/again", "new"));
    EXPECT_TRUE(LMoveAcrossFileSystems(other.Path() + "/again", scratch / "moved.zef"));
    EXPECT_EQ(zeftest::ReadFile(scratch / "moved.zef"), "new");

    // A failed move leaves the source and no temporary files.
    ASSERT_TRUE(zeftest::WriteFile(other.Path() + "/stay", "stay"));
    EXPECT_FALSE(LMoveAcrossFileSystems(other.Path() + "/stay", scratch / "no/such/dir/x"));
    EXPECT_EQ(zeftest::ReadFile(other.Path() + "/stay"), "stay");

    int count = 0;
    if (DIR* d = opendir(scratch.Path().c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '0' || std::string(e->d_name).rfind("zef-", 0) == 0) {
                ++count;
            }
        }
        closedir(d);
    }
    EXPECT_EQ(count, 0) << "temporary names left in the destination folder";
}

TEST(Folder, SizesAndUmask) {
    zeftest::ScratchFolder scratch;
    ASSERT_TRUE(zeftest::WriteFile(scratch / "f", std::string(1234, 'x')));
    uint64_t size = 0;
    EXPECT_TRUE(LFileSize(scratch / "f", size));
    EXPECT_EQ(size, 1234u);
    EXPECT_FALSE(LFileSize(scratch / "missing", size));
    uint64_t free = 0;
    EXPECT_TRUE(LFreeBytes(scratch.Path(), free));
    EXPECT_GT(free, 0u);
    EXPECT_FALSE(LFreeBytes(scratch / "missing", free));

    mode_t old = umask(023);
    EXPECT_EQ(LCurrentUmask(), 023u);
    EXPECT_EQ(LCurrentUmask(), 023u);  // reading it left it unchanged
    umask(old);
    EXPECT_EQ(LCurrentUmask(), old);
}

}  // namespace
