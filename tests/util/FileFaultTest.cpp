// The failure seam of the file layer, and the failure paths it opens up:
// a move across file systems whose copy or final rename fails.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "support/TestEnv.h"
#include "util/FileDescriptor.h"
#include "util/FileFault.h"
#include "util/Folder.h"
#include "util/Path.h"

namespace {

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FileFault, WriteCloseFsyncAndRenameFailOnDemand) {
    zeftest::ScratchFolder scratch;
    const std::string data = zeftest::RandomBytes(10000, 3);
    {
        // The bytes before the limit reach the file, then the write fails.
        LScopedFileFault fault({LFileFaultOp::Write, 4000, ENOSPC});
        LFileDescriptor fd(open((scratch / "w").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        errno = 0;
        EXPECT_FALSE(LWriteFull(fd.Get(), data.data(), data.size()));
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_FALSE(LWriteFull(fd.Get(), data.data(), 1)) << "a full disk stays full";
        EXPECT_EQ(zeftest::ReadFile(scratch / "w"), data.substr(0, 4000));
        EXPECT_EQ(fault.Hits(), 2u);
    }
    {
        // Once only: the next write goes through.
        LScopedFileFault fault({LFileFaultOp::Write, 0, EIO, false});
        LFileDescriptor fd(open((scratch / "once").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        EXPECT_FALSE(LWriteFull(fd.Get(), "ab", 2));
        EXPECT_TRUE(LWriteFull(fd.Get(), "cd", 2));
        EXPECT_TRUE(LPWriteFull(fd.Get(), "x", 1, 0));
        EXPECT_EQ(zeftest::ReadFile(scratch / "once"), "xd");
    }
    {
        // Only a descriptor that was written to fails on close.
        LScopedFileFault fault({LFileFaultOp::Close, 0, EIO});
        LFileDescriptor untouched(open((scratch / "w").c_str(), O_RDONLY));
        EXPECT_TRUE(untouched.Close());
        LFileDescriptor written(open((scratch / "c").c_str(), O_WRONLY | O_CREAT, 0600));
        ASSERT_TRUE(LWriteFull(written.Get(), "x", 1));
        errno = 0;
        EXPECT_FALSE(written.Close());
        EXPECT_EQ(errno, EIO);
        EXPECT_FALSE(written.IsValid());
    }
    {
        // The second rename fails; fsync is counted the same way.
        LScopedFileFault fault({LFileFaultOp::Rename, 1, EXDEV});
        EXPECT_TRUE(LRename((scratch / "c").c_str(), (scratch / "d").c_str()));
        EXPECT_FALSE(LRename((scratch / "d").c_str(), (scratch / "e").c_str()));
        EXPECT_EQ(errno, EXDEV);
        EXPECT_TRUE(LPathExists(scratch / "d"));
    }
    {
        LScopedFileFault fault({LFileFaultOp::Fsync, 0, EIO});
        LFileDescriptor fd(open((scratch / "d").c_str(), O_RDONLY));
        EXPECT_FALSE(LFsync(fd.Get()));
    }
    // Disarmed, everything works again.
    LFileDescriptor fd(open((scratch / "d").c_str(), O_WRONLY));
    EXPECT_TRUE(LWriteFull(fd.Get(), "y", 1));
    EXPECT_TRUE(LFsync(fd.Get()));
    EXPECT_TRUE(fd.Close());
}

// A rename refused as crossing file systems makes the move copy into the
// destination folder; when the copy or its rename fails, the temporary copy
// is removed, the source stays and an old destination is untouched.
TEST(FileFault, FailedMoveAcrossFileSystemsKeepsTheSource) {
    struct Case {
        const char* what;
        bool tree;
        LFileFault second;  // after the first rename fails with EXDEV
    };
    const Case cases[] = {
        {"disk full during the copy of a file", false, {LFileFaultOp::Write, 20000, ENOSPC}},
        {"close of the copy fails", false, {LFileFaultOp::Close, 0, EIO}},
        {"rename of the copy into place fails", false, {LFileFaultOp::Rename, 0, EIO}},
        {"disk full during the copy of a tree", true, {LFileFaultOp::Write, 15000, ENOSPC}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zeftest::ScratchFolder scratch;
        const std::string data = zeftest::RandomBytes(50000, 9);
        const std::string source = scratch / "src/item";
        if (c.tree) {
            ASSERT_TRUE(zeftest::WriteFile(source + "/a.bin", data));
            ASSERT_TRUE(zeftest::WriteFile(source + "/sub/b.bin", data));
        } else {
            ASSERT_TRUE(zeftest::WriteFile(source, data));
        }
        ASSERT_TRUE(zeftest::WriteFile(scratch / "dst/item", "old"));
        ASSERT_TRUE(zeftest::WriteFile(scratch / "dst/other", "other"));

        {
            LScopedFileFault crossing({LFileFaultOp::Rename, 0, EXDEV, false});
            // a rename fault counts the refused first rename too
            LFileFault later = c.second;
            if (later.op == LFileFaultOp::Rename)
                later.after += 1;
            LScopedFileFault fault(later);
            EXPECT_FALSE(LMoveAcrossFileSystems(source, scratch / "dst/item"));
            EXPECT_EQ(crossing.Hits(), 1u);
            EXPECT_GE(fault.Hits(), 1u);
        }
        if (c.tree) {
            EXPECT_EQ(zeftest::ReadFile(source + "/a.bin"), data);
            EXPECT_EQ(zeftest::ReadFile(source + "/sub/b.bin"), data);
        } else {
            EXPECT_EQ(zeftest::ReadFile(source), data);
        }
        EXPECT_EQ(zeftest::ReadFile(scratch / "dst/item"), "old");
        EXPECT_EQ(Names(scratch / "dst"), (std::vector<std::string>{"item", "other"}))
            << "the temporary copy is removed";
    }
}

// The same move without a failure really copies (and removes the source).
TEST(FileFault, MoveAcrossFileSystemsCopiesWhenRenameIsRefused) {
    zeftest::ScratchFolder scratch;
    const std::string data = zeftest::RandomBytes(50000, 4);
    ASSERT_TRUE(zeftest::WriteFile(scratch / "src/item", data));
    ASSERT_TRUE(zeftest::WriteFile(scratch / "dst/item", "old"));
    LScopedFileFault crossing({LFileFaultOp::Rename, 0, EXDEV, false});
    EXPECT_TRUE(LMoveAcrossFileSystems(scratch / "src/item", scratch / "dst/item"));
    EXPECT_EQ(crossing.Hits(), 1u);
    EXPECT_EQ(zeftest::ReadFile(scratch / "dst/item"), data);
    EXPECT_FALSE(LPathExists(scratch / "src/item"));
    EXPECT_EQ(Names(scratch / "dst"), (std::vector<std::string>{"item"}));
}

}  // namespace

// A file made without a name is seen by nobody until it is named, then
// has its content and the mode a created file gets; a taken name is
// refused, never written through. The seam can take the ability away.
TEST(FileFault, UnnamedFilesAppearOnlyWhenNamed) {
    zeftest::ScratchFolder dir;
    LFileDescriptor folder(open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.IsValid());
    LFileDescriptor file = LOpenUnnamed(folder.Get());
    ASSERT_TRUE(file.IsValid()) << std::strerror(errno);
    ASSERT_TRUE(LWriteFull(file.Get(), "content", 7));
    EXPECT_TRUE(Names(dir.Path()).empty());
    ASSERT_TRUE(zeftest::WriteFile(dir / "target", "untouched"));
    ASSERT_EQ(symlink("target", (dir / "link").c_str()), 0);
    EXPECT_FALSE(LLinkUnnamed(file.Get(), folder.Get(), "link"));
    EXPECT_EQ(errno, EEXIST);
    ASSERT_TRUE(LLinkUnnamed(file.Get(), folder.Get(), "named"));
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(zeftest::ReadFile(dir / "named"), "content");
    EXPECT_EQ(zeftest::ReadFile(dir / "target"), "untouched");
    const mode_t mask = umask(0);
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat((dir / "named").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);

    {
        LScopedFileFault fault({LFileFaultOp::Unnamed, 0, EOPNOTSUPP});
        EXPECT_FALSE(LOpenUnnamed(folder.Get()).IsValid());
        EXPECT_EQ(errno, EOPNOTSUPP);
    }
    LFileDescriptor again = LOpenUnnamed(folder.Get());
    ASSERT_TRUE(again.IsValid());
    {
        LScopedFileFault fault({LFileFaultOp::Rename, 0, EPERM});
        EXPECT_FALSE(LLinkUnnamed(again.Get(), folder.Get(), "refused"));
        EXPECT_EQ(errno, EPERM);
    }
    again.Reset();
    std::vector<std::string> names = Names(dir.Path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"link", "named", "target"}));
}
