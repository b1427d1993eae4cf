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
