/*
 * Tests the locking file openers and the descriptor wrapper they return. A helper holds a flock
 * lock on its own descriptor to create contention. The tests then check that readers share, that a
 * blocked open either gets the lock once it is freed or goes on without it, and that the no-wait
 * exclusive open refuses without truncating.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/TestEnv.h"
#include "util/LockedFile.h"

namespace {

// A lock held through a descriptor of its own (flock locks belong to the
// open file, so this conflicts even inside one process).
class HeldLock {
public:
    // LOCK_NB makes the lock attempt fail at once instead of waiting, so setting up contention can
    // never hang the test.
    HeldLock(const std::string& path, int operation) : fd_(open(path.c_str(), O_RDWR | O_CLOEXEC)) {
        EXPECT_TRUE(fd_.IsValid());
        EXPECT_EQ(flock(fd_.Get(), operation | LOCK_NB), 0);
    }
    // Closing the descriptor is what drops the held lock.
    void Release() { fd_.Close(); }

private:
    LFileDescriptor fd_;
};

TEST(LockedFile, LocksWhenFree) {
    zeftest::ScratchFolder scratch;
    std::string path = scratch / "f.xml";
    ASSERT_TRUE(zeftest::WriteFile(path, "data"));
    bool locked = false;
    LFileDescriptor fd = LOpenLockedRead(path, &locked);
    ASSERT_TRUE(fd.IsValid());
    EXPECT_TRUE(locked);
    // Readers share.
    bool second = false;
    LFileDescriptor fd2 = LOpenLockedRead(path, &second);
    EXPECT_TRUE(second);
    // The descriptor handed back must carry close-on-exec.
    EXPECT_EQ(fcntl(fd.Get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

    EXPECT_FALSE(LOpenLockedRead(scratch / "missing").IsValid());
}

TEST(LockedFile, RetriesUntilTheLockIsReleased) {
    zeftest::ScratchFolder scratch;
    std::string path = scratch / "f.xml";
    ASSERT_TRUE(zeftest::WriteFile(path, "data"));
    HeldLock holder(path, LOCK_EX);
    // The lock is freed 150 ms into the reader's wait, and the test expects locked to be true, so
    // this must fall inside the time the open keeps retrying.
    std::thread releaser([&] {
        usleep(150 * 1000);
        holder.Release();
    });
    bool locked = false;
    LFileDescriptor fd = LOpenLockedRead(path, &locked);
    releaser.join();
    EXPECT_TRUE(fd.IsValid());
    EXPECT_TRUE(locked);
}

TEST(LockedFile, GoesOnWithoutTheLockAfterRetrying) {
    zeftest::ScratchFolder scratch;
    std::string path = scratch / "f.xml";
    ASSERT_TRUE(zeftest::WriteFile(path, "data"));
    HeldLock holder(path, LOCK_EX);
    bool locked = true;
    LFileDescriptor fd = LOpenLockedRead(path, &locked);
    ASSERT_TRUE(fd.IsValid());
    EXPECT_FALSE(locked);
    char buffer[8] = {};
    // The call asks for 8 bytes, but the file holds only the 4 of "data", so the count is 4.
    EXPECT_EQ(LReadFull(fd.Get(), buffer, sizeof buffer), 4);

    // The waiting writer also uses the file; truncation comes after the try.
    bool writeLocked = true;
    // Truncation is requested here. Even though the lock is never obtained, the file ends up
    // empty.
    LFileDescriptor w = LOpenLockedWrite(path, true, &writeLocked);
    EXPECT_TRUE(w.IsValid());
    EXPECT_FALSE(writeLocked);
    EXPECT_EQ(zeftest::ReadFile(path), "");
}

TEST(LockedFile, NoWaitWriterRefusesAndLeavesTheFileAlone) {
    zeftest::ScratchFolder scratch;
    std::string path = scratch / "f.xml";
    ASSERT_TRUE(zeftest::WriteFile(path, "keep me"));
    {
        HeldLock reader(path, LOCK_SH);
        // A shared lock alone makes the exclusive no-wait open fail. The content must survive, so
        // truncation may only follow a taken lock.
        EXPECT_FALSE(LOpenExclusiveNoWait(path, true).IsValid());
        EXPECT_EQ(zeftest::ReadFile(path), "keep me");
    }
    LFileDescriptor fd = LOpenExclusiveNoWait(path, true);
    ASSERT_TRUE(fd.IsValid());
    EXPECT_EQ(zeftest::ReadFile(path), "");

    // Created with 0666 reduced by the umask.
    mode_t old = umask(027);
    LFileDescriptor created = LOpenExclusiveNoWait(scratch / "new.xml", false);
    umask(old);
    ASSERT_TRUE(created.IsValid());
    struct stat st;
    ASSERT_EQ(stat((scratch / "new.xml").c_str(), &st), 0);
    // 0666 reduced by the umask 027 leaves 0640.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(FileDescriptor, FullTransfersAndClose) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    LFileDescriptor readEnd(fds[0]);
    LFileDescriptor writeEnd(fds[1]);
    std::string data = zeftest::RandomBytes(4000, 3);
    ASSERT_TRUE(LWriteFull(writeEnd.Get(), data.data(), data.size()));
    EXPECT_TRUE(writeEnd.Close());
    EXPECT_FALSE(writeEnd.IsValid());
    EXPECT_TRUE(writeEnd.Close());  // closing twice is harmless
    std::string back(5000, '\0');
    // The write end is already closed, so a read of 5000 bytes stops at end of file after the 4000
    // written.
    EXPECT_EQ(LReadFull(readEnd.Get(), back.data(), back.size()), 4000);
    EXPECT_EQ(back.substr(0, 4000), data);

    LFileDescriptor moved(std::move(readEnd));
    EXPECT_FALSE(readEnd.IsValid());
    EXPECT_TRUE(moved.IsValid());
}

}  // namespace
