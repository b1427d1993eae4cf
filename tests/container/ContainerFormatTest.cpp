// The container file format: exact bytes written, round trips through the
// reader, and the reader's refusal of damaged or hostile containers.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "ContainerFixtures.h"
#include "container/format/ChunkCipher.h"
#include "container/format/ContainerFormat.h"
#include "container/format/ContainerReader.h"
#include "container/format/ContainerWriter.h"
#include "crypto/Blowfish.h"
#include "crypto/Des.h"
#include "crypto/Digest.h"
#include "support/RecordingProcess.h"
#include "support/TestEnv.h"
#include "task/WorkerPool.h"
#include "util/FileDescriptor.h"

using namespace zeftest;

namespace {

// Rebuilds a little-endian value from byte 3 down to byte 0; the cast to unsigned char stops bytes
// above 0x7F from being sign-extended.
uint32_t U32At(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}
uint64_t U64At(const std::string& s, size_t at) {
    return uint64_t(U32At(s, at)) | uint64_t(U32At(s, at + 4)) << 32;
}
// Names use the fixed kNameKey, so the layout test can read them without the container's password.
std::string DecipherName(std::string bytes) {
    LBlowfishDecryptBuffer(LBlowfishCachedKey(zefcontainer::kNameKey),
                           reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
    return bytes;
}

// Writes a container of the given sources (and folder records, given as
// "DIR:<relative path>") with the writer.
void WriteContainer(const std::string& path, const std::vector<std::string>& items,
                    uint32_t algorithm, const std::string& password) {
    LFileDescriptor out(open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600));
    ASSERT_TRUE(out.IsValid());
    LContainerWriter writer(out.Get(), algorithm, password);
    ASSERT_TRUE(writer.WriteHeader());
    LProcessInterfaceSilent silent;
    double progress = 0;
    for (const std::string& item : items) {
        // rfind starting at position 0 only matches a DIR: prefix; the four characters after it
        // are dropped to give the folder path.
        if (item.rfind("DIR:", 0) == 0) {
            ASSERT_TRUE(writer.WriteFolder(item.substr(4)));
        } else {
            // The result is ignored here; WorkerCountDoesNotChangeAnyByte is the test that checks
            // it.
            writer.EncryptFile(silent, item, progress, 0.1);
        }
    }
    ASSERT_TRUE(writer.Finish());
}

// overwriteAll defaults to true, and the password defaults to "pw", the password the raw
// containers use.
LContainerReadResult Read(const std::string& container, const std::string& output,
                          const std::string& password = "pw", bool overwriteAll = true) {
    LContainerReadOptions options;
    options.password = password;
    options.outputFolder = output;
    options.overwriteAll = overwriteAll;
    LProcessInterfaceSilent silent;
    return LContainerRead(container, options, silent);
}

}  // namespace

TEST(ContainerFormat, ByteLayoutOfASmallContainer) {
    ScratchFolder dir;
    // 8193 bytes is one byte past a chunk, so the payload needs two 8192-byte chunks.
    const std::string content = RandomBytes(8193, 1);
    ASSERT_TRUE(WriteFile(dir / "src/a.bin", content));
    ASSERT_EQ(symlink("target/x", (dir / "src/ln").c_str()), 0);
    const std::string container = dir / "c.zef";
    // The folder names are 8 and 9 bytes long, exactly one 8-byte block and one byte more.
    WriteContainer(container, {dir / "src/a.bin", "DIR:/1234567", "DIR:/12345678", dir / "src/ln"},
                   0, "Secret");
    const std::string bytes = ReadFile(container);

    EXPECT_EQ(bytes.substr(0, 8), std::string("\x20\x52\x4F\x51\x20\x30\x2E\x31", 8));
    EXPECT_EQ(U32At(bytes, 8), 2u);  // file and link; folders not counted
    EXPECT_EQ(U32At(bytes, 12), 0u);
    EXPECT_EQ(U32At(bytes, 16), 0u);
    // The check length is 32, the length of the digest text that follows.
    EXPECT_EQ(U32At(bytes, 20), 32u);
    std::string check = bytes.substr(24, 32);
    for (char& c : check)
        c = static_cast<char>(c ^ 0xFE);
    EXPECT_EQ(check, LMD5CreateDigest("Secret"));

    // Records start after 24 header bytes and the 32-byte check: 24 + 32 = 56.
    size_t at = 56;
    const std::string name = dir / "src/a.bin";
    EXPECT_EQ(U32At(bytes, at), 0u);
    EXPECT_EQ(U32At(bytes, at + 4), name.size());
    // Rounded up to whole 8-byte blocks, so a 9-byte name would take 16 bytes.
    const size_t padded = (name.size() + 7) / 8 * 8;
    std::string expectedName = name;
    expectedName.resize(padded, '\0');
    EXPECT_EQ(DecipherName(bytes.substr(at + 8, padded)), expectedName);
    at += 8 + padded;
    EXPECT_EQ(U64At(bytes, at), 8193u);
    // 8193 is rounded up to two chunks: 16384.
    EXPECT_EQ(U64At(bytes, at + 8), 16384u);
    std::string payload = bytes.substr(at + 16, 16384);
    LBlowfishDecryptBuffer(LBlowfishCachedKey("Secret"),
                           reinterpret_cast<unsigned char*>(payload.data()), payload.size());
    EXPECT_EQ(payload.substr(0, 8193), content);
    // The NUL padding is enciphered too and deciphers back to zeros.
    EXPECT_EQ(payload.substr(8193), std::string(16384 - 8193, '\0'));
    at += 16 + 16384;

    // A name of 8 bytes takes 8 bytes without NUL, one of 9 takes 16.
    EXPECT_EQ(U32At(bytes, at), 1u);
    EXPECT_EQ(U32At(bytes, at + 4), 8u);
    EXPECT_EQ(DecipherName(bytes.substr(at + 8, 8)), "/1234567");
    // The record is 4 bytes of type, 4 of length and one 8-byte block, 16 bytes in all.
    at += 16;
    EXPECT_EQ(U32At(bytes, at + 4), 9u);
    EXPECT_EQ(DecipherName(bytes.substr(at + 8, 16)), std::string("/12345678\0\0\0\0\0\0\0", 16));
    // Type and length, then two blocks: 8 + 16 = 24.
    at += 24;

    // A link stores its target and a NUL.
    EXPECT_EQ(U32At(bytes, at), 2u);
    at += 8 + (U32At(bytes, at + 4) + 7) / 8 * 8;
    // "target/x" with its NUL is 9 bytes, which fits in one 8192-byte chunk.
    EXPECT_EQ(U64At(bytes, at), 9u);
    EXPECT_EQ(U64At(bytes, at + 8), 8192u);
    // The link's record is the last thing in the file; nothing trails it.
    EXPECT_EQ(bytes.size(), at + 16 + 8192);
}

TEST(ContainerFormat, RoundTripBothCiphers) {
    for (uint32_t algorithm : {0u, 1u}) {
        for (const std::string& password :
             std::vector<std::string>{"a", "pässwörd", std::string(40, 'x')}) {
            SCOPED_TRACE(std::to_string(algorithm) + " " + password);
            ScratchFolder dir;
            const std::map<std::string, std::string> files = {
                {"empty", ""},
                {"one", RandomBytes(8192, 2)},
                {"two", RandomBytes(8193, 3)},
                {"grüße.txt", "non-ASCII name"},
            };
            std::vector<std::string> items;
            for (const auto& [name, content] : files) {
                ASSERT_TRUE(WriteFile(dir / ("src/" + name), content));
                items.push_back(dir / ("src/" + name));
            }
            // The folder record comes after the four files, so only the link that follows it lands
            // in sub.
            items.push_back("DIR:/sub");
            ASSERT_EQ(symlink("../one", (dir / "src/link").c_str()), 0);
            items.push_back(dir / "src/link");
            WriteContainer(dir / "c.zef", items, algorithm, password);
            ASSERT_TRUE(LCryptCheckPassword(dir / "c.zef", password));

            LContainerReadResult r = Read(dir / "c.zef", dir / "out", password);
            ASSERT_EQ(r.result, eProcessSuccess) << r.errorText;
            // Four files and the link make 5; the folder record is not counted.
            EXPECT_EQ(r.fileCount, 5u);
            std::map<std::string, std::string> expected;
            for (const auto& [name, content] : files)
                expected[name] = FileEntry(content);
            expected["sub"] = "D";
            // The link keeps its relative target as stored, and ReadTree reports the link itself
            // rather than what it points to.
            expected["sub/link"] = "L:../one";
            EXPECT_EQ(ReadTree(dir / "out"), expected);
        }
    }
}

// Like unzip and tar without stored modes: files 0666 and folders 0777,
// less the umask; links stay links.
TEST(ContainerFormat, DecryptedModesAreReadWriteLessTheUmask) {
    for (const mode_t mask : {mode_t(022), mode_t(027), mode_t(077)}) {
        SCOPED_TRACE(mask);
        ScratchFolder dir;
        RawContainer raw("pw");
        // The count is 2 for the file and the link. File records land by their last component in
        // the current folder, so /src/f goes to out/f and /src/sub/l goes to out/sub/l after the
        // folder record /sub.
        raw.Header(2)
            .Name(0, "/src/f")
            .Payload("x")
            .Name(1, "/sub")
            .Name(2, "/src/sub/l")
            .Payload(std::string("../f") + '\0');
        ASSERT_TRUE(WriteFile(dir / "c.zef", raw.Data()));
        // The umask is set only around the read and then restored, so other tests see the old
        // mask.
        const mode_t old = umask(mask);
        LContainerReadResult r = Read(dir / "c.zef", dir / "out");
        umask(old);
        ASSERT_EQ(r.result, eProcessSuccess) << r.errorText;
        struct stat st {};
        ASSERT_EQ(lstat((dir / "out/f").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
        ASSERT_EQ(lstat((dir / "out/sub").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0777u & ~mask);
        ASSERT_EQ(lstat((dir / "out/sub/l").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        // Reading through the link reaches out/f, which shows that the relative target ../f
        // resolved inside out.
        EXPECT_EQ(ReadFile(dir / "out/sub/l"), "x");
    }
}

TEST(ContainerFormat, PasswordCheck) {
    ScratchFolder dir;
    // An empty container enciphered with algorithm 1.
    WriteContainer(dir / "c.zef", {}, 1, "right");
    EXPECT_TRUE(LCryptCheckPassword(dir / "c.zef", "right"));
    EXPECT_FALSE(LCryptCheckPassword(dir / "c.zef", "wrong"));
    // A file that is missing fails the check and does not throw.
    EXPECT_FALSE(LCryptCheckPassword(dir / "missing.zef", "right"));

    LContainerReadResult r = Read(dir / "c.zef", dir / "out", "wrong");
    EXPECT_EQ(r.result, eProcessError);
    EXPECT_EQ(r.error, LContainerReadError::InvalidPassword);
    EXPECT_EQ(r.errorText, "Invalid password");
    EXPECT_NE(access((dir / "out").c_str(), F_OK), 0);  // nothing created
}

TEST(ContainerFormat, RefusesDamagedAndHostileContainers) {
    struct Case {
        const char* what;
        std::function<void(RawContainer&)> build;
    };
    const std::string eight(8, 'x');
    // Each case builds a container that must be refused, and each one is built with the password
    // that Read uses.
    const std::vector<Case> cases = {
        {"check length", [](RawContainer& c) { c.Header(0, 31); }},
        {"cut in the header",
         [](RawContainer& c) {
             // The header stops right after the check length, before any check bytes.
             c.U32(zefcontainer::kMagic).U32(zefcontainer::kVersion).U32(1).U32(0).U32(0).U32(32);
         }},
        {"name too long",
         [](RawContainer& c) { c.Header(1).U32(0).U32(70000).Bytes(std::string(70000, 'a')); }},
        {"payload not in chunks",
         [](RawContainer& c) {
             // A payload length of 100 is not a whole number of 8192-byte chunks.
             c.Header(1).Name(0, "f").U64(1).U64(100).Bytes(std::string(100, 'a'));
         }},
        {"payload below size",
         [](RawContainer& c) {
             // The recorded size of 9000 is larger than the single 8192-byte chunk.
             c.Header(1).Name(0, "f").U64(9000).U64(8192).Bytes(std::string(8192, 'a'));
         }},
        {"payload beyond the end",
         [](RawContainer& c) {
             // The header announces 16384 payload bytes but only 8192 follow.
             c.Header(1).Name(0, "f").U64(10).U64(16384).Bytes(std::string(8192, 'a'));
         }},
        {"huge link",
         [](RawContainer& c) { c.Header(1).Name(2, "l").U64(1ull << 40).U64(1ull << 40); }},
        {"fewer records than counted",
         [](RawContainer& c) { c.Header(3).Name(0, "f").Payload("data"); }},
        {"unknown record type", [](RawContainer& c) { c.Header(1).Name(7, "f").Payload("data"); }},
        {"folder with ..",
         [](RawContainer& c) { c.Header(1).Name(1, "/a/../../x").Name(0, "f").Payload("d"); }},
        {"absolute folder",
         [](RawContainer& c) { c.Header(1).Name(1, "//tmp").Name(0, "f").Payload("d"); }},
        {"empty component",
         [](RawContainer& c) { c.Header(1).Name(1, "/a//b").Name(0, "f").Payload("d"); }},
        {"file named ..", [](RawContainer& c) { c.Header(1).Name(0, "/x/..").Payload("d"); }},
        {"file with empty name", [](RawContainer& c) { c.Header(1).Name(0, "/x/").Payload("d"); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ScratchFolder dir;
        RawContainer raw("pw");
        test.build(raw);
        ASSERT_TRUE(WriteFile(dir / "c.zef", raw.Data()));
        LContainerReadResult r = Read(dir / "c.zef", dir / "out");
        EXPECT_EQ(r.result, eProcessError);
        // Only the cut header is tied to one error kind; the other cases only have to fail with
        // some error other than None.
        if (std::string(test.what) == "cut in the header") {
            EXPECT_EQ(r.error, LContainerReadError::Damaged);
        }
        if (r.error == LContainerReadError::Damaged) {
            EXPECT_FALSE(r.errorText.empty());
        }
        EXPECT_NE(r.error, LContainerReadError::None);
        // nothing ever lands outside the output folder
        std::map<std::string, std::string> tree = ReadTree(dir.Path());
        for (const auto& [path, kind] : tree) {
            EXPECT_TRUE(path == "c.zef" || path == "out" || path.rfind("out/", 0) == 0) << path;
        }
    }
    // A changed first byte makes the container invalid without a message.
    ScratchFolder dir;
    RawContainer raw("pw");
    raw.Header(0);
    std::string bytes = raw.Data();
    // Changing only the first byte breaks the fixed leading field and nothing else.
    bytes[0] = 'X';
    ASSERT_TRUE(WriteFile(dir / "c.zef", bytes));
    LContainerReadResult r = Read(dir / "c.zef", dir / "out");
    EXPECT_EQ(r.error, LContainerReadError::InvalidHeader);
    EXPECT_TRUE(r.errorText.empty());
}

TEST(ContainerFormat, NeverWritesThroughLinks) {
    ScratchFolder dir;
    ASSERT_TRUE(WriteFile(dir / "outside/keep", "original"));
    // A link "lnk" to a folder outside, then a folder record "lnk" with a
    // file: the file must not appear outside.
    RawContainer raw("pw");
    // In order: a link /src/lnk pointing to the outside folder, a folder record /lnk, a file keep,
    // a folder record with an empty name that returns to the output folder, and a file whose name
    // uses backslashes.
    raw.Header(3)
        .Name(2, "/src/lnk")
        .Payload(dir / "outside" + std::string(1, '\0'))
        .Name(1, "/lnk")
        .Name(0, "/src/keep")
        .Payload("evil")
        .Name(1, "")
        .Name(0, "C:\\docs\\back.txt")
        .Payload("backslashes");
    ASSERT_TRUE(WriteFile(dir / "c.zef", raw.Data()));
    LContainerReadResult r = Read(dir / "c.zef", dir / "out");
    // The folder and its file are named at the end; the rest is written.
    EXPECT_EQ(r.error, LContainerReadError::NotCreated);
    EXPECT_EQ(r.errorText, "1 file and 1 folder could not be created: " + dir / "out/lnk" +
                               " (a symbolic link of that name is in the way), " +
                               dir / "out/lnk/keep" + " (its folder could not be created).");
    EXPECT_EQ(ReadFile(dir / "outside/keep"), "original");
    // Backslashes count as separators here: only back.txt is kept, in the output folder.
    EXPECT_EQ(ReadFile(dir / "out/back.txt"), "backslashes");
    struct stat st {};
    ASSERT_EQ(lstat((dir / "out/lnk").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // An existing link at a file's place is replaced, not written through
    // (the container starts with the output folder's own empty name).
    ScratchFolder dir2;
    ASSERT_TRUE(WriteFile(dir2 / "outside.txt", "original"));
    ASSERT_TRUE(WriteFile(dir2 / "out/.keep", ""));
    // out/f is made a link to a file outside out before the read.
    ASSERT_EQ(symlink((dir2 / "outside.txt").c_str(), (dir2 / "out/f").c_str()), 0);
    RawContainer raw2("pw");
    // The empty folder name selects out itself, so /x/f lands as out/f, the link's place.
    raw2.Header(1).Name(1, "").Name(0, "/x/f").Payload("new");
    ASSERT_TRUE(WriteFile(dir2 / "c.zef", raw2.Data()));
    r = Read(dir2 / "c.zef", dir2 / "out");
    EXPECT_EQ(r.result, eProcessSuccess) << r.errorText;
    EXPECT_EQ(ReadFile(dir2 / "outside.txt"), "original");
    ASSERT_EQ(lstat((dir2 / "out/f").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFile(dir2 / "out/f"), "new");
}

TEST(ContainerFormat, StopWhileWritingDeletesThePartialFile) {
    ScratchFolder dir;
    // 3 << 20 bytes is 3 MiB, which is 384 chunks of 8192 bytes.
    ASSERT_TRUE(WriteFile(dir / "big", RandomBytes(3 << 20, 4)));
    WriteContainer(dir / "c.zef", {dir / "big"}, 0, "pw");
    LContainerReadOptions options;
    options.password = "pw";
    options.outputFolder = dir / "out";
    RecordingProcess process;
    process.StopAfterChecks(50);
    LContainerReadResult r = LContainerRead(dir / "c.zef", options, process);
    EXPECT_EQ(r.result, eProcessStopped);
    // The stopped file must not be left behind half written.
    EXPECT_NE(access((dir / "out/big").c_str(), F_OK), 0);
}

TEST(ContainerFormat, LongPathsReadBack) {
    // A file path far beyond 256 bytes is stored by its tail; a folder
    // path beyond it is stored whole and read back.
    ScratchFolder dir;
    std::string rel;
    // Each component is 26 or 27 bytes: 10 × 26 + 2 × 27 = 314 bytes for rel.
    for (int i = 0; i < 12; ++i)
        rel += "/folder-with-a-long-name-" + std::to_string(i);
    const std::string file = dir.Path() + "/src" + rel + "/file.txt";
    ASSERT_GT(file.size(), 300u);
    ASSERT_TRUE(WriteFile(file, "deep"));
    EXPECT_LE(LContainerWriter::StoredFileName(file).size(), 256u);
    // The kept tail still ends with the 9 bytes of "/file.txt".
    EXPECT_EQ(LContainerWriter::StoredFileName(file).substr(
                  LContainerWriter::StoredFileName(file).size() - 9),
              "/file.txt");
    // The folder record goes first, so the file lands in it by its own name.
    WriteContainer(dir / "c.zef", {"DIR:" + rel, file}, 0, "pw");
    LContainerReadResult r = Read(dir / "c.zef", dir / "out");
    ASSERT_EQ(r.result, eProcessSuccess) << r.errorText;
    EXPECT_EQ(ReadFile(dir / "out" + rel + "/file.txt"), "deep");
}

// The payload is enciphered on worker threads in batches, small records
// sharing one, and the sources may be opened and read ahead on the
// workers; the bytes must not depend on the number of workers nor on the
// reading ahead (also when the caller leaves the announced order), and
// must equal a container built record by record with every 8192-byte
// chunk enciphered on its own.
TEST(ContainerFormat, WorkerCountDoesNotChangeAnyByte) {
    LWorkerPool one(1);
    LWorkerPool several(3);
    // Sizes below are set relative to one batch so that they fall exactly on a batch boundary,
    // just past it, and across several batches.
    const size_t batch = LChunkPipeline::kBatchBytes;
    for (uint32_t algorithm : {0u, 1u}) {
        SCOPED_TRACE("algorithm " + std::to_string(algorithm));
        ScratchFolder dir;
        // items: sources, or "DIR:<relative path>" for folder records
        std::vector<std::string> items;
        std::map<std::string, std::string> contents;  // source -> bytes
        const auto add = [&](const std::string& name, size_t size) {
            const std::string path = dir / ("src/" + name);
            // Each seed comes from the size and the algorithm; a failing ASSERT inside the lambda
            // only leaves the lambda.
            contents[path] = RandomBytes(size, static_cast<unsigned>(size * 7 + algorithm));
            ASSERT_TRUE(WriteFile(path, contents[path]));
            items.push_back(path);
        };
        // Many small records (several batches' worth) around folder
        // records, and files of one batch, just over, and several.
        for (int i = 0; i < 150; ++i)
            add("s" + std::to_string(i), static_cast<size_t>(i * 37 % 5000));
        items.push_back("DIR:/a");
        add("exact", batch);
        add("over", batch + 1);
        items.push_back("DIR:/a/" + std::string(200, 'n'));
        for (int i = 150; i < 300; ++i)
            add("s" + std::to_string(i), static_cast<size_t>(i * 37 % 5000));
        add("big", 3 * batch + 12345);
        add("empty", 0);

        std::vector<std::string> sources;
        for (const std::string& item : items) {
            if (item.rfind("DIR:", 0) != 0)
                sources.push_back(item);
        }
        // Announced with one source too many in the middle: the writer
        // opens the rest itself.
        std::vector<std::string> detour = sources;
        // The extra path goes in at index 200, so the announced order no longer matches the order
        // of the calls from there on.
        detour.insert(detour.begin() + 200, dir / "src/never asked for");

        std::string containers[4];
        // The four runs: one worker, three workers, three workers reading ahead in order, and one
        // worker reading ahead along the detour.
        LWorkerPool* pools[4] = {&one, &several, &several, &one};
        const std::vector<std::string>* readAhead[4] = {nullptr, nullptr, &sources, &detour};
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            const std::string path = dir / ("c" + std::to_string(i) + ".zef");
            LFileDescriptor out(open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600));
            ASSERT_TRUE(out.IsValid());
            LContainerWriter writer(out.Get(), algorithm, "pw", *pools[i]);
            if (readAhead[i])
                writer.ReadAhead(*readAhead[i]);
            ASSERT_TRUE(writer.WriteHeader());
            LProcessInterfaceSilent silent;
            double progress = 0;
            for (const std::string& item : items) {
                if (item.rfind("DIR:", 0) == 0) {
                    ASSERT_TRUE(writer.WriteFolder(item.substr(4)));
                } else {
                    // Every source must be written; Written is the only result accepted here.
                    ASSERT_EQ(writer.EncryptFile(silent, item, progress, 0.001),
                              LEncryptFileResult::Written);
                }
            }
            ASSERT_TRUE(writer.Finish());
            containers[i] = ReadFile(path);
        }
        for (int i = 1; i < 4; ++i) {
            ASSERT_EQ(containers[0].size(), containers[i].size()) << i;
            // Comparing inside EXPECT_TRUE avoids printing megabytes of bytes on failure; the size
            // check above reports the first difference.
            EXPECT_TRUE(containers[0] == containers[i]) << i;
        }

        // RawContainer only enciphers with Blowfish, so only algorithm 0 is compared byte for byte
        // against a hand-built container.
        if (algorithm == 0) {
            RawContainer expected("pw");
            // The header counts only the 304 files: s0 to s299 plus exact, over, big and empty.
            expected.Header(static_cast<uint32_t>(contents.size()));
            for (const std::string& item : items) {
                if (item.rfind("DIR:", 0) == 0) {
                    expected.Name(zefcontainer::kRecordFolder, item.substr(4));
                } else {
                    expected.Name(zefcontainer::kRecordFile, item).Payload(contents[item]);
                }
            }
            ASSERT_EQ(containers[0].size(), expected.Data().size());
            EXPECT_TRUE(containers[0] == expected.Data());
        } else {
            // The last record's payload against a plain chunk-by-chunk pass.
            const std::string& bytes = containers[0];
            const size_t big = 3 * batch + 12345;
            // The payload length is big rounded up to whole 8192-byte chunks.
            const size_t payloadLength = (big + 8191) / 8192 * 8192;
            std::string reference = contents[dir / "src/big"];
            reference.resize(payloadLength, '\0');
            LDesKey des{};
            LDesFillKey(des, "pw");
            // The reference is enciphered one 8192-byte chunk at a time with a DES key made from
            // the password, independent of batches.
            for (size_t at = 0; at < reference.size(); at += 8192)
                LDesEncryptBuffer(des, reinterpret_cast<unsigned char*>(reference.data() + at),
                                  8192);
            // big is followed by the empty file's record (name, 16 bytes)
            const size_t emptyRecord =
                8 + zefcontainer::PaddedLength((dir / "src/empty").size()) + 16;
            // end is where the empty record starts, so big's payload ends there.
            const size_t end = bytes.size() - emptyRecord;
            ASSERT_GE(end, payloadLength + 16);
            EXPECT_EQ(U64At(bytes, end - payloadLength - 8), payloadLength);
            // The recorded size and the padded length sit just before the payload, in that order.
            EXPECT_EQ(U64At(bytes, end - payloadLength - 16), big);
            EXPECT_TRUE(bytes.compare(end - payloadLength, payloadLength, reference) == 0);
        }

        std::map<std::string, std::string> tree;
        for (const auto& [path, content] : contents) {
            const std::string name = path.substr(path.rfind('/') + 1);
            const bool inA = name == "exact" || name == "over";
            const bool early = name[0] == 's' && std::stoi(name.substr(1)) < 150;
            // Files added before DIR:/a are at the top of out; exact and over are in a/; all later
            // files are in the 200-character folder.
            const std::string folder = early ? "" : inA ? "a/" : "a/" + std::string(200, 'n') + "/";
            tree[folder + name] = FileEntry(content);
        }
        tree["a"] = "D";
        tree["a/" + std::string(200, 'n')] = "D";
        // c0 is read back once with one worker and once with three, and both trees must match.
        for (int i = 0; i < 2; ++i) {
            LContainerReadOptions options;
            options.password = "pw";
            options.outputFolder = dir / ("out" + std::to_string(i));
            options.pool = pools[i];
            LProcessInterfaceSilent silent;
            LContainerReadResult r = LContainerRead(dir / "c0.zef", options, silent);
            ASSERT_EQ(r.result, eProcessSuccess) << r.errorText;
            EXPECT_EQ(ReadTree(options.outputFolder), tree);
        }
    }
}
