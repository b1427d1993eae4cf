// Small files are written by the workers while the reader goes on with the
// records after them, and in a folder the read has just made no name is
// looked up before it is written. Neither may change what the user gets:
// the files, the questions about files in the way, the names and reasons of
// what could not be created (in container order), and how a failed write
// ends the job.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "ContainerFixtures.h"
#include "container/format/ChunkCipher.h"
#include "container/format/ContainerReader.h"
#include "container/format/SmallFileWriter.h"
#include "container/format/SourceReader.h"
#include "support/TestEnv.h"
#include "task/WorkerPool.h"
#include "util/FileFault.h"

using namespace zeftest;

namespace {

using Tree = std::map<std::string, std::string>;

LContainerReadResult ReadWith(const std::string& container, const std::string& out,
                              LWorkerPool& pool,
                              std::function<LOverwriteDecision(const std::string&)> ask = nullptr) {
    LContainerReadOptions options;
    options.password = "pw";
    options.outputFolder = out;
    options.overwriteAll = !ask;
    options.askOverwrite = std::move(ask);
    options.pool = &pool;
    LProcessInterfaceSilent silent;
    return LContainerRead(container, options, silent);
}

std::string Content(int i) {
    return RandomBytes(static_cast<size_t>(i * 53 % 6000), static_cast<unsigned>(i));
}

}  // namespace

// Hundreds of small files over many batches, in a folder that was there and
// in folders the read makes, around a large file; folders in the way of two
// of them. Whatever the number of workers, every other file arrives exact
// and the two are named in container order.
TEST(SmallFileWriting, ManyFilesAcrossBatchesAndFolders) {
    for (unsigned workers : {1u, 2u, 4u}) {
        SCOPED_TRACE(workers);
        ScratchFolder dir;
        LWorkerPool pool(workers);
        const std::string big = RandomBytes(200000, 99);
        RawContainer raw("pw");
        Tree expected;
        raw.Header(301);
        const char* folders[] = {"/a", "/a/b", "/c"};
        for (int i = 0; i < 300; ++i) {
            if (i % 100 == 0) {
                raw.Name(1, folders[i / 100]);
                expected[std::string(folders[i / 100] + 1)] = "D";
            }
            const std::string name = "f" + std::to_string(i);
            raw.Name(0, "/src/" + name).Payload(Content(i));
            expected[std::string(folders[i / 100] + 1) + "/" + name] = FileEntry(Content(i));
            if (i == 150) {
                raw.Name(0, "/src/big").Payload(big);
                expected["a/b/big"] = FileEntry(big);
            }
        }
        ASSERT_TRUE(WriteFile(dir / "c.zef", raw.Data()));
        const std::string out = dir / "out";
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((out + "/a").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((out + "/a/f7").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((out + "/c").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((out + "/c/f250").c_str(), 0755), 0);
        expected["a/f7"] = "D";
        expected["c/f250"] = "D";

        LContainerReadResult r = ReadWith(dir / "c.zef", out, pool);
        EXPECT_EQ(r.error, LContainerReadError::NotCreated);
        EXPECT_EQ(r.errorText, "2 files could not be created: " + out +
                                   "/a/f7 (a folder of that name is in the way), " + out +
                                   "/c/f250 (a folder of that name is in the way).");
        EXPECT_EQ(r.filesWritten, 299u);
        EXPECT_EQ(ReadTree(out), expected);
    }
}

// A damaged container may repeat a name. In a folder the read has just
// made, the second file is asked about like a file that was there before,
// also while the first is still being written.
TEST(SmallFileWriting, RepeatedNamesInANewFolderAreAskedAbout) {
    RawContainer raw("pw");
    raw.Header(4)
        .Name(0, "/s/x")
        .Payload("one")
        .Name(0, "/s/x")
        .Payload("two")
        .Name(1, "/sub")
        .Name(0, "/s/y")
        .Payload("1")
        .Name(0, "/s/y")
        .Payload("2");
    LWorkerPool pool(2);
    const struct {
        LOverwriteDecision decision;
        const char* x;
        const char* y;
    } cases[] = {
        {LOverwriteDecision::Skip, "one", "1"},
        {LOverwriteDecision::Overwrite, "two", "2"},
    };
    for (const auto& c : cases) {
        ScratchFolder dir;
        ASSERT_TRUE(WriteFile(dir / "c.zef", raw.Data()));
        const std::string out = dir / "new/out";  // made by the read
        std::vector<std::string> asked;
        LContainerReadResult r = ReadWith(dir / "c.zef", out, pool, [&](const std::string& target) {
            asked.push_back(target);
            return c.decision;
        });
        EXPECT_EQ(r.result, eProcessSuccess) << r.errorText;
        EXPECT_EQ(asked, (std::vector<std::string>{out + "/x", out + "/sub/y"}));
        EXPECT_EQ(ReadTree(out),
                  (Tree{{"x", FileEntry(c.x)}, {"sub", "D"}, {"sub/y", FileEntry(c.y)}}));
    }
}

// A small file that cannot be written ends the job like a large one: the
// error names it, the files before it are whole, nothing after it is
// written and no temporary file is left. A refused rename only names the
// file; the rest arrives.
TEST(SmallFileWriting, FailuresEndTheJobOrNameTheFile) {
    const std::string first = RandomBytes(3000, 1);
    RawContainer raw("pw");
    raw.Header(3).Name(0, "/s/a").Payload(first).Name(0, "/s/b").Payload("bee").Name(0, "/s/c");
    raw.Payload("sea");
    LWorkerPool pool(1);
    const struct {
        const char* what;
        LFileFault fault;
        LContainerReadError error;
        std::string text;  // %s: the path of b
        bool cWritten;
    } cases[] = {
        {"disk full inside b",
         {LFileFaultOp::Write, 3000 + 1, ENOSPC},
         LContainerReadError::WriteFailed,
         "Could not write \"%s\" (No space left on device).",
         false},
        {"close of b fails",
         {LFileFaultOp::Close, 1, EIO},
         LContainerReadError::WriteFailed,
         "Could not write \"%s\" (Input/output error).",
         false},
        {"rename of b refused",
         {LFileFaultOp::Rename, 1, EPERM, false},
         LContainerReadError::NotCreated,
         "1 file could not be created: %s (Operation not permitted).",
         true},
    };
    // Files are written unnamed and then named where the file system can,
    // else under private names and renamed: the same either way.
    for (const auto& c : cases)
        for (bool unnamed : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (unnamed ? "" : ", private names"));
            ScratchFolder dir;
            ASSERT_TRUE(WriteFile(dir / "c.zef", raw.Data()));
            const std::string out = dir / "out";
            std::optional<LScopedFileFault> noUnnamed;
            if (!unnamed)
                noUnnamed.emplace(LFileFault{LFileFaultOp::Unnamed, 0, EOPNOTSUPP});
            LScopedFileFault fault(c.fault);
            LContainerReadResult r = ReadWith(dir / "c.zef", out, pool);
            EXPECT_GE(fault.Hits(), 1u);
            EXPECT_EQ(r.result, eProcessError);
            EXPECT_EQ(r.error, c.error);
            std::string text = c.text;
            text.replace(text.find("%s"), 2, out + "/b");
            EXPECT_EQ(r.errorText, text);
            Tree expected{{"a", FileEntry(first)}};
            if (c.cWritten)
                expected["c"] = FileEntry("sea");
            EXPECT_EQ(ReadTree(out), expected);
        }
}

// A folder record named like a file still being written meets that file,
// as when the files are written one after the other: the folder is in the
// way and its files are named.
TEST(SmallFileWriting, AFolderNamedLikeAnEarlierFileFindsIt) {
    ScratchFolder dir;
    RawContainer raw("pw");
    raw.Header(2).Name(0, "/s/x").Payload("file x").Name(1, "/x").Name(0, "/s/y").Payload("y");
    ASSERT_TRUE(WriteFile(dir / "c.zef", raw.Data()));
    LWorkerPool pool(2);
    const std::string out = dir / "out";
    LContainerReadResult r = ReadWith(dir / "c.zef", out, pool);
    EXPECT_EQ(r.error, LContainerReadError::NotCreated);
    EXPECT_EQ(r.errorText, "1 file and 1 folder could not be created: " + out +
                               "/x (a file of that name is in the way), " + out +
                               "/x/y (its folder could not be created).");
    EXPECT_EQ(ReadTree(out), (Tree{{"x", FileEntry("file x")}}));
}

// A name taken by someone else between the look-up and the writing is
// replaced, as a rename over it would: a link there is replaced, not
// written through.
TEST(SmallFileWriting, ANameTakenMeanwhileIsReplaced) {
    const std::string password = "pw";
    const LChunkCipher encipher(0, password, LChunkCipher::Direction::Encipher);
    const LChunkCipher decipher(0, password, LChunkCipher::Direction::Decipher);
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "private names");
        ScratchFolder dir;
        ASSERT_TRUE(WriteFile(dir / "elsewhere", "untouched"));
        ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "link").c_str()), 0);
        auto folder = std::make_shared<LFileDescriptor>(
            open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(folder->IsValid());
        std::optional<LScopedFileFault> noUnnamed;
        if (!unnamed)
            noUnnamed.emplace(LFileFault{LFileFaultOp::Unnamed, 0, EOPNOTSUPP});
        LWorkerPool pool(1);
        LSmallFileWriter writer(decipher, pool);
        const std::map<std::string, std::string> files{
            {"fresh", "new file"}, {"taken", "replaces it"}, {"link", "replaces the link"}};
        for (const auto& [name, content] : files) {
            unsigned char* room = writer.Reserve(8192);
            std::memset(room, 0, 8192);
            std::memcpy(room, content.data(), content.size());
            encipher.Apply(room, 8192);
            writer.Add(folder, name, dir / name, 8192, 8192, content.size());
        }
        ASSERT_TRUE(WriteFile(dir / "taken", "someone else's"));  // before the batch starts
        std::vector<LSmallFileWriter::Outcome> outcomes;
        writer.Finish(outcomes);
        ASSERT_EQ(outcomes.size(), 3u);
        for (const auto& o : outcomes) {
            EXPECT_TRUE(o.written) << o.target << ": " << o.notCreated;
            EXPECT_EQ(o.writeError, 0);
        }
        EXPECT_EQ(ReadTree(dir.Path()), (Tree{{"elsewhere", FileEntry("untouched")},
                                              {"fresh", FileEntry("new file")},
                                              {"link", FileEntry("replaces the link")},
                                              {"taken", FileEntry("replaces it")}}));
    }
}

// Files opened ahead hold descriptors: with few to spare, some opens ahead
// fail, and those files are then opened by the one who takes them, which
// works once the others ahead were let go. Every file is still had, with a
// low limit and with a high one that other descriptors have used up.
TEST(SourcePrefetch, FewDescriptorsLeaveNoFileUnopened) {
    zeftest::ScratchFolder dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 200; ++i) {
        paths.push_back(dir / ("f" + std::to_string(i)));
        ASSERT_TRUE(zeftest::WriteFile(paths.back(), std::string(70000, 'x')));  // opened, not read
    }
    LWorkerPool pool(LWorkerPool::kMaxWorkers);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    for (const bool usedUp : {false, true}) {
        SCOPED_TRACE(usedUp ? "a high limit, used up" : "a low limit");
        size_t open = 0;
        for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
            ++open;
        rlimit low = saved;
        low.rlim_cur = usedUp ? std::min<rlim_t>(1024, saved.rlim_max) : open + 24;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        std::vector<LFileDescriptor> filler;
        while (usedUp && open + filler.size() + 24 < low.rlim_cur)
            filler.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        std::vector<std::string> failed;
        {
            LSourcePrefetch prefetch(paths, pool);
            for (const std::string& path : paths) {
                LOpenedSource source;
                if (!prefetch.TakeNext(path, source))
                    source = LOpenSource(path, 0);
                if (source.kind != LOpenedSource::Kind::File)
                    failed.push_back(path + ": " + source.problem);
            }
        }
        filler.clear();
        setrlimit(RLIMIT_NOFILE, &saved);
        EXPECT_EQ(failed, std::vector<std::string>{});
    }
}
