/*
 * Checks file digests for MD5, SHA-1 and Tiger against the command-line tools md5sum, sha1sum and
 * rhash. Each digest has two forms: one that reports to a process interface and can be stopped,
 * and a plain one. Unreadable paths must give empty text and the errno. Named pipes are read once
 * their writer arrives. A stop at any progress check must leave the text empty.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "hash/FileDigest.h"
#include "support/RecordingProcess.h"
#include "support/TestEnv.h"

namespace {

// asksAfterLastBlock marks the digests that check the process interface once more after the last
// block, and this changes the expected number of checks.
struct Algorithm {
    const char* name;
    LFileDigestFunction withInterface;
    std::string (*withoutInterface)(const char*);
    std::vector<std::string> tool;  // reference program, path appended
    bool asksAfterLastBlock;
};

const std::vector<Algorithm> kAlgorithms = {
    {"MD5", LMD5FileCreateDigestProcess, LMD5FileCreateDigest, {"md5sum"}, false},
    {"SHA-1", LSHA1FileCreateDigestProcess, LSHA1FileCreateDigest, {"sha1sum"}, true},
    {"Tiger", LTigerFileCreateDigestProcess, LTigerFileCreateDigest, {"rhash", "--tiger"}, true},
};

// The tool's output is cut at its first space, leaving only the hex digest. A failing tool gives
// "tool failed", which no digest equals, so the test fails visibly.
std::string ToolDigest(const Algorithm& a, const std::string& path) {
    std::vector<std::string> argv = a.tool;
    argv.push_back(path);
    std::string out;
    if (zeftest::RunProgram(argv, &out) != 0)
        return "tool failed";
    return out.substr(0, out.find(' '));
}

}  // namespace

TEST(FileDigest, MatchesReferenceToolsAcrossBlockBoundaries) {
    zeftest::ScratchFolder folder;
    // The sizes sit around 64-byte blocks, 1024-byte reads and a multi-megabyte file with an odd
    // tail.
    const std::vector<size_t> sizes = {
        0, 1, 55, 56, 63, 64, 65, 1023, 1024, 1025, 4096, 65537, 3 * 1024 * 1024 + 17};
    for (size_t size : sizes) {
        const std::string path = folder / ("f" + std::to_string(size));
        ASSERT_TRUE(
            zeftest::WriteFile(path, zeftest::RandomBytes(size, static_cast<unsigned>(size))));
        for (const auto& a : kAlgorithms) {
            SCOPED_TRACE(std::string(a.name) + " of " + std::to_string(size) + " bytes");
            const std::string want = ToolDigest(a, path);
            // The output starts with other text, so the check also shows the function replaces it
            // instead of appending.
            std::string out = "previous text";
            LProcessInterfaceSilent silent;
            a.withInterface(silent, path.c_str(), out);
            EXPECT_EQ(want, out);
            EXPECT_EQ(want, a.withoutInterface(path.c_str()));
        }
    }
}

TEST(FileDigest, UnreadablePathsGiveEmptyTextAndTheReason) {
    zeftest::ScratchFolder folder;
    const struct {
        std::string path;
        int error;
    } cases[] = {{folder / "missing", ENOENT}, {folder.Path(), EISDIR}};
    for (const auto& c : cases) {
        for (const auto& a : kAlgorithms) {
            SCOPED_TRACE(std::string(a.name) + " of " + c.path);
            std::string out = "previous text";
            LProcessInterfaceSilent silent;
            // The interface form returns the errno, and both forms must clear the text even though
            // the file cannot be read.
            EXPECT_EQ(a.withInterface(silent, c.path.c_str(), out), c.error);
            EXPECT_EQ("", out);
            EXPECT_EQ("", a.withoutInterface(c.path.c_str()));
        }
    }
}

// A named pipe is read as it comes: the digest waits for its writer (who
// may come late) and reads to its end; a stop ends the wait.
TEST(FileDigest, PipesAreWaitedForAndTheWaitCanBeStopped) {
    zeftest::ScratchFolder folder;
    const std::string pipe = folder / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string data = zeftest::RandomBytes(200000, 5);
    ASSERT_TRUE(zeftest::WriteFile(folder / "same", data));
    for (const auto& a : kAlgorithms) {
        SCOPED_TRACE(a.name);
        std::thread writer([&] {
            // The writer waits 300 ms before it opens the pipe, so the digest has to wait for it
            // and then read until the writer closes.
            usleep(300000);
            zeftest::WriteFile(pipe, data);  // opens the pipe, writes, closes
        });
        std::string out;
        LProcessInterfaceSilent silent;
        EXPECT_EQ(a.withInterface(silent, pipe.c_str(), out), 0);
        writer.join();
        EXPECT_EQ(out, ToolDigest(a, folder / "same"));

        zeftest::RecordingProcess process;
        // No writer comes this time, so the digest keeps waiting; the stop after three checks ends
        // the wait with ECANCELED.
        process.StopAfterChecks(3);
        out = "previous text";
        EXPECT_EQ(a.withInterface(process, pipe.c_str(), out), ECANCELED);
        EXPECT_EQ(out, "");
    }
}

TEST(FileDigest, StopRequestsLeaveNoText) {
    zeftest::ScratchFolder folder;
    const std::string path = folder / "two-blocks";
    ASSERT_TRUE(zeftest::WriteFile(path, zeftest::RandomBytes(2048, 7)));
    const std::string empty = folder / "empty";
    ASSERT_TRUE(zeftest::WriteFile(empty, ""));

    for (const auto& a : kAlgorithms) {
        SCOPED_TRACE(a.name);
        // One query per 1024-byte block, plus one after the last for SHA-1
        // and Tiger; a stop at any of them leaves the text empty.
        const int queries = 2 + (a.asksAfterLastBlock ? 1 : 0);
        for (int allowed = 0; allowed <= queries; ++allowed) {
            zeftest::RecordingProcess process;
            process.StopAfterChecks(allowed);
            std::string out = "previous text";
            a.withInterface(process, path.c_str(), out);
            EXPECT_EQ(allowed < queries ? "" : ToolDigest(a, path), out) << allowed;
            // Example: for SHA-1 with allowed = 1, the second check stops and the text stays
            // empty; with allowed = 3, all three pass and the full digest is written.
            EXPECT_EQ(std::min(allowed + 1, queries), process.StopChecks()) << allowed;
        }
        // An empty file has no block to stop before.
        zeftest::RecordingProcess process;
        process.StopAfterChecks(0);
        std::string out;
        a.withInterface(process, empty.c_str(), out);
        // An empty file gives MD5 no check to stop at, so its digest is written; SHA-1 and Tiger
        // still check once after the end and stop there.
        EXPECT_EQ(a.asksAfterLastBlock ? "" : ToolDigest(a, empty), out);
    }
}
