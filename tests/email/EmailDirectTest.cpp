// Direct delivery chosen by the settings: neither sendmail nor an SMTP host,
// so the message goes to the recipient domain's mail exchanger. A private
// network namespace holds loopback, dnsmasq answering the MX query and the
// aiosmtpd server on port 25. Needs the right to make namespaces (root in
// CI); skips with a message where that is not allowed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <cstring>
#include <filesystem>

#include "EmailDialogScript.h"
#include "container/format/ContainerReader.h"
#include "mail/MailExchanger.h"
#include "mail/MailTestSupport.h"
#include "mail/flow/EmailMessage.h"
#include "mail/flow/EncryptedEmail.h"
#include "settings/SettingsKeys.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnv.h"
#include "util/TempFile.h"

// Handed to posix_spawnp, so dnsmasq starts with this test program's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace zefsettings;

class EmailDirect : public ::testing::Test {
protected:
    // The order matters. New mount and network namespaces come first, then private mounts, then
    // loopback up, then the resolver file, and dnsmasq last. The namespaces apply to the whole
    // test process from here on.
    void SetUp() override {
        if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0)
            GTEST_SKIP() << "network namespaces are not allowed here (" << strerror(errno)
                         << "); direct delivery needs its own DNS";
        // Marking every mount private keeps the later bind mount over /etc/resolv.conf inside this
        // mount namespace.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "cannot make mounts private: " << strerror(errno);
        std::string out, err;
        ASSERT_EQ(zeftest::RunProgram({"ip", "link", "set", "lo", "up"}, &out, &err), 0) << err;
        const std::string resolv = folder / "resolv.conf";
        ASSERT_TRUE(
            zeftest::WriteFile(resolv, "nameserver 127.0.0.1\noptions timeout:1 attempts:2\n"));
        ASSERT_EQ(mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0)
            << strerror(errno);
        std::vector<std::string> argv = {"dnsmasq",
                                         "--keep-in-foreground",
                                         "--conf-file=/dev/null",
                                         "--no-resolv",
                                         "--no-hosts",
                                         "--listen-address=127.0.0.1",
                                         "--bind-interfaces",
                                         "--user=root",
                                         "--pid-file=",
                                         "--log-facility=-",
                                         "--mx-host=example.test,mx.example.test,10",
                                         "--host-record=mx.example.test,127.0.0.2"};
        std::vector<char*> args = zeftest::SpawnArguments(argv);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // stdout is discarded and stderr goes to the log read in the failure message below.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, (folder / "dnsmasq.log").c_str(),
                                         O_WRONLY | O_CREAT, 0600);
        const int r = posix_spawnp(&dnsmasq, "dnsmasq", &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(r, 0) << "cannot start dnsmasq (install dnsmasq-base)";
        // Polls up to 100 times, 50 ms apart (about 5 seconds), until the MX lookup returns
        // exchangers.
        for (int i = 0; i < 100; ++i) {
            if (LookupMailExchangers("example.test").kind == LMxLookup::exchangers)
                return;
            usleep(50 * 1000);
        }
        FAIL() << "dnsmasq does not answer: " << zeftest::ReadFile(folder / "dnsmasq.log");
    }
    void TearDown() override {
        // dnsmasq stays -1 when SetUp skipped before spawning, so nothing is killed then; waitpid
        // reaps the child.
        if (dnsmasq > 0) {
            kill(dnsmasq, SIGTERM);
            waitpid(dnsmasq, nullptr, 0);
        }
    }
    zeftest::ScratchFolder folder;
    pid_t dnsmasq = -1;
};

TEST_F(EmailDirect, WindowFlowDeliversToTheExchanger) {
    zeftest::SmtpServer mx({"--host", "127.0.0.2", "--port", "25"});
    ASSERT_TRUE(mx.Started()) << mx.Problem();
    LSetSetting(kDefaultsSet, true);
    LSetSetting(kReplyToEmail, "alice@example.com");
    LSetSetting(kUseSendMail, false);
    LSetSetting(kUseSMTPHost, false);           // neither sendmail nor a host: direct delivery
    LSetSetting(kMailSMTPHost, "127.0.0.1:9");  // not used without UseSMTPHost
    ASSERT_TRUE(zeftest::WriteFile(folder / "a.bin", zeftest::RandomBytes(5000, 9)));

    zeftest::ScriptedDialogs dialogs;
    dialogs.Password("pw");
    zeftest::EmailDialogScript script;
    script.Ok("bob@example.test", "Direct", "Hello");
    LEncryptEmailRecord record;
    record.initialAttachments = {folder / "a.bin"};
    // On failure the texts of any message dialogs are printed to show why.
    ASSERT_EQ(LRunEncryptEmailFlow(record, script.Function()), eProcessSuccess)
        << testing::PrintToString(dialogs.Texts());

    // Waits for the first message that reaches the exchanger.
    const zeftest::ReceivedMail mail = mx.WaitForMessage(1);
    ASSERT_TRUE(mail.found);
    EXPECT_EQ(mail.rcptTo, std::vector<std::string>{"bob@example.test"});
    EXPECT_FALSE(mail.tls);  // direct delivery asks for no TLS
    ASSERT_EQ(mail.attachments.size(), 1u);
    ASSERT_TRUE(zeftest::WriteFile(folder / "got/email.zef", mail.attachments[0].bytes));
    LContainerReadOptions options;
    options.password = "pw";
    options.outputFolder = folder / "got/out";
    LProcessInterfaceSilent silent;
    ASSERT_EQ(LContainerRead(folder / "got/email.zef", options, silent).result, eProcessSuccess);
    // The decrypted message0.txt must equal the text built from the same sender, recipient,
    // subject, body and attachment list.
    EXPECT_EQ(zeftest::ReadFile(folder / "got/out/message0.txt"),
              LEmailMessageText("alice@example.com", "bob@example.test", "Direct", "Hello",
                                {folder / "a.bin"}));
    EXPECT_EQ(zeftest::ReadFile(folder / "got/out/a.bin"), zeftest::ReadFile(folder / "a.bin"));
    // The flow must leave no temporary files behind.
    EXPECT_TRUE(fs::is_empty(LTempRoot()));
}

}  // namespace
