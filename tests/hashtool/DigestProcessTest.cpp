/*
 * Tests the digest job: Process runs an LDigestProcess with a given digest function, and the
 * checks cover that the function ran on a thread other than the caller's, that its result lands in
 * the caller's hash string, and which status lines and indeterminate progress the job reports. A
 * stop request must end a digest that would otherwise never finish, including one blocked opening
 * a named pipe. Two local digest functions record through shared atomics whether and where they
 * ran. The library's MD5, SHA-1 and Tiger functions are also run on a small scratch file, a
 * missing path and a directory.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "hash/DigestProcess.h"
#include "support/RecordingProcess.h"
#include "support/TestEnv.h"
#include "task/Thread.h"

namespace {

// Reset before each job and set by the digest function; it is atomic because the worker thread
// writes it while the test thread reads it.
std::atomic<bool> gDigestRan{false};
// Thread of the last digest call, compared with the test's own thread to show the work ran
// elsewhere.
std::atomic<std::thread::id> gDigestThread;

// Writes the path back as the "hash", noting where it ran.
int EchoDigest(LProcessInterface&, const char* path, std::string& out) {
    gDigestRan = true;
    gDigestThread = std::this_thread::get_id();
    out = std::string("digest of ") + path;
    return 0;
}

// Runs until the interface answers stop, like a digest of a huge file.
int EndlessDigest(LProcessInterface& p, const char*, std::string& out) {
    out.clear();
    gDigestRan = true;
    // Only a stop ends this loop, so the test using it hangs unless the stop reaches the interface
    // the worker is given.
    while (!p.IsToStop())
        Sleep(1);
    out = "partial";
    // The test checks only the stopped result, not this code or the partial text.
    return ECANCELED;
}

}  // namespace

TEST(DigestJob, RunsTheDigestOnAWorkerAndReportsStatus) {
    // The flag only changes the first status line; everything else must be the same for both
    // values.
    for (int validating : {0, 1}) {
        zeftest::RecordingProcess process;
        std::string hash = "old";
        gDigestRan = false;
        LDigestProcess job{"/some/file", hash, EchoDigest, validating};
        EXPECT_EQ(Process(process, job), eProcessSuccess);
        EXPECT_TRUE(gDigestRan);
        EXPECT_NE(gDigestThread.load(), std::this_thread::get_id());
        EXPECT_EQ(hash, "digest of /some/file");
        EXPECT_EQ(process.Status(0),
                  std::vector<std::string>{validating ? "Validating Hash" : "Creating Hash"});
        EXPECT_EQ(process.Status(1),
                  std::vector<std::string>{"Please wait, this may take a few minutes."});
        // Progress is switched to indeterminate exactly once per job.
        EXPECT_EQ(process.IndeterminateOnCount(), 1);
    }
}

TEST(DigestJob, StopEndsTheWorkerAndReturnsStopped) {
    zeftest::RecordingProcess process;
    // The recorder answers stop after a count of checks, so EndlessDigest ends through its
    // interface.
    process.StopAfterChecks(20);
    std::string hash;
    gDigestRan = false;
    LDigestProcess job{"/x", hash, EndlessDigest, 0};
    EXPECT_EQ(Process(process, job), eProcessStopped);
    EXPECT_TRUE(gDigestRan);
}

TEST(DigestJob, RealDigestsAndAnUnreadableFile) {
    zeftest::ScratchFolder scratch;
    ASSERT_TRUE(zeftest::WriteFile(scratch / "abc", "abc"));
    struct {
        LFileDigestFunction digest;
        std::string path;
        std::string expected;
        int error;
    } cases[] = {
        {LMD5FileCreateDigestProcess, scratch / "abc", "900150983cd24fb0d6963f7d28e17f72", 0},
        {LSHA1FileCreateDigestProcess, scratch / "abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
         0},
        {LTigerFileCreateDigestProcess, scratch / "abc",
         "2aab1484e8c158f2bfb8c5ff41b57a525129131c957b5f93", 0},
        {LMD5FileCreateDigestProcess, scratch / "missing", "", ENOENT},
        {LSHA1FileCreateDigestProcess, scratch.Path(), "", EISDIR},
    };
    for (const auto& c : cases) {
        LProcessInterfaceSilent silent;
        std::string hash = "stale";
        LDigestProcess job{c.path.c_str(), hash, c.digest, 0};
        // Preset to -1 so each case shows the job overwrote it: 0 on success, the errno otherwise.
        job.error = -1;
        // A file that cannot be read still gives success; the failure shows only as the error code
        // and an empty hash.
        EXPECT_EQ(Process(silent, job), eProcessSuccess) << c.path;
        EXPECT_EQ(hash, c.expected);
        EXPECT_EQ(job.error, c.error) << c.path;
    }
}

// The file can turn into a pipe after the dialog looked at it: the worker
// then waits for a writer that may never come, and Cancel must still end it.
TEST(DigestJob, StopEndsAWaitForAPipesWriter) {
    zeftest::ScratchFolder scratch;
    const std::string pipe = scratch / "pipe";
    // Opening a FIFO for reading blocks until a writer appears, and none ever does here, so only
    // the stop can end the worker.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    zeftest::RecordingProcess process;
    process.StopAfterChecks(10);
    std::string hash;
    LDigestProcess job{pipe.c_str(), hash, LMD5FileCreateDigestProcess, 0};
    EXPECT_EQ(Process(process, job), eProcessStopped);
    EXPECT_EQ(hash, "");
}
