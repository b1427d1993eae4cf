#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/ZipJoin.h"
#include "support/TestEnv.h"

using zeftest::ReadFile;
using zeftest::ScratchFolder;
using zeftest::WriteFile;

namespace {

// A zip of the given names (made in `base`), or "" when zip failed.
std::string Zip(const std::string& archive, const std::string& base,
                const std::vector<std::string>& names) {
    std::vector<std::string> argv = {"/usr/bin/env", "-C", base,   "/usr/bin/zip",
                                     "-q",           "-y", archive};
    argv.insert(argv.end(), names.begin(), names.end());
    return zeftest::RunProgram(argv) == 0 ? ReadFile(archive) : std::string();
}

}  // namespace

// Only archives of the plain form zip writes are joined; anything else
// (a comment, a cut or foreign file, a count that does not match the
// directory) is refused and nothing is left at the output.
TEST(ZipJoin, RefusesWhatItCannotJoinExactly) {
    ScratchFolder dir;
    ASSERT_TRUE(WriteFile(dir / "base/a", "alpha"));
    ASSERT_TRUE(WriteFile(dir / "base/b", "beta"));
    zeftest::SteadyAccessTimes(dir / "base");
    const std::string a = Zip(dir / "a.zip", dir / "base", {"a"});
    const std::string b = Zip(dir / "b.zip", dir / "base", {"b"});
    const std::string ab = Zip(dir / "ab.zip", dir / "base", {"a", "b"});
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(ab.empty());
    ASSERT_TRUE(LZipJoin({dir / "a.zip", dir / "b.zip"}, dir / "joined.zip"));
    EXPECT_TRUE(ReadFile(dir / "joined.zip") == ab);

    std::string commented = a;
    commented[commented.size() - 2] = 3;  // comment length 3 ...
    commented += "abc";                   // ... and the comment
    std::string miscounted = a;
    miscounted[commented.size() - 14] = 2;  // two entries on this disk, one in total
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"comment", commented},
        {"cut", a.substr(0, a.size() - 5)},
        {"not an archive", "hello, this is not a zip file at all"},
        {"counts disagree", miscounted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFile(dir / "odd.zip", c.bytes));
        EXPECT_FALSE(LZipJoin({dir / "odd.zip", dir / "b.zip"}, dir / "out.zip"));
        EXPECT_FALSE(std::filesystem::exists(dir / "out.zip"));
    }
    EXPECT_FALSE(LZipJoin({dir / "a.zip", dir / "missing.zip"}, dir / "out.zip"));
    EXPECT_FALSE(LZipJoin({dir / "a.zip"}, dir / "joined.zip")) << "an existing output stays";
    EXPECT_TRUE(ReadFile(dir / "joined.zip") == ab);
}
