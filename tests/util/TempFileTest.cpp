/*
 * Tests how temporary places are chosen, made and removed. The root follows ZEF_TMPDIR only when
 * it names an existing folder. New files and folders are made with owner-only permissions and
 * distinct names. The scoped LTempFile and LTempFolder delete what they made when they go out of
 * scope, unless Release hands the path over. A scoped folder whose parent is moved is removed at
 * its new place, and whatever later appears at its old path is left alone.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/TestEnv.h"
#include "util/Folder.h"
#include "util/Path.h"
#include "util/TempFile.h"

namespace {

// lstat does not follow a link, so the mode is that of the entry itself; a failed lstat is
// recorded as a test failure.
mode_t ModeOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

TEST(TempFile, RootFollowsEnvironmentOnlyWhenAFolder) {
    // The old value is kept and set back at the end, so later tests see the environment they
    // started with.
    std::string saved = getenv("ZEF_TMPDIR") ? getenv("ZEF_TMPDIR") : "";
    zeftest::ScratchFolder scratch;
    setenv("ZEF_TMPDIR", scratch.Path().c_str(), 1);
    EXPECT_EQ(LTempRoot(), scratch.Path());
    // A path that does not exist is not taken as the root; the fallback is the same as with the
    // variable unset.
    setenv("ZEF_TMPDIR", (scratch / "missing").c_str(), 1);
    EXPECT_EQ(LTempRoot(), "/var/tmp/");
    unsetenv("ZEF_TMPDIR");
    EXPECT_EQ(LTempRoot(), "/var/tmp/");
    setenv("ZEF_TMPDIR", saved.c_str(), 1);
}

TEST(TempFile, FilesAndFoldersArePrivateAndUnique) {
    zeftest::ScratchFolder scratch;
    std::string a = LMakeTempFile(scratch.Path(), ".zef");
    std::string b = LMakeTempFile(scratch.Path(), ".zef");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    EXPECT_EQ(LPathFolderPart(a), scratch.Path());
    std::string name = LPathFileName(a);
    // Seven characters of name plus the four of ".zef".
    EXPECT_EQ(name.size(), 7u + 4u);
    EXPECT_EQ(name[0], '0');
    EXPECT_EQ(LPathExtension(a), ".zef");
    EXPECT_TRUE(S_ISREG(ModeOf(a)));
    // The mask keeps the setuid, setgid and sticky bits as well, so 0600 means owner read and
    // write and nothing else.
    EXPECT_EQ(ModeOf(a) & 07777, 0600u);

    std::string folder = LMakeTempFolder(scratch.Path());
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(S_ISDIR(ModeOf(folder)));
    EXPECT_EQ(ModeOf(folder) & 07777, 0700u);
    // rfind with position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(LPathFileName(folder).rfind("zef-", 0), 0u) << folder;

    // A missing parent folder is not created: both calls give an empty string.
    EXPECT_EQ(LMakeTempFile(scratch / "missing"), "");
    EXPECT_EQ(LMakeTempFolder(scratch / "missing"), "");
}

TEST(TempFile, ScopedObjectsRemoveWhatTheyMade) {
    std::string folderPath;
    std::string filePath;
    {
        LTempFolder folder;
        ASSERT_TRUE(folder.IsValid());
        folderPath = folder.Path();
        ASSERT_TRUE(zeftest::WriteFile(folderPath + "/sub/inner.txt", "x"));
        // Declared after the folder, so it is destroyed first and the file inside is gone before
        // the folder is removed.
        LTempFile file(folderPath, ".tmp");
        ASSERT_TRUE(file.IsValid());
        filePath = file.Path();
        EXPECT_TRUE(LPathExists(filePath));
    }
    EXPECT_FALSE(LPathExists(filePath));
    EXPECT_FALSE(LPathExists(folderPath));

    std::string kept;
    {
        LTempFolder folder;
        // After Release the destructor leaves the folder in place, so the test deletes it itself.
        kept = folder.Release();
    }
    EXPECT_TRUE(LPathIsFolder(kept));
    EXPECT_TRUE(LDeleteTree(kept));
}

// A folder moved away with its parent is still removed, where it is now;
// what was made at its old place meanwhile is not its to remove.
TEST(TempFile, AFolderMovedAwayIsRemovedWhereItIs) {
    zeftest::ScratchFolder scratch;
    ASSERT_TRUE(LCreateFolder(scratch / "out", false));
    std::string name;
    {
        LTempFolder folder(scratch / "out");
        ASSERT_TRUE(folder.IsValid());
        EXPECT_TRUE(folder.StillInPlace());
        name = LPathFileName(folder.Path());
        ASSERT_TRUE(zeftest::WriteFile(folder.Path() + "/sub/inner.txt", "x"));
        // The parent moves while the folder is open, so Path() now names a place under "out" that
        // no longer exists.
        ASSERT_EQ(rename((scratch / "out").c_str(), (scratch / "moved").c_str()), 0);
        EXPECT_FALSE(folder.StillInPlace());
        // WriteFile makes the missing folders, so a new folder with the old name now stands at the
        // old path.
        ASSERT_TRUE(zeftest::WriteFile(folder.Path() + "/other.txt", "someone else's"));
        EXPECT_FALSE(folder.StillInPlace());
    }
    // The removal followed the folder to its new place under "moved" and left that folder empty.
    EXPECT_EQ(zeftest::EntryNames(scratch / "moved"), std::vector<std::string>{});
    EXPECT_EQ(zeftest::ReadFile(scratch / ("out/" + name + "/other.txt")), "someone else's");
}

}  // namespace
