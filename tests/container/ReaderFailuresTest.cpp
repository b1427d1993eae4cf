// What the reader leaves on disk when things go wrong: a failing disk, a
// stop, a damaged container, targets that cannot be created, files planted
// by another user. Whatever happens, an old file stays as it was until a
// complete new one replaces it, and no partial or temporary file is left.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "ContainerFixtures.h"
#include "container/format/ContainerReader.h"
#include "support/RecordingProcess.h"
#include "support/TestEnv.h"
#include "util/FileFault.h"
#include "util/TempFile.h"

using namespace zeftest;

namespace {

using Tree = std::map<std::string, std::string>;

const std::string kFirst = RandomBytes(20000, 11);    // 3 chunks
const std::string kSecond = RandomBytes(300000, 12);  // 37 chunks, beyond one read batch
const std::string kThird = "third";

// first, second and third directly in the output folder, where an old
// "second" already is.
struct ThreeFiles {
    ScratchFolder dir;
    std::string out = dir / "out";
    std::string container = dir / "c.zef";
    explicit ThreeFiles(bool oldSecond = true) {
        RawContainer raw("pw");
        raw.Header(3)
            .Name(0, "/src/first")
            .Payload(kFirst)
            .Name(0, "/src/second")
            .Payload(kSecond)
            .Name(0, "/src/third")
            .Payload(kThird);
        EXPECT_TRUE(WriteFile(container, raw.Data()));
        if (oldSecond)
            EXPECT_TRUE(WriteFile(out + "/second", "old second"));
        else
            EXPECT_EQ(mkdir(out.c_str(), 0755), 0);
    }
    std::string Path(const char* name) const { return out + "/" + name; }
};

LContainerReadResult Read(const std::string& container, const std::string& out,
                          LProcessInterface& process,
                          std::function<LOverwriteDecision(const std::string&)> ask = nullptr) {
    LContainerReadOptions options;
    options.password = "pw";
    options.outputFolder = out;
    options.overwriteAll = !ask;
    options.askOverwrite = std::move(ask);
    return LContainerRead(container, options, process);
}

LContainerReadResult Read(const std::string& container, const std::string& out) {
    LProcessInterfaceSilent silent;
    return Read(container, out, silent);
}

}  // namespace

// A disk that fails while a file is written, or a file that cannot be put
// in place: an old file stays, nothing partial is left, and the error
// names the file and the reason. The same for a new file, which is made
// without a name where the file system can, and under a private name
// where it cannot.
TEST(ReaderFailures, FailingWritesCloseFsyncAndRename) {
    const struct {
        const char* what;
        LFileFault fault;
        LContainerReadError error;
        const char* reason;
        bool thirdWritten;
        bool onlyReplacing;
    } cases[] = {
        {"disk full inside the second file",
         {LFileFaultOp::Write, 20000 + 100000, ENOSPC},
         LContainerReadError::WriteFailed,
         "No space left on device",
         false,
         false},
        {"close of the second file fails",
         {LFileFaultOp::Close, 1, EIO},
         LContainerReadError::WriteFailed,
         "Input/output error",
         false,
         false},
        {"flush before replacing the old file fails",
         {LFileFaultOp::Fsync, 0, EIO},
         LContainerReadError::WriteFailed,
         "Input/output error",
         false,
         true},
        {"putting the second file in place refused",
         {LFileFaultOp::Rename, 1, EPERM, false},
         LContainerReadError::NotCreated,
         "Operation not permitted",
         true,
         false},
    };
    enum class Second { Old, NewUnnamed, NewPrivateName };
    for (const auto& c : cases)
        for (Second second : {Second::Old, Second::NewUnnamed, Second::NewPrivateName}) {
            if (c.onlyReplacing && second != Second::Old)
                continue;
            SCOPED_TRACE(std::string(c.what) + " / " +
                         (second == Second::Old          ? "old second"
                          : second == Second::NewUnnamed ? "new, unnamed"
                                                         : "new, private name"));
            ThreeFiles t(second == Second::Old);
            std::optional<LScopedFileFault> noUnnamed;
            if (second == Second::NewPrivateName)
                noUnnamed.emplace(LFileFault{LFileFaultOp::Unnamed, 0, EOPNOTSUPP});
            LScopedFileFault fault(c.fault);
            LContainerReadResult r = Read(t.container, t.out);
            EXPECT_GE(fault.Hits(), 1u);
            EXPECT_EQ(r.result, eProcessError);
            EXPECT_EQ(r.error, c.error);
            if (c.error == LContainerReadError::WriteFailed) {
                EXPECT_EQ(r.errorText,
                          "Could not write \"" + t.Path("second") + "\" (" + c.reason + ").");
            } else {
                EXPECT_EQ(r.errorText, "1 file could not be created: " + t.Path("second") + " (" +
                                           c.reason + ").");
            }
            Tree expected{{"first", FileEntry(kFirst)}};
            if (second == Second::Old)
                expected["second"] = FileEntry("old second");
            if (c.thirdWritten)
                expected["third"] = FileEntry(kThird);
            EXPECT_EQ(ReadTree(t.out), expected);
        }
}

// A stop inside a file that replaces an old one, and a stop between two
// records: the old file is intact and no partial file is left.
TEST(ReaderFailures, StopKeepsTheOldFile) {
    // Stop checks: 1 before "first" (a small file, written whole), 2 before
    // "second", 3-39 its chunks.
    for (const int checks : {1, 4, 38}) {
        SCOPED_TRACE(checks);
        ThreeFiles t;
        RecordingProcess process;
        process.StopAfterChecks(checks);
        LContainerReadResult r = Read(t.container, t.out, process);
        EXPECT_EQ(r.result, eProcessStopped);
        EXPECT_EQ(r.error, LContainerReadError::Stopped);
        EXPECT_EQ(ReadTree(t.out),
                  (Tree{{"first", FileEntry(kFirst)}, {"second", FileEntry("old second")}}));
    }
}

// A container cut inside a file, or whose sizes disagree: the error names
// the entry; the old file stays and no partial file is left.
TEST(ReaderFailures, DamagedContainerNamesTheEntry) {
    ThreeFiles t;
    const std::string whole = ReadFile(t.container);
    RawContainer disagreeing("pw");
    disagreeing.Header(2)
        .Name(0, "/src/first")
        .Payload(kFirst)
        .Name(0, "/src/second")
        .U64(9000)
        .U64(8000)
        .Bytes(std::string(8000, 'x'));
    const struct {
        const char* what;
        std::string bytes;
        const char* text;
    } cases[] = {
        {"cut inside the second file", whole.substr(0, whole.size() - 50000),
         "The encrypted file is damaged: it ends inside \"%s\"."},
        {"a payload of part of a chunk", disagreeing.Data(),
         "The encrypted file is damaged: the sizes recorded for \"%s\" disagree."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFile(t.container, c.bytes));
        LContainerReadResult r = Read(t.container, t.out);
        EXPECT_EQ(r.error, LContainerReadError::Damaged);
        std::string text = c.text;
        text.replace(text.find("%s"), 2, t.Path("second"));
        EXPECT_EQ(r.errorText, text);
        EXPECT_EQ(ReadTree(t.out),
                  (Tree{{"first", FileEntry(kFirst)}, {"second", FileEntry("old second")}}));
    }
}

// A file stored with fewer bytes than its recorded size (it shrank while
// it was read, the size having been taken before): what is stored is
// written, the files after it still come, and the file is named.
TEST(ReaderFailures, AFileStoredShortIsWrittenAsStoredAndNamed) {
    ScratchFolder dir;
    const std::string shrunk = RandomBytes(8192, 7);
    RawContainer c("pw");
    c.Header(3)
        .Name(0, "/src/a")
        .Payload("a")
        .Name(0, "/src/log")
        .Payload(shrunk, 20000)
        .Name(0, "/src/z")
        .Payload("z");
    ASSERT_TRUE(WriteFile(dir / "short.zef", c.Data()));
    const LContainerReadResult r = Read(dir / "short.zef", dir / "out");
    EXPECT_EQ(r.error, LContainerReadError::NotCreated);
    EXPECT_EQ(r.errorText,
              "1 file is stored with fewer bytes than recorded, and written as "
              "stored: " +
                  dir / "out/log" + " (8192 of 20000 bytes).");
    EXPECT_EQ(ReadTree(dir / "out"),
              (Tree{{"a", FileEntry("a")}, {"log", FileEntry(shrunk)}, {"z", FileEntry("z")}}));
}

// Records after the counted files: folder records are read but not made
// (those of compressed folders follow the archive that holds them); a
// further whole file record means the count is damaged, which is said.
// Bytes that make no whole record (a copy padded at its end) are passed
// over.
TEST(ReaderFailures, RecordsAfterTheCountedFiles) {
    ScratchFolder dir;
    RawContainer trailing("pw");
    trailing.Header(1).Name(1, "/s").Name(0, "/s/f").Payload("f").Name(1, "/s/zz/empty");
    ASSERT_TRUE(WriteFile(dir / "trailing.zef", trailing.Data()));
    LContainerReadResult r = Read(dir / "trailing.zef", dir / "out");
    ASSERT_EQ(r.result, eProcessSuccess) << r.errorText;
    EXPECT_EQ(ReadTree(dir / "out"), (Tree{{"s", "D"}, {"s/f", FileEntry("f")}}));

    RawContainer uncounted("pw");
    uncounted.Header(1).Name(0, "/a").Payload("a").Name(0, "/b").Payload("b");
    // whole, and cut inside the uncounted file's payload or its sizes
    const std::string& whole = uncounted.Data();
    for (const std::string& bytes :
         {whole, whole.substr(0, whole.size() - 100), whole.substr(0, whole.size() - 8192 - 8)}) {
        ASSERT_TRUE(WriteFile(dir / "uncounted.zef", bytes));
        r = Read(dir / "uncounted.zef", dir / "out2");
        EXPECT_EQ(r.error, LContainerReadError::Damaged);
        EXPECT_EQ(r.errorText,
                  "The encrypted file is damaged: it holds more files than its header counts.");
        EXPECT_FALSE(std::filesystem::exists(dir / "out2/b"));
    }

    RawContainer one("pw");
    one.Header(1).Name(0, "/a").Payload("a");
    for (const std::string& tail : {std::string("\n"), std::string(4, '\0'), std::string(8, '\0'),
                                    std::string(512, '\0'), std::string(100, 'x')}) {
        SCOPED_TRACE(tail.size());
        ASSERT_TRUE(WriteFile(dir / "padded.zef", one.Data() + tail));
        std::filesystem::remove_all(dir / "out3");
        r = Read(dir / "padded.zef", dir / "out3");
        EXPECT_EQ(r.result, eProcessSuccess) << r.errorText;
        EXPECT_EQ(ReadTree(dir / "out3"), (Tree{{"a", FileEntry("a")}}));
    }
}

// A file the user keeps is passed over without being read; a payload
// larger than the read buffer is skipped by seeking, and every later file
// must still come out exact.
TEST(ReaderFailures, SkippedPayloadsKeepLaterFilesExact) {
    ScratchFolder dir;
    const std::string big = RandomBytes(700000, 13);  // beyond the 256 KiB read buffer
    const std::string after = RandomBytes(10000, 14);
    RawContainer raw("pw");
    raw.Header(4)
        .Name(0, "/s/small")
        .Payload("small")
        .Name(0, "/s/big")
        .Payload(big)
        .Name(0, "/s/after")
        .Payload(after)
        .Name(0, "/s/last")
        .Payload("last");
    ASSERT_TRUE(WriteFile(dir / "c.zef", raw.Data()));
    ASSERT_TRUE(WriteFile(dir / "out/big", "keep me"));
    ASSERT_TRUE(WriteFile(dir / "out/small", "keep me too"));
    LProcessInterfaceSilent silent;
    std::vector<std::string> asked;
    LContainerReadResult r =
        Read(dir / "c.zef", dir / "out", silent, [&](const std::string& target) {
            asked.push_back(target);
            return LOverwriteDecision::Skip;
        });
    ASSERT_EQ(r.result, eProcessSuccess) << r.errorText;
    EXPECT_EQ(asked, (std::vector<std::string>{dir / "out/small", dir / "out/big"}));
    EXPECT_EQ(ReadTree(dir / "out"), (Tree{{"small", FileEntry("keep me too")},
                                           {"big", FileEntry("keep me")},
                                           {"after", FileEntry(after)},
                                           {"last", FileEntry("last")}}));
}

// Files and folders that cannot be created (no permission, a file or link
// in the way) are named with their reasons once everything else is
// written. Permissions bind only an ordinary user: as root the read runs
// in a child as nobody.
TEST(ReaderFailures, UncreatableEntriesAreNamedAfterTheRest) {
    const bool asRoot = geteuid() == 0;
    const uid_t nobody = 65534;
    LTempFolder sandbox(asRoot ? std::string("/tmp") : LTempRoot());
    ASSERT_TRUE(sandbox.IsValid());
    const std::string base = sandbox.Path();
    const std::string out = base + "/out";
    RawContainer raw("pw");
    raw.Header(6)
        .Name(0, "/s/a")
        .Payload("a")
        .Name(1, "/ro")
        .Name(0, "/s/b")
        .Payload("b")
        .Name(1, "/ro/sub")
        .Name(0, "/s/c")
        .Payload("c")
        .Name(1, "/blocked")
        .Name(0, "/s/d")
        .Payload("d")
        .Name(1, "/ok")
        .Name(0, "/s/e")
        .Payload("e")
        .Name(0, "/s/dir")
        .Payload("f");
    ASSERT_TRUE(WriteFile(base + "/c.zef", raw.Data()));
    ASSERT_TRUE(WriteFile(out + "/blocked", "a file where a folder goes"));
    ASSERT_EQ(mkdir((out + "/ro").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((out + "/ok").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((out + "/ok/dir").c_str(), 0755), 0);
    if (asRoot) {
        for (const std::string& p :
             {base, base + "/c.zef", out, out + "/blocked", out + "/ok", out + "/ok/dir"})
            ASSERT_EQ(chown(p.c_str(), nobody, nobody), 0);
    }
    ASSERT_EQ(chmod((out + "/ro").c_str(), 0555), 0);  // root's, or read-only for its owner
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (asRoot && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0))
            _exit(3);
        LContainerReadResult r = Read(base + "/c.zef", out);
        WriteFile(base + "/result.txt", r.errorText);
        _exit(r.error == LContainerReadError::NotCreated ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(base + "/result.txt");
    EXPECT_EQ(ReadFile(base + "/result.txt"),
              "4 files and 2 folders could not be created: " + out + "/ro/b (Permission denied), " +
                  out + "/ro/sub (Permission denied), " + out +
                  "/ro/sub/c (its folder could not be created), " + out +
                  "/blocked (a file of that name is in the way), " + out +
                  "/blocked/d (its folder could not be created), " + out +
                  "/ok/dir (a folder of that name is in the way).");
    chmod((out + "/ro").c_str(), 0755);
    EXPECT_EQ(ReadTree(out), (Tree{{"a", FileEntry("a")},
                                   {"ro", "D"},
                                   {"blocked", FileEntry("a file where a folder goes")},
                                   {"ok", "D"},
                                   {"ok/e", FileEntry("e")},
                                   {"ok/dir", "D"}}));
}

// Another user who can write into the output folder (a shared folder)
// plants a file of his own, mode 0666, and a hard link to a file of his
// elsewhere, under names the container holds. Decrypting replaces both
// with new files of the user's; neither is written through.
TEST(ReaderFailures, PlantedFilesAndHardLinksAreReplaced) {
    const bool twoUsers = geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0;
    LTempFolder sandbox(twoUsers ? std::string("/tmp") : LTempRoot());
    ASSERT_TRUE(sandbox.IsValid());
    const std::string base = sandbox.Path();
    const std::string shared = base + "/shared";
    const std::string own = base + "/attacker";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);  // a folder everybody may write
    ASSERT_EQ(chmod(base.c_str(), 0755), 0);
    if (twoUsers) {
        ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
    }
    // The other user's part, without a shell's word splitting: the paths
    // are arguments.
    std::vector<std::string> plant = {
        "/bin/sh",
        "-c",
        "umask 0 && printf planted > \"$1\" && printf 'his own' > \"$2\" && ln \"$2\" \"$3\"",
        "sh",
        shared + "/secret.txt",
        own + "/own.txt",
        shared + "/linked.txt"};
    if (twoUsers) {
        plant.insert(plant.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                     "--clear-groups", "--"});
    }
    ASSERT_EQ(RunProgram(plant), 0);

    RawContainer raw("pw");
    raw.Header(2)
        .Name(0, "/home/me/secret.txt")
        .Payload("my plaintext")
        .Name(0, "/home/me/linked.txt")
        .Payload("more plaintext");
    ASSERT_TRUE(WriteFile(base + "/c.zef", raw.Data()));
    const mode_t old = umask(022);
    LContainerReadResult r = Read(base + "/c.zef", shared);
    umask(old);
    ASSERT_EQ(r.result, eProcessSuccess) << r.errorText;

    EXPECT_EQ(ReadFile(shared + "/secret.txt"), "my plaintext");
    EXPECT_EQ(ReadFile(shared + "/linked.txt"), "more plaintext");
    EXPECT_EQ(ReadFile(own + "/own.txt"), "his own") << "written through the hard link";
    for (const char* name : {"/secret.txt", "/linked.txt"}) {
        SCOPED_TRACE(name);
        struct stat st {};
        ASSERT_EQ(lstat((shared + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, geteuid()) << "still the other user's file";
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
    struct stat his {};
    ASSERT_EQ(stat((own + "/own.txt").c_str(), &his), 0);
    EXPECT_EQ(his.st_nlink, 1u);
    if (!twoUsers) {
        GTEST_SKIP() << "the other user's files are the test user's own here: acting as a "
                        "second user needs root and setpriv (the single-user checks ran)";
    }
    EXPECT_EQ(his.st_uid, 65534u);
}

// What could not be created is named when a stop ends the read too, each
// name on the line of the message whatever it holds, and only the first
// few are kept, however many a damaged container names.
TEST(ReaderFailures, NotCreatedEntriesUnderStopsAndFloods) {
    ScratchFolder dir;
    const std::string out = dir / "out";
    ASSERT_TRUE(WriteFile(out + "/blk", "a file where a folder goes"));
    const std::string forged = "x\nDecryption finished successfully.";
    RawContainer stopped("pw");
    stopped.Header(3)
        .Name(1, "/blk")
        .Name(0, "/s/" + forged)
        .Payload("x")
        .Name(1, "")
        .Name(0, "/s/big")
        .Payload(kSecond)
        .Name(0, "/s/after")
        .Payload("after");
    ASSERT_TRUE(WriteFile(dir / "stopped.zef", stopped.Data()));
    RecordingProcess process;
    process.StopAtStatus("big");
    LContainerReadResult r = Read(dir / "stopped.zef", out, process);
    EXPECT_EQ(r.error, LContainerReadError::Stopped);
    EXPECT_EQ(r.errorText, "1 file and 1 folder could not be created: " + out +
                               "/blk (a file of that name is in the way), " + out +
                               "/blk/x?Decryption finished successfully. (its folder could not "
                               "be created).");
    EXPECT_EQ(ReadTree(out), (Tree{{"blk", FileEntry("a file where a folder goes")}}));

    RawContainer flood("pw");
    constexpr uint32_t kFiles = 100000;
    flood.Header(kFiles).Name(1, "/blk");
    for (uint32_t i = 0; i < kFiles; ++i)
        flood.Name(0, "/s/f").Payload("");
    ASSERT_TRUE(WriteFile(dir / "flood.zef", flood.Data()));
    r = Read(dir / "flood.zef", out);
    EXPECT_EQ(r.error, LContainerReadError::NotCreated);
    EXPECT_EQ(r.notCreated.Files(), kFiles);
    EXPECT_EQ(r.notCreated.Folders(), 1u);
    EXPECT_EQ(r.notCreated.Named().size(), LNotCreatedList::kNamed);
    EXPECT_TRUE(r.errorText.starts_with("100000 files and 1 folder could not be created: "))
        << r.errorText;
    EXPECT_TRUE(r.errorText.ends_with(", and 99991 more.")) << r.errorText;
}

// A name met again after the output folder's record is entered once more
// is asked about: the folder holds what this read already put there.
TEST(ReaderFailures, RepeatedNameAfterTheOutputFolderIsEnteredAgain) {
    ScratchFolder dir;
    RawContainer raw("pw");
    raw.Header(2).Name(0, "/s/d").Payload("first").Name(1, "").Name(0, "/s/d").Payload("second");
    ASSERT_TRUE(WriteFile(dir / "c.zef", raw.Data()));
    LProcessInterfaceSilent silent;
    std::vector<std::string> asked;
    LContainerReadResult r = Read(dir / "c.zef", dir / "out", silent, [&](const std::string& t) {
        asked.push_back(t);
        return LOverwriteDecision::Skip;
    });
    ASSERT_EQ(r.result, eProcessSuccess) << r.errorText;
    EXPECT_EQ(asked, std::vector<std::string>{dir / "out/d"});
    EXPECT_EQ(ReadTree(dir / "out"), (Tree{{"d", FileEntry("first")}}));
}

// A small file whose write fails ends the read: a link after it is not made.
TEST(ReaderFailures, NothingIsMadeAfterASmallFileFailed) {
    ScratchFolder dir;
    const std::string data = RandomBytes(30000, 15);
    RawContainer raw("pw");
    raw.Header(6);
    for (const char* name : {"/s/f0", "/s/f1", "/s/f2", "/s/f3", "/s/f4"})
        raw.Name(0, name).Payload(data);
    raw.Name(2, "/s/l").Payload("f0");
    ASSERT_TRUE(WriteFile(dir / "c.zef", raw.Data()));
    LContainerReadResult r;
    {
        LScopedFileFault fault({LFileFaultOp::Write, 70000, ENOSPC});
        r = Read(dir / "c.zef", dir / "out");
    }
    EXPECT_EQ(r.error, LContainerReadError::WriteFailed);
    EXPECT_EQ(r.errorText, "Could not write \"" + dir / "out/f2" + "\" (No space left on device).");
    EXPECT_EQ(ReadTree(dir / "out"), (Tree{{"f0", FileEntry(data)}, {"f1", FileEntry(data)}}));
}
