// Zef and the real age program open each other's passphrase files: single
// files at the chunk boundaries and a folder tree with links and empty
// folders (carried as a tar archive).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AgeFixtures.h"
#include "support/TestEnv.h"

namespace {

// One passphrase, shared by both directions.
constexpr const char* kPassword = "correct horse battery staple";

struct Payload {
    const char* name;
    // Byte count of the random file; a tree ignores it.
    size_t size;  // 0 with tree set: a folder tree
    bool tree;
};

// With age's 64 KiB chunks: no chunk, exactly one full chunk, one byte into a second chunk, and
// 160 full chunks for 10 MiB.
const Payload kPayloads[] = {
    {"empty", 0, false},
    {"one-chunk", 65536, false},
    {"one-chunk-and-a-byte", 65537, false},
    {"ten-mebibytes", 10 * 1024 * 1024, false},
    {"tree", 0, true},
};

// The input: a file, or the folder "tree" with links and empty folders.
std::string MakeInput(const zeftest::ScratchFolder& scratch, const Payload& p) {
    // A single file named after the payload, filled with random bytes from seed 7.
    if (!p.tree) {
        const std::string path = scratch / (std::string(p.name) + ".bin");
        EXPECT_TRUE(zeftest::WriteFile(path, zeftest::RandomBytes(p.size, 7)));
        return path;
    }
    // The tree lives under src, so a Snapshot of src includes the top "tree" entry. A relative
    // link, a link upward and a dangling link only survive if the archive stores links as links.
    const std::string root = scratch / "src/tree";
    EXPECT_TRUE(zeftest::WriteFile(root + "/a.txt", "first file\n"));
    EXPECT_TRUE(zeftest::WriteFile(root + "/sub/b.bin", zeftest::RandomBytes(70000, 3)));
    EXPECT_TRUE(zeftest::WriteFile(root + "/sub/deeper/c.txt", ""));
    EXPECT_EQ(mkdir((root + "/empty").c_str(), 0755), 0);
    EXPECT_EQ(mkdir((root + "/sub/deeper/empty too").c_str(), 0755), 0);
    EXPECT_EQ(symlink("a.txt", (root + "/link-to-a").c_str()), 0);
    EXPECT_EQ(symlink("../a.txt", (root + "/sub/link-up").c_str()), 0);
    EXPECT_EQ(symlink("/nonexistent/target", (root + "/dangling").c_str()), 0);
    return root;
}

class AgeInterop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!agetest::HaveAge())
            GTEST_SKIP() << "the age program (Debian package age) is not installed";
    }
};

// For the tree, age gives back a tar archive. Unpacked, it must equal src, so the archive has to
// carry the top folder name.
TEST_F(AgeInterop, ZefEncryptsAgeDecrypts) {
    for (const Payload& p : kPayloads) {
        SCOPED_TRACE(p.name);
        zeftest::ScratchFolder scratch;
        const std::string input = MakeInput(scratch, p);
        const std::string ageFile = scratch / "out.age";
        const LAgeResult r = agetest::ZefEncrypt({input}, ageFile, kPassword);
        ASSERT_EQ(r.result, eProcessSuccess) << r.errorText;
        const std::string plain = scratch / "plain";
        std::string transcript;
        ASSERT_EQ(agetest::RunAge({"-d", "-o", plain, ageFile}, kPassword, &transcript), 0)
            << transcript;
        if (!p.tree) {
            EXPECT_EQ(zeftest::ReadFile(plain), zeftest::ReadFile(input));
            continue;
        }
        const std::string unpacked = scratch / "unpacked";
        ASSERT_EQ(mkdir(unpacked.c_str(), 0700), 0);
        ASSERT_EQ(zeftest::RunProgram({"tar", "-xf", plain, "-C", unpacked}), 0);
        EXPECT_EQ(agetest::Snapshot(unpacked), agetest::Snapshot(scratch / "src"));
    }
}

// A named input that is a link stands for what it leads to: a link to a
// folder brings the folder's files, a link to a file the file's bytes
// (alone, the payload as age gives it back); links inside stay links.
TEST_F(AgeInterop, NamedLinksStandForWhatTheyLeadTo) {
    zeftest::ScratchFolder scratch;
    // Two named links: tree-link leads to the real tree and file-link to its a.txt.
    const std::string real = MakeInput(scratch, {"tree", 0, true});
    ASSERT_EQ(symlink(real.c_str(), (scratch / "tree-link").c_str()), 0);
    ASSERT_EQ(symlink((real + "/a.txt").c_str(), (scratch / "file-link").c_str()), 0);

    const std::string ageFile = scratch / "both.age";
    const LAgeResult r =
        agetest::ZefEncrypt({scratch / "tree-link", scratch / "file-link"}, ageFile, kPassword);
    ASSERT_EQ(r.result, eProcessSuccess) << r.errorText;
    std::string transcript;
    ASSERT_EQ(agetest::RunAge({"-d", "-o", scratch / "both.tar", ageFile}, kPassword, &transcript),
              0)
        << transcript;
    const std::string unpacked = scratch / "unpacked";
    ASSERT_EQ(mkdir(unpacked.c_str(), 0700), 0);
    ASSERT_EQ(zeftest::RunProgram({"tar", "-xf", scratch / "both.tar", "-C", unpacked}), 0);
    // The archive names the folder by the link's name, so it is renamed to match src before
    // comparing.
    ASSERT_EQ(rename((unpacked + "/tree-link").c_str(), (unpacked + "/tree").c_str()), 0);
    EXPECT_EQ(zeftest::ReadFile(unpacked + "/file-link"), "first file\n");
    // The file-link entry holds a.txt's bytes; once checked it is removed, so the rest matches src
    // exactly.
    ASSERT_EQ(unlink((unpacked + "/file-link").c_str()), 0);
    EXPECT_EQ(agetest::Snapshot(unpacked), agetest::Snapshot(scratch / "src"));

    // A single named file link is written as the file's bytes, not as an archive.
    const std::string single = scratch / "single.age";
    ASSERT_EQ(agetest::ZefEncrypt({scratch / "file-link"}, single, kPassword).result,
              eProcessSuccess);
    ASSERT_EQ(agetest::RunAge({"-d", "-o", scratch / "single", single}, kPassword, &transcript), 0)
        << transcript;
    EXPECT_EQ(zeftest::ReadFile(scratch / "single"), "first file\n");
}

TEST_F(AgeInterop, AgeEncryptsZefDecrypts) {
    for (const Payload& p : kPayloads) {
        SCOPED_TRACE(p.name);
        zeftest::ScratchFolder scratch;
        std::string input = MakeInput(scratch, p);
        // A tree is first packed by the real tar in pax format, since age encrypts one file.
        if (p.tree) {
            const std::string tarFile = scratch / "tree.tar";
            ASSERT_EQ(zeftest::RunProgram(
                          {"tar", "--format=pax", "-cf", tarFile, "-C", scratch / "src", "tree"}),
                      0);
            input = tarFile;
        }
        const std::string ageFile = scratch / "made-by-age.age";
        std::string transcript;
        // -p asks age for a passphrase, which RunAge types at both prompts.
        ASSERT_EQ(agetest::RunAge({"-p", "-o", ageFile, input}, kPassword, &transcript), 0)
            << transcript;
        const std::string out = scratch / "out";
        const LAgeResult r = agetest::ZefDecrypt(ageFile, out, kPassword);
        ASSERT_EQ(r.result, eProcessSuccess) << r.errorText;
        if (!p.tree) {
            // A single file comes out named after the age file without ".age"; a tar payload is
            // unpacked instead.
            EXPECT_EQ(agetest::List(out), std::vector<std::string>{"made-by-age"});
            EXPECT_EQ(zeftest::ReadFile(out + "/made-by-age"), zeftest::ReadFile(input));
        } else {
            EXPECT_EQ(agetest::Snapshot(out), agetest::Snapshot(scratch / "src"));
        }
        // the wrong passphrase is named as such
        const LAgeResult wrong = agetest::ZefDecrypt(ageFile, scratch / "wrong", "not it");
        // The wrong passphrase must be reported as such and leave the output folder empty or
        // absent.
        EXPECT_EQ(wrong.errorText, "Invalid password");
        EXPECT_TRUE(agetest::List(scratch / "wrong").empty());
    }
}

// "tar -C folder ." archives the folder's inside, its first entry "./"
// standing for the folder itself: it unpacks into the output folder.
TEST_F(AgeInterop, AnArchiveOfAFoldersInsideUnpacksIntoTheOutputFolder) {
    zeftest::ScratchFolder scratch;
    const std::string tree = MakeInput(scratch, {"tree", 0, true});
    // Both archive formats are tried; the rm at the end clears the output so the second format
    // starts fresh.
    for (const char* format : {"--format=gnu", "--format=pax"}) {
        SCOPED_TRACE(format);
        const std::string tarFile = scratch / "inside.tar";
        ASSERT_EQ(zeftest::RunProgram({"tar", format, "-cf", tarFile, "-C", tree, "."}), 0);
        const std::string ageFile = scratch / "inside.age";
        std::string transcript;
        ASSERT_EQ(agetest::RunAge({"-p", "-o", ageFile, tarFile}, kPassword, &transcript), 0)
            << transcript;
        const std::string out = scratch / "out";
        const LAgeResult r = agetest::ZefDecrypt(ageFile, out, kPassword);
        ASSERT_EQ(r.result, eProcessSuccess) << r.errorText;
        // Comparing with the tree itself, not src, checks that "./" adds no extra folder level.
        EXPECT_EQ(agetest::Snapshot(out), agetest::Snapshot(tree));
        zeftest::RunProgram({"rm", "-rf", out, ageFile});
    }
}

}  // namespace

// "age -a" writes the armored form: Zef decrypts it as the binary one.
TEST_F(AgeInterop, AgeArmoredFilesDecryptInZef) {
    // Entries 2 and 4: a file one byte past a chunk, and the tree.
    for (const Payload& p : {kPayloads[2], kPayloads[4]}) {
        SCOPED_TRACE(p.name);
        zeftest::ScratchFolder scratch;
        std::string input = MakeInput(scratch, p);
        if (p.tree) {
            ASSERT_EQ(zeftest::RunProgram({"tar", "--format=pax", "-cf", scratch / "tree.tar", "-C",
                                           scratch / "src", "tree"}),
                      0);
            input = scratch / "tree.tar";
        }
        const std::string ageFile = scratch / "armored.age";
        std::string transcript;
        ASSERT_EQ(agetest::RunAge({"-p", "-a", "-o", ageFile, input}, kPassword, &transcript), 0)
            << transcript;
        // The armored form starts with a "-----BEGIN" line, so age really wrote it.
        ASSERT_EQ(zeftest::ReadFile(ageFile).substr(0, 10), "-----BEGIN");
        EXPECT_TRUE(LIsAgeFile(ageFile));
        const LAgeResult r = agetest::ZefDecrypt(ageFile, scratch / "out", kPassword);
        ASSERT_EQ(r.result, eProcessSuccess) << r.errorText;
        if (p.tree)
            EXPECT_EQ(agetest::Snapshot(scratch / "out"), agetest::Snapshot(scratch / "src"));
        else
            EXPECT_EQ(zeftest::ReadFile(scratch / "out/armored"), zeftest::ReadFile(input));
        EXPECT_EQ(agetest::ZefDecrypt(ageFile, scratch / "wrong", "not it").errorText,
                  "Invalid password");
    }
}
