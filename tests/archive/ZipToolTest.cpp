#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/ZipTool.h"
#include "support/TestEnv.h"
#include "util/Folder.h"

using zeftest::ReadFile;
using zeftest::ScratchFolder;
using zeftest::WriteFile;

namespace {

class RecordingProcess : public LProcessInterfaceSilent {
public:
    bool IsToStop() override {
        return stopped || (stopAfter >= 0 && statuses.size() >= size_t(stopAfter));
    }
    // Only a running tool is waited for.
    bool ProcessWait(unsigned int ms) override {
        if (stopInRun)
            stopped = true;
        return stopped || LProcessInterfaceSilent::ProcessWait(ms);
    }
    void SetError(const char* text) override { errors.push_back(text); }
    void SetStatus(const char* text, int line) override {
        if (line == 0)
            statuses.push_back(text);
    }
    void SetProgress(double fraction) override { progress.push_back(fraction); }

    int stopAfter = -1;      // stop once this many files were shown
    bool stopInRun = false;  // stop while zip runs
    bool stopped = false;
    std::vector<std::string> errors, statuses;
    std::vector<double> progress;
};

class ZipToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedPause_ = LZipPauseMilliseconds();
        LZipSetPauseMilliseconds(0);
    }
    void TearDown() override { LZipSetPauseMilliseconds(savedPause_); }
    unsigned int savedPause_ = 0;

    std::vector<std::string> Names(const std::string& archive) {
        LZipFileIterator it(archive);
        EXPECT_TRUE(it.IsValid()) << archive;
        return it.Names();
    }
    ScratchFolder dir;
};

}  // namespace

TEST(ZipRelativeName, Table) {
    struct Case {
        const char *file, *base, *name;
    } cases[] = {
        {"/a/b/c.txt", "/a", "b/c.txt"},
        {"/a/b/c.txt", "/a/", "b/c.txt"},
        {"/a/b/c.txt", "/a/d", "../b/c.txt"},
        {"/a/b/c.txt", "/a/d/e", "../../b/c.txt"},
        {"/x/y.txt", "/x", "y.txt"},
        {"/y.txt", "/", "y.txt"},
        // Common characters that are not a whole component are not common.
        {"/a/bc/x.txt", "/a/b", "../bc/x.txt"},
        {"/ab/x.txt", "/a", "../ab/x.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LZipRelativeName(c.file, c.base), c.name) << c.file << " base " << c.base;
}

TEST_F(ZipToolTest, EmptyArchiveIsTwentyFourBytesAndAcceptedByZip) {
    std::string archive = dir / "e.zip";
    ASSERT_TRUE(WriteFile(archive, std::string(100, 'x')));  // truncated, not appended
    mode_t old = umask(027);
    ASSERT_TRUE(LZipCreateEmpty(dir / "fresh.zip"));
    umask(old);
    ASSERT_TRUE(LZipCreateEmpty(archive));
    std::string bytes = ReadFile(archive);
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x05\x06"));
    EXPECT_EQ(bytes.substr(4), std::string(20, '\0'));
    struct stat st {};
    ASSERT_EQ(stat((dir / "fresh.zip").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    LZipFileIterator empty(archive);
    EXPECT_TRUE(empty.IsValid());
    EXPECT_TRUE(empty.Names().empty());

    ASSERT_TRUE(WriteFile(dir / "f.txt", "content"));
    ASSERT_TRUE(LZipFileAdd(archive, dir / "f.txt"));
    EXPECT_EQ(Names(archive), std::vector<std::string>{"f.txt"});
    EXPECT_FALSE(LZipCreateEmpty(dir / "missing/folder/e.zip"));
}

TEST_F(ZipToolTest, AddUsesBaseFolderAndAwkwardNamesStayLiteral) {
    std::string archive = dir / "t.zip";
    ASSERT_TRUE(LZipCreateEmpty(archive));
    std::string a = dir / "a";
    // Awkward names: spaces, quotes, shell syntax, a leading dash, pattern
    // characters next to a file that the pattern would match.
    std::vector<std::string> names = {"b/c.txt",        "with space.txt", "q\"uote'.txt",
                                      "$(touch x).txt", "-dash.txt",      "[b].txt",
                                      "b.txt",          "*.txt"};
    for (const std::string& n : names)
        ASSERT_TRUE(WriteFile(a + "/" + n, "data of " + n));
    for (const std::string& n : names)
        ASSERT_TRUE(LZipFileAddWithBase(archive, a + "/" + n, a)) << n;
    ASSERT_TRUE(WriteFile(a + "/d/keep", ""));
    ASSERT_TRUE(LZipFileAddWithBase(archive, a + "/b/c.txt", a + "/d"));
    ASSERT_TRUE(WriteFile(dir / "x/y.txt", "y"));
    ASSERT_TRUE(LZipFileAdd(archive, dir / "x/y.txt"));

    std::vector<std::string> expected = names;
    expected.push_back("../b/c.txt");
    expected.push_back("y.txt");
    EXPECT_EQ(Names(archive), expected);
    EXPECT_FALSE(zeftest::RunProgram({"test", "-e", a + "/x"}) == 0) << "a shell ran a name";

    // Each member extracts alone and exactly itself.
    for (const std::string& n : names) {
        ScratchFolder out;
        ASSERT_TRUE(LZipExtract(archive, n, out.Path())) << n;
        EXPECT_EQ(ReadFile(out / n), "data of " + n);
        if (n == "[b].txt") {
            EXPECT_NE(access((out / "b.txt").c_str(), F_OK), 0);
        }
    }
    EXPECT_FALSE(LZipFileAdd(archive, dir / "x/missing.txt"));

    // Relative paths are taken from our own working folder.
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir((dir / "x").c_str()), 0);
    ASSERT_TRUE(WriteFile(dir / "x/rel.txt", "r"));
    bool added = LZipFileAdd("../t.zip", "rel.txt");
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_TRUE(added);
    EXPECT_EQ(Names(archive).back(), "rel.txt");
}

TEST_F(ZipToolTest, ExtractAllAndArchiveNameWithPatternCharacters) {
    std::string archive = dir / "[x].zip";
    std::string decoy = dir / "x.zip";
    ASSERT_TRUE(LZipCreateEmpty(archive));
    ASSERT_TRUE(LZipCreateEmpty(decoy));
    ASSERT_TRUE(WriteFile(dir / "in/one.txt", "1"));
    ASSERT_TRUE(WriteFile(dir / "in/sub/two.txt", "2"));
    ASSERT_TRUE(WriteFile(dir / "in/decoy.txt", "d"));
    ASSERT_TRUE(LZipFileAddWithBase(archive, dir / "in/one.txt", dir / "in"));
    ASSERT_TRUE(LZipFileAddWithBase(archive, dir / "in/sub/two.txt", dir / "in"));
    ASSERT_TRUE(LZipFileAddWithBase(decoy, dir / "in/decoy.txt", dir / "in"));

    ASSERT_TRUE(LZipExtractAll(archive, dir / "out dir"));
    EXPECT_EQ(ReadFile(dir / "out dir/one.txt"), "1");
    EXPECT_EQ(ReadFile(dir / "out dir/sub/two.txt"), "2");
    EXPECT_NE(access((dir / "out dir/decoy.txt").c_str(), F_OK), 0);
    EXPECT_FALSE(LZipExtractAll(dir / "missing.zip", dir / "out2"));
    EXPECT_FALSE(LZipExtract(archive, "not-there", dir / "out3"));
}

// A member with a password (the archive came from someone else) fails at
// once: unzip must not ask for it on the terminal Zef was started from.
TEST_F(ZipToolTest, AMemberWithAPasswordFailsWithoutAsking) {
    ASSERT_TRUE(WriteFile(dir / "in/secret.txt", "s"));
    ASSERT_TRUE(WriteFile(dir / "in/plain.txt", "p"));
    const std::string archive = dir / "a.zip";
    std::string out;
    ASSERT_EQ(zeftest::RunProgram({"/bin/sh", "-c",
                                   "cd '" + dir / "in" + "' && zip -q -P pw '" + archive +
                                       "' secret.txt && zip -q '" + archive + "' plain.txt"},
                                  &out),
              0)
        << out;
    // In a child whose controlling terminal nobody types at.
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20);  // a question on the terminal would wait for ever
        const bool secret = LZipExtract(archive, "secret.txt", dir / "out");
        const bool plain = LZipExtract(archive, "plain.txt", dir / "out");
        _exit(!secret && plain ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        char buffer[256];
        if (read(master, buffer, sizeof buffer) < 0)
            usleep(10000);  // keeps the terminal's output drained
    }
    close(master);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(dir / "out/plain.txt"), "p");
}

TEST_F(ZipToolTest, ProcessReportsProgressAndSkipsEmptyEntries) {
    ASSERT_TRUE(WriteFile(dir / "base/f1", "1"));
    ASSERT_TRUE(WriteFile(dir / "base/s/f2", "2"));
    LProcessZipFileAdd job;
    job.archivePath = dir / "p.zip";
    job.workingFolder = dir / "base";
    job.entries = {"", dir / "base/f1", dir / "base/s/f2"};
    ASSERT_TRUE(LZipCreateEmpty(job.archivePath));
    RecordingProcess process;
    EXPECT_EQ(Process(process, job), eProcessSuccess);
    EXPECT_EQ(process.progress, (std::vector<double>{0.0, 0.0, 1.0 / 3.0}));
    EXPECT_EQ(process.statuses, (std::vector<std::string>{"f1", "f2"}));
    EXPECT_TRUE(process.errors.empty());
    EXPECT_EQ(Names(job.archivePath), (std::vector<std::string>{"f1", "s/f2"}));
}

// The name shown is one that zip works on: while a run goes on, its first
// name (zip takes them in order), and the others once it has added them;
// nothing is shown while the names of a run are only being collected.
TEST_F(ZipToolTest, ANameIsShownAroundTheRunThatAddsIt) {
    using Names = std::vector<std::string>;
    class WatchingProcess : public RecordingProcess {
    public:
        void SetStatus(const char* text, int line) override {
            RecordingProcess::SetStatus(text, line);
            LZipFileIterator it(archive);
            inArchive[text] = it.IsValid() ? it.Names() : Names{};
        }
        bool ProcessWait(unsigned int ms) override {
            if (!statuses.empty())
                shownWhileRunning.insert(statuses.back());
            return RecordingProcess::ProcessWait(ms);
        }
        std::string archive;
        std::map<std::string, Names> inArchive;  // when each name was shown
        std::set<std::string> shownWhileRunning;
    } process;
    LProcessZipFileAdd job;
    job.archivePath = dir / "p.zip";
    job.workingFolder = dir / "base";
    for (const char* name : {"f1", "f2", "f3", "f4"}) {
        ASSERT_TRUE(WriteFile(dir / "base" + "/" + name, name));
        job.entries.push_back(dir / "base" + "/" + name);
    }
    ASSERT_TRUE(LZipCreateEmpty(job.archivePath));
    process.archive = job.archivePath;
    LZipSetArgumentBudget(25);  // two names a run: f1 and f2, then f3 and f4
    const LProcessResult result = Process(process, job);
    LZipSetArgumentBudget(0);
    ASSERT_EQ(result, eProcessSuccess);
    EXPECT_EQ(process.statuses, (Names{"f1", "f2", "f3", "f4"}));
    EXPECT_EQ(process.inArchive, (std::map<std::string, Names>{{"f1", {}},
                                                               {"f2", {"f1", "f2"}},
                                                               {"f3", {"f1", "f2"}},
                                                               {"f4", {"f1", "f2", "f3", "f4"}}}));
    for (const std::string& shown : process.shownWhileRunning)
        EXPECT_TRUE(shown == "f1" || shown == "f3") << shown << " shown while zip ran";
    EXPECT_EQ(process.progress, (std::vector<double>{0.0, 0.0, 0.25, 0.5, 0.75}));
}

TEST_F(ZipToolTest, ProcessErrorsAndStop) {
    ASSERT_TRUE(WriteFile(dir / "base/f1", "1"));
    ASSERT_TRUE(WriteFile(dir / "base/f3", "3"));
    LProcessZipFileAdd job;
    job.archivePath = dir / "p.zip";
    job.workingFolder = dir / "base";
    job.entries = {dir / "base/f1", dir / "base/gone", dir / "base/f3"};
    ASSERT_TRUE(LZipCreateEmpty(job.archivePath));
    RecordingProcess missing;
    EXPECT_EQ(Process(missing, job), eProcessError);
    EXPECT_EQ(missing.errors,
              std::vector<std::string>{"File does not exist: \"" + dir / "base/gone" + "\""});
    EXPECT_EQ(Names(job.archivePath), std::vector<std::string>{"f1"});

    // The tool fails: the archive is not a zip archive.
    LProcessZipFileAdd bad = job;
    bad.archivePath = dir / "garbage.zip";
    ASSERT_TRUE(WriteFile(bad.archivePath, "not an archive"));
    bad.entries = {dir / "base/f1"};
    RecordingProcess failed;
    EXPECT_EQ(Process(failed, bad), eProcessError);
    EXPECT_EQ(failed.errors, std::vector<std::string>{"File could not be added to Zip file: \"" +
                                                      dir / "base/f1" + "\""});

    // A stop once the names are collected ends the job before zip sees them.
    job.entries = {dir / "base/f3", dir / "base/f1"};
    RecordingProcess stop;
    stop.stopAfter = 1;
    EXPECT_EQ(Process(stop, job), eProcessStopped);
    EXPECT_EQ(Names(job.archivePath), std::vector<std::string>{"f1"});
}

// A file removed after it was looked at, before zip reads it: zip alone
// would leave it out with a warning and report success.
TEST_F(ZipToolTest, AFileGoneBeforeZipReadsItFailsTheJob) {
    class RemovingProcess : public RecordingProcess {
    public:
        void SetStatus(const char* text, int line) override {
            RecordingProcess::SetStatus(text, line);
            // shown as zip is about to read the names
            if (line == 0 && std::string(text) == "f1")
                unlink(victim.c_str());
        }
        std::string victim;
    } process;
    ASSERT_TRUE(WriteFile(dir / "base/f1", "1"));
    ASSERT_TRUE(WriteFile(dir / "base/f2", "2"));
    ASSERT_TRUE(WriteFile(dir / "base/f3", "3"));
    process.victim = dir / "base/f2";
    LProcessZipFileAdd job;
    job.archivePath = dir / "p.zip";
    job.workingFolder = dir / "base";
    job.entries = {dir / "base/f1", dir / "base/f2", dir / "base/f3"};
    ASSERT_TRUE(LZipCreateEmpty(job.archivePath));
    EXPECT_EQ(Process(process, job), eProcessError);
    EXPECT_EQ(process.errors, std::vector<std::string>{"File could not be added to Zip file: \"" +
                                                       dir / "base/f2" + "\""});
}

// The adding job hands zip as many names per run as the argument limit
// allows; whatever the runs, the archive holds the same entries under the
// same names, awkward ones included.
TEST_F(ZipToolTest, ProcessRunsKeepEntriesAndAwkwardNames) {
    const std::vector<std::string> names = {
        "plain.txt",       "-dash.txt",       "--",      "-y",
        "line\nbreak.txt", "*.txt",           "[b].txt", "b.txt",
        "q?.txt",          "back\\slash.txt", "sub/-x",  "sub/with space.txt",
        "\"quote\".txt",   "$(touch gotcha)"};
    for (size_t i = 0; i < names.size(); ++i)
        ASSERT_TRUE(WriteFile(dir / ("base/" + names[i]), "data " + std::to_string(i)));
    // 0: the system's limit (one run); 40: about one name per run; 120: a few.
    for (size_t budget : {size_t(0), size_t(40), size_t(120)}) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        LZipSetArgumentBudget(budget);
        LProcessZipFileAdd job;
        job.archivePath = dir / ("p" + std::to_string(budget) + ".zip");
        job.workingFolder = dir / "base";
        for (const std::string& n : names)
            job.entries.push_back(dir / ("base/" + n));
        job.entries.push_back(dir / "base/plain.txt");  // named twice
        ASSERT_TRUE(LZipCreateEmpty(job.archivePath));
        RecordingProcess process;
        EXPECT_EQ(Process(process, job), eProcessSuccess);
        LZipSetArgumentBudget(0);
        EXPECT_TRUE(process.errors.empty());
        const size_t n = job.entries.size();
        ASSERT_EQ(process.progress.size(), n + 1);
        EXPECT_EQ(process.progress.back(), double(n - 1) / double(n));
        EXPECT_EQ(Names(job.archivePath), names);

        // Extracted with control characters allowed (-^), so the line break
        // is checked too.
        ScratchFolder out;
        ASSERT_EQ(
            zeftest::RunProgram({"/usr/bin/unzip", "-q", "-^", job.archivePath, "-d", out.Path()}),
            0);
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(ReadFile(out / names[i]), "data " + std::to_string(i)) << names[i];
        EXPECT_NE(access((dir / "base/gotcha").c_str(), F_OK), 0) << "a shell ran a name";
    }
}

// A stop while zip works on a run ends zip rather than waiting for the
// run: the files do not all go in, and nothing of zip's is left beside the
// archive.
TEST_F(ZipToolTest, StopDuringARunEndsTheTool) {
    LProcessZipFileAdd job;
    job.archivePath = dir / "archive/p.zip";
    job.workingFolder = dir / "base";
    for (int i = 0; i < 3; ++i) {
        const std::string path = dir / ("base/f" + std::to_string(i));
        ASSERT_TRUE(WriteFile(path, zeftest::RandomBytes(1 << 20, i)));
        job.entries.push_back(path);
    }
    ASSERT_TRUE(LCreateFolder(dir / "archive", false));
    ASSERT_TRUE(LZipCreateEmpty(job.archivePath));
    RecordingProcess process;
    process.stopInRun = true;
    EXPECT_EQ(Process(process, job), eProcessStopped);
    LZipFileIterator it(job.archivePath);
    EXPECT_FALSE(it.IsValid() && it.Names().size() == 3);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "archive"))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"p.zip"});
}

TEST_F(ZipToolTest, IteratorRefusesTruncatedAndHostileArchives) {
    std::string archive = dir / "i.zip";
    ASSERT_TRUE(LZipCreateEmpty(archive));
    for (const char* n : {"z", "a", "m"}) {
        ASSERT_TRUE(WriteFile(dir / n, n));
        ASSERT_TRUE(LZipFileAdd(archive, dir / n));
    }
    EXPECT_EQ(Names(archive), (std::vector<std::string>{"z", "a", "m"}));
    const std::string bytes = ReadFile(archive);

    // Every cut-short form is refused (or, once only the end record is
    // lost, no end record is found at all); none crashes.
    for (size_t length = 0; length < bytes.size(); ++length) {
        ASSERT_TRUE(WriteFile(dir / "cut.zip", bytes.substr(0, length)));
        EXPECT_FALSE(LZipFileIterator(dir / "cut.zip").IsValid()) << length;
    }
    // An end record that points past the file, or claims more entries
    // than its directory can hold.
    size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    auto patched = [&](size_t offset, std::string value) {
        std::string b = bytes;
        b.replace(end + offset, value.size(), value);
        return b;
    };
    for (const std::string& hostile :
         {patched(16, std::string("\xF0\xFF\xFF\x7F", 4)),
          patched(12, std::string("\xFF\xFF\xFF\x7F", 4)), patched(10, std::string("\x00\x7F", 2)),
          patched(10, std::string("\xFF\xFF", 2))}) {
        ASSERT_TRUE(WriteFile(dir / "h.zip", hostile));
        EXPECT_FALSE(LZipFileIterator(dir / "h.zip").IsValid());
    }
    // A name length running past the directory.
    std::string b = bytes;
    size_t central = b.find(std::string("PK\x01\x02", 4));
    b[central + 28] = '\xFF';
    b[central + 29] = '\xFF';
    ASSERT_TRUE(WriteFile(dir / "n.zip", b));
    EXPECT_FALSE(LZipFileIterator(dir / "n.zip").IsValid());
    EXPECT_FALSE(LZipFileIterator(dir / "absent.zip").IsValid());
    EXPECT_FALSE(LZipFileIterator(dir.Path()).IsValid());
}

TEST_F(ZipToolTest, ToolReportsStayOffOurStandardOutput) {
    // Our standard output carries the command line's reply.
    std::string archive = dir / "q.zip";
    ASSERT_TRUE(LZipCreateEmpty(archive));
    ASSERT_TRUE(WriteFile(dir / "f.txt", "f"));
    std::string captured = dir / "stdout.txt";
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int file = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(dup2(file, STDOUT_FILENO), 0);
    bool added = LZipFileAdd(archive, dir / "f.txt");
    bool extracted = LZipExtractAll(archive, dir / "out");
    printf("reply\n");
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(file);
    EXPECT_TRUE(added);
    EXPECT_TRUE(extracted);
    EXPECT_EQ(ReadFile(captured), "reply\n");
}

// With many names the first run is shared by several zip processes and
// their archives are joined: the archive must be byte for byte the one a
// single process makes, awkward names, links and empty files included,
// also when later runs add to it. A stop ends every process and leaves
// nothing of theirs.
TEST_F(ZipToolTest, SharedFirstRunMakesTheSameArchive) {
    const std::vector<std::string> awkward = {"-dash", "line\nbreak", "*", "[b]", "q?", "sp ace"};
    std::vector<std::string> entries;
    for (int i = 0; i < 150; ++i) {
        const std::string name = "d" + std::to_string(i % 4) + "/" +
                                 awkward[static_cast<size_t>(i) % awkward.size()] +
                                 std::to_string(i);
        ASSERT_TRUE(WriteFile(dir / ("base/" + name),
                              zeftest::RandomBytes(static_cast<size_t>(i * 97 % 9000), i)));
        entries.push_back(dir / ("base/" + name));
    }
    ASSERT_EQ(symlink("d0/-dash0", (dir / "base/link").c_str()), 0);
    entries.push_back(dir / "base/link");
    ASSERT_TRUE(WriteFile(dir / "base/empty", ""));
    entries.push_back(dir / "base/empty");
    zeftest::SteadyAccessTimes(dir / "base");

    const auto make = [&](unsigned processes, size_t budget, const std::string& archive,
                          bool stopInRun = false) {
        LZipSetParallelRuns(processes);
        LZipSetArgumentBudget(budget);
        LProcessZipFileAdd job;
        job.archivePath = archive;
        job.workingFolder = dir / "base";
        job.entries = entries;
        EXPECT_TRUE(LZipCreateEmpty(job.archivePath));
        RecordingProcess process;
        process.stopInRun = stopInRun;
        const LProcessResult result = Process(process, job);
        LZipSetParallelRuns(0);
        LZipSetArgumentBudget(0);
        if (!stopInRun) {
            EXPECT_TRUE(process.errors.empty());
            EXPECT_EQ(process.progress.size(), entries.size() + 1);
        }
        return result;
    };
    ASSERT_TRUE(LCreateFolder(dir / "out", false));
    // 0: one run for every name; 4000: a shared first run, then runs that add.
    for (size_t budget : {size_t(0), size_t(4000)}) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        const std::string single = dir / ("out/single" + std::to_string(budget) + ".zip");
        ASSERT_EQ(make(1, budget, single), eProcessSuccess);
        EXPECT_EQ(Names(single).size(), entries.size());
        for (unsigned processes : {2u, 3u}) {
            const std::string shared = dir / ("out/shared" + std::to_string(budget) + "-" +
                                              std::to_string(processes) + ".zip");
            ASSERT_EQ(make(processes, budget, shared), eProcessSuccess);
            EXPECT_TRUE(ReadFile(shared) == ReadFile(single)) << processes << " processes";
        }
    }

    ASSERT_TRUE(LCreateFolder(dir / "stop", false));
    EXPECT_EQ(make(2, 0, dir / "stop/p.zip", true), eProcessStopped);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "stop"))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"p.zip"});
}
