// The command words and modes, run in-process against a stand-in for the
// main window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cli/ApiCommand.h"
#include "cli/CommandWords.h"
#include "cli/EmailMode.h"
#include "cli/Headless.h"
#include "settings/SettingsKeys.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnv.h"
#include "task/JobRunner.h"
#include "task/UserDialogs.h"
#include "util/TempFile.h"

namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

class FakeHost : public LApiHost {
public:
    explicit FakeHost(bool headless = false) : headless_(headless) {}
    void ApiShowMainWindow() override { ++shows; }
    void ApiHideMainWindow() override { ++hides; }
    void ApiClose(int status) override { closes.push_back(status); }
    bool ApiHeadless() const override { return headless_; }

    int shows = 0;
    int hides = 0;
    std::vector<int> closes;

private:
    bool headless_;
};

class Window : public LQORAPIServerHandler {
public:
    explicit Window(LApiHost& host) : host_(host) {}
    int EvAPICommand(int count, const char* const* words, std::string& reply) override {
        return LEvAPICommand(count, words, reply, host_);
    }

private:
    LApiHost& host_;
};

struct Outcome {
    int result = 0;
    std::string reply;
    std::vector<int> closes;  // statuses handed to the exit step
};

std::vector<const char*> Pointers(const Words& words) {
    std::vector<const char*> p;
    for (const auto& w : words)
        p.push_back(w.c_str());
    p.push_back(nullptr);
    return p;
}

Outcome Dispatch(const Words& words, FakeHost& host) {
    Window window(host);
    auto p = Pointers(words);
    Outcome o;
    o.result = window.DispatchAPICommand(static_cast<int>(words.size()), p.data(), o.reply);
    o.closes = host.closes;
    return o;
}

Outcome Dispatch(const Words& words, bool headless = false) {
    FakeHost host(headless);
    return Dispatch(words, host);
}

LApiCommandState Parse(const Words& words, std::string& reply, FakeHost& host) {
    LApiCommandState state;
    auto p = Pointers(words);
    LParseApiCommandWords(static_cast<int>(words.size()), p.data(), reply, host, state);
    return state;
}

std::string Cwd(const std::string& name) {
    return (fs::current_path() / name).string();
}

// Each test starts from default settings and the refusing headless services.
class ApiCommand : public ::testing::Test {
protected:
    void SetUp() override {
        LSetSetting(zefsettings::kOutputLocationType, 0);
        LSetSetting(zefsettings::kOutputLocation, std::string());
        LInstallHeadlessServices();
    }
    void TearDown() override {
        LSetDialogs(nullptr);
        LSetJobRunner(nullptr);
    }
    zeftest::ScratchFolder dir;
};

// While a job runs its tools' output goes to standard error; the saved
// standard output is not handed on to those tools (one that outlives the
// job would keep a script's pipe open).
TEST_F(ApiCommand, AJobsSavedStandardOutputIsNotInherited) {
    const auto inherited = [] {
        std::set<int> fds;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            const int fd = std::stoi(entry.path().filename().string());
            const int flags = fcntl(fd, F_GETFD);
            if (fd > 2 && flags >= 0 && !(flags & FD_CLOEXEC))
                fds.insert(fd);
        }
        return fds;
    };
    const std::set<int> before = inherited();
    std::set<int> during;
    LCurrentJobRunner().Run("Encrypting files", [&](LProcessInterface&) {
        during = inherited();
        return eProcessSuccess;
    });
    EXPECT_EQ(during, before);
}

TEST_F(ApiCommand, DispatcherAnswersItsOwnWords) {
    EXPECT_EQ(Dispatch({}).result, -2);
    EXPECT_EQ(Dispatch({}).reply, "Command Not Specified.");
    EXPECT_EQ(Dispatch({"-testapi"}).reply, "API Test Fail (No data).");
    EXPECT_EQ(Dispatch({"-testapi"}).result, -1);
    Outcome ok = Dispatch({"-testapi", "ping", "more"});
    EXPECT_EQ(ok.result, 0);
    EXPECT_EQ(ok.reply, "API Test OK [ping].");
    EXPECT_EQ(Dispatch({"-testapi", std::string(9000, 'a')}).reply.size(), 8191u);
    EXPECT_EQ(Dispatch({"-version"}).reply, "2.16");
    // Case-sensitive here: "-TESTAPI" is the ignored leading word of a command.
    EXPECT_EQ(Dispatch({"-TESTAPI", "x"}).reply, "Error. Unknown command:x.");
    EXPECT_EQ(Dispatch({"-encrypt", "a.txt"}).reply, "Error. Unknown command:a.txt.");
}

TEST_F(ApiCommand, ErrorRepliesOfTheWords) {
    const struct {
        Words words;
        std::string reply;
    } cases[] = {
        {{"x", "-calculatehash"}, "Error. Please specify hash algorithm for hash calculation."},
        {{"x", "-checkhash"}, "Error. Please specify hash algorithm for hash calculation."},
        {{"x", "-calculatehash", "sha256", "f"}, "Error. Unsupported hash algorithm."},
        {{"x", "-calculatehash", "tiger"}, "Error. Please specify filename for hash calculation."},
        {{"x", "-decrypt"}, "Error. Please specify filename to decrypt."},
        {{"x", "-password"}, "Error. Please specify password after -password argument."},
        {{"x", "-destination"}, "Error. Please specify destination after -destination argument."},
        {{"x", "-list"}, "Error. Please specify list file after -list argument."},
        {{"x", "-alg"}, "Error. Please specify algorithm after -alg argument."},
        {{"x", "-alg", "aes"}, "Error. Unknown command:aes."},
        {{"x", "-compress", "--help"}, "Error. Unknown command:--help."},
        {{"x", "-password", std::string(260, 'p')},
         "Error. The argument after -password is longer than 259 characters."},
        // The hash commands name what was too long, not the word before it.
        {{"x", "-checkhash", "md5", "f", std::string(260, 'a')},
         "Error. The hash for comparison is longer than 259 characters."},
        // An error ends the parsing: the mode switched on before does not run.
        {{"x", "-encrypt", "a", "-bogus", "-exit"}, "Error. Unknown command:-bogus."},
        // Only the e-mail mode runs, and it needs its dialog here.
        {{"x", "-email", "-decrypt", "f.zef"},
         "Error. This command needs a dialog (\"Encrypt E-mail\"), which cannot be shown without "
         "a display. Give -to and -body to send without it."},
        {{"x", "-email", "-to"}, "Error. Please specify addresses after -to argument."},
        {{"x", "-email", "-subject"}, "Error. Please specify subject after -subject argument."},
        {{"x", "-email", "-body"}, "Error. Please specify message body after -body argument."},
        {{"x", "-email", "-subject", std::string(260, 's')},
         "Error. The argument after -subject is longer than 259 characters."},
        {{"x", "-email", "-body", std::string(1024 * 1024 + 1, 'b')},
         "Error. The message body after -body is longer than 1 MiB."},
        {{"x", "-to", "a@example.com", "-body", "b"},
         "Error. -to, -subject and -body belong to -email."},
        {{"x", "-encrypt", "-compress", "-password", "p", "-destination", "o"},
         "Error. Please specify files to encrypt after -encrypt argument."},
        // An empty name (an unset variable in a script) or a list of blank
        // lines names nothing, and makes no empty container.
        {{"x", "-encrypt", "", "-password", "p", "-destination", dir / "o.zef"},
         "Error. Please specify files to encrypt after -encrypt argument."},
        {{"x", "-list", dir / "blank.txt", "-encrypt", "-password", "p", "-destination",
          dir / "o.zef"},
         "Error. Please specify files to encrypt after -encrypt argument."},
    };
    ASSERT_TRUE(zeftest::WriteFile(dir / "blank.txt", "\n\r\n\n"));
    for (const auto& c : cases) {
        FakeHost host;
        Outcome o = Dispatch(c.words, host);
        EXPECT_EQ(o.reply, c.reply) << testing::PrintToString(c.words);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(LLastApiCommandStatus(), 1) << testing::PrintToString(c.words);
        // With "-exit" the exit step follows with status 1.
        Words withExit = c.words;
        withExit.insert(withExit.begin() + 1, "-exit");
        EXPECT_EQ(Dispatch(withExit).closes, std::vector<int>{1})
            << testing::PrintToString(withExit);
    }
}

TEST_F(ApiCommand, WordsFillTheRecord) {
    ASSERT_TRUE(zeftest::WriteFile(dir / "l.txt", "c\r\n\nd"));
    FakeHost host;
    std::string reply;
    LApiCommandState s = Parse({"x", "-PASSWORD", "one", "-encrypt", "a", "b", "-list",
                                dir / "l.txt", "-alg", "DES", "-password", "-exit", "-Quiet",
                                "-show", "-selfdecrypt", "-compress", "-destination", "out"},
                               reply, host);
    EXPECT_EQ(reply, "");
    EXPECT_FALSE(s.ended);
    EXPECT_TRUE(s.encrypt);
    EXPECT_FALSE(s.decrypt);
    EXPECT_TRUE(s.exitAfter);            // the pre-scan sees "-exit" even as a value
    EXPECT_EQ(s.job.password, "-exit");  // the last one counts, taken as it stands
    EXPECT_EQ(s.job.algorithm, 1u);
    EXPECT_TRUE(s.job.overwriteAll);
    EXPECT_TRUE(s.job.selfDecrypt);
    EXPECT_TRUE(s.job.compress);
    EXPECT_EQ(s.destination, "out");
    EXPECT_EQ(host.hides, 1);
    EXPECT_EQ(host.shows, 1);
    // The list file's lines in order, the empty one included.
    EXPECT_EQ(s.files, (Words{Cwd("a"), Cwd("b"), Cwd("c"), "", Cwd("d")}));

    // "-alg" with a word after it: the word is parsed, the cipher stays.
    reply.clear();
    s = Parse({"x", "-alg", "-compress", "-encrypt", "f"}, reply, host);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(s.job.algorithm, 0u);
    EXPECT_TRUE(s.job.compress);
    EXPECT_EQ(s.files, Words{Cwd("f")});

    // A list file that cannot be read ends the command: the files it names
    // would be missing from a job that reports success. Long lines and
    // names are paths of their own, taken whole.
    ASSERT_TRUE(zeftest::WriteFile(dir / "long.txt", "a\n" + std::string(260, 'x') + "\n"));
    reply.clear();
    s = Parse({"x", "-encrypt", "a", "-list", dir / "none.txt", "-password", "p"}, reply, host);
    EXPECT_EQ(reply, "Error. The list file " + dir / "none.txt" +
                         " cannot be read: No such file or directory.");
    EXPECT_EQ(s.status, 1);
    EXPECT_TRUE(s.ended);
    reply.clear();
    s = Parse({"x", "-list", dir / "long.txt", "-encrypt", std::string(300, 'y')}, reply, host);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(s.files, (Words{Cwd("a"), Cwd(std::string(260, 'x')), Cwd(std::string(300, 'y'))}));
    // 259 characters are still taken.
    reply.clear();
    s = Parse({"x", "-password", std::string(259, 'p')}, reply, host);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(s.job.password.size(), 259u);
}

TEST_F(ApiCommand, ExitStep) {
    // Without a mode the window is closed at once with success.
    Outcome o = Dispatch({"x", "-EXIT"});
    EXPECT_EQ(o.reply, "");
    EXPECT_EQ(o.closes, std::vector<int>{0});
    EXPECT_EQ(LLastApiCommandStatus(), 0);
    // Without "-exit" the window stays, unless there is no display.
    EXPECT_TRUE(Dispatch({"x", "-show"}).closes.empty());
    EXPECT_EQ(Dispatch({"x", "-show"}, true).closes, std::vector<int>{0});
    // The word examined by the dispatcher is not part of the command.
    EXPECT_TRUE(Dispatch({"-exit", "-show"}).closes.empty());
}

TEST_F(ApiCommand, HashCommands) {
    ASSERT_TRUE(zeftest::WriteFile(dir / "f.txt", "abc"));
    const std::string f = dir / "f.txt";
    Outcome o = Dispatch({"x", "-calculatehash", "MD5", f, "-exit"});
    EXPECT_EQ(o.reply, "Hash: 900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(o.closes, std::vector<int>{0});

    const struct {
        Words words;
        std::string reply;
        int status;
    } cases[] = {
        {{"x", "-calculatehash", "Sha1", f}, "Hash: a9993e364706816aba3e25717850c26c9cd0d89d", 0},
        {{"x", "-calculatehash", "tiger", f},
         "Hash: 2aab1484e8c158f2bfb8c5ff41b57a525129131c957b5f93",
         0},
        {{"x", "-checkhash", "sha1", f, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
         "Hash is valid.",
         0},
        {{"x", "-checkhash", "md5", f, " 900150983cd24fb0d6963f7d28e17f72"},
         "Hash is not valid.",
         1},
        {{"x", "-checkhash", "md5", dir / "missing.txt", "abc"}, "Hash is not valid.", 1},
        // A file that cannot be hashed never matches, not even an empty expected hash.
        {{"x", "-checkhash", "md5", dir / "missing.txt", ""}, "Hash is not valid.", 1},
        // A file that cannot be read is an error that names it, not an empty hash.
        {{"x", "-calculatehash", "md5", dir / "missing.txt"},
         "Error. Could not read \"" + dir / "missing.txt" + "\": No such file or directory.",
         1},
        {{"x", "-calculatehash", "tiger", dir.Path()},
         "Error. Could not read \"" + dir.Path() + "\": Is a directory.",
         1},
        {{"x", "-checkhash", "md5", f}, "Error. Please specify hash for comparison.", 1},
        // Words after a hash command are not parsed.
        {{"x", "-calculatehash", "md5", f, "-bogus"}, "Hash: 900150983cd24fb0d6963f7d28e17f72", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Dispatch(c.words).reply, c.reply) << testing::PrintToString(c.words);
        EXPECT_EQ(LLastApiCommandStatus(), c.status) << testing::PrintToString(c.words);
    }

    // No mode runs after a hash command, even one switched on before it.
    Dispatch({"x", "-encrypt", f, "-password", "p", "-destination", dir / "g.zef", "-calculatehash",
              "md5", f});
    EXPECT_FALSE(fs::exists(dir / "g.zef"));
}

TEST_F(ApiCommand, HeadlessCommandsThatNeedADialogEndWithAnError) {
    ASSERT_TRUE(zeftest::WriteFile(dir / "a.txt", "secret text"));
    const std::string a = dir / "a.txt";
    {  // a container to ask the password of
        FakeHost host(true);
        ASSERT_EQ(
            Dispatch({"x", "-encrypt", a, "-password", "p", "-destination", dir / "c.zef"}, host)
                .reply,
            "Encryption finished successfully.");
    }
    const struct {
        Words words;
        std::string reply;
    } cases[] = {
        {{"x", "-encrypt", a, "-destination", dir / "o"},
         "Error. Please specify password after -password argument."},
        {{"x", "-encrypt", a, "-password", "p"},
         "Error. Please specify destination after -destination argument."},
        {{"x", "-decrypt", dir / "c.zef", "-quiet"},
         "Error. Please specify password after -password argument."},
        // The chosen-file flow always asks for the password.
        {{"x", "-decrypt", dir / "c.zef", "-password", "p"},
         "Error. This command needs a dialog (\"Enter Password\"), which cannot be shown "
         "without a display."},
    };
    for (const auto& c : cases) {
        FakeHost host(true);
        Outcome o = Dispatch(c.words, host);
        EXPECT_EQ(o.reply.substr(0, 60), c.reply.substr(0, 60)) << testing::PrintToString(c.words);
        EXPECT_EQ(o.closes, std::vector<int>{1}) << testing::PrintToString(c.words);
    }
    EXPECT_FALSE(fs::exists(dir / "o.zef"));
}

TEST_F(ApiCommand, EncryptThenQuietDecryptWithBothCiphers) {
    const std::string content = zeftest::RandomBytes(20000, 7);
    ASSERT_TRUE(zeftest::WriteFile(dir / "in/a.bin", content));
    ASSERT_TRUE(zeftest::WriteFile(dir / "in/sub/b.txt", "bee"));
    for (const char* alg : {"blowfish", "des"}) {
        SCOPED_TRACE(alg);
        // The destination's extension becomes ".zef".
        Outcome e = Dispatch({"x", "-encrypt", dir / "in/a.bin", dir / "in/sub", "-alg", alg,
                              "-password", "pw", "-destination", dir / "box.dat", "-exit"},
                             true);
        EXPECT_EQ(e.reply, "Encryption finished successfully.");
        EXPECT_EQ(e.closes, std::vector<int>{0});
        ASSERT_TRUE(fs::exists(dir / "box.zef"));

        const std::string out = dir / (std::string("out-") + alg);
        Outcome d = Dispatch(
            {"x", "-decrypt", dir / "box.zef", "-password", "pw", "-destination", out, "-quiet"},
            true);
        EXPECT_EQ(d.reply, "");
        EXPECT_EQ(d.closes, std::vector<int>{0});
        EXPECT_TRUE(zeftest::ReadFile(out + "/a.bin") == content);
        EXPECT_EQ(zeftest::ReadFile(out + "/sub/b.txt"), "bee");

        // Quiet decryption overwrites without asking; a wrong password fails.
        ASSERT_TRUE(zeftest::WriteFile(out + "/a.bin", "changed"));
        d = Dispatch(
            {"x", "-decrypt", dir / "box.zef", "-password", "pw", "-destination", out, "-quiet"},
            true);
        EXPECT_EQ(d.reply, "");
        EXPECT_TRUE(zeftest::ReadFile(out + "/a.bin") == content);
        d = Dispatch(
            {"x", "-decrypt", dir / "box.zef", "-password", "bad", "-destination", out, "-quiet"},
            true);
        EXPECT_EQ(d.reply, "Decryption aborted due to errors.");
        EXPECT_EQ(d.closes, std::vector<int>{1});
        fs::remove(dir / "box.zef");
    }
}

TEST_F(ApiCommand, OutputPathFollowsTheSettings) {
    ASSERT_TRUE(zeftest::WriteFile(dir / "in/r.txt", "r"));
    ASSERT_TRUE(fs::create_directories(dir / "fixed"));
    // 1: beside the first input.
    LSetSetting(zefsettings::kOutputLocationType, 1);
    Outcome o = Dispatch({"x", "-encrypt", dir / "in/r.txt", "-password", "p"}, true);
    EXPECT_EQ(o.reply, "Encryption finished successfully.");
    EXPECT_TRUE(fs::exists(dir / "in/r.zef"));
    // 2: in the fixed folder.
    LSetSetting(zefsettings::kOutputLocationType, 2);
    LSetSetting(zefsettings::kOutputLocation, dir / "fixed");
    o = Dispatch({"x", "-encrypt", dir / "in/r.txt", "-password", "p"}, true);
    EXPECT_EQ(o.reply, "Encryption finished successfully.");
    EXPECT_TRUE(fs::exists(dir / "fixed/r.zef"));
    // Quiet decryption without a destination goes to the fixed folder too.
    fs::remove(dir / "fixed/r.txt");
    o = Dispatch({"x", "-decrypt", dir / "in/r.zef", "-password", "p", "-quiet"}, true);
    EXPECT_EQ(o.reply, "");
    EXPECT_EQ(zeftest::ReadFile(dir / "fixed/r.txt"), "r");
    // An empty first name (a blank first line of a list file) names
    // nothing: the output is named after the first name given.
    fs::remove(dir / "fixed/r.zef");
    o = Dispatch({"x", "-encrypt", "", dir / "in/r.txt", "-password", "p"}, true);
    EXPECT_EQ(o.reply, "Encryption finished successfully.");
    EXPECT_EQ(zeftest::EntryNames(dir / "fixed"), (std::vector<std::string>{"r.txt", "r.zef"}));
    LSetSetting(zefsettings::kOutputLocationType, 1);
    fs::remove(dir / "in/r.zef");
    o = Dispatch({"x", "-encrypt", "", dir / "in/r.txt", "-password", "p"}, true);
    EXPECT_EQ(o.reply, "Encryption finished successfully.");
    EXPECT_TRUE(fs::exists(dir / "in/r.zef"));
}

// Whoever sends a container names it: a backslash in that name is part of
// the name, so "..\\" does not move the output out of the container's folder.
TEST_F(ApiCommand, ABackslashInTheContainersNameIsNoWayUp) {
    ASSERT_TRUE(zeftest::WriteFile(dir / "f.txt", "f"));
    ASSERT_TRUE(fs::create_directories(dir / "dl/q"));
    Dispatch({"x", "-encrypt", dir / "f.txt", "-password", "p", "-destination", dir / "f.zef"},
             true);
    ASSERT_TRUE(fs::exists(dir / "f.zef"));
    fs::remove(dir / "f.txt");
    for (const std::string name : {"..\\f.zef", "q\\f.zef", "new\\f.zef"}) {
        SCOPED_TRACE(name);
        const std::string container = dir / ("dl/" + name);
        fs::copy_file(dir / "f.zef", container);
        const Outcome o = Dispatch({"x", "-decrypt", container, "-password", "p", "-quiet"}, true);
        EXPECT_EQ(o.reply, "");
        EXPECT_EQ(zeftest::ReadFile(dir / "dl/f.txt"), "f");
        fs::remove(dir / "dl/f.txt");
    }
    EXPECT_FALSE(fs::exists(dir / "f.txt"));
    EXPECT_TRUE(fs::is_empty(dir / "dl/q"));
    EXPECT_FALSE(fs::exists(dir / "dl/new"));
}

TEST_F(ApiCommand, DecryptTakesPrecedenceOverEncrypt) {
    ASSERT_TRUE(zeftest::WriteFile(dir / "f.txt", "f"));
    ASSERT_TRUE(zeftest::WriteFile(dir / "g.txt", "g"));
    Dispatch({"x", "-encrypt", dir / "f.txt", "-password", "p", "-destination", dir / "f.zef"},
             true);
    ASSERT_TRUE(fs::exists(dir / "f.zef"));
    Outcome o = Dispatch({"x", "-decrypt", dir / "f.zef", "-encrypt", dir / "g.txt", "-password",
                          "p", "-destination", dir / "out", "-quiet"},
                         true);
    EXPECT_EQ(o.reply, "");
    EXPECT_EQ(zeftest::ReadFile(dir / "out/f.txt"), "f");
    EXPECT_FALSE(fs::exists(dir / "g.zef"));
    EXPECT_FALSE(fs::exists(dir / "out.zef"));
}

TEST_F(ApiCommand, DialogsAskWhereThereIsADisplay) {
    ASSERT_TRUE(zeftest::WriteFile(dir / "f.txt", "f"));
    {
        // Save chooser and password dialog; the chosen path is kept as chosen.
        zeftest::ScriptedDialogs dialogs;
        dialogs.File(dir / "chosen.zef").Password("pw");
        Outcome o = Dispatch({"x", "-encrypt", dir / "f.txt", "-exit"});
        EXPECT_EQ(o.reply, "Encryption finished successfully.");
        EXPECT_EQ(o.closes, std::vector<int>{0});
        EXPECT_TRUE(fs::exists(dir / "chosen.zef"));
        EXPECT_EQ(LGetSetting(zefsettings::kCryptoLastFolder), dir.Path());
        ASSERT_EQ(dialogs.Requests().size(), 2u);
        EXPECT_EQ(dialogs.Requests()[0].title, "Please specify where to save encrypted file");
    }
    {
        // A cancelled save chooser: no reply, the exit step follows.
        zeftest::ScriptedDialogs dialogs;
        dialogs.Cancel();
        Outcome o = Dispatch({"x", "-encrypt", dir / "f.txt", "-exit"});
        EXPECT_EQ(o.reply, "");
        EXPECT_EQ(o.closes, std::vector<int>{1});
    }
    {
        // Without "-quiet" the main window's flow asks, whatever the words gave.
        zeftest::ScriptedDialogs dialogs;
        dialogs.Password("pw").File(dir / "flow").AnswerEveryBox();
        Outcome o = Dispatch({"x", "-decrypt", dir / "chosen.zef", "-password", "unused",
                              "-destination", dir / "unused", "-exit"});
        EXPECT_EQ(o.reply, "");
        EXPECT_EQ(o.closes, std::vector<int>{0});
        EXPECT_EQ(zeftest::ReadFile(dir / "flow/f.txt"), "f");
        EXPECT_FALSE(fs::exists(dir / "unused"));
        EXPECT_EQ(dialogs.Requests().front().kind, zeftest::DialogKind::Password);
    }
    {
        // A cancelled password dialog of the quiet decryption skips the exit step.
        zeftest::ScriptedDialogs dialogs;
        dialogs.Cancel();
        Outcome o = Dispatch({"x", "-decrypt", dir / "chosen.zef", "-quiet", "-exit"});
        EXPECT_EQ(o.reply, "");
        EXPECT_TRUE(o.closes.empty());
    }
}

}  // namespace

namespace {

// The script form checks what the dialog checks and says what went wrong;
// nothing is left in the temporary folder whatever happens.
TEST_F(ApiCommand, EmailScriptFormRepliesWithoutADialog) {
    using namespace zefsettings;
    LSetSetting(kDefaultsSet, true);
    LSetSetting(kUseSendMail, false);
    LSetSetting(kUseSMTPHost, true);
    LSetSetting(kMailSMTPHost, "127.0.0.1:9");  // nobody listens
    LSetSetting(kSendDirect, false);
    ASSERT_TRUE(zeftest::WriteFile(dir / "a.txt", "a"));
    const std::string a = dir / "a.txt";
    const std::string to = "bob@example.com";
    const struct {
        Words words;
        std::string reply;
    } cases[] = {
        {{"x", "-email", "-to", "bob@example", "-body", "b", "-password", "p"},
         "Error. Please specify a valid \"To\" email address."},
        {{"x", "-email", "-to", "", "-body", "b", "-password", "p"},
         "Error. Please specify \"To\" value."},
        {{"x", "-email", "-to", to, "-body", "", "-password", "p"},
         "Error. Please specify message body."},
        {{"x", "-email", "-encrypt", a, "-to", to, "-body", "b"},
         "Error. Please specify password after -password argument."},
        {{"x", "-email", "-encrypt", dir / "gone.txt", "-to", to, "-body", "b", "-password", "p"},
         "Error. Encryption aborted due to errors. Could not read \"" + dir / "gone.txt" + "\"."},
        {{"x", "-email", "-encrypt", a, "-to", to, "-subject", "s", "-body", "b", "-password", "p"},
         "Error. The e-mail could not be sent. Please check email client installation and/or "
         "email settings."},
    };
    for (const auto& c : cases) {
        LSetSetting(kReplyToEmail, "me@example.com");
        Outcome o = Dispatch(c.words, /*headless=*/true);
        EXPECT_EQ(o.reply, c.reply) << testing::PrintToString(c.words);
        EXPECT_EQ(o.closes, std::vector<int>{1}) << testing::PrintToString(c.words);
        EXPECT_TRUE(fs::is_empty(LTempRoot())) << testing::PrintToString(c.words);
    }
    LSetSetting(kReplyToEmail, "");
    EXPECT_EQ(Dispatch({"x", "-email", "-to", to, "-body", "b", "-password", "p"}, true).reply,
              "Error. Please specify \"From\" value in \"Default Reply Email\" field in Email "
              "Settings.");
}

// With a display and without -to/-body the application's dialog flow runs
// with the named files, the given texts and the password.
TEST_F(ApiCommand, EmailModeHandsOverToTheDialogFlow) {
    std::vector<LApiEmailDialogRequest> requests;
    LProcessResult answer = eProcessSuccess;
    LSetApiEmailDialogFlow([&](const LApiEmailDialogRequest& r) {
        requests.push_back(r);
        return answer;
    });
    Outcome sent = Dispatch({"x", "-email", "-encrypt", "a", "b", "-to", "bob@example.com",
                             "-password", "pw", "-alg", "des", "-exit"});
    EXPECT_EQ(sent.reply, "");
    EXPECT_EQ(sent.closes, std::vector<int>{0});
    answer = eProcessStopped;
    Outcome cancelled = Dispatch({"x", "-email", "-subject", "S", "-exit"});
    EXPECT_EQ(cancelled.reply, "");
    EXPECT_EQ(cancelled.closes, std::vector<int>{1});
    LSetApiEmailDialogFlow(nullptr);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].attachments, (std::vector<std::string>{Cwd("a"), Cwd("b")}));
    EXPECT_EQ(requests[0].to, "bob@example.com");
    EXPECT_EQ(requests[0].password, "pw");
    EXPECT_EQ(requests[1].subject, "S");
    EXPECT_TRUE(requests[1].attachments.empty());
}

}  // namespace

// A script reads the reply of a success on standard output; errors, and
// jobs that failed or were stopped, answer on standard error.
TEST_F(ApiCommand, RepliesOfFailuresAndStopsGoToStandardError) {
    const struct {
        const char* reply;
        bool onError;
    } cases[] = {
        {"Encryption finished successfully.", false},
        {"Decryption aborted due to errors.", true},
        {"Error. Unknown command:x.", true},
        {"Encryption aborted due to errors. Could not read \"a\".", true},
        {"Encryption is stopped by user.", true},
        {"Sending is stopped by user.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        const std::string out = dir / "out.txt", err = dir / "err.txt";
        std::fflush(nullptr);
        const int savedOut = dup(STDOUT_FILENO), savedErr = dup(STDERR_FILENO);
        ASSERT_TRUE(freopen(out.c_str(), "w", stdout));
        ASSERT_TRUE(freopen(err.c_str(), "w", stderr));
        LPrintReply(c.reply);
        std::fflush(nullptr);
        dup2(savedOut, STDOUT_FILENO);
        dup2(savedErr, STDERR_FILENO);
        close(savedOut);
        close(savedErr);
        const std::string line = std::string(c.reply) + "\n";
        EXPECT_EQ(zeftest::ReadFile(out), c.onError ? "" : line);
        EXPECT_EQ(zeftest::ReadFile(err), c.onError ? line : "");
    }
}
