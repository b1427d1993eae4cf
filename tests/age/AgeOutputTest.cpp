// Decrypted files that replace old ones: flushed before the rename, and a
// replacement that fails leaves the old file and is named with its reason
// while the other files still arrive.

#include <gtest/gtest.h>

#include "AgeFixtures.h"
#include "support/TestEnv.h"
#include "util/FileFault.h"

namespace {

constexpr const char* kPassword = "output";
constexpr int kFastWorkFactor = 10;

}  // namespace

TEST(AgeOutput, AFailedReplacementKeepsTheOldFileAndIsNamed) {
    const struct {
        const char* what;
        LFileFault fault;
        const char* reason;
    } cases[] = {
        {"flush before replacing fails", {LFileFaultOp::Fsync, 0, EIO}, "Input/output error"},
        {"rename over the old file refused",
         {LFileFaultOp::Rename, 1, EPERM, false},
         "Operation not permitted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zeftest::ScratchFolder dir;
        ASSERT_TRUE(zeftest::WriteFile(dir / "in/first", "new first"));
        ASSERT_TRUE(zeftest::WriteFile(dir / "in/second", "new second"));
        ASSERT_TRUE(zeftest::WriteFile(dir / "in/third", "new third"));
        ASSERT_EQ(agetest::ZefEncrypt({dir / "in/first", dir / "in/second", dir / "in/third"},
                                      dir / "files.age", kPassword, kFastWorkFactor)
                      .result,
                  eProcessSuccess);
        ASSERT_TRUE(zeftest::WriteFile(dir / "out/second", "old second"));

        LAgeResult r;
        {
            LScopedFileFault fault(c.fault);
            r = agetest::ZefDecrypt(dir / "files.age", dir / "out", kPassword);
            // only the file that replaces one is flushed
            EXPECT_EQ(fault.Hits(), 1u);
        }
        EXPECT_EQ(r.result, eProcessError);
        EXPECT_EQ(r.errorText,
                  "1 file could not be created: " + dir / "out/second" + " (" + c.reason + ").");
        EXPECT_EQ(zeftest::ReadFile(dir / "out/second"), "old second");
        EXPECT_EQ(zeftest::ReadFile(dir / "out/first"), "new first");
        EXPECT_EQ(zeftest::ReadFile(dir / "out/third"), "new third");
        EXPECT_EQ(agetest::List(dir / "out").size(), 3u) << "a staging folder was left";
    }
}

// The output folder as the user names it: reached through a link (a home
// folder often is), through a link further up, or with a "..". The files
// land where the path leads, and the links on the way stay links.
TEST(AgeOutput, AnOutputFolderReachedThroughALinkIsUsedNotReplaced) {
    zeftest::ScratchFolder dir;
    ASSERT_TRUE(zeftest::WriteFile(dir / "in/d/f.txt", "tree"));
    ASSERT_EQ(agetest::ZefEncrypt({dir / "in/d"}, dir / "d.age", kPassword, kFastWorkFactor).result,
              eProcessSuccess);
    ASSERT_TRUE(zeftest::WriteFile(dir / "real/keep.txt", "kept"));
    ASSERT_EQ(symlink("real", (dir / "via").c_str()), 0);
    const struct {
        const char* what;
        std::string destination;
        std::string landsIn;
    } cases[] = {
        {"the output folder is a link", dir / "via", dir / "real"},
        {"a link further up", dir / "via/sub", dir / "real/sub"},
        {"a .. in the path", dir / "in/../dots", dir / "dots"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const LAgeResult r = agetest::ZefDecrypt(dir / "d.age", c.destination, kPassword);
        EXPECT_EQ(r.result, eProcessSuccess) << r.errorText;
        EXPECT_EQ(zeftest::ReadFile(c.landsIn + "/d/f.txt"), "tree");
        struct stat st {};
        ASSERT_EQ(lstat((dir / "via").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
        EXPECT_EQ(zeftest::ReadFile(dir / "real/keep.txt"), "kept");
        // nothing left beside the output (a private unpacking folder)
        const std::vector<std::string> entries = agetest::List(c.landsIn);
        EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                                [](const std::string& e) {
                                    return e != "d" && e != "keep.txt" && e != "sub";
                                }),
                  0);
    }
}

// Decrypting into a folder that is there already: its mode is the user's
// (a private folder stays private), and what the archive holds but is not
// made (a pipe) is named.
TEST(AgeOutput, AnExistingFolderKeepsItsModeAndAPipeIsNamed) {
    zeftest::ScratchFolder dir;
    ASSERT_TRUE(zeftest::WriteFile(dir / "in/d/a.txt", "a"));
    ASSERT_EQ(mkfifo((dir / "in/d/pipe").c_str(), 0600), 0);
    // the real tar keeps the pipe; a single file is sealed as it is
    ASSERT_EQ(zeftest::RunProgram({"tar", "-cf", dir / "d.tar", "-C", dir / "in", "d"}), 0);
    ASSERT_EQ(
        agetest::ZefEncrypt({dir / "d.tar"}, dir / "d.age", kPassword, kFastWorkFactor).result,
        eProcessSuccess);
    ASSERT_TRUE(zeftest::WriteFile(dir / "out/d/private.txt", "mine"));
    ASSERT_EQ(chmod((dir / "out/d").c_str(), 0700), 0);

    const LAgeResult r = agetest::ZefDecrypt(dir / "d.age", dir / "out", kPassword);
    EXPECT_EQ(r.result, eProcessError);
    EXPECT_EQ(r.errorText, "1 file could not be created: " + dir / "out/d/pipe" +
                               " (a device, pipe or socket is not unpacked).");
    EXPECT_EQ(zeftest::ReadFile(dir / "out/d/a.txt"), "a");
    EXPECT_EQ(zeftest::ReadFile(dir / "out/d/private.txt"), "mine");
    struct stat st {};
    ASSERT_EQ(stat((dir / "out/d").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(agetest::List(dir / "out"), std::vector<std::string>{"d"});
}
