/*
 * Covers the path string helpers, the case-insensitive comparisons and the resource locators. Each
 * row of the split table goes through folder, name and extension extraction together, so one row
 * pins all three results for the same input.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/TestEnv.h"
#include "util/Path.h"
#include "util/Resources.h"

namespace {

struct PathCase {
    const char* path;
    const char* folder;
    const char* name;
    const char* extension;
};

TEST(Path, SplitsFolderNameAndExtension) {
    // A leading dot starts a hidden name rather than an extension. A trailing slash leaves an
    // empty name. A trailing dot is itself the extension.
    const PathCase cases[] = {
        {"/home/u/file.txt", "/home/u", "file.txt", ".txt"},
        {"/file.txt", "/", "file.txt", ".txt"},
        {"file.txt", "", "file.txt", ".txt"},
        // A backslash is part of a name: "..\\" is no way up.
        {"dir\\sub\\a.b.c", "", "dir\\sub\\a.b.c", ".c"},
        {"/dl/..\\plain.zef", "/dl", "..\\plain.zef", ".zef"},
        {"/a.dir/noext", "/a.dir", "noext", ""},
        {"/home/u/.hidden", "/home/u", ".hidden", ""},
        {"/home/u/.hidden.zef", "/home/u", ".hidden.zef", ".zef"},
        {"/home/u/", "/home/u", "", ""},
        {"trailingdot.", "", "trailingdot.", "."},
        {"", "", "", ""},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(LPathFolderPart(c.path), c.folder);
        EXPECT_EQ(LPathFileName(c.path), c.name);
        EXPECT_EQ(LPathExtension(c.path), c.extension);
    }
}

TEST(Path, ReplaceExtensionAndJoin) {
    EXPECT_EQ(LPathReplaceExtension("/a/b.txt", ".zef"), "/a/b.zef");
    EXPECT_EQ(LPathReplaceExtension("/a.d/b", ".zef"), "/a.d/b.zef");
    EXPECT_EQ(LPathReplaceExtension("/a/.profile", ".zef"), "/a/.profile.zef");
    // An empty replacement drops only the last extension, so "x.tar.gz" becomes "x.tar".
    EXPECT_EQ(LPathReplaceExtension("x.tar.gz", ""), "x.tar");

    EXPECT_EQ(LPathJoin("/a", "b"), "/a/b");
    // A folder that already ends in '/' gets no second separator. A backslash end is not a
    // separator, so it still gets one.
    EXPECT_EQ(LPathJoin("/a/", "b"), "/a/b");
    EXPECT_EQ(LPathJoin("a\\", "b"), "a\\/b");
    EXPECT_EQ(LPathJoin("", "b"), "b");
    EXPECT_EQ(LPathJoin("/", "b"), "/b");

    // Paths are not limited to the old fixed buffers.
    std::string longFolder(5000, 'd');
    std::string joined = LPathJoin("/" + longFolder, "name.txt");
    // One slash, 5000 folder letters, the joining slash and the 8 characters of "name.txt" add up
    // to 5010.
    EXPECT_EQ(joined.size(), 5000u + 10u);
    EXPECT_EQ(LPathExtension(joined), ".txt");
    EXPECT_EQ(LPathFolderPart(joined), "/" + longFolder);
}

TEST(Path, ExistsCountsDanglingLinks) {
    zeftest::ScratchFolder scratch;
    std::string link = scratch / "dangling";
    ASSERT_EQ(symlink((scratch / "missing").c_str(), link.c_str()), 0);
    // The dangling link counts as existing, so the link itself is what is tested, yet it is not
    // reported as a folder.
    EXPECT_TRUE(LPathExists(link));
    EXPECT_TRUE(LPathIsSymbolicLink(link));
    EXPECT_FALSE(LPathIsFolder(link));
    EXPECT_FALSE(LPathExists(scratch / "missing"));
    EXPECT_TRUE(LPathIsFolder(scratch.Path()));
    EXPECT_FALSE(LPathExists(""));
}

TEST(Path, CaseInsensitiveHelpers) {
    EXPECT_TRUE(LEqualsIgnoreCase("-ENCRYPT", "-encrypt"));
    EXPECT_TRUE(LEqualsIgnoreCase(".Zef", ".zEF"));
    EXPECT_FALSE(LEqualsIgnoreCase(".zef", ".zefx"));
    // Only ASCII letters are lowered; the bytes above ASCII stay as they are.
    EXPECT_EQ(LToLower("AbC.ZEF\xC3\x89"), "abc.zef\xC3\x89");
}

TEST(Resources, ProgramPathAndDataFolder) {
    std::string self = LProgramPath();
    EXPECT_EQ(self.front(), '/');
    EXPECT_EQ(access(self.c_str(), X_OK), 0);
    // The test main points the data folder at the build tree.
    EXPECT_EQ(LDataFolder(), zeftest::BuildDir() + "/share/zef");
    // A resource that cannot be found yields an empty path.
    EXPECT_EQ(LFindResource("no/such/thing"), "");
}

}  // namespace
