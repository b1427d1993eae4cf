#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/ListFile.h"
#include "support/TestEnv.h"

namespace {

using Lines = std::vector<std::string>;

TEST(ListFile, SplitsEveryKindOfLineEnd) {
    const struct {
        std::string bytes;
        Lines lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\nb", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\n\rb", {"a", "b"}},
        // Two equal line-end characters end two lines; the second is empty.
        {"a\r\n\nb", {"a", "", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\rb", {"a", "", "b"}},
        // A pair joins only once: CR LF CR is one end and the start of another.
        {"a\r\n\rb", {"a", "", "b"}},
        {"\n", {""}},
        {"\n\n", {"", ""}},
        {"a\n\n", {"a", ""}},
        // Kept as they stand: no trimming.
        {" a b \t\nc ", {" a b \t", "c "}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LSplitListLines(c.bytes), c.lines)
            << "input: " << testing::PrintToString(c.bytes);
    }
}

TEST(ListFile, ReadsAFileAndReportsOneThatCannotBeRead) {
    zeftest::ScratchFolder dir;
    ASSERT_TRUE(zeftest::WriteFile(dir / "l.txt", "one\r\ntwo\nthree"));
    Lines lines;
    ASSERT_TRUE(LReadListFile(dir / "l.txt", lines));
    EXPECT_EQ(lines, (Lines{"one", "two", "three"}));

    // A pipe is refused at once (no writer ever comes). A zero byte would
    // end the name early and name another file.
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    ASSERT_TRUE(zeftest::WriteFile(dir / "nul.txt", std::string("a.txt\0b\nc.txt\n", 14)));
    const struct {
        std::string path;
        std::string problem;
    } refused[] = {
        {dir / "missing.txt", "cannot be read: No such file or directory"},
        {dir.Path(), "is a folder, not a text file"},
        {dir / "pipe", "is a pipe, not a text file"},
        {dir / "nul.txt", "is not a text file (it holds a zero byte)"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path);
        Lines untouched{"x"};
        std::string problem;
        EXPECT_FALSE(LReadListFile(c.path, untouched, &problem));
        EXPECT_EQ(problem, c.problem);
        EXPECT_EQ(untouched, Lines{"x"});
    }
}

}  // namespace
