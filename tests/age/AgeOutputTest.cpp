// Decrypted files that replace old ones: flushed before the rename, and a
// replacement that fails leaves the old file and is named with its reason
// while the other files still arrive.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "AgeFixtures.h"
#include "support/OrdinaryUser.h"
#include "support/RecordingProcess.h"
#include "support/TestEnv.h"
#include "util/FileFault.h"
#include "util/Folder.h"

namespace {

constexpr const char* kPassword = "output";
constexpr int kFastWorkFactor = 10;

}  // namespace

TEST(AgeOutput, AFailedReplacementKeepsTheOldFileAndIsNamed) {
    const struct {
        const char* what;
        LFileFault fault;
        const char* reason;
    } cases[] = {
        {"flush before replacing fails", {LFileFaultOp::Fsync, 0, EIO}, "Input/output error"},
        {"rename over the old file refused",
         {LFileFaultOp::Rename, 1, EPERM, false},
         "Operation not permitted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zeftest::ScratchFolder dir;
        ASSERT_TRUE(zeftest::WriteFile(dir / "in/first", "new first"));
        ASSERT_TRUE(zeftest::WriteFile(dir / "in/second", "new second"));
        ASSERT_TRUE(zeftest::WriteFile(dir / "in/third", "new third"));
        ASSERT_EQ(agetest::ZefEncrypt({dir / "in/first", dir / "in/second", dir / "in/third"},
                                      dir / "files.age", kPassword, kFastWorkFactor)
                      .result,
                  eProcessSuccess);
        ASSERT_TRUE(zeftest::WriteFile(dir / "out/second", "old second"));

        LAgeResult r;
        {
            LScopedFileFault fault(c.fault);
            r = agetest::ZefDecrypt(dir / "files.age", dir / "out", kPassword);
            // only the file that replaces one is flushed
            EXPECT_EQ(fault.Hits(), 1u);
        }
        EXPECT_EQ(r.result, eProcessError);
        EXPECT_EQ(r.errorText,
                  "1 file could not be created: " + dir / "out/second" + " (" + c.reason + ").");
        EXPECT_EQ(zeftest::ReadFile(dir / "out/second"), "old second");
        EXPECT_EQ(zeftest::ReadFile(dir / "out/first"), "new first");
        EXPECT_EQ(zeftest::ReadFile(dir / "out/third"), "new third");
        EXPECT_EQ(agetest::List(dir / "out").size(), 3u) << "a staging folder was left";
    }
}

// The output folder as the user names it: reached through a link (a home
// folder often is), through a link further up, or with a "..". The files
// land where the path leads, and the links on the way stay links.
TEST(AgeOutput, AnOutputFolderReachedThroughALinkIsUsedNotReplaced) {
    zeftest::ScratchFolder dir;
    ASSERT_TRUE(zeftest::WriteFile(dir / "in/d/f.txt", "tree"));
    ASSERT_EQ(agetest::ZefEncrypt({dir / "in/d"}, dir / "d.age", kPassword, kFastWorkFactor).result,
              eProcessSuccess);
    ASSERT_TRUE(zeftest::WriteFile(dir / "real/keep.txt", "kept"));
    ASSERT_EQ(symlink("real", (dir / "via").c_str()), 0);
    const struct {
        const char* what;
        std::string destination;
        std::string landsIn;
    } cases[] = {
        {"the output folder is a link", dir / "via", dir / "real"},
        {"a link further up", dir / "via/sub", dir / "real/sub"},
        {"a .. in the path", dir / "in/../dots", dir / "dots"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const LAgeResult r = agetest::ZefDecrypt(dir / "d.age", c.destination, kPassword);
        EXPECT_EQ(r.result, eProcessSuccess) << r.errorText;
        EXPECT_EQ(zeftest::ReadFile(c.landsIn + "/d/f.txt"), "tree");
        struct stat st {};
        ASSERT_EQ(lstat((dir / "via").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
        EXPECT_EQ(zeftest::ReadFile(dir / "real/keep.txt"), "kept");
        // nothing left beside the output (a private unpacking folder)
        const std::vector<std::string> entries = agetest::List(c.landsIn);
        EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                                [](const std::string& e) {
                                    return e != "d" && e != "keep.txt" && e != "sub";
                                }),
                  0);
    }
}

// Decrypting into a folder that is there already: its mode is the user's
// (a private folder stays private), and what the archive holds but is not
// made (a pipe) is named.
TEST(AgeOutput, AnExistingFolderKeepsItsModeAndAPipeIsNamed) {
    zeftest::ScratchFolder dir;
    ASSERT_TRUE(zeftest::WriteFile(dir / "in/d/a.txt", "a"));
    ASSERT_EQ(mkfifo((dir / "in/d/pipe").c_str(), 0600), 0);
    // the real tar keeps the pipe; a single file is sealed as it is
    ASSERT_EQ(zeftest::RunProgram({"tar", "-cf", dir / "d.tar", "-C", dir / "in", "d"}), 0);
    ASSERT_EQ(
        agetest::ZefEncrypt({dir / "d.tar"}, dir / "d.age", kPassword, kFastWorkFactor).result,
        eProcessSuccess);
    ASSERT_TRUE(zeftest::WriteFile(dir / "out/d/private.txt", "mine"));
    ASSERT_EQ(chmod((dir / "out/d").c_str(), 0700), 0);

    const LAgeResult r = agetest::ZefDecrypt(dir / "d.age", dir / "out", kPassword);
    EXPECT_EQ(r.result, eProcessError);
    EXPECT_EQ(r.errorText, "1 file could not be created: " + dir / "out/d/pipe" +
                               " (a device, pipe or socket is not unpacked).");
    EXPECT_EQ(zeftest::ReadFile(dir / "out/d/a.txt"), "a");
    EXPECT_EQ(zeftest::ReadFile(dir / "out/d/private.txt"), "mine");
    struct stat st {};
    ASSERT_EQ(stat((dir / "out/d").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(agetest::List(dir / "out"), std::vector<std::string>{"d"});
}

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

}  // namespace

// Read-only folders and files of the archive, decrypted by an ordinary
// user (root passes every permission check): into a new folder, into one
// that holds the top folder already, and over a file that is there. Each
// is placed and gets the mode the archive gives it.
TEST(AgeOutput, ReadOnlyEntriesArePlacedWithTheirModes) {
    zeftest::OrdinaryUserFolder dir;
    ASSERT_TRUE(dir.IsValid());
    ASSERT_TRUE(zeftest::WriteFile(dir / "in/proj/docs/a.txt", "a"));
    ASSERT_TRUE(zeftest::WriteFile(dir / "in/proj/ro.txt", "read only"));
    ASSERT_TRUE(zeftest::WriteFile(dir / "in/proj/locked", "locked"));
    ASSERT_EQ(chmod((dir / "in/proj/ro.txt").c_str(), 0444), 0);
    ASSERT_EQ(chmod((dir / "in/proj/locked").c_str(), 0), 0);
    ASSERT_EQ(chmod((dir / "in/proj/docs").c_str(), 0555), 0);
    ASSERT_EQ(chmod((dir / "in/proj").c_str(), 0555), 0);
    const bool root = geteuid() == 0;
    if (root) {  // the encryption reads the locked file as root
        ASSERT_EQ(agetest::ZefEncrypt({dir / "in/proj"}, dir / "p.age", kPassword, kFastWorkFactor)
                      .result,
                  eProcessSuccess);
    } else {
        ASSERT_EQ(chmod((dir / "in/proj").c_str(), 0755), 0);
        ASSERT_EQ(unlink((dir / "in/proj/locked").c_str()), 0);
        ASSERT_EQ(chmod((dir / "in/proj").c_str(), 0555), 0);
        ASSERT_EQ(agetest::ZefEncrypt({dir / "in/proj"}, dir / "p.age", kPassword, kFastWorkFactor)
                      .result,
                  eProcessSuccess);
    }
    ASSERT_TRUE(zeftest::WriteFile(dir / "merge/proj/old.txt", "old"));
    ASSERT_TRUE(zeftest::WriteFile(dir / "replace/proj/locked", "old locked"));
    dir.HandOver();

    for (const std::string out : {"fresh", "merge", "replace"}) {
        SCOPED_TRACE(out);
        const mode_t before = ModeOf(dir / out + "/proj");
        const int result = dir.Run([&] {
            const LAgeResult r = agetest::ZefDecrypt(dir / "p.age", dir / out, kPassword);
            if (r.result != eProcessSuccess)
                std::fprintf(stderr, "%s\n", r.errorText.c_str());
            return r.result == eProcessSuccess ? 0 : 1;
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(zeftest::ReadFile(dir / out + "/proj/docs/a.txt"), "a");
        EXPECT_EQ(zeftest::ReadFile(dir / out + "/proj/ro.txt"), "read only");
        EXPECT_EQ(ModeOf(dir / out + "/proj/ro.txt"), 0444u);
        EXPECT_EQ(ModeOf(dir / out + "/proj/docs"), 0555u);
        // a folder that was there keeps its own mode
        EXPECT_EQ(ModeOf(dir / out + "/proj"), out == "fresh" ? 0555u : before);
        if (root) {
            EXPECT_EQ(ModeOf(dir / out + "/proj/locked"), 0u);
            EXPECT_EQ(zeftest::ReadFile(dir / out + "/proj/locked"), "locked");
        }
        EXPECT_EQ(agetest::List(dir / out).size(), 1u) << "a staging folder was left";
    }
}

// A folder inside the output folder that is another file system (a mount
// point): what goes into it is copied there, as a rename cannot.
TEST(AgeOutput, AFolderOnAnotherFileSystemTakesItsFiles) {
    zeftest::ScratchFolder dir;
    ASSERT_TRUE(zeftest::WriteFile(dir / "in/sub/a.txt", "new a"));
    ASSERT_TRUE(zeftest::WriteFile(dir / "in/sub/deeper/b.txt", "new b"));
    ASSERT_TRUE(zeftest::WriteFile(dir / "in/top.txt", "top"));
    ASSERT_EQ(agetest::ZefEncrypt({dir / "in/sub", dir / "in/top.txt"}, dir / "m.age", kPassword,
                                  kFastWorkFactor)
                  .result,
              eProcessSuccess);
    zeftest::ScopedTmpfs other(dir / "out/sub", "4m");
    if (!other.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    ASSERT_TRUE(zeftest::WriteFile(dir / "out/sub/a.txt", "old a"));
    const LAgeResult r = agetest::ZefDecrypt(dir / "m.age", dir / "out", kPassword);
    EXPECT_EQ(r.result, eProcessSuccess) << r.errorText;
    EXPECT_EQ(zeftest::ReadFile(dir / "out/sub/a.txt"), "new a");
    EXPECT_EQ(zeftest::ReadFile(dir / "out/sub/deeper/b.txt"), "new b");
    EXPECT_EQ(zeftest::ReadFile(dir / "out/top.txt"), "top");
    EXPECT_EQ(agetest::List(dir / "out/sub"), (std::vector<std::string>{"a.txt", "deeper"}));
}

// A full disk: a file that does not fit fails the decryption, and the file
// it would have replaced stays as it was (a failed write is only a warning
// to the unpacking library).
TEST(AgeOutput, AFullDiskFailsAndKeepsTheOldFile) {
    zeftest::ScratchFolder dir;
    ASSERT_TRUE(zeftest::WriteFile(dir / "in/m/f1", zeftest::RandomBytes(1500000, 1)));
    ASSERT_TRUE(zeftest::WriteFile(dir / "in/m/f2", zeftest::RandomBytes(1000000, 2)));
    ASSERT_EQ(agetest::ZefEncrypt({dir / "in/m"}, dir / "m.age", kPassword, kFastWorkFactor).result,
              eProcessSuccess);
    zeftest::ScopedTmpfs small(dir / "small", "2m");
    if (!small.Mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    ASSERT_TRUE(zeftest::WriteFile(dir / "small/m/f2", "precious"));
    const LAgeResult r = agetest::ZefDecrypt(dir / "m.age", dir / "small", kPassword);
    EXPECT_EQ(r.result, eProcessError);
    EXPECT_EQ(r.errorText,
              "Could not write \"" + dir / "small/m/f2" + "\" (No space left on device).");
    EXPECT_TRUE(zeftest::ReadFile(dir / "small/m/f2") == "precious") << "the old file was replaced";
    EXPECT_EQ(agetest::List(dir / "small"), std::vector<std::string>{"m"});
}

// A folder of the archive that replaces a file (the user agreed), on a
// file system too small for it: the file stays as it was. Where it fits,
// the folder takes the file's place.
TEST(AgeOutput, AFolderThatCannotReplaceAFileLeavesIt) {
    zeftest::ScratchFolder dir;
    ASSERT_TRUE(zeftest::WriteFile(dir / "in/small/x/big.bin", zeftest::RandomBytes(3000000, 5)));
    ASSERT_TRUE(zeftest::WriteFile(dir / "in/small/y/small.txt", "small"));
    ASSERT_EQ(
        agetest::ZefEncrypt({dir / "in/small"}, dir / "s.age", kPassword, kFastWorkFactor).result,
        eProcessSuccess);
    // the unpacking happens in the output folder, the replacing below it
    zeftest::ScopedTmpfs small(dir / "out/small", "1m");
    if (!small.Mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    ASSERT_TRUE(zeftest::WriteFile(dir / "out/small/x", "precious"));
    ASSERT_TRUE(zeftest::WriteFile(dir / "out/small/y", "replaced"));
    const LAgeResult r = agetest::ZefDecrypt(dir / "s.age", dir / "out", kPassword);
    EXPECT_EQ(r.result, eProcessError);
    EXPECT_EQ(zeftest::ReadFile(dir / "out/small/x"), "precious");
    EXPECT_EQ(zeftest::ReadFile(dir / "out/small/y/small.txt"), "small");
    EXPECT_EQ(zeftest::EntryNames(dir / "out/small"), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(zeftest::EntryNames(dir / "out"), std::vector<std::string>{"small"});
}

// A Cancel at a later question still names what could not be created.
TEST(AgeOutput, AStopStillNamesWhatCouldNotBeCreated) {
    zeftest::ScratchFolder dir;
    ASSERT_TRUE(zeftest::WriteFile(dir / "in/a.txt", "a"));
    ASSERT_TRUE(zeftest::WriteFile(dir / "in/b.txt", "b"));
    ASSERT_EQ(mkfifo((dir / "in/pipe").c_str(), 0600), 0);
    // the real tar keeps the pipe, which is passed over before the stop
    ASSERT_EQ(zeftest::RunProgram(
                  {"tar", "-cf", dir / "two.tar", "-C", dir / "in", "a.txt", "b.txt", "pipe"}),
              0);
    ASSERT_EQ(agetest::ZefEncrypt({dir / "two.tar"}, dir / "two.age", "pw", 10).result,
              eProcessSuccess);
    std::filesystem::create_directories(dir / "out/a.txt");
    ASSERT_TRUE(zeftest::WriteFile(dir / "out/b.txt", "old"));
    LAgeReadOptions options;
    options.password = "pw";
    options.outputFolder = dir / "out";
    std::vector<std::string> asked;
    options.askOverwrite = [&asked](const std::string& target) {
        asked.push_back(target);
        return asked.size() == 1 ? LOverwriteDecision::Overwrite : LOverwriteDecision::Cancel;
    };
    LProcessInterfaceSilent process;
    const LAgeResult r = LAgeReadFile(dir / "two.age", options, process);
    EXPECT_EQ(r.result, eProcessStopped);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(r.notCreatedText, "2 files could not be created: " + dir / "out/a.txt" +
                                    " (a folder of that name is in the way), " + dir / "out/pipe" +
                                    " (a device, pipe or socket is not unpacked).");
    EXPECT_EQ(zeftest::ReadFile(dir / "out/b.txt"), "old");
}

// The system refusing an entry (no inodes left) is named as such, not
// blamed on the archive.
TEST(AgeOutput, AnEntryTheSystemRefusesIsNamedWithItsReason) {
    zeftest::ScratchFolder dir;
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(zeftest::WriteFile(dir / ("in/many/f" + std::to_string(i)), "x"));
    ASSERT_EQ(
        agetest::ZefEncrypt({dir / "in/many"}, dir / "m.age", kPassword, kFastWorkFactor).result,
        eProcessSuccess);
    zeftest::ScopedTmpfs few(dir / "few", "4m,nr_inodes=8");
    if (!few.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const LAgeResult r = agetest::ZefDecrypt(dir / "m.age", dir / "few", kPassword);
    EXPECT_EQ(r.result, eProcessError);
    EXPECT_EQ(r.errorText.rfind("Could not write \"" + dir / "few/many/f", 0), 0u) << r.errorText;
    EXPECT_NE(r.errorText.find("(No space left on device)."), std::string::npos) << r.errorText;
    EXPECT_EQ(zeftest::EntryNames(dir / "few"), std::vector<std::string>{});
}

// The output folder renamed while the files are unpacked: an error, and
// nothing decrypted left anywhere. The private folder went with the
// rename; when the move comes while the library makes an entry, the
// library makes the folders again at their old places (done here by the
// test, as it would): the private folder made again goes too, the folders
// above it stay (one may be the person's own).
TEST(AgeOutput, AnOutputFolderMovedWhileUnpackingEndsInAnError) {
    zeftest::ScratchFolder dir;
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(zeftest::WriteFile(dir / ("in/tree/f" + std::to_string(i)),
                                       zeftest::RandomBytes(100000, i)));
    ASSERT_EQ(
        agetest::ZefEncrypt({dir / "in/tree"}, dir / "t.age", kPassword, kFastWorkFactor).result,
        eProcessSuccess);
    // What happens at the first question about a stop once the private
    // folder is in place: the folder above the output folder is moved
    // away, and then
    enum class Then {
        Nothing,
        MadeAgain,    // the library makes the folders again (done here as it would)
        UsersOwn,     // the person makes an empty folder of the output folder's name
        LinkedAway,   // a link in its place leads to a folder that holds an empty "out"
        OnlyPrivate,  // only the private folder is moved, and made again
    };
    class MoveTheOutputFolder : public zeftest::RecordingProcess {
    public:
        MoveTheOutputFolder(std::string dir, Then then) : dir_(std::move(dir)), then_(then) {}
        bool IsToStop() override {
            if (!moved_) {
                for (const std::string& name : zeftest::EntryNames(dir_ + "/above/out")) {
                    if (name.rfind("zef-", 0) != 0)
                        continue;
                    if (then_ == Then::OnlyPrivate) {
                        const std::string privateFolder = dir_ + "/above/out/" + name;
                        moved_ =
                            rename(privateFolder.c_str(), (dir_ + "/private-moved").c_str()) == 0;
                        zeftest::WriteFile(privateFolder + "/tree/f0", "decrypted");
                        break;
                    }
                    moved_ =
                        rename((dir_ + "/above").c_str(), (dir_ + "/above-moved").c_str()) == 0;
                    if (then_ == Then::MadeAgain)
                        zeftest::WriteFile(dir_ + "/above/out/" + name + "/tree/f0", "decrypted");
                    if (then_ == Then::UsersOwn)
                        LCreateFolder(dir_ + "/above/out", true);
                    if (then_ == Then::LinkedAway)
                        symlink((dir_ + "/elsewhere").c_str(), (dir_ + "/above").c_str());
                    break;
                }
            }
            return RecordingProcess::IsToStop();
        }
        bool moved_ = false;

    private:
        std::string dir_;
        Then then_;
    };
    const struct {
        const char* what;
        Then then;
        bool aboveStays;  // an (empty) output folder is at the old place afterwards
    } cases[] = {{"moved away", Then::Nothing, false},
                 {"made again by the library", Then::MadeAgain, true},
                 {"an empty folder of the person's own", Then::UsersOwn, true},
                 {"only the private folder moved", Then::OnlyPrivate, true},
                 {"a link to another folder", Then::LinkedAway, true}};
    ASSERT_TRUE(LCreateFolder(dir / "elsewhere/out", true));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(LCreateFolder(dir / "above/out", true));
        MoveTheOutputFolder process(dir.Path(), c.then);
        LAgeReadOptions options;
        options.password = kPassword;
        options.outputFolder = dir / "above/out";
        const LAgeResult r = LAgeReadFile(dir / "t.age", options, process);
        ASSERT_TRUE(process.moved_);
        EXPECT_EQ(r.result, eProcessError);
        EXPECT_EQ(r.errorText, "The output folder \"" + dir / "above/out" +
                                   "\" was moved or removed while the files were decrypted; "
                                   "nothing was decrypted.");
        EXPECT_EQ(zeftest::EntryNames(dir / "above-moved/out"), std::vector<std::string>{});
        EXPECT_FALSE(std::filesystem::exists(dir / "private-moved"));
        EXPECT_EQ(std::filesystem::exists(dir / "above/out"), c.aboveStays);
        if (c.aboveStays) {
            EXPECT_EQ(zeftest::EntryNames(dir / "above/out"), std::vector<std::string>{});
        }
        EXPECT_TRUE(std::filesystem::is_directory(dir / "elsewhere/out"));
        std::filesystem::remove_all(dir / "above-moved");
        std::filesystem::remove(dir / "above/out");
        std::filesystem::remove(dir / "above");
    }
}
