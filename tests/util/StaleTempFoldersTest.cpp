// Stale private temporary folders: what a start of Zef removes and what it
// must leave alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/TestEnv.h"
#include "util/Path.h"
#include "util/StaleTempFolders.h"

namespace {

// A process that made a private folder in root through LMakeTempFolder and
// put a plaintext file in it. It ends at once without cleaning up, as a
// crash would, unless stayAlive; then it waits until Finish.
class FolderMaker {
public:
    FolderMaker(const std::string& root, bool stayAlive) {
        int out[2];
        int hold[2];
        if (pipe(out) != 0 || pipe(hold) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(out[0]);
            close(hold[1]);
            const std::string folder = LMakeTempFolder(root);
            const std::string file = folder + "/crypted.zip";
            const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            const bool ok = !folder.empty() && fd >= 0 && write(fd, "PK plaintext", 12) == 12;
            if (ok && write(out[1], folder.data(), folder.size()) < 0) {
                _exit(1);
            }
            close(out[1]);
            if (stayAlive) {
                char c;
                while (read(hold[0], &c, 1) < 0 && errno == EINTR) {
                }
            }
            _exit(0);
        }
        close(out[1]);
        close(hold[0]);
        hold_ = hold[1];
        char buffer[4096];
        ssize_t n;
        while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
            folder_.append(buffer, static_cast<size_t>(n));
        }
        close(out[0]);
    }
    ~FolderMaker() { Finish(); }
    // Lets the process end and reaps it.
    void Finish() {
        if (hold_ >= 0) {
            close(hold_);
            hold_ = -1;
        }
        if (pid_ > 0) {
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    const std::string& Folder() const { return folder_; }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int hold_ = -1;
    std::string folder_;
};

LTempFolderMaker MakerOf(const std::string& folder) {
    LTempFolderMaker maker;
    EXPECT_TRUE(LParseTempFolderName(LPathFileName(folder), maker)) << folder;
    return maker;
}

// A dead process's folder moved to a name with another maker.
std::string Renamed(const std::string& root, const LTempFolderMaker& maker, const char* random) {
    FolderMaker dead(root, false);
    dead.Finish();
    const std::string path = root + "/" + LTempFolderPrefix(maker) + random;
    EXPECT_EQ(rename(dead.Folder().c_str(), path.c_str()), 0);
    return path;
}

TEST(StaleTempFolders, FolderNamesTellTheirMaker) {
    zeftest::ScratchFolder scratch;
    const std::string folder = LMakeTempFolder(scratch.Path());
    ASSERT_FALSE(folder.empty());
    const LTempFolderMaker maker = MakerOf(folder);
    const LTempFolderMaker self = LThisTempFolderMaker();
    EXPECT_EQ(maker.pid, getpid());
    EXPECT_EQ(maker.startTime, self.startTime);
    EXPECT_NE(maker.startTime, 0u);
    EXPECT_EQ(maker.system, self.system);
    EXPECT_FALSE(LTempFolderMakerGone(maker));
}

TEST(StaleTempFolders, OnlyMarkedFoldersOfEndedProcessesGo) {
    zeftest::ScratchFolder scratch;
    const std::string root = scratch / "tmp";
    const std::string victim = scratch / "victim";
    ASSERT_TRUE(zeftest::WriteFile(root + "/.keep", ""));
    ASSERT_TRUE(zeftest::WriteFile(victim + "/data.txt", "keep me"));

    FolderMaker crashed(root, false);
    crashed.Finish();
    ASSERT_FALSE(crashed.Folder().empty());
    // Links inside a stale folder are removed as links.
    ASSERT_EQ(symlink(victim.c_str(), (crashed.Folder() + "/escape").c_str()), 0);

    FolderMaker running(root, true);
    FolderMaker zombie(root, false);  // ended, not yet reaped
    const std::string own = LMakeTempFolder(root);
    ASSERT_FALSE(running.Folder().empty());
    ASSERT_FALSE(zombie.Folder().empty());
    for (int i = 0; i < 500 && LTempFolderMakerGone(MakerOf(zombie.Folder())) == false; ++i) {
        usleep(10000);
    }

    const LTempFolderMaker self = LThisTempFolderMaker();
    LTempFolderMaker reused = self;  // our id, another start: the maker is gone
    reused.startTime = self.startTime + 1;
    LTempFolderMaker elsewhere = MakerOf(crashed.Folder());  // made on another host
    elsewhere.system ^= 1;
    // Process 1 runs as root: as an ordinary user kill(2) answers EPERM and
    // only the start time tells whether it is the maker.
    LTempFolderMaker init = self;
    init.pid = 1;
    ASSERT_TRUE(LProcessStartTime(1, init.startTime));
    LTempFolderMaker initReused = init;
    initReused.startTime += 1;

    struct Row {
        std::string what;
        std::string path;
        bool removed;
    };
    std::vector<Row> rows = {
        {"folder of a crashed process", crashed.Folder(), true},
        {"folder of a running process", running.Folder(), false},
        {"folder of a process not yet reaped", zombie.Folder(), true},
        {"folder of this process", own, false},
        {"folder of a process whose id was reused", Renamed(root, reused, "AAAAAA"), true},
        {"folder made on another system", Renamed(root, elsewhere, "BBBBBB"), false},
        {"folder of process 1, running", Renamed(root, init, "FFFFFF"), false},
        {"folder of an ended process whose id process 1 has", Renamed(root, initReused, "GGGGGG"),
         true},
    };
    // Unmarked folders, whatever is in them.
    for (const char* name :
         {"0AbCdEf", "zef-notes", "zef-12-34-5678abcd-toolong", "zef-0-1-00000000-CCCCCC"}) {
        const std::string path = root + "/" + name;
        ASSERT_TRUE(zeftest::WriteFile(path + "/crypted.zip", "x"));
        rows.push_back({std::string("unmarked folder ") + name, path, false});
    }
    // A file and a link with the name of a stale folder.
    const LTempFolderMaker dead = MakerOf(crashed.Folder());
    const std::string file = root + "/" + LTempFolderPrefix(dead) + "DDDDDD";
    ASSERT_TRUE(zeftest::WriteFile(file, "not a folder"));
    rows.push_back({"file named like a stale folder", file, false});
    const std::string link = root + "/" + LTempFolderPrefix(dead) + "EEEEEE";
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    rows.push_back({"link named like a stale folder", link, false});

    int expected = 0;
    for (const Row& row : rows) {
        expected += row.removed ? 1 : 0;
    }
    EXPECT_EQ(LRemoveStaleTempFolders(root), expected);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        struct stat st;
        EXPECT_EQ(lstat(row.path.c_str(), &st) != 0, row.removed) << row.path;
    }
    EXPECT_TRUE(LPathExists(running.Folder() + "/crypted.zip"));
    EXPECT_EQ(zeftest::ReadFile(victim + "/data.txt"), "keep me");
    EXPECT_TRUE(LPathIsSymbolicLink(link));
    EXPECT_TRUE(LPathExists(root + "/.keep"));

    // Once its maker has ended, the running process's folder goes too.
    running.Finish();
    EXPECT_EQ(LRemoveStaleTempFolders(root), 1);
    EXPECT_FALSE(LPathExists(running.Folder()));
    EXPECT_TRUE(LPathExists(own));
}

// As root, kill(2) never answers EPERM: the table above runs once more as
// an ordinary user (nobody), as users run Zef.
TEST(StaleTempFolders, TableHoldsForAnOrdinaryUser) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "already an ordinary user: the table ran as one";
    }
    if (access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "needs setpriv to run the table as nobody";
    }
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    std::string out;
    std::string err;
    const int status = zeftest::RunProgram(
        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", self,
         "--gtest_filter=StaleTempFolders.OnlyMarkedFoldersOfEndedProcessesGo"},
        &out, &err);
    if (status == 126 || status == 127) {
        GTEST_SKIP() << "nobody cannot run the test program here: " << err;
    }
    EXPECT_EQ(status, 0) << out << err;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST(StaleTempFolders, AnotherUsersFolderIsKept) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a folder to another user (nobody)";
    }
    zeftest::ScratchFolder scratch;
    FolderMaker crashed(scratch.Path(), false);
    crashed.Finish();
    ASSERT_FALSE(crashed.Folder().empty());
    ASSERT_EQ(chown(crashed.Folder().c_str(), 65534, 65534), 0);
    EXPECT_EQ(LRemoveStaleTempFolders(scratch.Path()), 0);
    EXPECT_TRUE(LPathExists(crashed.Folder() + "/crypted.zip"));
}

}  // namespace
