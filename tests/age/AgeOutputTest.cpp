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
