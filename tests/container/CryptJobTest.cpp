// The encryption and decryption jobs on real files, with real zip/unzip and
// scripted answers to their dialogs.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "ContainerFixtures.h"
#include "archive/ZipTool.h"
#include "container/CryptJob.h"
#include "crypto/Digest.h"
#include "hash/FileDigest.h"
#include "settings/SettingsKeys.h"
#include "support/OrdinaryUser.h"
#include "support/RecordingProcess.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnv.h"
#include "util/FileDescriptor.h"
#include "util/FileFault.h"
#include "util/Folder.h"
#include "util/Path.h"
#include "util/TempFile.h"

using namespace zeftest;

namespace {

// Fixture for every TEST_F here. SetUp puts the shared settings back to a known state. The static
// helpers build a job around an LCryptJobData and run it through Process, so each test reads the
// result, data.errorText and the recorded reports afterwards.
class CryptJob : public ::testing::Test {
protected:
    // Settings outlive a test, and OutputNames and DecryptionFailures change the output location
    // type. So each test starts with type 0, no fixed output location and an empty compression
    // ignore list, whatever the test before it left.
    void SetUp() override {
        LZipSetPauseMilliseconds(0);
        LSetSetting(zefsettings::kOutputLocationType, 0);
        LSetSetting(zefsettings::kOutputLocation, "");
        LSetSetting(zefsettings::kCompressionIgnoreList, "");
    }

    // The job gets a pointer to data, and data is taken by reference. The fields the job fills in
    // (errorText, encryptFiles, compressFiles, folders and the path it settled on) are therefore
    // visible to the caller after the call.
    static LProcessResult Encrypt(LCryptJobData& data, LProcessInterface& process) {
        LEncryptProcess job{&data};
        return Process(process, job);
    }
    // For tests that only look at the result and at data: the RecordingProcess lives for this call
    // alone, so its statuses and errors are dropped.
    static LProcessResult Encrypt(LCryptJobData& data) {
        RecordingProcess process;
        return Encrypt(data, process);
    }
    // Decryption needs only the container path, the output folder and the password. An empty
    // output folder or password makes the job ask through dialogs, as DecryptionFailures scripts.
    // overwriteAll false makes it ask before replacing existing files, as OverwriteRules scripts.
    static LProcessResult Decrypt(const std::string& container, const std::string& output,
                                  const std::string& password, bool overwriteAll = true,
                                  RecordingProcess* recording = nullptr) {
        LCryptJobData data;
        data.path = container;
        data.outputFolder = output;
        data.password = password;
        data.overwriteAll = overwriteAll;
        LDecryptProcess job{&data};
        // own is built even when recording is given, so both arms of the conditional below are
        // lvalues of one type. The interface chosen outlives the Process call.
        RecordingProcess own;
        return Process(recording ? *recording : own, job);
    }
    // Entries left in the temporary root (the job must clean up).
    static size_t TempLeftovers() {
        // Counts only the entries directly under LTempRoot(), not what is inside them. A job that
        // left one temporary folder full of files adds just 1, and each test expects 0.
        size_t n = 0;
        for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(LTempRoot()))
            ++n;
        return n;
    }
};

// A tree with nested and empty folders, links, empty, 8192- and 8193-byte
// files and a non-ASCII name.
std::map<std::string, std::string> MakeTree(const std::string& root) {
    // Each value is a kind code. "D" is a folder, "F:" is followed by literal content, "R:" by a
    // byte count of random content, and "L:" by a link target. After the loop, the map is compared
    // to ReadTree of the decrypted output.
    std::map<std::string, std::string> tree = {
        {"Docs", "D"},
        {"Docs/empty.txt", "F:"},
        {"Docs/chunk", "R:8192"},
        {"Docs/chunk+1", "R:8193"},
        {"Docs/Ünïcødé ñame.txt", "F:text"},
        {"Docs/Sub", "D"},
        {"Docs/Sub/Deeper", "D"},
        {"Docs/Sub/Deeper/x", "F:x"},
        {"Docs/Sub/Empty", "D"},
        {"Docs/Sub/rel-link", "L:../chunk"},
        {"Docs/Sub/abs-link", "L:/nonexistent/target"},
    };
    // A std::map visits keys in sorted order, so "Docs" is made before anything below it, and
    // "Docs/Sub" before "Docs/Sub/Deeper".
    for (const auto& [path, kind] : tree) {
        const std::string full = root + "/" + path;
        if (kind == "D") {
            std::filesystem::create_directories(full);
        } else if (kind[0] == 'F') {
            WriteFile(full, kind.substr(2));
        } else if (kind[0] == 'R') {
            // The 8192- and 8193-byte files sit exactly on, and one byte past, the 8192-byte chunk
            // that ProgressEvery500Chunks counts in. Their last chunk is therefore either full or
            // holds a single byte.
            const std::string content = RandomBytes(std::stoul(kind.substr(2)), 5);
            WriteFile(full, content);
            // The random bytes are only known here, so the spec "R:n" is replaced by
            // FileEntry(content), the form compared with ReadTree. Assigning to a key that already
            // exists adds no node, so the range-for over tree goes on undisturbed.
            tree[path] = FileEntry(content);
        } else {
            std::filesystem::create_directories(std::filesystem::path(full).parent_path());
            // abs-link points at a path that does not exist. symlink makes the dangling link
            // without looking at its target, and the round trip must carry it unchanged.
            EXPECT_EQ(symlink(kind.substr(2).c_str(), full.c_str()), 0);
        }
    }
    return tree;
}

}  // namespace

// Encrypts a tree with each entry kind MakeTree makes, plus a lone file, then decrypts it and
// compares the whole tree, once for each of the two algorithm values.
TEST_F(CryptJob, RoundTripOfATreeWithBothCiphers) {
    // Algorithms 0 and 1 go through the same encrypt and decrypt checks. SCOPED_TRACE prints which
    // one a failure came from.
    for (uint32_t algorithm : {0u, 1u}) {
        SCOPED_TRACE(algorithm);
        ScratchFolder dir;
        const auto tree = MakeTree(dir / "in");
        ASSERT_TRUE(WriteFile(dir / "top.txt", "top level"));
        LCryptJobData data;
        data.inputItems = {dir / "in/Docs", dir / "top.txt"};
        // The given name ends in ".txt", but the container is written as "report.zef" in the same
        // folder, which the exists check below relies on.
        data.path = dir / "out/report.txt";
        data.password = "correct horse";
        data.algorithm = algorithm;
        std::filesystem::create_directories(dir / "out");
        RecordingProcess process;
        ASSERT_EQ(Encrypt(data, process), eProcessSuccess) << data.errorText;
        EXPECT_TRUE(std::filesystem::exists(dir / "out/report.zef"));
        EXPECT_EQ(TempLeftovers(), 0u);
        EXPECT_EQ(process.Status(0).front(), "Encrypting...");
        EXPECT_EQ(process.Status(1).front(), "Preparing to encrypt");
        const auto encLines = process.Status(1);
        EXPECT_TRUE(std::count(encLines.begin(), encLines.end(), "chunk+1"));
        // The last progress report must equal 1.0 exactly; EXPECT_EQ allows no rounding short of
        // it.
        EXPECT_EQ(process.Progress().back(), 1.0);

        RecordingProcess decrypting;
        ASSERT_EQ(Decrypt(dir / "out/report.zef", dir / "res", "correct horse", true, &decrypting),
                  eProcessSuccess);
        // top.txt was named as an input on its own, so it comes back at the top of the output
        // folder beside Docs, in the "F:" form with its content.
        auto expected = tree;
        expected["top.txt"] = "F:top level";
        EXPECT_EQ(ReadTree(dir / "res"), expected);
        EXPECT_EQ(decrypting.Status(0).front(), "Decrypting...");
        EXPECT_EQ(decrypting.Status(1).front(), "Preparing to decrypt");
        // a link shows its whole target path
        const auto lines = decrypting.Status(1);
        EXPECT_TRUE(std::count(lines.begin(), lines.end(), dir / "res/Docs/Sub/rel-link"));
        // An ordinary file, unlike the link above, is shown on the status line by its bare name.
        EXPECT_TRUE(std::count(lines.begin(), lines.end(), "chunk"));
    }
}

// The container's name comes from the given path with its extension replaced, or from the settings
// when no folder is given.
TEST_F(CryptJob, OutputNames) {
    ScratchFolder dir;
    ASSERT_TRUE(WriteFile(dir / "a", "a"));
    // Only the last extension is swapped: "report.txt" becomes "report.zef", "archive.tar.gz"
    // keeps ".tar" and becomes "archive.tar.zef", and a name with no dot gets ".zef" added.
    for (const auto& [given, expected] :
         std::vector<std::pair<std::string, std::string>>{{"report.txt", "report.zef"},
                                                          {"archive.tar.gz", "archive.tar.zef"},
                                                          {"plain", "plain.zef"}}) {
        LCryptJobData data;
        data.inputItems = {dir / "a"};
        data.path = dir / given;
        data.password = "pw";
        ASSERT_EQ(Encrypt(data), eProcessSuccess) << data.errorText;
        EXPECT_TRUE(std::filesystem::exists(dir / expected)) << expected;
    }
    // Without a folder part and type 2 the container lands in OutputLocation.
    LSetSetting(zefsettings::kOutputLocationType, 2);
    LSetSetting(zefsettings::kOutputLocation, dir / "fixed");
    std::filesystem::create_directories(dir / "fixed");
    LCryptJobData data;
    data.inputItems = {dir / "a"};
    // The path has no folder part at all, so the settings alone decide the folder. With type 2 the
    // container goes into dir/fixed, created just above.
    data.path = "name.txt";
    data.password = "pw";
    ASSERT_EQ(Encrypt(data), eProcessSuccess) << data.errorText;
    EXPECT_TRUE(std::filesystem::exists(dir / "fixed/name.zef"));
}

// Failures before and after the work: a cancelled save dialog, an empty password, a target folder
// that does not exist, and a self-decrypting application whose template cannot be found.
TEST_F(CryptJob, EncryptionFailures) {
    ScratchFolder dir;
    ASSERT_TRUE(WriteFile(dir / "a", "a"));
    {  // save dialog cancelled
        // Cancel queues a cancelled answer for the next dialog. With no data.path the job must ask
        // where to save, so exactly one SaveFile request is recorded, and the job ends stopped,
        // not failed.
        ScriptedDialogs dialogs;
        dialogs.Cancel();
        LCryptJobData data;
        data.inputItems = {dir / "a"};
        data.password = "pw";
        EXPECT_EQ(Encrypt(data), eProcessStopped);
        ASSERT_EQ(dialogs.Requests().size(), 1u);
        EXPECT_EQ(dialogs.Requests()[0].kind, DialogKind::SaveFile);
        EXPECT_EQ(dialogs.Requests()[0].title, "Please specify where to save encrypted file");
        // With no name given, the proposal is an empty stem followed by ".cry".
        EXPECT_EQ(dialogs.Requests()[0].proposedName, ".cry");
    }
    {  // save dialog proposes the name with ".cry", remembers the folder
        ScriptedDialogs dialogs;
        // The answer dir/chosen.zef is used as it is, not matched to the proposed "report.cry",
        // and its folder is stored under kCryptoLastFolder.
        dialogs.File(dir / "chosen.zef");
        LCryptJobData data;
        data.inputItems = {dir / "a"};
        // "report.txt" has no folder part and the location type is 0, so the job asks where to
        // save, proposing the stem with ".cry".
        data.path = "report.txt";
        data.password = "pw";
        EXPECT_EQ(Encrypt(data), eProcessSuccess);
        EXPECT_EQ(dialogs.Requests()[0].proposedName, "report.cry");
        EXPECT_EQ(LGetSetting(zefsettings::kCryptoLastFolder), dir.Path());
        EXPECT_TRUE(std::filesystem::exists(dir / "chosen.zef"));
    }
    struct Row {
        std::string path, password, error;
    };
    // An empty password and a folder that does not exist each fail with their own text. The second
    // fails when the finished file is moved into place. In both cases the temporary root must be
    // empty afterwards.
    for (const Row& row : std::vector<Row>{
             {dir / "x.zef", "", "There is no password."},
             {dir / "missing/x.zef", "pw",
              "Could not move file to \"" + dir / "missing/x.zef" + "\"."},
         }) {
        LCryptJobData data;
        data.inputItems = {dir / "a"};
        data.path = row.path;
        data.password = row.password;
        EXPECT_EQ(Encrypt(data), eProcessError);
        EXPECT_EQ(data.errorText, row.error);
        EXPECT_EQ(TempLeftovers(), 0u);
    }
    {  // self-decrypting application without its template
        // ZEF_DATA_DIR points at a folder that is never made, so the application's template is
        // missing. The ".APP" name alone selects the application, as SelfDecryptingApplication
        // shows without setting selfDecrypt.
        const std::string saved = getenv("ZEF_DATA_DIR") ? getenv("ZEF_DATA_DIR") : "";
        setenv("ZEF_DATA_DIR", (dir / "nodata").c_str(), 1);
        LCryptJobData data;
        data.inputItems = {dir / "a"};
        data.path = dir / "Secret.APP";
        data.password = "pw";
        EXPECT_EQ(Encrypt(data), eProcessError);
        // The variable is put back right after the job and before any check, so later jobs see the
        // value saved above.
        setenv("ZEF_DATA_DIR", saved.c_str(), 1);
        EXPECT_EQ(data.errorText, "Could not create self unpacking file.");
        EXPECT_FALSE(std::filesystem::exists(dir / "Secret.APP"));
        EXPECT_EQ(TempLeftovers(), 0u);

        // An application the user already had there survives the failed build.
        ASSERT_TRUE(WriteFile(dir / "Old.app/Contents/Resources/target.zef", "earlier"));
        ASSERT_TRUE(WriteFile(dir / "Old.app/AppRun", "launcher"));
        setenv("ZEF_DATA_DIR", (dir / "nodata").c_str(), 1);
        data.path = dir / "Old.app";
        // data is reused, so errorText is cleared to be sure the text checked below comes from
        // this second run.
        data.errorText.clear();
        EXPECT_EQ(Encrypt(data), eProcessError);
        setenv("ZEF_DATA_DIR", saved.c_str(), 1);
        EXPECT_EQ(data.errorText, "Could not create self unpacking file.");
        EXPECT_EQ(ReadFile(dir / "Old.app/Contents/Resources/target.zef"), "earlier");
    }
}

// Decryption errors, and the dialogs the job asks through when the output folder or the password
// is missing.
TEST_F(CryptJob, DecryptionFailures) {
    ScratchFolder dir;
    ASSERT_TRUE(WriteFile(dir / "a", "a"));
    LCryptJobData enc;
    enc.inputItems = {dir / "a"};
    enc.path = dir / "c.zef";
    enc.password = "right";
    ASSERT_EQ(Encrypt(enc), eProcessSuccess);

    // A wrong password is reported as "Invalid password" through the process interface, and no
    // output folder is created.
    RecordingProcess process;
    EXPECT_EQ(Decrypt(dir / "c.zef", dir / "out", "wrong", true, &process), eProcessError);
    EXPECT_EQ(process.Errors(), std::vector<std::string>{"Invalid password"});
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));

    // 100 bytes of 'x' are not a container. The job fails without an error message on the
    // interface, unlike a wrong password. An empty container path fails too.
    ASSERT_TRUE(WriteFile(dir / "bad.zef", std::string(100, 'x')));
    RecordingProcess silent;
    EXPECT_EQ(Decrypt(dir / "bad.zef", dir / "out", "right", true, &silent), eProcessError);
    EXPECT_TRUE(silent.Errors().empty());
    EXPECT_EQ(Decrypt("", dir / "out", "right"), eProcessError);

    {  // the folder and password dialogs, cancelled and answered
        ScriptedDialogs dialogs;
        dialogs.Cancel();
        // With no output folder, the job asks for one first; cancelling that dialog stops the job.
        EXPECT_EQ(Decrypt(dir / "c.zef", "", "right"), eProcessStopped);
        EXPECT_EQ(dialogs.Last().title, "Please specify folder to decrypt files to.");
        // Two answers are queued in order. The folder dialog gets dir/chosen, then the password
        // dialog that follows, since the password is empty too, is cancelled.
        dialogs.File(dir / "chosen").Cancel();
        std::filesystem::create_directories(dir / "chosen");
        EXPECT_EQ(Decrypt(dir / "c.zef", "", ""), eProcessStopped);
        EXPECT_EQ(dialogs.Last().kind, DialogKind::Password);
        // The chosen folder is stored under kLastOutputFolder even though the job then stopped at
        // the password.
        EXPECT_EQ(LGetSetting(zefsettings::kLastOutputFolder), dir / "chosen");
        // The same two dialogs, both answered this time, so the job decrypts into dir/chosen.
        dialogs.File(dir / "chosen").Password("right");
        EXPECT_EQ(Decrypt(dir / "c.zef", "", ""), eProcessSuccess);
        EXPECT_EQ(ReadFile(dir / "chosen/a"), "a");
    }
    // type 1: next to the container without a dialog
    LSetSetting(zefsettings::kOutputLocationType, 1);
    std::filesystem::create_directories(dir / "beside");
    // The container is moved into a folder of its own, so "next to the container" means
    // dir/beside. a.txt must appear there with no dialog scripted.
    std::filesystem::rename(dir / "c.zef", dir / "beside/c.zef");
    EXPECT_EQ(Decrypt(dir / "beside/c.zef", "", "right"), eProcessSuccess);
    EXPECT_EQ(ReadFile(dir / "beside/a"), "a");
}

// With overwriteAll off, each existing file raises a question. The answer, and its for-each box,
// decide what is replaced.
TEST_F(CryptJob, OverwriteRules) {
    ScratchFolder dir;
    // The three inputs a, b and c all hold "new". Each output folder below holds the same names
    // with "old", so each decrypted file meets an existing one.
    for (const char* name : {"a", "b", "c"})
        ASSERT_TRUE(WriteFile(dir / (std::string("in/") + name), "new"));
    LCryptJobData enc;
    enc.inputItems = {dir / "in/a", dir / "in/b", dir / "in/c"};
    enc.path = dir / "c.zef";
    enc.password = "pw";
    ASSERT_EQ(Encrypt(enc), eProcessSuccess);

    // Each row scripts the answers, then expects the result, the contents of a, b and c
    // afterwards, and how many questions were asked. The files are asked about in the order a, b,
    // c, so the first answer concerns a.
    struct Row {
        const char* what;
        std::function<void(ScriptedDialogs&)> script;
        LProcessResult result;
        std::string a, b, c;
        size_t questions;
    };
    // "overwrite each" answers per file, a yes, b no, c yes, giving three questions. The "for all"
    // rows tick the box through Button's second argument and are asked once. "cancel" replaces a,
    // then stops at b, leaving b and c old.
    const std::vector<Row> rows = {
        {"overwrite each",
         [](ScriptedDialogs& d) { d.Button("Overwrite").Button("No").Button("Overwrite"); },
         eProcessSuccess, "new", "old", "new", 3},
        {"no for all", [](ScriptedDialogs& d) { d.Button("No", true); }, eProcessSuccess, "old",
         "old", "old", 1},
        {"overwrite for all", [](ScriptedDialogs& d) { d.Button("Overwrite", true); },
         eProcessSuccess, "new", "new", "new", 1},
        {"cancel", [](ScriptedDialogs& d) { d.Button("Overwrite").Button("Cancel"); },
         eProcessStopped, "new", "old", "old", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchFolder out;
        for (const char* name : {"a", "b", "c"})
            ASSERT_TRUE(WriteFile(out / name, "old"));
        ScriptedDialogs dialogs;
        row.script(dialogs);
        // overwriteAll is false, so each existing file causes the "File Exists" question checked
        // below.
        EXPECT_EQ(Decrypt(dir / "c.zef", out.Path(), "pw", false), row.result);
        EXPECT_EQ(ReadFile(out / "a"), row.a);
        EXPECT_EQ(ReadFile(out / "b"), row.b);
        EXPECT_EQ(ReadFile(out / "c"), row.c);
        // Only the first question is checked in full. It quotes the whole output path of a and
        // offers Overwrite, No and Cancel with the for-each box.
        const auto asked = dialogs.Requests();
        ASSERT_EQ(asked.size(), row.questions);
        EXPECT_EQ(asked[0].title, "File Exists");
        EXPECT_EQ(asked[0].text,
                  "File \"" + out / "a" + "\" already exists. Click 'Overwrite' to overwrite it.");
        EXPECT_EQ(asked[0].buttons, (std::vector<std::string>{"Overwrite", "No", "Cancel"}));
        EXPECT_EQ(asked[0].checkBoxText, "Do this for each file or folder.");
    }
    {  // skip-all still creates files that do not exist yet
        ScratchFolder out;
        // b is missing from this folder. The one question, about a, is answered No for all: c
        // stays "old" without a question, and b is written because nothing was there.
        ASSERT_TRUE(WriteFile(out / "a", "old"));
        ASSERT_TRUE(WriteFile(out / "c", "old"));
        ScriptedDialogs dialogs;
        dialogs.Button("No", true);
        EXPECT_EQ(Decrypt(dir / "c.zef", out.Path(), "pw", false), eProcessSuccess);
        EXPECT_EQ(ReadFile(out / "b"), "new");
        EXPECT_EQ(ReadFile(out / "c"), "old");
    }
    {  // overwriteAll asks nothing
        // Nothing is scripted. With overwriteAll true, the existing a is replaced without a
        // question.
        ScratchFolder out;
        ASSERT_TRUE(WriteFile(out / "a", "old"));
        ScriptedDialogs dialogs;
        EXPECT_EQ(Decrypt(dir / "c.zef", out.Path(), "pw", true), eProcessSuccess);
        EXPECT_EQ(ReadFile(out / "a"), "new");
    }
}

TEST_F(CryptJob, CompressionWithIgnoreList) {
    ScratchFolder dir;
    // The list is matched without regard to case: ".jpg" keeps "photo.JPG" out of the archive, and
    // the photo is encrypted as itself.
    ASSERT_TRUE(WriteFile(dir / "in/photo.JPG", "jpeg"));
    ASSERT_TRUE(WriteFile(dir / "in/notes.txt", "notes"));
    ASSERT_TRUE(WriteFile(dir / "in/sub/more.txt", "more"));
    LSetSetting(zefsettings::kCompressionIgnoreList, ".jpg;.png");
    LCryptJobData data;
    data.inputItems = {dir / "in/photo.JPG", dir / "in/notes.txt", dir / "in/sub/more.txt"};
    data.path = dir / "c.zef";
    data.password = "pw";
    data.compress = true;
    ASSERT_EQ(Encrypt(data), eProcessSuccess) << data.errorText;
    // Two files are encrypted and two compressed. notes.txt and sub/more.txt go into the archive.
    // photo.JPG and the archive come back as the two files of the decrypted output.
    EXPECT_EQ(data.encryptFiles.size(), 2u);
    EXPECT_EQ(data.compressFiles.size(), 2u);
    EXPECT_EQ(TempLeftovers(), 0u);
    ASSERT_EQ(Decrypt(dir / "c.zef", dir / "out", "pw"), eProcessSuccess);
    EXPECT_EQ(ReadFile(dir / "out/photo.JPG"), "jpeg");
    ASSERT_TRUE(std::filesystem::exists(dir / "out/crypted.zip"));
    LZipFileIterator names(dir / "out/crypted.zip");
    // The names are relative to dir/in, the folder both archived files share, so more.txt keeps
    // its "sub/" part.
    EXPECT_EQ(names.Names(), (std::vector<std::string>{"notes.txt", "sub/more.txt"}));
}

TEST_F(CryptJob, CompressionPerInputFolder) {
    ScratchFolder dir;
    ASSERT_TRUE(WriteFile(dir / "in/Docs/a.txt", "a"));
    ASSERT_TRUE(WriteFile(dir / "in/Docs/sub/b.txt", "b"));
    ASSERT_TRUE(WriteFile(dir / "elsewhere/c.txt", "c"));
    LCryptJobData data;
    data.inputItems = {dir / "in/Docs", dir / "elsewhere/c.txt"};
    data.path = dir / "c.zef";
    data.password = "pw";
    data.compress = true;
    // compressPerInputFolder names each member after the input it came from. The folder input
    // keeps its own name "Docs/", and the single file is stored by its bare name.
    data.compressPerInputFolder = true;
    ASSERT_EQ(Encrypt(data), eProcessSuccess) << data.errorText;
    ASSERT_EQ(Decrypt(dir / "c.zef", dir / "out", "pw"), eProcessSuccess);
    auto names = LZipFileIterator(dir / "out/crypted.zip").Names();
    // Sorted so the check does not depend on the order in which the groups were archived.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Docs/a.txt", "Docs/sub/b.txt", "c.txt"}));
}

TEST_F(CryptJob, CompressionGroupsFilesByWholeFirstComponent) {
    // Inputs below "abc" and "abcd" (like /home and /home2): each file goes
    // into the archive once, relative to its own group's folder.
    ScratchFolder dir;
    ASSERT_TRUE(WriteFile(dir / "abc/x.txt", "x"));
    ASSERT_TRUE(WriteFile(dir / "abcd/y.txt", "y"));
    const std::filesystem::path saved = std::filesystem::current_path();
    // The working folder is changed so the inputs can be given as relative paths whose first
    // components are "abc" and "abcd".
    std::filesystem::current_path(dir.Path());
    LCryptJobData data;
    data.inputItems = {"abc/x.txt", "abcd/y.txt"};
    data.path = dir / "c.zef";
    data.password = "pw";
    data.compress = true;
    const LProcessResult result = Encrypt(data);
    // It is put back before ASSERT_EQ. A failed ASSERT returns at once and would otherwise leave
    // dir as the working folder for every later test.
    std::filesystem::current_path(saved);
    ASSERT_EQ(result, eProcessSuccess) << data.errorText;
    ASSERT_EQ(Decrypt(dir / "c.zef", dir / "out", "pw"), eProcessSuccess);
    EXPECT_EQ(LZipFileIterator(dir / "out/crypted.zip").Names(),
              (std::vector<std::string>{"x.txt", "y.txt"}));
}

// With compression the bar goes once from 0 to 100: the zip runs move it
// file by file, each run from where the one before it ended, and the
// encryption goes on from there; it never goes back, however the files are
// split into runs.
TEST_F(CryptJob, CompressionAndEncryptionShareOneBar) {
    ScratchFolder dir;
    LTempFolder elsewhere("/var/tmp");  // another first path component: a second run
    ASSERT_TRUE(elsewhere.IsValid());
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(WriteFile(dir / ("in/f" + std::to_string(i) + ".txt"), "here"));
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(WriteFile(elsewhere.Path() + "/g" + std::to_string(i) + ".txt", "there"));
    // photo.jpg is kept out of the archive by the ignore list set below, so encryption has a file
    // of its own after the zip runs. compressFiles then counts the other 10 plus 2 files: 12.
    ASSERT_TRUE(WriteFile(dir / "photo.jpg", "encrypted directly"));
    LSetSetting(zefsettings::kCompressionIgnoreList, ".jpg");
    // Three ways of splitting the same 12 files into zip runs. The first runs once per first path
    // component, two runs here. The second runs once per input folder. The third limits each run
    // by an argument budget of 40.
    const struct {
        const char* what;
        bool perInputFolder;
        size_t argumentBudget;  // 0: every name of a group in one zip run
    } cases[] = {
        {"a run for each first path component", false, 0},
        {"a run for each input folder", true, 0},
        {"runs of a few names", false, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LCryptJobData data;
        data.inputItems = {dir / "in", elsewhere.Path(), dir / "photo.jpg"};
        data.path = dir / "c.zef";
        data.password = "pw";
        data.compress = true;
        data.compressPerInputFolder = c.perInputFolder;
        RecordingProcess process;
        // The budget is global to the zip code. It is set for this job only and put back to 0
        // right after, before any ASSERT can return early.
        LZipSetArgumentBudget(c.argumentBudget);
        const LProcessResult result = Encrypt(data, process);
        LZipSetArgumentBudget(0);
        ASSERT_EQ(result, eProcessSuccess) << data.errorText;
        ASSERT_EQ(data.compressFiles.size(), 12u);

        const std::vector<double> progress = process.Progress();
        ASSERT_FALSE(progress.empty());
        // is_sorted allows equal neighbours but no step down, so a run that started its share from
        // zero again would fail here.
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()))
            << testing::PrintToString(progress);
        EXPECT_EQ(progress.back(), 1.0);
        // From "Compressing..." until "Encrypting..." comes back: a step
        // of its own for each file handed to zip.
        std::set<double> compressing;
        size_t reports = 0;
        bool inCompression = false;
        // Log() holds every report in order, each with a kind prefix; Progress() holds only the
        // values. The nth "progress:" entry of the log is taken as progress[n], so reports counts
        // the progress entries seen and is raised after the lookup.
        for (const std::string& entry : process.Log()) {
            if (entry == "status1:Compressing...")
                inCompression = true;
            else if (entry == "status0:Encrypting...")
                inCompression = false;
            else if (entry.rfind("progress:", 0) == 0 && inCompression)
                compressing.insert(progress[reports]);
            if (entry.rfind("progress:", 0) == 0)
                ++reports;
        }
        // A set keeps distinct values only. Twelve entries mean each of the 12 archived files
        // moved the bar to a value of its own; two files on one value, or a run that reported
        // nothing, would leave fewer.
        EXPECT_EQ(compressing.size(), data.compressFiles.size())
            << testing::PrintToString(compressing);
        ASSERT_EQ(Decrypt(dir / "c.zef", dir / "out", "pw"), eProcessSuccess);
        EXPECT_EQ(LZipFileIterator(dir / "out/crypted.zip").Names().size(), 12u);
        // The next case decrypts into the same folder, so that folder is removed first.
        std::filesystem::remove_all(dir / "out");
    }
}

// A stop keeps the file at the output path and leaves nothing: inside a
// file, and while a large tree is still being collected, which it ends
// long before every entry was listed.
TEST_F(CryptJob, CancelKeepsAnExistingOutputAndLeavesNothing) {
    ScratchFolder dir;
    // 6 << 20 is 6,291,456 random bytes. The first case stops after 100 checks, while this file is
    // being encrypted.
    ASSERT_TRUE(WriteFile(dir / "big", RandomBytes(6 << 20, 7)));
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE(
            WriteFile(dir / ("in/d" + std::to_string(i % 10) + "/f" + std::to_string(i)), "x"));
    std::vector<std::string> single;  // the same files, named one by one
    for (int i = 0; i < 2000; ++i)
        single.push_back(dir / ("in/d" + std::to_string(i % 10) + "/f" + std::to_string(i)));
    const struct {
        const char* what;
        std::vector<std::string> inputs;
        int checks;  // before the stop
    } cases[] = {{"inside a file", {dir / "big"}, 100},
                 {"a large tree", {dir / "in"}, 1},
                 {"many files named one by one", single, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFile(dir / "c.zef", "precious"));
        LCryptJobData data;
        data.inputItems = c.inputs;
        data.path = dir / "c.zef";
        data.password = "pw";
        RecordingProcess process;
        // StopAfterChecks makes the recording interface ask for a stop once the job has checked
        // c.checks times. With 1 the stop comes while the inputs are still being collected.
        process.StopAfterChecks(c.checks);
        EXPECT_EQ(Encrypt(data, process), eProcessStopped);
        // Fewer than 1000 of the 2000 files collected shows that the stop ended the listing,
        // instead of being noticed only after it.
        EXPECT_LT(data.encryptFiles.size(), 1000u) << "the whole tree was collected first";
        // "precious" is the file already at the output path. A stopped job must neither replace
        // nor remove it.
        EXPECT_EQ(ReadFile(dir / "c.zef"), "precious");
        EXPECT_EQ(TempLeftovers(), 0u);
    }
}

// Onto another file system the finished container is copied, which can
// take long: a stop then still ends the job, the copy goes and the file
// that was at the output path stays.
TEST_F(CryptJob, StopDuringTheCopyOntoAnotherFileSystem) {
    ScratchFolder dir;
    ASSERT_TRUE(WriteFile(dir / "big", RandomBytes(6 << 20, 3)));
    ASSERT_TRUE(WriteFile(dir / "out/c.zef", "precious"));
    // The rename into place is refused as crossing file systems: a stop
    // is asked for once the copy has begun.
    LScopedFileFault crossing({LFileFaultOp::Rename, 0, EXDEV, false});
    // Wraps the recording interface so the stop is tied to the moment the rename into place has
    // been refused with EXDEV.
    class StopOnceCopying : public RecordingProcess {
    public:
        explicit StopOnceCopying(const LScopedFileFault& crossing) : crossing_(crossing) {}
        // Every check after the fault's first hit asks for a stop; RecordingProcess::IsToStop then
        // reports it to the job.
        bool IsToStop() override {
            if (crossing_.Hits() > 0)
                RequestStop();
            return RecordingProcess::IsToStop();
        }

    private:
        // A reference, so the hit count is read live. crossing is declared before process, so it
        // is destroyed after it and the reference stays valid for the whole life of the object.
        const LScopedFileFault& crossing_;
    } process(crossing);
    LCryptJobData data;
    data.inputItems = {dir / "big"};
    data.path = dir / "out/c.zef";
    data.password = "pw";
    EXPECT_EQ(Encrypt(data, process), eProcessStopped) << data.errorText;
    EXPECT_EQ(crossing.Hits(), 1u);
    // StopRequested being true shows a check came after the refused rename, while the job was
    // still copying.
    EXPECT_TRUE(process.StopRequested()) << "the copy never began";
    EXPECT_EQ(ReadFile(dir / "out/c.zef"), "precious");
    // out must hold only c.zef: the partly copied file is gone and the old content stays.
    EXPECT_EQ(zeftest::EntryNames(dir / "out"), std::vector<std::string>{"c.zef"});
    EXPECT_EQ(TempLeftovers(), 0u);
}

// A stop asked for while the new file is flushed to the disk (a slow disk;
// no window is served meanwhile) is still taken: the file it would have
// replaced stays, and the job ends stopped, not finished.
TEST_F(CryptJob, AStopWhileTheNewFileIsFlushedKeepsTheOldOne) {
    // Three outputs that could be replaced are each stopped at the flush: a container, an age file
    // and a file written by decryption. An application follows after them.
    ScratchFolder dir;
    ASSERT_TRUE(WriteFile(dir / "in/a.txt", "new a"));
    const struct {
        const char* what;
        uint32_t algorithm;
        bool decrypt;
        std::string old;  // the file that must stay
    } cases[] = {{"container", 0, false, dir / "zef/c.zef"},
                 {"age file", kCryptAlgorithmAge, false, dir / "age/c.age"},
                 {"decrypted file", 0, true, dir / "plain/a.txt"}};
    LCryptJobData source;
    source.inputItems = {dir / "in/a.txt"};
    source.path = dir / "source.zef";
    source.password = "pw";
    ASSERT_EQ(Encrypt(source), eProcessSuccess) << source.errorText;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFile(c.old, "precious"));
        RecordingProcess process;
        // The fault has errno 0 and a callback. When the watched fsync is reached, the callback
        // asks for a stop, as a user would during a slow flush; Hits() of 1 shows it was reached
        // once.
        LScopedFileFault flushing({LFileFaultOp::Fsync, 0, 0, false},
                                  [&process] { process.RequestStop(); });
        LProcessResult result;
        if (c.decrypt) {
            // source.zef holds a.txt. Decrypting it into dir/plain meets the "precious" a.txt
            // there, which Decrypt's default overwriteAll true would replace if the job finished.
            result = Decrypt(source.path, dir / "plain", "pw", true, &process);
        } else {
            LCryptJobData data;
            data.inputItems = {dir / "in/a.txt"};
            data.path = c.old;
            data.password = "pw";
            data.algorithm = c.algorithm;
            data.overwriteAll = true;
            result = Encrypt(data, process);
        }
        EXPECT_EQ(flushing.Hits(), 1u);
        EXPECT_EQ(result, eProcessStopped);
        EXPECT_TRUE(ReadFile(c.old) == "precious");
        // The old file's folder must hold that file alone, so no temporary or half-written file is
        // left beside it. Each case has a folder of its own for this check.
        EXPECT_EQ(EntryNames(LPathFolderPart(c.old)),
                  std::vector<std::string>{LPathFileName(c.old)});
        EXPECT_EQ(TempLeftovers(), 0u);
    }

    // A self-decrypting application that replaces an earlier one: the stop
    // comes while the new one's files are flushed (after its container).
    ASSERT_TRUE(WriteFile(dir / "in/b.txt", "new b"));
    // ZEF_DATA_DIR is left as it is here. This first build must succeed to give an earlier
    // application to replace.
    LCryptJobData app;
    app.inputItems = {dir / "in/a.txt"};
    app.path = dir / "app/c.app";
    app.password = "pw";
    app.selfDecrypt = true;
    ASSERT_EQ(Encrypt(app), eProcessSuccess) << app.errorText;
    const std::string inside = dir / "app/c.app/Contents/Resources/target.zef";
    // earlier is the container inside the first application. After the stopped second build it
    // must be the same byte for byte.
    const std::string earlier = ReadFile(inside);
    ASSERT_FALSE(earlier.empty());
    RecordingProcess process;
    LScopedFileFault flushing({LFileFaultOp::Fsync, 1, 0, false},
                              [&process] { process.RequestStop(); });
    // Only the input changes, to b.txt, so a finished second build would change the container
    // inside.
    app.inputItems = {dir / "in/b.txt"};
    app.overwriteAll = true;
    EXPECT_EQ(Encrypt(app, process), eProcessStopped) << app.errorText;
    EXPECT_EQ(flushing.Hits(), 1u);
    EXPECT_TRUE(ReadFile(inside) == earlier);
    // dir/app must hold c.app alone, with no half-built application beside it.
    EXPECT_EQ(EntryNames(dir / "app"), std::vector<std::string>{"c.app"});
    EXPECT_EQ(TempLeftovers(), 0u);
}

// A folder (or file) named twice goes in once: the container is the one
// made when it is named once.
TEST_F(CryptJob, AnInputNamedTwiceIsStoredOnce) {
    ScratchFolder dir;
    ASSERT_TRUE(WriteFile(dir / "in/a.txt", "a"));
    ASSERT_TRUE(WriteFile(dir / "in/sub/b.txt", "b"));
    ASSERT_TRUE(WriteFile(dir / "c.txt", "c"));
    // EXPECT rather than ASSERT inside the lambda: ASSERT needs a function returning void, and
    // this lambda returns the output's bytes.
    const auto make = [&](std::vector<std::string> inputs, const std::string& path, int algorithm) {
        LCryptJobData data;
        data.inputItems = std::move(inputs);
        data.path = path;
        data.password = "pw";
        data.algorithm = algorithm;
        EXPECT_EQ(Encrypt(data), eProcessSuccess) << data.errorText;
        return ReadFile(path);
    };
    const std::string once = make({dir / "in", dir / "c.txt"}, dir / "once.zef", 0);
    // Inputs named twice must give a container equal byte for byte to naming each once. For that,
    // two algorithm-0 runs over the same inputs have to give identical bytes.
    EXPECT_TRUE(
        make({dir / "in", dir / "c.txt", dir / "in", dir / "c.txt"}, dir / "twice.zef", 0) == once);
    // An age file differs in every byte from run to run, not in size.
    const std::string ageOnce =
        make({dir / "in", dir / "c.txt"}, dir / "once.age", kCryptAlgorithmAge);
    // Only the size is compared: a second copy of in stored inside the file would make it larger.
    EXPECT_EQ(
        make({dir / "in", dir / "c.txt", dir / "in"}, dir / "twice.age", kCryptAlgorithmAge).size(),
        ageOnce.size());
}

// Encrypting a tree that holds the temporary folder (all of /tmp, say)
// with compression: the job's own archive is not taken in as an input.
TEST_F(CryptJob, CompressingATreeThatHoldsTheTemporaryFolder) {
    // With compression, the job's own temporary folder lies inside the tree it is asked to
    // encrypt.
    ScratchFolder dir;
    ASSERT_TRUE(WriteFile(dir / "tree/a.txt", "a"));
    ASSERT_TRUE(LCreateFolder(dir / "tree/tmp", false));
    const std::string saved = getenv("ZEF_TMPDIR") ? getenv("ZEF_TMPDIR") : "";
    // The temporary folder is moved inside the tree being encrypted, and put back right after the
    // job, as in the tests above.
    setenv("ZEF_TMPDIR", (dir / "tree/tmp").c_str(), 1);
    LCryptJobData data;
    data.inputItems = {dir / "tree"};
    data.path = dir / "c.zef";
    data.password = "pw";
    data.compress = true;
    const LProcessResult result = Encrypt(data);
    setenv("ZEF_TMPDIR", saved.c_str(), 1);
    ASSERT_EQ(result, eProcessSuccess) << data.errorText;
    ASSERT_EQ(Decrypt(dir / "c.zef", dir / "out", "pw"), eProcessSuccess);
    // Only a.txt is in the archive; nothing the job placed in tree/tmp was taken in as an input.
    EXPECT_EQ(LZipFileIterator(dir / "out/crypted.zip").Names(), std::vector<std::string>{"a.txt"});
    // tree/tmp must be empty: the job removed its archive and anything else it made there.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "tree/tmp"));
}

// When nothing at all could be read, there is no output: a container (or
// age file) holding nothing, or only the folders the files were in, does
// not take the place of the file there.
TEST_F(CryptJob, NothingReadableLeavesTheOldOutput) {
    ScratchFolder dir;
    // A named pipe is not a regular file and counts as unreadable. folder/sub/fifo is the only
    // thing below folder, so that input offers nothing to read except folders.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directories(dir / "folder/sub");
    ASSERT_EQ(mkfifo((dir / "folder/sub/fifo").c_str(), 0600), 0);
    // Each input in three forms: algorithm 0 without compression, algorithm 0 with it, and an age
    // file. All six must fail with "could not be read" and keep "keep".
    const struct {
        int algorithm;
        bool compress;
        const char* input;
    } cases[] = {
        {0, false, "fifo"},   {0, true, "fifo"},   {int(kCryptAlgorithmAge), false, "fifo"},
        {0, false, "folder"}, {0, true, "folder"}, {int(kCryptAlgorithmAge), false, "folder"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.algorithm) + (c.compress ? " compressed " : " ") + c.input);
        const std::string output = dir / (c.algorithm == 0 ? "f.zef" : "f.age");
        ASSERT_TRUE(WriteFile(output, "keep"));
        LCryptJobData data;
        data.inputItems = {dir / c.input};
        data.path = output;
        data.password = "pw";
        data.algorithm = c.algorithm;
        data.compress = c.compress;
        EXPECT_EQ(Encrypt(data), eProcessError);
        EXPECT_NE(data.errorText.find("could not be read"), std::string::npos) << data.errorText;
        EXPECT_TRUE(ReadFile(output) == "keep") << "the old output was replaced";
        EXPECT_EQ(TempLeftovers(), 0u);
    }
}

// Folders with no files in them, and links that lead back up the tree.
TEST_F(CryptJob, EmptyFoldersAndLinkCycles) {
    ScratchFolder dir;
    std::filesystem::create_directories(dir / "in/Top/Only");
    LCryptJobData data;
    data.inputItems = {dir / "in/Top"};
    data.path = dir / "c.zef";
    data.password = "pw";
    ASSERT_EQ(Encrypt(data), eProcessSuccess);
    // Both folders are recorded, Top and Top/Only, with relative paths that start with "/".
    ASSERT_EQ(data.folders.size(), 2u);
    EXPECT_EQ(data.folders.front().relativePath, "/Top/Only");  // most recent first
    EXPECT_EQ(data.folders.back().relativePath, "/Top");
    const std::string bytes = ReadFile(dir / "c.zef");
    EXPECT_EQ(bytes.substr(8, 4), std::string(4, '\0'));  // fileCount 0
    ASSERT_EQ(Decrypt(dir / "c.zef", dir / "out", "pw"), eProcessSuccess);
    // Although two folders were recorded, decryption gives an empty output tree.
    EXPECT_TRUE(ReadTree(dir / "out").empty());

    // A link back to an ancestor is not followed forever.
    ASSERT_TRUE(WriteFile(dir / "loop/A/file", "f"));
    // "up" points at loop, the parent of A, and "self" at A itself. Followed as folders, both
    // would lead back into A without end.
    ASSERT_EQ(symlink("..", (dir / "loop/A/up").c_str()), 0);
    ASSERT_EQ(symlink(".", (dir / "loop/A/self").c_str()), 0);
    LCryptJobData loop;
    loop.inputItems = {dir / "loop/A"};
    loop.path = dir / "loop.zef";
    loop.password = "pw";
    ASSERT_EQ(Encrypt(loop), eProcessSuccess);
    ASSERT_EQ(Decrypt(dir / "loop.zef", dir / "loopout", "pw"), eProcessSuccess);
    // The file comes back. LinkToAnAncestorFolderIsStoredAsALink checks what becomes of the two
    // links.
    EXPECT_EQ(ReadFile(dir / "loopout/A/file"), "f");
}

TEST_F(CryptJob, DeepTreeBeyondTheNameBound) {
    ScratchFolder dir;
    std::string rel = "/Deep";
    // Each level adds "/a-rather-long-folder-name-" (27 bytes) and its number: 28 bytes for 0 to 9
    // and 29 for 10 to 13. rel is therefore 5 + 280 + 116 = 401 bytes.
    for (int i = 0; i < 14; ++i)
        rel += "/a-rather-long-folder-name-" + std::to_string(i);
    ASSERT_TRUE(WriteFile(dir.Path() + rel + "/leaf.txt", "leaf"));
    ASSERT_GT(rel.size(), 300u);
    LCryptJobData data;
    data.inputItems = {dir / "Deep"};
    data.path = dir / "deep.zef";
    data.password = "pw";
    ASSERT_EQ(Encrypt(data), eProcessSuccess);
    ASSERT_EQ(Decrypt(dir / "deep.zef", dir / "out", "pw"), eProcessSuccess);
    // The leaf must come back at the same 401-byte relative path below out.
    EXPECT_EQ(ReadFile(dir / "out" + rel + "/leaf.txt"), "leaf");
}

// The output is written onto another file system than the job's temporary root.
TEST_F(CryptJob, OutputOnAnotherFileSystem) {
    struct stat shm {
    }, tmp{};
    // /dev/shm and the temporary root must be on different devices (st_dev). Where they share one,
    // a rename between them would not cross file systems, so the test skips.
    if (stat("/dev/shm", &shm) != 0 || stat(LTempRoot().c_str(), &tmp) != 0 ||
        shm.st_dev == tmp.st_dev) {
        GTEST_SKIP() << "/dev/shm is not a separate file system from the temporary folder here";
    }
    LTempFolder shmFolder("/dev/shm");
    ASSERT_TRUE(shmFolder.IsValid());
    ScratchFolder dir;
    ASSERT_TRUE(WriteFile(dir / "a", "across"));
    LCryptJobData data;
    data.inputItems = {dir / "a"};
    // The container's path is in /dev/shm, on a different device from LTempRoot(), as checked
    // above.
    data.path = shmFolder.Path() + "/x.zef";
    data.password = "pw";
    ASSERT_EQ(Encrypt(data), eProcessSuccess) << data.errorText;
    ASSERT_EQ(Decrypt(data.path, dir / "out", "pw"), eProcessSuccess);
    EXPECT_EQ(ReadFile(dir / "out/a"), "across");
}

// Inputs that cannot be read are named in the error text, and the readable rest still goes into
// the output, for containers, compression and age files.
TEST_F(CryptJob, InputsThatCannotBeReadAreNamedAndTheRestIsStored) {
    // Run as an ordinary user: as root every file is readable.
    struct Row {
        const char* what;
        bool compress;
        std::vector<std::string> inputs;  // below the fixture folder
        std::vector<std::string> named;   // in the error text
        std::map<std::string, std::string> stored;
        bool age = false;  // an age file (a tar archive inside) instead
    };
    // Each row gives the inputs, text fragments that must all appear in the error, and the tree
    // expected after decryption. tree/locked comes back as an empty folder, without hidden.txt.
    const std::vector<Row> rows = {
        {"unreadable file",
         false,
         {"in/a.txt", "in/b.txt"},
         {"1 file could not be read and is not in the container: b.txt (Permission denied)."},
         {{"a.txt", "F:a"}}},
        {"vanished file and a pipe",
         false,
         {"in/a.txt", "in/gone.txt", "in/fifo"},
         {"2 files could not be read and are not in the container: ",
          "gone.txt (No such file or directory)", "fifo (Is a named pipe)"},
         {{"a.txt", "F:a"}}},
        {"folder that cannot be listed, pipe inside a folder",
         false,
         {"tree"},
         {"tree/locked (Permission denied)", "tree/fifo (Is a named pipe)"},
         {{"tree", "D"}, {"tree/ok.txt", "F:ok"}, {"tree/locked", "D"}}},
        {"unreadable file while compressing",
         true,
         {"in/a.txt", "in/b.txt"},
         {"b.txt (Permission denied)"},
         {{"crypted.zip", ""}}},
        {"age file: unreadable file, vanished file and a pipe",
         false,
         {"in/a.txt", "in/b.txt", "in/gone.txt", "in/fifo"},
         {"3 files could not be read and are not in the container: ", "b.txt (Permission denied)",
          "gone.txt (No such file or directory)", "fifo (Is a named pipe)"},
         {{"a.txt", "F:a"}},
         true},
        {"age file: folder that cannot be listed, pipe inside a folder",
         false,
         {"tree"},
         {"tree/locked (Permission denied)", "tree/fifo (Is a named pipe)"},
         {{"tree", "D"}, {"tree/ok.txt", "F:ok"}, {"tree/locked", "D"}},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        OrdinaryUserFolder base;
        ASSERT_TRUE(base.IsValid());
        ASSERT_TRUE(WriteFile(base / "in/a.txt", "a"));
        ASSERT_TRUE(WriteFile(base / "in/b.txt", "b"));
        // Mode 0 makes b.txt unreadable, but only for a user other than root. in/gone.txt is never
        // made, so it serves as the vanished file.
        ASSERT_EQ(chmod((base / "in/b.txt").c_str(), 0), 0);
        ASSERT_EQ(mkfifo((base / "in/fifo").c_str(), 0600), 0);
        ASSERT_TRUE(WriteFile(base / "tree/ok.txt", "ok"));
        ASSERT_TRUE(WriteFile(base / "tree/locked/hidden.txt", "h"));
        ASSERT_EQ(mkfifo((base / "tree/fifo").c_str(), 0600), 0);
        // locked gets mode 0 after hidden.txt was written into it, so listing it is refused.
        ASSERT_EQ(chmod((base / "tree/locked").c_str(), 0), 0);
        base.HandOver();
        // an age file gets its own extension
        const std::string container = base / (row.age ? "c.age" : "c.zef");
        const std::string errorFile = base / "error.txt";
        // Run gives back only an int, so the job's error text is carried out through error.txt.
        const int result = base.Run([&] {
            LCryptJobData data;
            for (const std::string& input : row.inputs)
                data.inputItems.push_back(base / input);
            data.path = container;
            data.password = "pw";
            data.compress = row.compress;
            if (row.age)
                data.algorithm = kCryptAlgorithmAge;
            LProcessInterfaceSilent silent;
            LEncryptProcess job{&data};
            const LProcessResult r = Process(silent, job);
            WriteFile(errorFile, data.errorText);
            return static_cast<int>(r);
        });
        // The job ends with eProcessError, yet the container it wrote still decrypts below.
        EXPECT_EQ(result, eProcessError);
        const std::string error = ReadFile(errorFile);
        for (const std::string& part : row.named)
            EXPECT_NE(error.find(part), std::string::npos) << error;
        ScratchFolder out;
        // Decryption happens outside Run.
        ASSERT_EQ(Decrypt(container, out / "res", "pw"), eProcessSuccess);
        std::map<std::string, std::string> tree = ReadTree(out / "res");
        // A compressed container comes back as crypted.zip. Unzipping it shows a.txt as the only
        // member; b.txt was refused.
        if (row.compress) {
            // the archive holds the readable file only
            ASSERT_EQ(tree.count("crypted.zip"), 1u);
            ASSERT_TRUE(LZipExtractAll(out / "res/crypted.zip", out / "unzipped"));
            EXPECT_EQ(ReadTree(out / "unzipped"),
                      (std::map<std::string, std::string>{{"a.txt", "F:a"}}));
        } else {
            EXPECT_EQ(tree, row.stored);
        }
    }
}

// A plain TEST without the fixture: LCryptInputProblemsText is called directly, with no job.
TEST(CryptJobProblemsText, LongListsAreShortenedWithACount) {
    std::vector<LCryptInputProblem> problems;
    // 40 unreadable files plus one that changed while read: far too many names for the length
    // limit, so the list must be cut.
    for (int i = 0; i < 40; ++i)
        problems.push_back({"folder/file-" + std::to_string(i) + ".txt", "Permission denied"});
    // The third member, false, puts log.txt in the second sentence as possibly incomplete, not
    // among the unreadable files.
    problems.push_back({"log.txt", "file changed as we read it", false});
    // Counted rather than named in the first sentence, even though the
    // text ends with the second one.
    bool shortened = false;
    // shortened reports whether names were left out and counted as "more" instead.
    const std::string text = LCryptInputProblemsText(problems, &shortened);
    EXPECT_TRUE(shortened);
    EXPECT_LE(text.size(), 225u) << text;  // fits a one-line command reply
    // rfind(..., 0) == 0 is a starts-with check: the text begins with the count of 40 and the
    // first name.
    EXPECT_EQ(text.rfind("40 files could not be read and are not in the container: "
                         "folder/file-0.txt (Permission denied)",
                         0),
              0u)
        << text;
    // Names left out are summed up before " more.", and the second sentence follows whole.
    EXPECT_NE(text.find(" more. 1 file may be incomplete in the container: log.txt (file "
                        "changed as we read it)."),
              std::string::npos)
        << text;
    // An empty list gives an empty text.
    EXPECT_EQ(LCryptInputProblemsText({}), "");

    // One line whatever the names hold; a long name keeps both ends.
    const std::string deep = "/home/u/" + std::string(300, 'D') + "/leaf\xE2\x82\xAC.txt";
    // The first name holds a newline followed by text like the job's own message. The newline is
    // turned into '?', so the whole text stays on one line.
    const std::string one =
        LCryptInputProblemsText({{"bad\nEncryption finished successfully.", "Permission denied"},
                                 {deep, "File name too long"}});
    EXPECT_EQ(one.find('\n'), std::string::npos) << one;
    EXPECT_NE(one.find("bad?Encryption finished successfully. (Permission denied)"),
              std::string::npos)
        << one;
    // On its own, the long name is cut in the middle: its start "/home/u/DDD", then "...", then
    // its tail with the file name and the reason.
    const std::string single = LCryptInputProblemsText({{deep, "File name too long"}}, &shortened);
    EXPECT_FALSE(shortened) << "a long name is cut, but it is named";
    EXPECT_LE(single.size(), 225u) << single;
    EXPECT_NE(single.find(": /home/u/DDD"), std::string::npos) << single;
    EXPECT_NE(single.find("...DDD"), std::string::npos) << single;
    EXPECT_NE(single.find("/leaf\xE2\x82\xAC.txt (File name too long)."), std::string::npos)
        << single;
}

TEST_F(CryptJob, ProgressEvery500Chunks) {
    // 5,000,000 bytes: one report inside the file after 500 chunks
    // (4,096,000 bytes), on encryption and on decryption.
    ScratchFolder dir;
    // 5,000,000 random bytes: 610 chunks of 8192 hold 4,997,120 of them, so the file needs 611
    // chunks.
    ASSERT_TRUE(WriteFile(dir / "f", RandomBytes(5000000, 8)));
    LCryptJobData data;
    data.inputItems = {dir / "f"};
    data.path = dir / "c.zef";
    data.password = "pw";
    RecordingProcess encrypting;
    ASSERT_EQ(Encrypt(data, encrypting), eProcessSuccess);
    // Keeps only reports strictly between 0 and 1. The start and the end of the job are left out;
    // what remains are the reports made inside the file or between files.
    const auto inside = [](const std::vector<double>& values) {
        std::vector<double> out;
        for (double v : values) {
            if (v > 0.0 && v < 1.0)
                out.push_back(v);
        }
        return out;
    };
    ASSERT_EQ(inside(encrypting.Progress()).size(), 1u);
    EXPECT_NEAR(inside(encrypting.Progress())[0], 4096000.0 / 5000000.0, 1e-9);
    RecordingProcess decrypting;
    ASSERT_EQ(Decrypt(dir / "c.zef", dir / "out", "pw", true, &decrypting), eProcessSuccess);
    ASSERT_EQ(inside(decrypting.Progress()).size(), 1u);
    // On decryption the share is taken of 611 × 8192 = 5,005,312 bytes, the file rounded up to
    // whole chunks, giving 4,096,000 / 5,005,312 ≈ 0.818.
    EXPECT_NEAR(inside(decrypting.Progress())[0], 4096000.0 / (611 * 8192.0), 1e-9);

    // Small files report their share when each is done.
    for (const char* name : {"s/1", "s/2", "s/3", "s/4"})
        ASSERT_TRUE(WriteFile(dir / name, "small"));
    // data is reused: the input is now the folder s with four 5-byte files, and the output is
    // s.zef.
    data.inputItems = {dir / "s"};
    data.path = dir / "s.zef";
    RecordingProcess small;
    ASSERT_EQ(Encrypt(data, small), eProcessSuccess);
    // Each of the four files reports as it is done: 1/4, 2/4 and 3/4 lie inside, and the fourth
    // brings the 1.0 left out as an end.
    EXPECT_EQ(inside(small.Progress()), (std::vector<double>{0.25, 0.5, 0.75}));
}

// The decryption's bar reaches exactly 100 when the files are done, however
// many there are (shares added up one by one fall short of 1.0 for ten), and
// also when the container holds no file at all; it never goes back.
TEST_F(CryptJob, DecryptionProgressEndsAtOne) {
    // File counts from none to 49. With ten, shares of 0.1 added one by one would not reach
    // exactly 1.0.
    for (int files : {0, 1, 3, 10, 49}) {
        SCOPED_TRACE(std::to_string(files) + " files");
        ScratchFolder dir;
        // in/Empty is made in every case, so even with 0 files the input folder holds something to
        // store.
        std::filesystem::create_directories(dir / "in/Empty");
        for (int i = 0; i < files; ++i)
            ASSERT_TRUE(WriteFile(dir / ("in/f" + std::to_string(i)), "small"));
        LCryptJobData data;
        data.inputItems = {dir / "in"};
        data.path = dir / "c.zef";
        data.password = "pw";
        ASSERT_EQ(Encrypt(data), eProcessSuccess) << data.errorText;

        RecordingProcess decrypting;
        ASSERT_EQ(Decrypt(dir / "c.zef", dir / "out", "pw", true, &decrypting), eProcessSuccess);
        const std::vector<double> progress = decrypting.Progress();
        ASSERT_FALSE(progress.empty());
        // The first report must be exactly 0.0 and the last exactly 1.0; EXPECT_EQ on doubles
        // allows no rounding.
        EXPECT_EQ(progress.front(), 0.0);
        EXPECT_EQ(progress.back(), 1.0);
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        // Between the two ends: each file done, as its count of all.
        std::vector<double> inside, expected;
        for (double p : progress) {
            if (p > 0.0 && p < 1.0)
                inside.push_back(p);
        }
        // For 10 files the values expected are 1/10 to 9/10, each from a single division, e.g.
        // double(3)/double(10). The tenth file's 10/10 is the final 1.0. With 0 or 1 file nothing
        // is expected in between.
        for (int i = 1; i < files; ++i)
            expected.push_back(double(i) / double(files));
        EXPECT_EQ(inside, expected);
    }
}

TEST_F(CryptJob, SelfDecryptingApplication) {
    ScratchFolder dir;
    ASSERT_TRUE(WriteFile(dir / "a", "inside the app"));
    LCryptJobData data;
    data.inputItems = {dir / "a"};
    // The upper-case ".APP" ending selects a self-decrypting application here, without selfDecrypt
    // being set.
    data.path = dir / "Secret.APP";
    data.password = "pw";
    ASSERT_EQ(Encrypt(data), eProcessSuccess) << data.errorText;
    EXPECT_EQ(data.path, dir / "Secret.APP");  // the name is kept
    // The container lives inside the application at Contents/Resources/target.zef and can be
    // checked and decrypted directly.
    const std::string container = dir / "Secret.APP/Contents/Resources/target.zef";
    ASSERT_TRUE(LCryptCheckPassword(container, "pw"));
    ASSERT_EQ(Decrypt(container, dir / "out", "pw"), eProcessSuccess);
    EXPECT_EQ(ReadFile(dir / "out/a"), "inside the app");
    EXPECT_EQ(TempLeftovers(), 0u);
}

// Inputs whose stored names would clash, or hold a backslash, are refused before anything is
// written, with each side named.
TEST_F(CryptJob, NamesThatWouldNotComeBackAreRefusedBeforeAnythingIsWritten) {
    ScratchFolder dir;
    LTempFolder elsewhere("/var/tmp");  // another first path component
    ASSERT_TRUE(elsewhere.IsValid());
    ASSERT_TRUE(WriteFile(dir / "d1/f.txt", "one"));
    ASSERT_TRUE(WriteFile(dir / "d2/f.txt", "two"));
    ASSERT_TRUE(WriteFile(dir / "a/sub/x", "a"));
    ASSERT_TRUE(WriteFile(dir / "b/sub/x", "b"));
    // c/sub is a file named like the folders a/sub and b/sub; c/crypted.zip has the archive's
    // name.
    ASSERT_TRUE(WriteFile(dir / "c/sub", "a file named like the folder"));
    ASSERT_TRUE(WriteFile(dir / "c/crypted.zip", "not the archive"));
    // Backslashes, one in a file name and one in a folder name below tree.
    ASSERT_TRUE(WriteFile(dir / "slash/a\\f.txt", "backslash"));
    ASSERT_TRUE(WriteFile(dir / "tree/dir\\sub/y", "backslash folder"));
    ASSERT_TRUE(WriteFile(elsewhere.Path() + "/f.txt", "elsewhere"));
    struct Row {
        const char* what;
        std::vector<std::string> inputs;
        bool compress, perInputFolder;
        std::vector<std::string> named;
    };
    // Every row must fail before anything is written. The error names each clashing input and the
    // name they would share, and neither out.zef nor a temporary entry is left.
    const std::vector<Row> rows = {
        {"two files, one name",
         {dir / "d1/f.txt", dir / "d2/f.txt"},
         false,
         false,
         {dir / "d1/f.txt", dir / "d2/f.txt", "\"f.txt\""}},
        {"two folders, one file path",
         {dir / "a/sub", dir / "b/sub"},
         false,
         false,
         {dir / "a/sub/x", dir / "b/sub/x", "\"sub/x\""}},
        {"a file and a folder",
         {dir / "c/sub", dir / "a/sub"},
         false,
         false,
         {dir / "c/sub", "the folder \"" + dir / "a/sub" + "\""}},
        {"a file named like the archive",
         {dir / "c/crypted.zip", dir / "d1/f.txt"},
         true,
         false,
         {dir / "c/crypted.zip", "\"crypted.zip\""}},
        {"two members of the archive, own names",
         {dir / "d1/f.txt", dir / "d2/f.txt"},
         true,
         true,
         {dir / "d1/f.txt", dir / "d2/f.txt", "in the archive as \"f.txt\""}},
        {"two members of the archive, different first components",
         {dir / "d1/f.txt", elsewhere.Path() + "/f.txt"},
         true,
         false,
         {dir / "d1/f.txt", elsewhere.Path() + "/f.txt", "in the archive as \"f.txt\""}},
        {"backslash in a file name", {dir / "slash/a\\f.txt"}, false, false, {"\"a\\f.txt\""}},
        {"backslash in a folder name", {dir / "tree"}, false, false, {"\"tree/dir\\sub\""}},
        {"backslash in a member of the archive", {dir / "slash"}, true, false, {"\"a\\f.txt\""}},
    };
    // ".zip" on the ignore list keeps c/crypted.zip out of the archive, so it would be stored next
    // to the archive under the same name.
    LSetSetting(zefsettings::kCompressionIgnoreList, ".zip");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LCryptJobData data;
        data.inputItems = row.inputs;
        data.path = dir / "out.zef";
        data.password = "pw";
        data.compress = row.compress;
        data.compressPerInputFolder = row.perInputFolder;
        EXPECT_EQ(Encrypt(data), eProcessError);
        for (const std::string& part : row.named)
            EXPECT_NE(data.errorText.find(part), std::string::npos) << data.errorText;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.zef"));
        EXPECT_EQ(TempLeftovers(), 0u);
    }
    // Compressed, a file named like the archive would be unpacked over it.
    LSetSetting(zefsettings::kCompressionIgnoreList, "");
    {
        // Both inputs lie in c, so with nothing ignored the archive would hold a member named
        // "crypted.zip".
        LCryptJobData member;
        member.inputItems = {dir / "c/crypted.zip", dir / "c/sub"};
        member.path = dir / "out.zef";
        member.password = "pw";
        member.compress = true;
        EXPECT_EQ(Encrypt(member), eProcessError);
        EXPECT_NE(member.errorText.find("\"" + dir / "c/crypted.zip" +
                                        "\" and the archive of compressed files would both be "
                                        "unpacked as \"crypted.zip\"."),
                  std::string::npos)
            << member.errorText;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.zef"));
    }
    // The same file named twice is stored once.
    LCryptJobData data;
    // f.txt is named twice and also lies in d1, which is named too. It comes back once, inside d1,
    // with no copy at the top.
    data.inputItems = {dir / "d1/f.txt", dir / "d1/f.txt", dir / "d1"};
    data.path = dir / "twice.zef";
    data.password = "pw";
    ASSERT_EQ(Encrypt(data), eProcessSuccess) << data.errorText;
    ASSERT_EQ(Decrypt(data.path, dir / "twice", "pw"), eProcessSuccess);
    EXPECT_EQ(ReadTree(dir / "twice"),
              (std::map<std::string, std::string>{{"d1", "D"}, {"d1/f.txt", "F:one"}}));
}

// Where the output may go. Folders, foreign applications, inputs and over-long names are refused
// with exact texts; a line break in the password is refused only for an application.
TEST_F(CryptJob, OutputPlaceRules) {
    ScratchFolder dir;
    ASSERT_TRUE(WriteFile(dir / "in/report.txt", "r"));
    ASSERT_TRUE(WriteFile(dir / "in/other.txt", "o"));
    // My.app is a folder with a file in it, not an application this job made. It must survive the
    // row that names it.
    ASSERT_TRUE(WriteFile(dir / "My.app/docs/important.txt", "keep me"));
    // existing/report.zef must keep "old container" through every row, including those that name
    // it as an input or as the output.
    ASSERT_TRUE(WriteFile(dir / "existing/report.zef", "old container"));
    struct Row {
        const char* what;
        std::vector<std::string> inputs;
        std::string path, password;
        bool selfDecrypt;
        LProcessResult result;
        std::string written;  // the output made, or the text of the error
    };
    // Each row gives the inputs, the path, the password and the selfDecrypt flag, then the path
    // written or the exact error text. 252 'n' plus ".c" is 254 bytes and fits, but with ".zef" it
    // is 256. The long path is "/", 4100 slashes and "x.zef" after dir: 4105 bytes past dir/"",
    // counted as given.
    const std::vector<Row> rows = {
        // A folder is not written into: a question about replacing it was
        // about the folder, not about a file inside (the command line picks
        // a name inside a folder itself).
        {"folder with '/'",
         {dir / "in/report.txt"},
         dir / "existing/",
         "pw",
         false,
         eProcessError,
         "\"" + dir / "existing/" + "\" is a folder; the encrypted file needs a name of its own."},
        {"existing folder",
         {dir / "in/report.txt", dir / "in/other.txt"},
         dir / "existing",
         "pw",
         false,
         eProcessError,
         "\"" + dir / "existing" + "\" is a folder; the encrypted file needs a name of its own."},
        {"a folder that is not a Zef application",
         {dir / "in/report.txt"},
         dir / "My.app",
         "pw",
         true,
         eProcessError,
         "\"" + dir / "My.app" +
             "\" is a folder but not a self-decrypting application made by Zef; it was left as "
             "it is. Choose another name."},
        {"line break in the password of an application",
         {dir / "in/report.txt"},
         dir / "Tool.app",
         "two\nlines",
         true,
         eProcessError,
         "A self-decrypting application cannot use a password with a line break: it reads the "
         "password as one line. Choose another password."},
        {"line break in the password of a container",
         {dir / "in/report.txt"},
         dir / "nl.zef",
         "two\nlines",
         false,
         eProcessSuccess,
         dir / "nl.zef"},
        // The output would take the place of what it is made from.
        {"an input as the output",
         {dir / "in/other.txt", dir / "existing/report.zef"},
         dir / "existing/report.txt",  // the job puts ".zef" on
         "pw",
         false,
         eProcessError,
         "\"" + dir / "existing/report.zef" +
             "\" is one of the files to encrypt; the encrypted file needs a name of its own."},
        {"a file found in an input folder as the output",
         {dir / "existing"},
         dir / "existing/report.zef",
         "pw",
         false,
         eProcessError,
         "\"" + dir / "existing/report.zef" +
             "\" is one of the files to encrypt; the encrypted file needs a name of its own."},
        // A name that fits with its own extension and not with ".zef" is
        // refused before any work, and the reason comes first.
        {"a name too long once it ends in .zef",
         {dir / "in/report.txt"},
         dir / (std::string(252, 'n') + ".c"),
         "pw",
         false,
         eProcessError,
         "The name of the encrypted file is too long (256 bytes; the folder takes at most 255); "
         "choose a shorter one: \"" +
             dir / (std::string(252, 'n') + ".zef") + "\"."},
        {"a path longer than the system takes",
         {dir / "in/report.txt"},
         dir / (std::string(4100, '/') + "x.zef"),
         "pw",
         false,
         eProcessError,
         "The path of the encrypted file is too long (" + std::to_string((dir / "").size() + 4105) +
             " bytes; the system takes at most 4095); choose a shorter one."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LCryptJobData data;
        data.inputItems = row.inputs;
        data.path = row.path;
        data.password = row.password;
        data.selfDecrypt = row.selfDecrypt;
        // ASSERT on the result, since the checks that follow depend on whether the row succeeded.
        ASSERT_EQ(Encrypt(data), row.result) << data.errorText;
        if (row.result == eProcessSuccess) {
            EXPECT_EQ(data.path, row.written);
            // The password with a line break works for a container: the written file accepts it.
            EXPECT_TRUE(LCryptCheckPassword(row.written, row.password));
        } else {
            EXPECT_EQ(data.errorText, row.written);
        }
        EXPECT_EQ(TempLeftovers(), 0u);
    }
    // After all rows, the things a wrong placement could harm are checked: My.app's content, the
    // old container, and no Tool.app from the refused application.
    EXPECT_EQ(ReadFile(dir / "My.app/docs/important.txt"), "keep me");
    EXPECT_EQ(ReadFile(dir / "existing/report.zef"), "old container");
    EXPECT_FALSE(std::filesystem::exists(dir / "Tool.app"));
}

TEST_F(CryptJob, LinkToAnAncestorFolderIsStoredAsALink) {
    ScratchFolder dir;
    ASSERT_TRUE(WriteFile(dir / "a/f.txt", "f"));
    ASSERT_EQ(symlink("..", (dir / "a/up").c_str()), 0);
    ASSERT_EQ(symlink(".", (dir / "a/self").c_str()), 0);
    LCryptJobData data;
    data.inputItems = {dir / "a"};
    data.path = dir / "a.zef";
    data.password = "pw";
    ASSERT_EQ(Encrypt(data), eProcessSuccess) << data.errorText;
    ASSERT_EQ(Decrypt(data.path, dir / "out", "pw"), eProcessSuccess);
    EXPECT_EQ(ReadTree(dir / "out"),
              (std::map<std::string, std::string>{
                  {"a", "D"}, {"a/f.txt", "F:f"}, {"a/up", "L:.."}, {"a/self", "L:."}}));
}

// A small tmpfs stands in for a nearly full drive. Mounting needs root (as
// CI runs); elsewhere the test says why it cannot run.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string& where) : path_(where) {
        std::filesystem::create_directories(path_);
        // A tmpfs of 2 MiB, smaller than the 5 MiB inputs of the tests below.
        const std::vector<std::string> argv{"mount",   "-t",    "tmpfs", "-o",
                                            "size=2m", "tmpfs", path_};
        // Mounting is tried only as root (euid 0) and counts only if mount exits with 0; otherwise
        // the tests using this class skip.
        mounted_ = geteuid() == 0 && RunProgram(argv) == 0;
    }
    // Unmounts only what this object mounted.
    ~SmallFileSystem() {
        if (mounted_)
            RunProgram({"umount", path_});
    }
    bool Mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

// A 2 MiB tmpfs serves first as the output's drive, then as the temporary drive.
TEST_F(CryptJob, NotEnoughFreeSpace) {
    ScratchFolder dir;
    SmallFileSystem small(dir / "small");
    if (!small.Mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    // 5 << 20 is 5,242,880 random bytes, too many for a 2 MiB drive.
    ASSERT_TRUE(WriteFile(dir / "big.bin", RandomBytes(5 << 20, 7)));

    {  // the destination drive is too small
        // "kept" is at the output path on the small drive. The job must find the space short and
        // leave it.
        ASSERT_TRUE(WriteFile(dir / "small/out.zef", "kept"));
        LCryptJobData data;
        data.inputItems = {dir / "big.bin"};
        data.path = dir / "small/out.zef";
        data.password = "pw";
        EXPECT_EQ(Encrypt(data), eProcessError);
        EXPECT_EQ(data.errorText, "Not enough free space on target drive to create encrypted file");
        EXPECT_EQ(ReadFile(dir / "small/out.zef"), "kept");
        EXPECT_EQ(TempLeftovers(), 0u);
    }
    {  // the temporary drive is too small
        // The temporary folder is moved onto the small drive for this block only.
        const std::string saved = getenv("ZEF_TMPDIR");
        setenv("ZEF_TMPDIR", (dir / "small").c_str(), 1);
        LCryptJobData data;
        data.inputItems = {dir / "big.bin"};
        data.path = dir / "out.zef";
        data.password = "pw";
        EXPECT_EQ(Encrypt(data), eProcessError);
        setenv("ZEF_TMPDIR", saved.c_str(), 1);
        EXPECT_EQ(data.errorText, "Not enough free space on drive to create temp file");
        EXPECT_FALSE(std::filesystem::exists(dir / "out.zef"));
        std::vector<std::string> left;
        for (auto& e : std::filesystem::directory_iterator(dir / "small"))
            left.push_back(e.path().filename());
        // The small drive must hold only out.zef from the block above; the job's temporary folder
        // there was removed too.
        EXPECT_EQ(left, std::vector<std::string>{"out.zef"}) << "no temporary folder left behind";
    }
}

TEST_F(CryptJob, CompressingFailsOnAFullTemporaryDrive) {
    ScratchFolder dir;
    SmallFileSystem small(dir / "small");
    if (!small.Mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    // Random bytes do not shrink, so the archive cannot fit on the small drive.
    ASSERT_TRUE(WriteFile(dir / "in/big.txt", RandomBytes(5 << 20, 9)));
    const std::string saved = getenv("ZEF_TMPDIR");
    setenv("ZEF_TMPDIR", (dir / "small").c_str(), 1);
    LCryptJobData data;
    data.inputItems = {dir / "in/big.txt"};
    data.path = dir / "out.zef";
    data.password = "pw";
    data.compress = true;
    RecordingProcess process;
    EXPECT_EQ(Encrypt(data, process), eProcessError);
    setenv("ZEF_TMPDIR", saved.c_str(), 1);
    EXPECT_EQ(data.errorText, "Compressing of files failed.");
    // The first error names the file zip could not add, with its full path in quotes.
    ASSERT_FALSE(process.Errors().empty());
    EXPECT_EQ(process.Errors().front(),
              "File could not be added to Zip file: \"" + dir / "in/big.txt" + "\"");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.zef"));
    // small must be empty: the partial archive and the folders around it were removed.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "small")) << "archive and folders removed";
}

// Appends to a file on a thread of its own while it lives.
class Growing {
public:
    // done_ is declared before writer_, and members are built in declaration order, so done_ is
    // already false when the thread starts.
    explicit Growing(const std::string& path)
        : writer_([this, path] {
              const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
              const std::string block(4096, 'g');
              // Appends a 4096-byte block about every 100 microseconds until done_ is set or a
              // write fails. If the file cannot be opened, the thread ends at once.
              while (fd >= 0 && !done_.load()) {
                  if (write(fd, block.data(), block.size()) < 0)
                      break;
                  std::this_thread::sleep_for(std::chrono::microseconds(100));
              }
              if (fd >= 0)
                  close(fd);
          }) {}
    // Stops the writer and waits for it, so the file no longer grows once the object is gone.
    ~Growing() {
        done_ = true;
        writer_.join();
    }

private:
    std::atomic<bool> done_{false};
    std::thread writer_;
};

// A file is read up to the size it had when opened: one that grows while it
// is read does not keep the job going and is named as changed; a file that
// says it is empty but has content (as /proc files do) is stored whole.
TEST_F(CryptJob, FilesThatChangeWhileReadAreNamedAndSizeZeroFilesAreReadToTheirEnd) {
    ScratchFolder dir;
    const std::string growing = dir / "in/growing.log";
    ASSERT_TRUE(WriteFile(growing, RandomBytes(3 << 20, 9)));
    LCryptJobData data;
    // /proc/self/smaps describes this test process itself.
    data.inputItems = {growing, "/proc/self/smaps"};
    data.path = dir / "c.zef";
    data.password = "pw";
    LProcessResult result;
    {
        // The writer runs only during the job, inside this block; the checks below see a file that
        // no longer grows.
        Growing writer(growing);
        result = Encrypt(data);
    }
    EXPECT_EQ(result, eProcessError);
    EXPECT_NE(data.errorText.find("growing.log (file changed as we read it)"), std::string::npos)
        << data.errorText;
    // The smaps file is stored and is not named as a problem.
    EXPECT_EQ(data.errorText.find("smaps"), std::string::npos) << data.errorText;

    ASSERT_EQ(Decrypt(dir / "c.zef", dir / "out", "pw"), eProcessSuccess);
    // At least the 3 MiB the file held at the start comes back.
    EXPECT_GE(std::filesystem::file_size(dir / "out/growing.log"), std::uintmax_t{3} << 20);
    // The kernel hands out such a file a page or so per read.
    const std::string maps = ReadFile(dir / "out/smaps");
    // More than 8192 bytes and a final newline show the file was read on to its end, not cut after
    // its first read.
    EXPECT_GT(maps.size(), 8192u) << "cut after its first read";
    EXPECT_EQ(maps.back(), '\n');
}

// The same for age files, in the archive form and as the payload itself,
// and for files that zip compresses (zip takes what it finds).
TEST_F(CryptJob, FilesThatChangeWhileReadAreNamedInAgeFilesAndArchivesToo) {
    ScratchFolder dir;
    const std::string growing = dir / "in/growing.txt";
    LSetSetting(zefsettings::kCompressionIgnoreList, ".zip");
    // An age file with a tar archive inside (archive.age), one whose payload is the file itself
    // (growing.txt.age), and a compressed container.
    const struct {
        std::string output;
        uint32_t algorithm;
        bool compress;
    } cases[] = {
        {dir / "archive.age", kCryptAlgorithmAge, false},
        {dir / "growing.txt.age", kCryptAlgorithmAge, false},
        {dir / "compressed.zef", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        // growing.txt is written again for each case, since the writer of the case before left it
        // longer.
        ASSERT_TRUE(WriteFile(growing, RandomBytes(3 << 20, 9)));
        LCryptJobData data;
        data.inputItems = {growing};
        data.path = c.output;
        data.password = "pw";
        data.algorithm = c.algorithm;
        data.compress = c.compress;
        LProcessResult result;
        {
            Growing writer(growing);
            result = Encrypt(data);
        }
        EXPECT_EQ(result, eProcessError);
        EXPECT_NE(data.errorText.find("growing.txt (file changed as we read it)"),
                  std::string::npos)
            << data.errorText;
    }
}

// A container that cannot be written completely never replaces the old one
// and leaves nothing behind: a full disk or a failing device in the middle,
// at the sizes written back, at the flush, the close or the final rename.
TEST_F(CryptJob, WriteFailuresKeepTheOldContainerAndLeaveNothing) {
    ScratchFolder dir;
    ASSERT_TRUE(WriteFile(dir / "in/big", RandomBytes(3 << 20, 4)));
    ASSERT_TRUE(WriteFile(dir / "in/small", "s"));
    struct Row {
        const char* what;
        LFileFault fault;
    };
    // Each row arms one fault: a write failing part way through the payload or at the very first
    // write, or the close, fsync or rename of the finished file failing.
    const Row rows[] = {
        {"disk full inside the payload", {LFileFaultOp::Write, 100000, ENOSPC}},
        {"first write", {LFileFaultOp::Write, 0, EIO}},
        {"close", {LFileFaultOp::Close, 0, EIO}},
        {"flush before replacing", {LFileFaultOp::Fsync, 0, EIO}},
        {"rename into place", {LFileFaultOp::Rename, 0, EIO}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(WriteFile(dir / "c.zef", "precious"));
        LCryptJobData data;
        data.inputItems = {dir / "in/big", dir / "in/small"};
        data.path = dir / "c.zef";
        data.password = "pw";
        LProcessResult result;
        unsigned hits;
        {
            LScopedFileFault fault(row.fault);
            result = Encrypt(data);
            hits = fault.Hits();
        }
        // At least one hit shows the armed operation was reached by the job.
        EXPECT_GE(hits, 1u);
        EXPECT_EQ(result, eProcessError);
        EXPECT_FALSE(data.errorText.empty());
        EXPECT_EQ(ReadFile(dir / "c.zef"), "precious");
        EXPECT_EQ(TempLeftovers(), 0u);
        size_t entries = 0;
        for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.Path()))
            ++entries;
        // dir may hold only in and c.zef, with no temporary file beside the output.
        EXPECT_EQ(entries, 2u) << "only in/ and c.zef";
    }
    // Unarmed, the same job writes the container.
    LCryptJobData data;
    data.inputItems = {dir / "in/big", dir / "in/small"};
    data.path = dir / "c.zef";
    data.password = "pw";
    ASSERT_EQ(Encrypt(data), eProcessSuccess) << data.errorText;
    ASSERT_EQ(Decrypt(dir / "c.zef", dir / "out", "pw"), eProcessSuccess);
    EXPECT_EQ(ReadFile(dir / "out/small"), "s");
}

// The files are opened ahead of their records; with few descriptors left
// (a low limit, many large files held open ahead) each file is still
// stored: one that could not be opened ahead is opened at its turn.
TEST_F(CryptJob, FewDescriptorsStillStoreEveryFile) {
    ScratchFolder dir;
    std::map<std::string, std::string> expected;
    // 150 files of 70,000 + i bytes, from 70,000 to 70,149, each of a different size.
    for (int i = 0; i < 150; ++i) {
        const std::string name = "f" + std::to_string(i);
        const std::string content = RandomBytes(70000 + static_cast<size_t>(i), i);
        ASSERT_TRUE(WriteFile(dir / ("in/" + name), content));
        expected[name] = FileEntry(content);
    }
    size_t open = 0;
    // The count includes the descriptor the directory iterator itself holds, so the limit below
    // leaves at least 40 free.
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++open;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = open + 40;  // far fewer than the files read ahead
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    LCryptJobData data;
    data.inputItems = {dir / "in"};
    data.path = dir / "c.zef";
    data.password = "pw";
    const LProcessResult result = Encrypt(data);
    // The limit is put back before the ASSERT, so a failed job does not leave the process short of
    // descriptors for later tests.
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_EQ(result, eProcessSuccess) << data.errorText;
    ASSERT_EQ(Decrypt(dir / "c.zef", dir / "out", "pw"), eProcessSuccess);
    // The input folder keeps its name, so the files come back under out/in.
    EXPECT_EQ(ReadTree(dir / "out/in"), expected);
}

namespace {

// Folders of 200-byte names, levels deep below root, made one from the
// other (the whole path is longer than the system takes in one call),
// with "leaf.txt" at the bottom. Returns the bottom folder's path.
std::string MakeDeepTree(const std::string& root, int levels) {
    // Each name is 1000 + i (four digits) followed by 196 'd', 200 bytes. 25 levels give over 25 ×
    // 201 = 5025 bytes below root, past the 4096 of PATH_MAX, hence mkdirat and openat relative to
    // the folder above.
    std::filesystem::create_directories(root);
    LFileDescriptor folder(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string path = root;
    // Stops early if a folder cannot be opened; the EXPECTs that follow then fail.
    for (int i = 0; i < levels && folder.IsValid(); ++i) {
        const std::string name = std::to_string(1000 + i) + std::string(196, 'd');
        EXPECT_EQ(mkdirat(folder.Get(), name.c_str(), 0755), 0);
        folder.Reset(openat(folder.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        path += "/" + name;
    }
    LFileDescriptor leaf(openat(folder.Get(), "leaf.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    EXPECT_TRUE(leaf.IsValid() && LWriteFull(leaf.Get(), "leaf", 4));
    // "up" in the bottom folder points at its parent.
    EXPECT_EQ(symlinkat("..", folder.Get(), "up"), 0);  // back to an ancestor
    return path;
}

// The contents of the file at relative below folder (or the target of
// the link there), opened one folder at a time.
std::string ReadDeepFile(const std::string& folder, const std::string& relative,
                         bool link = false) {
    // Walks relative one component at a time with openat, so no call sees more than one name. A
    // relative path without '/' leaves at on folder.
    LFileDescriptor at(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    size_t begin = 0;
    for (size_t end; at.IsValid() && (end = relative.find('/', begin)) != std::string::npos;
         begin = end + 1)
        at.Reset(openat(at.Get(), relative.substr(begin, end - begin).c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Failures come back as marker strings, so the caller's EXPECT_EQ shows which step failed.
    if (!at.IsValid())
        return "(no folder)";
    if (link) {
        // 64 bytes are enough for the contents and targets compared here: "leaf", "top" and "..".
        char target[64];
        const ssize_t n =
            readlinkat(at.Get(), relative.substr(begin).c_str(), target, sizeof target);
        return n < 0 ? "(no link)" : std::string(target, size_t(n));
    }
    LFileDescriptor file(openat(at.Get(), relative.substr(begin).c_str(), O_RDONLY | O_CLOEXEC));
    char buffer[64];
    const ssize_t n = file.IsValid() ? read(file.Get(), buffer, sizeof buffer) : -1;
    return n < 0 ? "(no file)" : std::string(buffer, size_t(n));
}

}  // namespace

// Paths longer than the system takes in one call are read a folder at a
// time: such a tree goes into a container and comes back; an age file
// takes the files whose stored names its unpacking accepts and names the
// others; and the hash reads such a file.
TEST_F(CryptJob, TreesDeeperThanOnePathStillEncrypt) {
    ScratchFolder dir;
    const std::string bottom = MakeDeepTree(dir / "deep", 25);
    ASSERT_GE(bottom.size(), size_t(PATH_MAX));
    ASSERT_TRUE(WriteFile(dir / "deep/top.txt", "top"));
    // dir/"" ends in a separator, so cutting off its length leaves the bottom path relative to
    // dir, starting with "deep/".
    const std::string below = bottom.substr((dir / "").size());  // "deep/…"
    const std::string bottomName = LPathFileName(bottom);
    // An age file cannot store the whole tree's leaf under its long name. That row fails, naming
    // it with "File name too long", yet still stores deep/top.txt.
    const struct {
        const char* what;
        std::string input;
        uint32_t algorithm;
        LProcessResult result;
        std::string leaf;  // relative to the output folder
    } rows[] = {
        {".zef, the whole tree", dir / "deep", 0, eProcessSuccess, below + "/leaf.txt"},
        {".zef, the bottom folder", bottom, 0, eProcessSuccess, bottomName + "/leaf.txt"},
        {"age, the bottom folder", bottom, kCryptAlgorithmAge, eProcessSuccess,
         bottomName + "/leaf.txt"},
        {"age, the whole tree: the leaf's stored name is too long", dir / "deep",
         kCryptAlgorithmAge, eProcessError, "deep/top.txt"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchFolder out;
        LCryptJobData data;
        data.inputItems = {row.input};
        data.algorithm = row.algorithm;
        data.path = out / "deep.zef";
        data.password = "pw";
        ASSERT_EQ(Encrypt(data), row.result) << data.errorText;
        if (row.result != eProcessSuccess) {
            EXPECT_NE(data.errorText.find(" (File name too long)."), std::string::npos)
                << data.errorText;
        }
        // Even the failed row wrote a file that decrypts. Success rows must give "leaf"; the
        // failed one gives "top".
        ASSERT_EQ(Decrypt(data.path, out / "back", "pw"), eProcessSuccess);
        EXPECT_EQ(ReadDeepFile(out / "back", row.leaf),
                  row.result == eProcessSuccess ? "leaf" : "top");
        if (row.result == eProcessSuccess) {
            const std::string folder = row.leaf.substr(0, row.leaf.rfind('/'));
            // The "up" link comes back with its target "..".
            EXPECT_EQ(ReadDeepFile(out / "back", folder + "/up", true), "..");
        }
    }
    // The MD5 of the deep leaf, read by LMD5FileCreateDigest through its over-long path, must
    // match the digest of the 4 bytes "leaf".
    EXPECT_EQ(LMD5FileCreateDigest((bottom + "/leaf.txt").c_str()), LMD5CreateDigest("leaf", 4));
}
