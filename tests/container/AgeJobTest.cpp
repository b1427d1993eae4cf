// Age files through the encryption and decryption jobs and the decrypt
// flows: algorithm 2 writes ".age", self-decrypting output is refused, the
// wrong password and the overwrite rule behave as for containers.

#include <gtest/gtest.h>

#include <filesystem>

#include "ContainerFixtures.h"
#include "container/CryptJob.h"
#include "container/Flows.h"
#include "container/age/AgeContainer.h"
#include "settings/SettingsKeys.h"
#include "support/RecordingProcess.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnv.h"

using namespace zeftest;

namespace {

class AgeJob : public ::testing::Test {
protected:
    void SetUp() override {
        LSetSetting(zefsettings::kOutputLocationType, 0);
        LSetSetting(zefsettings::kOutputLocation, "");
    }
    static LProcessResult Encrypt(LCryptJobData& data) {
        data.algorithm = kCryptAlgorithmAge;
        LEncryptProcess job{&data};
        LProcessInterfaceSilent silent;
        return Process(silent, job);
    }
    // One file into an age file, with the password "pw"; the job names
    // the output (data.path).
    static LCryptJobData EncryptOneFile(const std::string& input, const std::string& output) {
        LCryptJobData data;
        data.inputItems = {input};
        data.path = output;
        data.password = "pw";
        EXPECT_EQ(Encrypt(data), eProcessSuccess) << data.errorText;
        return data;
    }
};

TEST_F(AgeJob, TreeRoundTripAndFailures) {
    ScratchFolder dir;
    ASSERT_TRUE(WriteFile(dir / "in/Docs/a.txt", "alpha"));
    ASSERT_TRUE(WriteFile(dir / "in/Docs/Sub/b.bin", RandomBytes(100000, 4)));
    std::filesystem::create_directories(dir / "in/Docs/Empty");
    ASSERT_EQ(symlink("a.txt", (dir / "in/Docs/link").c_str()), 0);
    ASSERT_TRUE(WriteFile(dir / "in/top.txt", "top"));

    LCryptJobData data;
    data.inputItems = {dir / "in/Docs", dir / "in/top.txt"};
    data.path = dir / "out/both.zef";
    data.password = "pw";
    std::filesystem::create_directories(dir / "out");
    ASSERT_EQ(Encrypt(data), eProcessSuccess) << data.errorText;
    EXPECT_EQ(data.path, dir / "out/both.age");
    ASSERT_TRUE(LIsAgeFile(dir / "out/both.age"));
    EXPECT_FALSE(std::filesystem::exists(dir / "out/both.zef"));

    {  // decrypted by the job: the same tree
        LCryptJobData d;
        d.path = dir / "out/both.age";
        d.outputFolder = dir / "plain";
        d.password = "pw";
        LDecryptProcess job{&d};
        RecordingProcess process;
        ASSERT_EQ(Process(process, job), eProcessSuccess);
        EXPECT_EQ(ReadTree(dir / "plain"), ReadTree(dir / "in"));
    }
    {  // wrong password: the job's error, nothing written
        LCryptJobData d;
        d.path = dir / "out/both.age";
        d.outputFolder = dir / "wrong";
        d.password = "not pw";
        LDecryptProcess job{&d};
        RecordingProcess process;
        EXPECT_EQ(Process(process, job), eProcessError);
        EXPECT_EQ(process.Errors(), std::vector<std::string>{"Invalid password"});
        EXPECT_FALSE(std::filesystem::exists(dir / "wrong"));
    }
    {  // a self-decrypting application is refused with age
        LCryptJobData d;
        d.inputItems = {dir / "in/top.txt"};
        d.path = dir / "out/Secret.app";
        d.password = "pw";
        EXPECT_EQ(Encrypt(d), eProcessError);
        EXPECT_EQ(d.errorText, kAgeNoSelfDecrypt);
        EXPECT_FALSE(std::filesystem::exists(dir / "out/Secret.app"));
    }
}

TEST_F(AgeJob, SingleFileOverwriteRuleAndChosenFileFlow) {
    ScratchFolder dir;
    ASSERT_TRUE(WriteFile(dir / "report.txt", "new contents"));
    const std::string ageFile = EncryptOneFile(dir / "report.txt", dir / "report.zef").path;
    ASSERT_EQ(ageFile, dir / "report.age");

    // the file comes back under its own name
    ASSERT_TRUE(WriteFile(dir / "out/report.txt", "old"));
    const auto decrypt = [&](const char* answer) {
        ScriptedDialogs dialogs;
        dialogs.Button(answer);
        LCryptJobData d;
        d.path = ageFile;
        d.outputFolder = dir / "out";
        d.password = "pw";
        LDecryptProcess job{&d};
        RecordingProcess process;
        const LProcessResult r = Process(process, job);
        EXPECT_EQ(dialogs.Requests().at(0).text,
                  "File \"" + (dir / "out/report.txt") +
                      "\" already exists. Click 'Overwrite' to overwrite it.");
        return r;
    };
    EXPECT_EQ(decrypt("No"), eProcessSuccess);
    EXPECT_EQ(ReadFile(dir / "out/report.txt"), "old");
    EXPECT_EQ(decrypt("Cancel"), eProcessStopped);
    EXPECT_EQ(ReadFile(dir / "out/report.txt"), "old");
    EXPECT_EQ(decrypt("Overwrite"), eProcessSuccess);
    EXPECT_EQ(ReadFile(dir / "out/report.txt"), "new contents");
    EXPECT_EQ(std::filesystem::directory_iterator(dir / "out")->path().filename(), "report.txt");

    {  // the chosen-file flow checks the password first
        ScriptedDialogs dialogs;
        dialogs.Password("wrong").Button("OK").Cancel();
        EXPECT_EQ(LDecryptChosenFile(ageFile), eProcessStopped);
        EXPECT_TRUE(dialogs.Shown("Invalid Password"));
    }
    {
        ScriptedDialogs dialogs;
        dialogs.Password("pw").File(dir / "flow").Button("OK");
        EXPECT_EQ(LDecryptChosenFile(ageFile), eProcessSuccess);
        EXPECT_TRUE(dialogs.Shown("All files decrypted successfully."));
        EXPECT_EQ(ReadFile(dir / "flow/report.txt"), "new contents");
    }
}

// A single file comes back as the same file, under its own name, whatever
// the age file is called and whatever the file holds. It is the payload
// itself (what age gives back) only where that holds; otherwise it goes
// into an archive that keeps its name.
TEST_F(AgeJob, ASingleFileComesBackAsItWas) {
    ScratchFolder dir;
    ASSERT_TRUE(WriteFile(dir / "t/inner.txt", "inner"));
    ASSERT_TRUE(WriteFile(dir / "report.txt", "report"));
    ASSERT_EQ(RunProgram({"tar", "-cf", dir / "backup.tar", "-C", dir.Path(), "t"}), 0);
    // a member with an absolute name, which unpacking would refuse
    ASSERT_EQ(RunProgram({"tar", "-cPf", dir / "abs.tar", dir / "t/inner.txt"}), 0);
    const struct {
        const char* input;
        const char* output;  // the job's output path, before ".age" is put on
        std::vector<std::string> inputs;
        bool payloadItself;
    } cases[] = {
        {"report.txt", "report.zef", {}, false},                 // ".txt" would be lost
        {"report.txt", "other.age", {}, false},                  // the name would be lost
        {"report.txt", "report.txt.age", {}, true},              // age's own naming
        {"backup.tar", "backup.tar.age", {}, false},             // would be unpacked
        {"abs.tar", "abs.tar.age", {}, false},                   // would be refused
        {"report.txt", "blank.age", {"", "report.txt"}, false},  // an empty entry names nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
        LCryptJobData data;
        for (const std::string& item : c.inputs)
            data.inputItems.push_back(item.empty() ? item : dir / item);
        if (data.inputItems.empty())
            data.inputItems = {dir / c.input};
        data.path = dir / "boxes/" + c.output;
        data.password = "pw";
        std::filesystem::create_directories(dir / "boxes");
        ASSERT_EQ(Encrypt(data), eProcessSuccess) << data.errorText;
        ASSERT_TRUE(LIsAgeFile(data.path));
        // The archive form adds a header block and two closing blocks.
        const auto inputSize = std::filesystem::file_size(dir / c.input);
        EXPECT_EQ(std::filesystem::file_size(data.path) < inputSize + 1024, c.payloadItself);

        LCryptJobData d;
        d.path = data.path;
        d.outputFolder = dir / "plain/" + c.output;
        d.password = "pw";
        LDecryptProcess job{&d};
        RecordingProcess process;
        ASSERT_EQ(Process(process, job), eProcessSuccess)
            << testing::PrintToString(process.Errors());
        EXPECT_EQ(
            ReadTree(d.outputFolder),
            (std::map<std::string, std::string>{{c.input, FileEntry(ReadFile(dir / c.input))}}));
    }
}

// An age file under another name decrypts beside itself: the file inside
// takes a name of its own, never the age file's place.
TEST_F(AgeJob, AnAgeFileIsNeverReplacedByItsOwnContents) {
    ScratchFolder dir;
    ASSERT_TRUE(WriteFile(dir / "notes", "secret"));
    const std::string sealed = ReadFile(EncryptOneFile(dir / "notes", dir / "notes.age").path);
    ASSERT_EQ(unlink((dir / "notes").c_str()), 0);
    const struct {
        const char* renamed;
        const char* decrypted;
    } cases[] = {
        {"notes.zef", "notes"},
        {"box", "box.decrypted"},
        {"notes.age", "notes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.renamed);
        ScratchFolder here;
        ASSERT_TRUE(WriteFile(here / c.renamed, sealed));
        LCryptJobData d;
        d.path = here / c.renamed;
        d.outputFolder = here.Path();
        d.password = "pw";
        d.overwriteAll = true;
        LDecryptProcess job{&d};
        RecordingProcess process;
        ASSERT_EQ(Process(process, job), eProcessSuccess);
        EXPECT_EQ(ReadFile(here / c.renamed), sealed);
        EXPECT_EQ(ReadFile(here / c.decrypted), "secret");
    }
}

}  // namespace

// A stop that comes once the payload is written, while the key is still
// derived beside it, is taken: the job ends stopped and the file that was
// at the output path stays as it was.
TEST_F(AgeJob, AStopWhileTheKeyIsStillDerivedIsTaken) {
    // The second "Deriving the key..." is the end waiting for the key.
    class StopAtTheWaitForTheKey : public RecordingProcess {
    public:
        void SetStatus(const char* text, int line) override {
            RecordingProcess::SetStatus(text, line);
            if (std::string(text) == "Deriving the key..." && ++seen_ == 2)
                RequestStop();
        }

    private:
        int seen_ = 0;
    };
    ScratchFolder dir;
    ASSERT_TRUE(WriteFile(dir / "a.txt", "small"));
    ASSERT_TRUE(WriteFile(dir / "out/a.age", "kept"));
    LCryptJobData data;
    data.inputItems = {dir / "a.txt"};
    data.path = dir / "out/a.age";
    data.password = "pw";
    data.overwriteAll = true;
    data.algorithm = kCryptAlgorithmAge;
    LEncryptProcess job{&data};
    StopAtTheWaitForTheKey process;
    EXPECT_EQ(Process(process, job), eProcessStopped) << data.errorText;
    EXPECT_TRUE(process.StopRequested());
    EXPECT_TRUE(ReadFile(dir / "out/a.age") == "kept");  // not an age file
    EXPECT_EQ(EntryNames(dir / "out"), std::vector<std::string>{"a.age"});
}
