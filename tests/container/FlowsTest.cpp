// The main window's encryption and decryption flows with scripted answers:
// exact titles, texts and buttons.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "archive/ZipTool.h"
#include "container/CryptJob.h"
#include "container/Flows.h"
#include "settings/SettingsKeys.h"
#include "support/RecordingProcess.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnv.h"
#include "task/JobRunner.h"

using namespace zeftest;

namespace {

// Fixture for flows driven by scripted dialog answers; every test begins with the same settings,
// so the count and order of dialogs it expects do not depend on the test that ran before it.
class Flows : public ::testing::Test {
protected:
    // Resets each setting a test may change, such as output location type 1 or a ticked "Do not
    // show again.", so none of it carries into the next test.
    void SetUp() override {
        LZipSetPauseMilliseconds(0);
        LSetSetting(zefsettings::kOutputLocationType, 0);
        LSetSetting(zefsettings::kOutputLocation, "");
        LSetSetting(zefsettings::kCompressionIgnoreList, "");
        // False here lets the encryption success box appear; EncryptDroppedFiles ticks that box's
        // check box and then expects this setting to read true, after which no success box is
        // asked for.
        LSetSetting(zefsettings::kShowSuccessEncrypt, false);
    }
    // A container of the given files (compressed when asked; an age file
    // with kCryptAlgorithmAge).
    static void MakeContainer(const std::string& path, const std::vector<std::string>& items,
                              const std::string& password, bool compress = false,
                              uint32_t algorithm = 0) {
        // Builds a real container through the same encryption job the flows use, under a silent
        // process interface rather than scripted dialogs, so decryption tests read genuine files.
        LCryptJobData data;
        data.inputItems = items;
        data.path = path;
        data.password = password;
        data.compress = compress;
        data.algorithm = algorithm;
        LEncryptProcess job{&data};
        LProcessInterfaceSilent silent;
        // A fatal assertion in a void helper returns only from the helper; the test goes on, and
        // the job's error text is printed with the failure.
        ASSERT_EQ(Process(silent, job), eProcessSuccess) << data.errorText;
    }
};

// Uses EXPECT rather than ASSERT so a wrong kind, title and text are all reported in one run.
void ExpectBox(const DialogRequest& r, const std::string& title, const std::string& text) {
    EXPECT_EQ(r.kind, DialogKind::MessageBox);
    EXPECT_EQ(r.title, title);
    EXPECT_EQ(r.text, text);
}

}  // namespace

// The five blocks share one scratch folder and build on each other: dest/first.zef made with "pw"
// in the first block is the one the conflict block later keeps or replaces.
TEST_F(Flows, EncryptDroppedFiles) {
    ScratchFolder dir;
    ASSERT_TRUE(WriteFile(dir / "in/first.txt", "1"));
    ASSERT_TRUE(WriteFile(dir / "in/second.txt", "2"));
    std::filesystem::create_directories(dir / "dest");
    {
        // Answers are used in order: the output folder, the password typed twice, then OK on the
        // success box with its check box ticked by the second argument.
        ScriptedDialogs dialogs;
        dialogs.File(dir / "dest").Password("pw", "pw").Button("OK", true);
        EXPECT_EQ(LEncryptDroppedFiles({dir / "in/first.txt", dir / "in/second.txt"}),
                  eProcessSuccess);
        const auto asked = dialogs.Requests();
        ASSERT_EQ(asked.size(), 3u);
        EXPECT_EQ(asked[0].kind, DialogKind::ChooseFolder);
        EXPECT_EQ(asked[0].title, "Browse for output folder");
        // The encryption password dialog asks for the password to be confirmed.
        EXPECT_TRUE(asked[1].confirm);
        ExpectBox(asked[2], "ZEF Encryption", "Encrypt process finished successfully");
        EXPECT_EQ(asked[2].checkBoxText, "Do not show again.");
        // Two dropped files go into one container, named after the first input: first.txt gives
        // first.zef.
        EXPECT_TRUE(LCryptCheckPassword(dir / "dest/first.zef", "pw"));
        EXPECT_TRUE(LGetSetting(zefsettings::kShowSuccessEncrypt));
    }
    {  // "Do not show again." was ticked; type 1 writes beside the input
        // With the success box switched off and type 1 placing output beside the input, the
        // password prompt is the only dialog left.
        LSetSetting(zefsettings::kOutputLocationType, 1);
        ScriptedDialogs dialogs;
        dialogs.Password("pw2");
        EXPECT_EQ(LEncryptDroppedFiles({dir / "in/second.txt"}), eProcessSuccess);
        EXPECT_EQ(dialogs.Requests().size(), 1u);
        EXPECT_TRUE(LCryptCheckPassword(dir / "in/second.zef", "pw2"));
    }
    {  // a folder dropped with a trailing '/' is named after the folder
        LSetSetting(zefsettings::kOutputLocationType, 1);
        ScriptedDialogs dialogs;
        dialogs.Password("pw3");
        // The container takes the folder's name beside it (in.zef) rather than an empty name
        // inside it, which the trailing '/' would otherwise give.
        EXPECT_EQ(LEncryptDroppedFiles({dir / "in/"}), eProcessSuccess);
        EXPECT_TRUE(LCryptCheckPassword(dir / "in.zef", "pw3"));
        EXPECT_FALSE(std::filesystem::exists(dir / "in/.zef"));
    }
    {  // an earlier container of that name is replaced only when the user says so
        LSetSetting(zefsettings::kOutputLocationType, 0);
        // first.png maps to the same container name as first.txt, so this drop collides with
        // dest/first.zef from the first block.
        ASSERT_TRUE(WriteFile(dir / "in/first.png", "other"));
        ScriptedDialogs dialogs;
        dialogs.File(dir / "dest").Button("Cancel");
        // Cancel in the conflict box stops the job, and the old container still opens with "pw".
        EXPECT_EQ(LEncryptDroppedFiles({dir / "in/first.png"}), eProcessStopped);
        ExpectBox(
            dialogs.Last(), "Output File Conflict",
            "File \"" + dir / "dest/first.zef" + "\" already exists. Do you wish to overwrite it?");
        EXPECT_TRUE(LCryptCheckPassword(dir / "dest/first.zef", "pw"));
        // The second attempt answers Overwrite and gives a new password, and the container then
        // opens only with "new".
        dialogs.File(dir / "dest").Button("Overwrite").Password("new");
        EXPECT_EQ(LEncryptDroppedFiles({dir / "in/first.png"}), eProcessSuccess);
        EXPECT_TRUE(LCryptCheckPassword(dir / "dest/first.zef", "new"));
    }
    {  // cancelled folder dialog ends silently; a failure shows its box
        LSetSetting(zefsettings::kOutputLocationType, 0);
        ScriptedDialogs dialogs;
        // Cancelling the folder chooser returns Stopped with no message box.
        dialogs.Cancel();
        EXPECT_EQ(LEncryptDroppedFiles({dir / "in/first.txt"}), eProcessStopped);
        // The chosen folder does not exist, so the job fails when it moves its result there, and
        // the box shows the general message followed by that reason.
        dialogs.File(dir / "missing").Password("pw").Button("OK");
        EXPECT_EQ(LEncryptDroppedFiles({dir / "in/first.txt"}), eProcessError);
        // the reason follows the message
        ExpectBox(dialogs.Last(), "ZEF Encryption Software",
                  "Encryption aborted due to errors\nCould not move file to \"" +
                      dir / "missing/first.zef" + "\".");
    }
}

TEST_F(Flows, DecryptChosenFileWithDecompression) {
    ScratchFolder dir;
    ASSERT_TRUE(WriteFile(dir / "in/a.txt", "A"));
    ASSERT_TRUE(WriteFile(dir / "in/b.txt", "B"));
    ASSERT_TRUE(WriteFile(dir / "in/c.txt", "C"));
    // Compressing makes decryption yield crypted.zip, which is what leads to the Decompress
    // question.
    MakeContainer(dir / "box.zef", {dir / "in/a.txt", dir / "in/b.txt", dir / "in/c.txt"}, "pw",
                  true);
    std::filesystem::create_directories(dir / "out");
    // Existing a.txt and b.txt produce the two "File Exists" questions; c.txt is new.
    ASSERT_TRUE(WriteFile(dir / "out/a.txt", "old a"));
    ASSERT_TRUE(WriteFile(dir / "out/b.txt", "old b"));

    ScriptedDialogs dialogs;
    dialogs.File(dir / "box.zef")
        .Password("pw")
        .File(dir / "out")
        .Button("Decompress")
        .Button("Overwrite")
        .Button("Skip")
        .Button("OK");
    // An empty path makes the flow open the file chooser first.
    EXPECT_EQ(LDecryptChosenFile(""), eProcessSuccess);
    const auto asked = dialogs.Requests();
    ASSERT_EQ(asked.size(), 7u);
    EXPECT_EQ(asked[0].kind, DialogKind::OpenFile);
    EXPECT_EQ(asked[0].title, "Select file to decrypt");
    EXPECT_EQ(asked[0].filter.name, "ZEF files");
    // age files are opened from the same chooser
    EXPECT_EQ(asked[0].filter.extensions, (std::vector<std::string>{"zef", "age"}));
    EXPECT_EQ(asked[2].title, "Please specify folder to decrypt files to.");
    ExpectBox(asked[3], "Decompress",
              "Some of the files were compressed before encryption.  would you like to extract "
              "them now?");
    EXPECT_EQ(asked[3].buttons, (std::vector<std::string>{"Decompress", "Leave Compressed"}));
    ExpectBox(asked[4], "File Exists",
              "File \"a.txt\" already exists.  Click 'Overwrite' to overwrite it.");
    EXPECT_EQ(asked[4].buttons, (std::vector<std::string>{"Overwrite", "Skip", "Cancel"}));
    EXPECT_EQ(asked[4].checkBoxText, "Do this for each file or folder.");
    ExpectBox(asked[6], "Decryption Successful", "All files decrypted successfully.");
    EXPECT_EQ(ReadFile(dir / "out/a.txt"), "A");
    // Skip leaves the old content; Overwrite replaced a.txt.
    EXPECT_EQ(ReadFile(dir / "out/b.txt"), "old b");
    EXPECT_EQ(ReadFile(dir / "out/c.txt"), "C");
    // The archive stays in the output folder after extraction.
    EXPECT_TRUE(std::filesystem::exists(dir / "out/crypted.zip"));
    // The container's folder is remembered as the last input folder, and the chosen folder as the
    // last output folder.
    EXPECT_EQ(LGetSetting(zefsettings::kLastInputFolder), dir.Path());
    EXPECT_EQ(LGetSetting(zefsettings::kLastOutputFolder), dir / "out");

    // Cancel in the extraction ends without the success box.
    dialogs.ClearRequests();
    // The path is given, so no chooser. out/crypted.zip is left from the first run, so Overwrite
    // answers that conflict, Decompress follows, and Cancel answers the a.txt conflict, which
    // stops the job.
    dialogs.Password("pw")
        .File(dir / "out")
        .Button("Overwrite")
        .Button("Decompress")
        .Button("Cancel");
    EXPECT_EQ(LDecryptChosenFile(dir / "box.zef"), eProcessStopped);
    EXPECT_FALSE(dialogs.Shown("All files decrypted successfully."));
}

// Each case is refused or stopped before anything is written, except the last two, which succeed.
TEST_F(Flows, DecryptChosenFileRefusals) {
    ScratchFolder dir;
    ASSERT_TRUE(WriteFile(dir / "in/a.txt", "A"));
    MakeContainer(dir / "box.zef", {dir / "in/a.txt"}, "pw");
    // The upper-case CRY copy is the one decrypted at the end of this test.
    std::filesystem::copy_file(dir / "box.zef", dir / "old.CRY");
    ASSERT_TRUE(WriteFile(dir / "junk.zef", "not a container at all, but long enough......."));
    ScriptedDialogs dialogs;

    // A file that is not a container gets one box and no password prompt.
    dialogs.Button("OK");
    EXPECT_EQ(LDecryptChosenFile(dir / "in/a.txt"), eProcessError);
    ExpectBox(dialogs.Last(), "ZEF Encryption Software", "Not a valid ZEF or CRY file");

    // A wrong password is said and asked again, until Cancel or the right one.
    dialogs.ClearRequests();
    // Trace: "bad" shows "Invalid Password", OK; "worse" shows it again, OK; Cancel at the third
    // prompt ends the flow, giving two message boxes in all.
    dialogs.Password("bad").Button("OK").Password("worse").Button("OK").Cancel();
    EXPECT_EQ(LDecryptChosenFile(dir / "box.zef"), eProcessStopped);
    EXPECT_EQ(dialogs.Requests(DialogKind::MessageBox).size(), 2u);
    ExpectBox(dialogs.Requests(DialogKind::MessageBox).back(), "ZEF Encryption Software",
              "Invalid Password");
    // The password never matched, so no output folder was reached and nothing was written.
    EXPECT_FALSE(std::filesystem::exists(dir / "a.txt"));
    LSetSetting(zefsettings::kOutputLocationType, 1);
    // With type 1 no folder is asked; the first OK dismisses "Invalid Password" and the second the
    // success box.
    dialogs.Password("bad").Button("OK").Password("pw").Button("OK");
    EXPECT_EQ(LDecryptChosenFile(dir / "box.zef"), eProcessSuccess);
    EXPECT_EQ(ReadFile(dir / "a.txt"), "A");
    std::filesystem::remove(dir / "a.txt");
    LSetSetting(zefsettings::kOutputLocationType, 0);

    // A pipe named like a container is refused at once, without a password.
    ASSERT_EQ(mkfifo((dir / "pipe.zef").c_str(), 0600), 0);
    dialogs.ClearRequests();
    dialogs.Button("OK");
    EXPECT_EQ(LDecryptChosenFile(dir / "pipe.zef"), eProcessError);
    ASSERT_EQ(dialogs.Requests().size(), 1u);
    ExpectBox(dialogs.Last(), "ZEF Encryption Software",
              "\"" + dir / "pipe.zef" + "\" is a pipe, not an encrypted file.");

    // The empty password is answered with a box, the prompt comes back, and Cancel ends the flow.
    dialogs.Password("").Button("OK").Cancel();
    EXPECT_EQ(LDecryptChosenFile(dir / "box.zef"), eProcessStopped);
    EXPECT_TRUE(dialogs.Shown("Empty passwords are not allowed."));

    // ".cry" decrypts here; type 1 puts the files beside the container
    LSetSetting(zefsettings::kOutputLocationType, 1);
    // Type 1 puts a.txt beside old.CRY, that is, in the scratch folder itself.
    dialogs.Password("pw").Button("OK");
    EXPECT_EQ(LDecryptChosenFile(dir / "old.CRY"), eProcessSuccess);
    EXPECT_EQ(ReadFile(dir / "a.txt"), "A");
    ExpectBox(dialogs.Last(), "Decryption Successful", "All files decrypted successfully.");
}

// Dropped files are filtered for containers; LDecryptContainerByPath shows its own wording for a
// failure.
TEST_F(Flows, DecryptDroppedFilesAndByPath) {
    ScratchFolder dir;
    ASSERT_TRUE(WriteFile(dir / "in/a.txt", "A"));
    MakeContainer(dir / "one.zef", {dir / "in/a.txt"}, "pw");
    std::filesystem::copy_file(dir / "one.zef", dir / "two.cry");
    // Sixty-four bytes of filler still reach the folder and password prompts and fail only in
    // decryption, unlike the 40-byte cut in DamagedHeaderIsNotTakenForAWrongPassword.
    ASSERT_TRUE(WriteFile(dir / "bad.zef", std::string(64, 'x')));
    std::filesystem::create_directories(dir / "out");
    ScriptedDialogs dialogs;

    // ".cry" and other files are passed over; the job asks folder and password
    dialogs.File(dir / "out").Password("pw").Button("OK");
    // Only one.zef is decrypted, so one folder, one password and one success box are asked for.
    EXPECT_EQ(LDecryptDroppedFiles({dir / "two.cry", dir / "one.zef", dir / "in/a.txt"}),
              eProcessSuccess);
    EXPECT_EQ(ReadFile(dir / "out/a.txt"), "A");
    ExpectBox(dialogs.Last(), "Decryption Successful", "All files decrypted successfully.");

    // A drop without a container decrypts nothing, and says so.
    dialogs.ClearRequests();
    dialogs.Button("OK");
    // With no .zef among the dropped files, the flow returns Error and says why.
    EXPECT_EQ(LDecryptDroppedFiles({dir / "two.cry", dir / "in/a.txt"}), eProcessError);
    ExpectBox(dialogs.Last(), "Decryption Error", kNoDroppedContainerText);

    dialogs.ClearRequests();
    // The same bad file is dropped twice: the first failure offers Continue because a file
    // remains, and the second has nothing left to continue to.
    dialogs.File(dir / "out").Password("pw").Button("Continue");
    dialogs.File(dir / "out").Password("pw").Button("OK");
    EXPECT_EQ(LDecryptDroppedFiles({dir / "bad.zef", dir / "bad.zef"}), eProcessError);
    const auto boxes = dialogs.Requests(DialogKind::MessageBox);
    ASSERT_EQ(boxes.size(), 2u);
    ExpectBox(boxes[0], "Decryption Error",
              "Decryption of file \"" + dir / "bad.zef" +
                  "\" failed due to error.  Continue decrypting other files?");
    EXPECT_EQ(boxes[0].buttons.front(), "Continue");
    ExpectBox(boxes[1], "Decryption Error",
              "Decryption of file \"" + dir / "bad.zef" + "\" failed due to error.");

    dialogs.ClearRequests();
    dialogs.File(dir / "out").Password("pw").Button("OK");
    // A failure by path is titled and worded like the chooser's errors, not like the dropped-file
    // box.
    EXPECT_EQ(LDecryptContainerByPath(dir / "bad.zef"), eProcessError);
    ExpectBox(dialogs.Last(), "ZEF Encryption Software", "Decryption aborted due to errors");
    // out/a.txt remains from the first drop, so Overwrite answers its conflict.
    dialogs.File(dir / "out").Password("pw").Button("Overwrite");
    EXPECT_EQ(LDecryptContainerByPath(dir / "one.zef"), eProcessSuccess);
}

// The archive holds the link "sub", an entry "sub/evil.txt" and "other.txt"; extracting the second
// entry through the link would write into "outside".
TEST_F(Flows, DecompressionNeverWritesThroughLinks) {
    ScratchFolder dir;
    ASSERT_TRUE(WriteFile(dir / "in/sub/evil.txt", "evil"));
    ASSERT_TRUE(WriteFile(dir / "in/other.txt", "fine"));
    std::filesystem::create_directories(dir / "links");
    // The link is made while its target is missing; the target is created before decryption, so a
    // write through the link would land there.
    ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "links/sub").c_str()), 0);
    MakeContainer(dir / "box.zef",
                  {dir / "links/sub", dir / "in/sub/evil.txt", dir / "in/other.txt"}, "pw", true);
    std::filesystem::create_directories(dir / "outside");
    ScriptedDialogs dialogs;
    dialogs.Password("pw").File(dir / "out").Button("Decompress").Button("OK");
    // The entry below the link is left out, and said to be.
    EXPECT_EQ(LDecryptChosenFile(dir / "box.zef"), eProcessError);
    ExpectBox(dialogs.Last(), "ZEF Encryption Software",
              "1 file could not be extracted from \"crypted.zip\": sub/evil.txt (\"sub\" is not a "
              "folder).");
    // The link itself is extracted, but nothing is written below it.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "out/sub"));
    EXPECT_EQ(ReadFile(dir / "out/other.txt"), "fine");
    EXPECT_FALSE(std::filesystem::exists(dir / "outside/evil.txt"));
    // The refused entry stays listed in the archive, which is left in the output folder.
    const auto names = LZipFileIterator(dir / "out/crypted.zip").Names();
    EXPECT_TRUE(std::count(names.begin(), names.end(), "sub/evil.txt"));
}

// Runs every job silently, recording its caption. The job with the
// caption stopCaption stops once it shows the status stopAt, or at its
// first question when stopAt is empty.
class SilentRunner : public LJobRunner {
public:
    // Installs itself as the job runner and keeps the previous one, which the destructor puts
    // back, so the scope of a SilentRunner bounds its effect.
    SilentRunner() : previous_(LSetJobRunner(this)) {}
    ~SilentRunner() override { LSetJobRunner(previous_); }
    // The caption is recorded before the body runs, so a job that stops still appears in captions.
    LProcessResult Run(const char* caption,
                       const std::function<LProcessResult(LProcessInterface&)>& body) override {
        captions.push_back(caption);
        RecordingProcess process;
        // Compares by content through std::string's operator==; with stopCaption empty, no job
        // with a non-empty caption is stopped.
        if (caption == stopCaption) {
            if (stopAt.empty())
                process.StopAfterChecks(0);
            else
                process.StopAtStatus(stopAt);
        }
        // The body runs against a RecordingProcess in place of a visible progress window.
        const LProcessResult result = body(process);
        // Status lines are collected after the body returns, whether it succeeded or stopped.
        for (const std::string& status : process.Status(1))
            statuses[caption].push_back(status);
        return result;
    }
    std::vector<std::string> captions;
    std::map<std::string, std::vector<std::string>> statuses;  // second lines, by caption
    std::string stopCaption;
    std::string stopAt;

private:
    // The runner that was active before this one; restored on destruction.
    LJobRunner* previous_;
};

// The password of an age file is checked under a job of its own, which
// Cancel ends while the key is derived; the right one then decrypts, with
// the key the check derived.
TEST_F(Flows, AgePasswordCheckRunsAsAJobThatCanBeCancelled) {
    ScratchFolder dir;
    ASSERT_TRUE(WriteFile(dir / "in/a.txt", "A"));
    // The age algorithm is used here; type 1 below avoids the folder question.
    MakeContainer(dir / "box.age", {dir / "in/a.txt"}, "pw", false, kCryptAlgorithmAge);
    LSetSetting(zefsettings::kOutputLocationType, 1);

    SilentRunner runner;
    runner.stopCaption = "Checking the password";
    ScriptedDialogs dialogs;
    dialogs.Password("pw");
    // The check job stops at its first question, so no decryption job follows and no message box,
    // not even "Invalid Password", appears.
    EXPECT_EQ(LDecryptChosenFile(dir / "box.age"), eProcessStopped);
    EXPECT_EQ(runner.captions, std::vector<std::string>{"Checking the password"});
    EXPECT_TRUE(dialogs.Requests(DialogKind::MessageBox).empty());

    // With stopCaption cleared, no job is stopped on the second run.
    runner.captions.clear();
    runner.statuses.clear();
    runner.stopCaption.clear();
    dialogs.Password("pw").Button("OK");
    EXPECT_EQ(LDecryptChosenFile(dir / "box.age"), eProcessSuccess);
    EXPECT_EQ(runner.captions,
              (std::vector<std::string>{"Checking the password", "Decrypting files"}));
    EXPECT_EQ(ReadFile(dir / "a.txt"), "A");
    // Counts how often a job showed "Deriving the key..."; one in the check and none in the
    // decryption shows the key is derived once and reused.
    const auto derived = [&](const char* caption) {
        const std::vector<std::string>& shown = runner.statuses[caption];
        return std::count(shown.begin(), shown.end(), "Deriving the key...");
    };
    EXPECT_EQ(derived("Checking the password"), 1);
    EXPECT_EQ(derived("Decrypting files"), 0);
}

// Unpacking is a job of its own, which a stop ends at the entry it is on
// (nothing half-made left, no success shown); names with a tab or bytes
// that are not UTF-8 come back as they were stored; an archive that
// cannot be read is an error, not a success.
TEST_F(Flows, DecompressionIsAStoppableJobKeepingOddNames) {
    ScratchFolder dir;
    // Contains a name with a tab and a name with a byte that is not valid UTF-8.
    const std::vector<std::string> names = {"a.txt", "tab\tname.txt", "x\xff.txt"};
    std::vector<std::string> inputs;
    for (const std::string& name : names) {
        // Each file's content is its own name, so one read checks both the name and the data.
        ASSERT_TRUE(WriteFile(dir / ("in/" + name), name));
        inputs.push_back(dir / ("in/" + name));
    }
    MakeContainer(dir / "box.zef", inputs, "pw", true);
    // Sorted file names of a folder, for comparing exact contents.
    const auto entries = [](const std::string& folder) {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            found.push_back(e.path().filename());
        std::sort(found.begin(), found.end());
        return found;
    };
    {
        SilentRunner runner;
        ScriptedDialogs dialogs;
        // Decryption and unpacking run as two jobs, in that order.
        dialogs.Password("pw").File(dir / "out").Button("Decompress").Button("OK");
        EXPECT_EQ(LDecryptChosenFile(dir / "box.zef"), eProcessSuccess);
        EXPECT_EQ(runner.captions,
                  (std::vector<std::string>{"Decrypting files", "Decompressing files"}));
        for (const std::string& name : names)
            EXPECT_EQ(ReadFile(dir / ("out/" + name)), name) << name;
    }
    {
        SilentRunner runner;
        runner.stopCaption = "Decompressing files";
        // The stop comes at the status for the tab name, so a.txt is already out and that entry is
        // not left half-written.
        runner.stopAt = names[1];
        ScriptedDialogs dialogs;
        // No OK is scripted because the success box is not reached.
        dialogs.Password("pw").File(dir / "stopped").Button("Decompress");
        EXPECT_EQ(LDecryptChosenFile(dir / "box.zef"), eProcessStopped);
        EXPECT_FALSE(dialogs.Shown("All files decrypted successfully."));
        EXPECT_EQ(entries(dir / "stopped"), (std::vector<std::string>{"a.txt", "crypted.zip"}));
    }
    {
        const std::string zip = ReadFile(dir / "out/crypted.zip");
        // A truncated copy of the first block's archive is planted where the decrypted archive
        // would go.
        ASSERT_TRUE(WriteFile(dir / "damaged/crypted.zip", zip.substr(0, zip.size() - 30)));
        ScriptedDialogs dialogs;
        // "No" keeps the planted archive, so the unreadable copy is the one extraction tries and
        // leaves in place.
        dialogs.Password("pw").File(dir / "damaged").Button("No").Button("Decompress").Button("OK");
        EXPECT_EQ(LDecryptChosenFile(dir / "box.zef"), eProcessError);
        ExpectBox(dialogs.Last(), "ZEF Encryption Software",
                  "Could not extract \"crypted.zip\": it is not a readable zip archive. It is "
                  "left in \"" +
                      dir / "damaged" + "\".");
        EXPECT_FALSE(dialogs.Shown("All files decrypted successfully."));
        // Nothing is extracted from the damaged archive; the archive alone remains.
        EXPECT_EQ(entries(dir / "damaged"), std::vector<std::string>{"crypted.zip"});
    }
}

// An entry inside a subfolder of "crypted.zip" comes out in that subfolder,
// and an existing one there is asked about under its whole entry name.
TEST_F(Flows, DecompressEntriesInsideSubfolders) {
    // Nested entries come out in matching subfolders, with conflicts asked about by their full
    // entry name.
    ScratchFolder dir;
    ASSERT_TRUE(WriteFile(dir / "in/docs/top.txt", "top"));
    ASSERT_TRUE(WriteFile(dir / "in/docs/sub/deep.txt", "deep"));
    ASSERT_TRUE(WriteFile(dir / "in/docs/sub/inner/deeper.txt", "deeper"));
    // Entries are named from inside the folder: "top.txt", "sub/deep.txt", ...
    MakeContainer(dir / "box.zef", {dir / "in/docs"}, "pw", true);
    // This existing file is asked about as "sub/deep.txt".
    ASSERT_TRUE(WriteFile(dir / "out/sub/deep.txt", "old deep"));
    // A hard link planted at "top.txt" is replaced, not written through.
    ASSERT_TRUE(WriteFile(dir / "elsewhere.txt", "not to be touched"));
    // out/top.txt and elsewhere.txt now share one inode, so writing top.txt in place would change
    // elsewhere.txt too.
    ASSERT_EQ(link((dir / "elsewhere.txt").c_str(), (dir / "out/top.txt").c_str()), 0);

    ScriptedDialogs dialogs;
    // Trace: Decompress, two Overwrite answers for top.txt and sub/deep.txt, then OK on the
    // success box; four message boxes in all.
    dialogs.Password("pw")
        .File(dir / "out")
        .Button("Decompress")
        .Button("Overwrite")
        .Button("Overwrite")
        .Button("OK");
    EXPECT_EQ(LDecryptChosenFile(dir / "box.zef"), eProcessSuccess);
    const auto boxes = dialogs.Requests(DialogKind::MessageBox);
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_TRUE(
        dialogs.Shown("File \"sub/deep.txt\" already exists.  Click 'Overwrite' to overwrite it."));
    EXPECT_EQ(ReadFile(dir / "elsewhere.txt"), "not to be touched");
    EXPECT_EQ(ReadFile(dir / "out/top.txt"), "top");
    EXPECT_EQ(ReadFile(dir / "out/sub/deep.txt"), "deep");
    EXPECT_EQ(ReadFile(dir / "out/sub/inner/deeper.txt"), "deeper");
    EXPECT_TRUE(std::filesystem::exists(dir / "out/crypted.zip"));
    // The top level must hold exactly these three names.
    std::vector<std::string> top;
    for (const auto& e : std::filesystem::directory_iterator(dir / "out"))
        top.push_back(e.path().filename());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"crypted.zip", "sub", "top.txt"}))
        << "no temporary folder left";
}

// A damaged or hostile container whose archive holds an entry named like
// the archive: that entry is named, never unpacked over the archive, and
// the entries after it still come out.
TEST_F(Flows, DecompressionNeverReplacesTheArchiveItself) {
    ScratchFolder dir;
    ASSERT_TRUE(WriteFile(dir / "z/crypted.zip", "an inner archive"));
    ASSERT_TRUE(WriteFile(dir / "z/other.txt", "other"));
    // Runs the shell with "$1" set to the z folder; it changes into that folder and zips the inner
    // crypted.zip and other.txt into the parent's crypted.zip.
    ASSERT_EQ(RunProgram({"sh", "-c", "cd \"$1\" && zip -q ../crypted.zip crypted.zip other.txt",
                          "sh", dir / "z"}),
              0);
    // Stored uncompressed, yet the decrypted file is named crypted.zip, and the flow offers to
    // decompress it.
    MakeContainer(dir / "box.zef", {dir / "crypted.zip"}, "pw");
    const std::string archive = ReadFile(dir / "crypted.zip");
    ScriptedDialogs dialogs;
    dialogs.Password("pw").File(dir / "out").Button("Decompress").Button("OK");
    EXPECT_EQ(LDecryptChosenFile(dir / "box.zef"), eProcessError);
    ExpectBox(dialogs.Last(), "ZEF Encryption Software",
              "1 file could not be extracted from \"crypted.zip\": crypted.zip (it is the archive "
              "being extracted).");
    // The inner entry is refused before any overwrite question is asked about it.
    EXPECT_FALSE(
        dialogs.Shown("File \"crypted.zip\" already exists.  Click 'Overwrite' to "
                      "overwrite it."));
    // The outer archive is byte for byte what was encrypted, and the entry after the refused one
    // still comes out.
    EXPECT_TRUE(ReadFile(dir / "out/crypted.zip") == archive);
    EXPECT_EQ(ReadFile(dir / "out/other.txt"), "other");
}

// A container cut inside its header or password check is said to be
// damaged before a password is asked: no password would ever fit it.
TEST_F(Flows, DamagedHeaderIsNotTakenForAWrongPassword) {
    ScratchFolder dir;
    ASSERT_TRUE(WriteFile(dir / "in/a.txt", "a"));
    MakeContainer(dir / "box.zef", {dir / "in/a.txt"}, "pw");
    // Keeps only the first 40 bytes of a valid container.
    ASSERT_TRUE(WriteFile(dir / "cut.zef", ReadFile(dir / "box.zef").substr(0, 40)));
    ScriptedDialogs dialogs;
    dialogs.Button("OK");
    EXPECT_EQ(LDecryptChosenFile(dir / "cut.zef"), eProcessError);
    ExpectBox(dialogs.Last(), "ZEF Encryption Software",
              "\"" + dir / "cut.zef" + "\" is not an encrypted file, or it is damaged.");
    // No password prompt was shown.
    EXPECT_TRUE(dialogs.Requests(DialogKind::Password).empty());
}
