// Age files through the encryption and decryption jobs and the decrypt
// flows: algorithm 2 writes ".age", self-decrypting output is refused, the
// wrong password and the overwrite rule behave as for containers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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
    static LProcessResult Encrypt(LCryptJobData& data, LProcessInterface& process) {
        data.algorithm = kCryptAlgorithmAge;
        LEncryptProcess job{&data};
        return Process(process, job);
    }
    static LProcessResult Encrypt(LCryptJobData& data) {
        LProcessInterfaceSilent silent;
        return Encrypt(data, silent);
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

// The bar follows the files' data as it is read: thousands of small files
// move it a little each, never ahead of the files shown, and it ends at 100.
// (The archive's headers and padding, many times the data here, are not
// in the total and must not be in the count.)
TEST_F(AgeJob, ProgressFollowsTheFilesRead) {
    ScratchFolder dir;
    constexpr int kFiles = 6000;  // an archive past the first progress report
    for (int i = 0; i < kFiles; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%05d", i);
        ASSERT_TRUE(WriteFile(dir / "many/" + name, "abc"));
    }
    LCryptJobData data;
    data.inputItems = {dir / "many"};
    data.path = dir / "many.age";
    data.password = "pw";
    RecordingProcess process;
    ASSERT_EQ(Encrypt(data, process), eProcessSuccess) << data.errorText;

    const std::vector<double> progress = process.Progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 1.0);
    // Each report against the files whose names were shown before it
    // (all of the same size).
    size_t reports = 0;
    int shown = 0;
    int inside = 0;
    for (const std::string& entry : process.Log()) {
        if (entry.rfind("status1:f", 0) == 0) {
            ++shown;
        } else if (entry.rfind("progress:", 0) == 0) {
            ASSERT_LT(reports, progress.size());
            const double p = progress[reports++];
            EXPECT_LE(p, double(shown) / kFiles + 1e-12) << "after " << shown << " files";
            if (p > 0.0 && p < 1.0)
                ++inside;
        }
    }
    EXPECT_EQ(shown, kFiles);
    EXPECT_GT(inside, 0) << "no report while the files were read";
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
