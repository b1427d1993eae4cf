#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "support/RecordingProcess.h"
#include "support/TestEnv.h"
#include "ui/FileSelectJob.h"

namespace {

using zeftest::ScratchFolder;
using zeftest::WriteFile;

std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST(FileSelectJob, ExpandsFoldersHiddenEntriesAndLinkLoops) {
    ScratchFolder s;
    ASSERT_TRUE(WriteFile(s / "top.txt", "t"));
    ASSERT_TRUE(WriteFile(s / "d/a.txt", "a"));
    ASSERT_TRUE(WriteFile(s / "d/.hidden", "h"));
    ASSERT_TRUE(WriteFile(s / "d/sub/b.txt", "b"));
    ASSERT_EQ(mkdir((s / "d/empty").c_str(), 0700), 0);
    // a link back up the tree must not loop forever
    ASSERT_EQ(symlink("..", (s / "d/sub/up").c_str()), 0);

    LFileSelectData job;
    job.items = {s / "top.txt", s / "d"};
    zeftest::RecordingProcess process;
    ASSERT_EQ(Process(process, job), eProcessSuccess);
    // the link "up" leads to d, already being listed: it adds nothing;
    std::vector<std::string> expected{s / "top.txt", s / "d/a.txt", s / "d/.hidden",
                                      s / "d/sub/b.txt"};
    EXPECT_EQ(Sorted(job.files), Sorted(expected));
    EXPECT_EQ(job.files.front(), s / "top.txt");
    EXPECT_EQ(process.Status(0).front(), "Creating file list...");
    EXPECT_EQ(process.Status(1).front(), s / "top.txt");
    ASSERT_FALSE(process.Progress().empty());
    EXPECT_DOUBLE_EQ(process.Progress().back(), 1.0);
    for (double p : process.Progress()) {
        EXPECT_LE(p, 1.0 + 1e-9);
    }
}

// The bar reaches exactly 100 with the last entry, however many there are
// (shares added up one by one fall short of 1.0 for ten), and each entry
// done shows as its count of all, also inside a folder.
TEST(FileSelectJob, ProgressCountsTheEntriesDone) {
    const struct {
        const char* what;
        bool inFolder;
        int entries;
    } cases[] = {
        {"ten files", false, 10},
        {"forty-nine files", false, 49},
        {"ten files in a folder", true, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder s;
        LFileSelectData job;
        for (int i = 0; i < c.entries; ++i) {
            const std::string name = "d/f" + std::to_string(i);
            ASSERT_TRUE(WriteFile(s / name, "x"));
            if (!c.inFolder) {
                job.items.push_back(s / name);
            }
        }
        if (c.inFolder) {
            job.items = {s / "d"};
        }
        zeftest::RecordingProcess process;
        ASSERT_EQ(Process(process, job), eProcessSuccess);
        EXPECT_EQ(job.files.size(), static_cast<size_t>(c.entries));
        std::vector<double> expected;
        for (int i = 1; i <= c.entries; ++i) {
            expected.push_back(static_cast<double>(i) / c.entries);
        }
        if (c.inFolder) {
            expected.push_back(1.0);  // the folder itself, the only item
        }
        EXPECT_EQ(process.Progress(), expected);
    }
}

TEST(FileSelectJob, StopEndsWithResultOne) {
    ScratchFolder s;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(WriteFile(s / ("d/f" + std::to_string(i)), "x"));
    }
    LFileSelectData job;
    job.items = {s / "d"};
    zeftest::RecordingProcess process;
    process.StopAfterChecks(3);
    EXPECT_EQ(Process(process, job), eProcessStopped);
}

}  // namespace
