// Encrypted e-mail from end to end, with real peers: the aiosmtpd server
// (STARTTLS, AUTH LOGIN) of tests/mail/smtp_server.py and msmtp as
// sendmail. Each message is sent through the window's flow (real dialogs,
// scripted person) or through the command line without a display; the
// server takes "email.zef" out of the message with Python's email package,
// and Zef's reader decrypts it: "message0.txt" and every attachment must
// come back byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <filesystem>
#include <map>
#include <set>

#include "EmailDialogScript.h"
#include "ModalDriver.h"
#include "container/format/ContainerReader.h"
#include "mail/MailTestSupport.h"
#include "mail/SendMail.h"
#include "mail/flow/EmailMessage.h"
#include "mail/flow/EmailSendProcess.h"
#include "mail/flow/EncryptedEmail.h"
#include "settings/SettingsKeys.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnv.h"
#include "task/JobRunner.h"
#include "ui/EmailSettingsDialog.h"
#include "ui/ProgressDialog.h"
#include "ui/QtJobRunner.h"
#include "util/FileDescriptor.h"
#include "util/TempFile.h"

namespace {

// The container of a received e-mail, written into the folder and
// decrypted into its "out".
LContainerReadResult DecryptReceived(const zeftest::ReceivedMail& mail,
                                     const zeftest::ScratchFolder& folder,
                                     const std::string& password) {
    // Only the first attachment is decrypted. With no attachments, or when it cannot be written,
    // the result is eProcessError and the reader is not called.
    if (mail.attachments.empty() ||
        !zeftest::WriteFile(folder / "email.zef", mail.attachments[0].bytes)) {
        LContainerReadResult failed;
        failed.result = eProcessError;
        return failed;
    }
    LContainerReadOptions options;
    options.password = password;
    options.outputFolder = folder / "out";
    LProcessInterfaceSilent silent;
    return LContainerRead(folder / "email.zef", options, silent);
}

namespace fs = std::filesystem;
using namespace zefsettings;
using zeftest::EmailDialogScript;
using zeftest::ModalDriver;
using zeftest::ScriptedDialogs;
using zeftest::SmtpServer;

// The test parameter: SMTP with STARTTLS and AUTH LOGIN, or a sendmail program.
enum class Transport { kSmtpTlsLogin, kSendmail };

class EmailEndToEnd : public ::testing::TestWithParam<Transport> {
protected:
    // kLastEmails is deleted so that WindowFlow's check sees only the recipient of its own send.
    void SetUp() override {
        LSetSetting(kDefaultsSet, true);
        LSetSetting(kReplyToEmail, "alice@example.com");
        LDeleteSetting(kLastEmails);
        // A large random file, a name with spaces holding CRLF and non-ASCII bytes, and a folder
        // with a nested folder and an empty file. Each must come back byte for byte.
        ASSERT_TRUE(zeftest::WriteFile(files / "report.bin", zeftest::RandomBytes(150000, 3)));
        ASSERT_TRUE(zeftest::WriteFile(files / "notes and plans.txt", "plans\r\n\xE2\x82\xAC"));
        ASSERT_TRUE(zeftest::WriteFile(files / "docs/inner/deep.txt", "deep"));
        ASSERT_TRUE(zeftest::WriteFile(files / "docs/top.txt", ""));
        // Two files and one folder; the folder's contents go in with it.
        attachments = {files / "report.bin", files / "notes and plans.txt", files / "docs"};
    }

    // Starts the server and points the settings (or msmtp) at it.
    void StartTransport(Transport transport) {
        // The server requires LOGIN over TLS, and the settings carry the same user and password.
        // SSL_CERT_FILE points the client at the test CA so the server's certificate can be
        // checked.
        if (transport == Transport::kSmtpTlsLogin) {
            ca = zeftest::MakeTestCa(certs.Path());
            ASSERT_TRUE(ca.ok) << "openssl could not make the test certificates";
            // Kept in a member so the variable stays set until the test ends.
            trust = std::make_unique<zeftest::ScopedEnv>("SSL_CERT_FILE", ca.caCert);
            server = std::make_unique<SmtpServer>(std::vector<std::string>{
                "--cert", ca.serverCert, "--key", ca.serverKey, "--user", "alice:s3cret pw",
                "--mechanisms", "LOGIN", "--auth-require-tls", "--auth-required"});
            ASSERT_TRUE(server->Started()) << server->Problem();
            LSetSetting(kUseSendMail, false);
            LSetSetting(kUseSMTPHost, true);
            LSetSetting(kMailSMTPHost, server->HostText());
            LSetSetting(kSMTPAuthOn, true);
            LSetSetting(kSMTPUserName, "alice");
            LSetSetting(kSMTPPassword, "s3cret pw");
            LSetSetting(kUseSSL, true);
            LSetSetting(kSendDirect, false);
        } else {
            // GTEST_SKIP here only leaves this function; each test checks IsSkipped afterwards.
            if (LFindSendmailProgram().empty())
                GTEST_SKIP() << "no sendmail program (install msmtp-mta)";
            server = std::make_unique<SmtpServer>();
            ASSERT_TRUE(server->Started()) << server->Problem();
            // msmtp reads ~/.msmtprc; HOME is private to the test program.
            const std::string rc = std::string(std::getenv("HOME")) + "/.msmtprc";
            ASSERT_TRUE(zeftest::WriteFile(
                rc, "account default\nhost 127.0.0.1\nport " + std::to_string(server->Port()) +
                        "\nauth off\ntls off\nfrom alice@example.com\n"));
            // Makes the configuration readable only by its owner.
            chmod(rc.c_str(), 0600);
            LSetSetting(kUseSendMail, true);
        }
    }

    // The message as the server got it: one attachment "email.zef" that
    // decrypts to the message text and the attachments.
    void ExpectDelivered(int n, const std::string& to, const std::string& subject,
                         const std::string& body, const std::string& password) {
        // Waits for the n-th message the server has received.
        const zeftest::ReceivedMail mail = server->WaitForMessage(n);
        ASSERT_TRUE(mail.found) << "message " << n << " did not arrive";
        // Only the TLS transport is checked for TLS and login; the msmtp account uses neither.
        if (GetParam() == Transport::kSmtpTlsLogin) {
            EXPECT_TRUE(mail.tls);
            EXPECT_EQ(mail.auth, "alice");
        }
        EXPECT_EQ(mail.headers.at("Subject"), subject);
        EXPECT_NE(mail.headers.at("To").find("bob@example.com"), std::string::npos);
        EXPECT_NE(mail.headers.at("From").find("alice@example.com"), std::string::npos);
        // The visible body carries only the fixed kEncryptedEmailBody text; the content travels in
        // the one attachment.
        EXPECT_NE(mail.body.find(kEncryptedEmailBody), std::string::npos) << mail.body;
        ASSERT_EQ(mail.attachments.size(), 1u);
        EXPECT_EQ(mail.attachments[0].name, "email.zef");

        zeftest::ScratchFolder received;
        const LContainerReadResult read = DecryptReceived(mail, received, password);
        ASSERT_EQ(read.result, eProcessSuccess) << read.errorText;
        EXPECT_EQ(zeftest::ReadFile(received / "out/message0.txt"),
                  LEmailMessageText("alice@example.com", to, subject, body, attachments));
        for (const char* file :
             {"report.bin", "notes and plans.txt", "docs/top.txt", "docs/inner/deep.txt"})
            EXPECT_EQ(zeftest::ReadFile(received / "out/" + std::string(file)),
                      zeftest::ReadFile(files / file))
                << file;
        // Counts every entry under out: five files (message0.txt, report.bin, notes and plans.txt,
        // docs/top.txt, docs/inner/deep.txt) and two folders (docs, docs/inner) make 7.
        size_t entries = 0;
        for (auto it = fs::recursive_directory_iterator(received / "out");
             it != fs::recursive_directory_iterator(); ++it)
            ++entries;
        EXPECT_EQ(entries, 7u) << "message, three files, two folders... and nothing else";
    }

    zeftest::ScratchFolder files;
    zeftest::ScratchFolder certs;
    zeftest::TestCa ca;
    std::unique_ptr<zeftest::ScopedEnv> trust;
    std::unique_ptr<SmtpServer> server;
    std::vector<std::string> attachments;
};

TEST_P(EmailEndToEnd, WindowFlow) {
    StartTransport(GetParam());
    if (IsSkipped())
        return;
    // One line of 3000 characters checks that a long body line comes back unchanged.
    const std::string body = "Hello Bob,\n\n" + std::string(3000, 'x') + "\n\nAlice";
    ScriptedDialogs dialogs;
    dialogs.Password("pass word", "pass word");
    LQtJobRunner runner;  // the progress windows of the application
    // Reset to nullptr after the flow, so the runner is not used once it goes out of scope.
    LSetJobRunner(&runner);
    EmailDialogScript script;
    script.Ok([&](LEncryptEmailDialog& d) {
        d.ToBox()->setEditText("bob@example.com");
        d.SubjectField()->setText("Q3 figures");
        d.BodyField()->setPlainText(QString::fromStdString(body));
    });
    LEncryptEmailRecord record;
    record.initialAttachments = attachments;
    const LProcessResult result = LRunEncryptEmailFlow(record, script.Function());
    LSetJobRunner(nullptr);
    ASSERT_EQ(result, eProcessSuccess) << testing::PrintToString(dialogs.Texts());
    // A successful send shows no message dialogs.
    EXPECT_TRUE(dialogs.Texts().empty());
    ExpectDelivered(1, "bob@example.com", "Q3 figures", body, "pass word");
    EXPECT_TRUE(fs::is_empty(LTempRoot()));
    // The flow remembers the recipient; SetUp deleted the setting, so this value comes only from
    // this send.
    EXPECT_EQ(LGetSetting(kLastEmails), "bob@example.com");
}

TEST_P(EmailEndToEnd, CommandLineWithoutADisplay) {
    StartTransport(GetParam());
    if (IsSkipped())
        return;
    ASSERT_TRUE(zeftest::WriteFile(files / "pw.txt", "pw from file\n"));
    // The program path, "x", "-email", "-encrypt", then the three attachments, then the options
    // below.
    std::vector<std::string> argv{zeftest::BuildDir() + "/zef", "x", "-email", "-encrypt"};
    argv.insert(argv.end(), attachments.begin(), attachments.end());
    const std::vector<std::string> rest{
        "-to",           "bob@example.com", "-subject", "Figures", "-body", "Line 1\nLine 2",
        "-passwordfile", files / "pw.txt",  "-alg",     "des",     "-exit"};
    argv.insert(argv.end(), rest.begin(), rest.end());
    zeftest::ScopedEnv noDisplay("QT_QPA_PLATFORM", "");
    // These calls leave the child with no platform or display variables, so it runs without a
    // display.
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    std::string out, err;
    EXPECT_EQ(zeftest::RunProgram(argv, &out, &err), 0) << err;
    // On success stdout holds exactly this one line and stderr nothing.
    EXPECT_EQ(out, "Encrypted e-mail sent.\n");
    EXPECT_EQ(err, "");
    // The file holds "pw from file" plus a newline, and the container opens with the text without
    // the newline.
    ExpectDelivered(1, "bob@example.com", "Figures", "Line 1\nLine 2", "pw from file");
    EXPECT_TRUE(fs::is_empty(LTempRoot()));
}

// The name function gives the instances "SmtpTls" and "Sendmail" in the test names.
INSTANTIATE_TEST_SUITE_P(Transports, EmailEndToEnd,
                         ::testing::Values(Transport::kSmtpTlsLogin, Transport::kSendmail),
                         [](const auto& info) {
                             return info.param == Transport::kSendmail ? "Sendmail" : "SmtpTls";
                         });

// The dialog's choices reach the container: DES, and the files packed
// into one zip archive first, which the recipient unpacks with unzip.
TEST(EmailCompressedEndToEnd, DesAndCompressionComeBack) {
    // A plain server with no TLS and no login, matching the settings below.
    SmtpServer server;
    ASSERT_TRUE(server.Started()) << server.Problem();
    LSetSetting(kDefaultsSet, true);
    LSetSetting(kReplyToEmail, "alice@example.com");
    LSetSetting(kUseSendMail, false);
    LSetSetting(kUseSMTPHost, true);
    LSetSetting(kSMTPAuthOn, false);
    LSetSetting(kUseSSL, false);
    LSetSetting(kSendDirect, false);
    LSetSetting(kMailSMTPHost, server.HostText());
    zeftest::ScratchFolder files;
    const std::string content = zeftest::RandomBytes(40000, 5);
    ASSERT_TRUE(zeftest::WriteFile(files / "data.bin", content));
    ScriptedDialogs dialogs;
    dialogs.Password("pw");
    EmailDialogScript script;
    script.Ok([](LEncryptEmailDialog& d) {
        d.ToBox()->setEditText("bob@example.com");
        d.BodyField()->setPlainText("packed");
        // Index 1 of the algorithm menu and the compress box are what the container must show: the
        // files come as crypted.zip.
        d.AlgorithmMenu()->setCurrentIndex(1);
        d.CompressBox()->setChecked(true);
    });
    LEncryptEmailRecord record;
    record.initialAttachments = {files / "data.bin"};
    ASSERT_EQ(LRunEncryptEmailFlow(record, script.Function()), eProcessSuccess)
        << testing::PrintToString(dialogs.Texts());
    const zeftest::ReceivedMail mail = server.WaitForMessage(1);
    ASSERT_TRUE(mail.found);
    ASSERT_EQ(mail.attachments.size(), 1u);
    zeftest::ScratchFolder got;
    ASSERT_EQ(DecryptReceived(mail, got, "pw").result, eProcessSuccess);
    ASSERT_TRUE(fs::exists(got / "out/crypted.zip"));
    std::string out, err;
    ASSERT_EQ(zeftest::RunProgram({"unzip", "-q", got / "out/crypted.zip", "-d", got / "unzipped"},
                                  &out, &err),
              0)
        << err;
    // Collects every regular file under got by file name only, so data.bin is found in the
    // unzipped folder. Entries with the same name overwrite each other.
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(got.Path())) {
        if (entry.is_regular_file())
            found[entry.path().filename()] = zeftest::ReadFile(entry.path());
    }
    EXPECT_EQ(found["data.bin"], content);
    // The subject was never filled in, so the expected message text has an empty subject.
    EXPECT_EQ(found["message0.txt"], LEmailMessageText("alice@example.com", "bob@example.com", "",
                                                       "packed", {files / "data.bin"}));
    EXPECT_TRUE(fs::is_empty(LTempRoot()));
}

// The SMTP test after the settings passes against a real server: the loop
// ends after one dialog. Send Test Email delivers the fixed text without
// attachments.
TEST(EmailSettingsEndToEnd, TestPassesAndTestMessageArrives) {
    // The server accepts user "alice" with password "pw" by LOGIN only.
    SmtpServer server({"--user", "alice:pw", "--mechanisms", "LOGIN"});
    ASSERT_TRUE(server.Started()) << server.Problem();
    LSetSetting(kDefaultsSet, true);
    ModalDriver<LEmailSettingsDialog> person;
    // The settings dialog is filled for that server and confirmed. The test that follows passes,
    // so Handled stays 1 because the dialog is not shown again.
    person.Then([&](LEmailSettingsDialog& d) {
        d.SmtpButton()->setChecked(true);
        d.HostField()->setText(QString::fromStdString(server.HostText()));
        d.AuthBox()->setChecked(true);
        d.UserField()->setText("alice");
        d.PasswordField()->setText("pw");
        d.ReplyField()->setText("alice@example.com");
        d.OkButton()->click();
    });
    ScriptedDialogs dialogs;
    LRunEmailSettingsWithTest(nullptr);
    EXPECT_EQ(person.Handled(), 1);
    // A passing test shows no message dialogs.
    EXPECT_TRUE(dialogs.Texts().empty()) << testing::PrintToString(dialogs.Texts());
    EXPECT_EQ(server.MessageCount(), 0);  // the test sends no message

    ModalDriver<LTestEmailDialog> tester;
    tester.Then([](LTestEmailDialog& d) {
        d.AddressField()->setText("bob@example.com");
        d.OkButton()->click();
    });
    // Sends the fixed test text to the address typed in the tester's dialog.
    LRunSendTestEmail(nullptr);
    const zeftest::ReceivedMail mail = server.WaitForMessage(1);
    ASSERT_TRUE(mail.found);
    EXPECT_EQ(mail.auth, "alice");
    EXPECT_EQ(mail.headers.at("Subject"), "Test Email");
    EXPECT_NE(mail.body.find("This is a test message from ZEF Encryption Software to test that "
                             "your email works."),
              std::string::npos);
    EXPECT_TRUE(mail.attachments.empty());
}

// Cancel in the sending window ends the send at once (the server never
// answers) and returns to the dialog; nothing is left behind.
TEST(EmailCancelEndToEnd, CancelWhileSendingReturnsToTheDialog) {
    // The peer only waits for the connection to close, up to 60000 ms, so the send cannot finish
    // by itself.
    zeftest::ScriptedPeer silent([](int fd) { zeftest::PeerWaitForClose(fd, 60000); });
    LSetSetting(kDefaultsSet, true);
    LSetSetting(kReplyToEmail, "alice@example.com");
    LSetSetting(kUseSendMail, false);
    LSetSetting(kUseSMTPHost, true);
    LSetSetting(kSMTPAuthOn, false);
    LSetSetting(kUseSSL, false);
    LSetSetting(kSendDirect, false);
    LSetSetting(kMailSMTPHost, silent.HostText());
    // The predicate picks only the progress dialog with this caption, not other progress windows.
    ModalDriver<LProgressDialog> person(
        [](LProgressDialog& d) { return d.Caption() == "Sending E-mail message"; });
    person.Then([](LProgressDialog& d) {
        // Cancel is clicked 300 ms later from the dialog's own event loop, while the send is
        // waiting on the peer.
        QTimer::singleShot(300, &d, [&d] { d.CancelButton()->click(); });
    });
    ScriptedDialogs dialogs;
    dialogs.Password("pw");
    LQtJobRunner runner;
    LSetJobRunner(&runner);
    EmailDialogScript script;
    // The second pass cancels the reopened dialog and so ends the flow. Its recorded body "B"
    // shows the dialog came back with the typed text kept.
    script.Ok("bob@example.com", "S", "B").Cancel();
    LEncryptEmailRecord record;
    // Cancelling during the send ends the flow as stopped, not as an error.
    EXPECT_EQ(LRunEncryptEmailFlow(record, script.Function()), eProcessStopped);
    LSetJobRunner(nullptr);
    EXPECT_EQ(script.ShownPasses().size(), 2u);
    EXPECT_EQ(script.ShownPasses()[1].body, "B");
    EXPECT_TRUE(dialogs.Texts().empty()) << testing::PrintToString(dialogs.Texts());
    EXPECT_TRUE(fs::is_empty(LTempRoot()));
}

}  // namespace

// An attachment named like the message file goes in beside it (the
// message takes the next free number), and a symbolic link goes in as the
// file or folder it leads to: a link would reach the recipient as a path
// on the sender's disk.
TEST(EmailAttachmentNames, MessageFileNameAndLinksComeBackAsFiles) {
    LSetSetting(kDefaultsSet, true);
    LSetSetting(kReplyToEmail, "alice@example.com");
    SmtpServer server;
    ASSERT_TRUE(server.Started()) << server.Problem();
    LSetSetting(kUseSendMail, false);
    LSetSetting(kUseSMTPHost, true);
    LSetSetting(kMailSMTPHost, server.HostText());
    LSetSetting(kSMTPAuthOn, false);
    LSetSetting(kUseSSL, false);
    LSetSetting(kSendDirect, false);
    zeftest::ScratchFolder files;
    // A user file named like the generated message file.
    ASSERT_TRUE(zeftest::WriteFile(files / "message0.txt", "the user's own file"));
    ASSERT_TRUE(zeftest::WriteFile(files / "real/data.txt", "behind the link"));
    ASSERT_TRUE(zeftest::WriteFile(files / "real/tree/inner.txt", "inner"));
    // A link to a file and a link to a folder; both must arrive as what they lead to.
    ASSERT_EQ(symlink((files / "real/data.txt").c_str(), (files / "link.txt").c_str()), 0);
    ASSERT_EQ(symlink((files / "real/tree").c_str(), (files / "linked tree").c_str()), 0);
    ASSERT_TRUE(zeftest::WriteFile(files / "pw.txt", "pw\n"));
    zeftest::ScopedEnv noDisplay("QT_QPA_PLATFORM", "offscreen");
    std::string out, err;
    EXPECT_EQ(zeftest::RunProgram(
                  {zeftest::BuildDir() + "/zef", "x", "-email", "-encrypt", files / "message0.txt",
                   files / "link.txt", files / "linked tree", "-to", "bob@example.com", "-body",
                   "body", "-passwordfile", files / "pw.txt", "-exit"},
                  &out, &err),
              0)
        << err;
    const zeftest::ReceivedMail mail = server.WaitForMessage(1);
    ASSERT_TRUE(mail.found);
    ASSERT_EQ(mail.attachments.size(), 1u);
    zeftest::ScratchFolder received;
    const LContainerReadResult read = DecryptReceived(mail, received, "pw");
    ASSERT_EQ(read.result, eProcessSuccess) << read.errorText;
    // The user's message0.txt keeps its name and content, and the generated message moves to
    // message1.txt.
    EXPECT_EQ(zeftest::ReadFile(received / "out/message0.txt"), "the user's own file");
    EXPECT_NE(zeftest::ReadFile(received / "out/message1.txt").find("body"), std::string::npos);
    EXPECT_FALSE(fs::exists(received / "out/link.txt"));
    EXPECT_EQ(zeftest::ReadFile(received / "out/data.txt"), "behind the link");
    EXPECT_FALSE(fs::exists(received / "out/linked tree"));
    EXPECT_EQ(zeftest::ReadFile(received / "out/tree/inner.txt"), "inner");
    // The message lists the attachment under its target's name, data.txt, not the link's.
    EXPECT_NE(zeftest::ReadFile(received / "out/message1.txt").find("data.txt"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(LTempRoot()));
}

// An attached folder with more unreadable entries than the reply has room
// for: nothing is sent, and each entry left out is named on a line of its
// own before the reply, as for an encryption.
TEST(EmailLeftOutFiles, EveryEntryLeftOutIsNamed) {
    LSetSetting(kDefaultsSet, true);
    LSetSetting(kReplyToEmail, "alice@example.com");
    zeftest::ScratchFolder files;
    ASSERT_TRUE(zeftest::WriteFile(files / "tree/kept.txt", "kept"));
    std::vector<std::string> expected;
    // Fifteen named pipes in the attached folder; each must appear on its own stderr line in this
    // form.
    for (int i = 0; i < 15; ++i) {
        const std::string name = "pipe_left_out_number_" + std::to_string(i);
        ASSERT_EQ(mkfifo((files / ("tree/" + name)).c_str(), 0600), 0);
        expected.push_back("tree/" + name + " (Is a named pipe)");
    }
    ASSERT_TRUE(zeftest::WriteFile(files / "pw.txt", "pw\n"));
    zeftest::ScopedEnv noDisplay("QT_QPA_PLATFORM", "offscreen");
    std::string out, err;
    EXPECT_EQ(zeftest::RunProgram(
                  {zeftest::BuildDir() + "/zef", "x", "-email", "-encrypt", files / "tree", "-to",
                   "bob@example.com", "-body", "body", "-passwordfile", files / "pw.txt", "-exit"},
                  &out, &err),
              1);
    std::set<std::string> lines;
    // Splits stderr at each newline; a last piece with no newline is not taken.
    for (size_t start = 0, end; (end = err.find('\n', start)) != std::string::npos; start = end + 1)
        lines.insert(err.substr(start, end - start));
    // The reply gives the count, 15, matching the pipes made above.
    EXPECT_NE(err.find("Error. Encryption aborted due to errors. 15 files could not be read"),
              std::string::npos)
        << err;
    for (const std::string& line : expected)
        EXPECT_TRUE(lines.count(line)) << line << " is not named:\n" << err;
    EXPECT_TRUE(fs::is_empty(LTempRoot()));
}

// A link as an attachment whose path is too long to follow: it would reach
// the recipient as a link to nothing, so nothing is sent and it is named.
TEST(EmailLeftOutFiles, ALinkThatCannotBeFollowedIsNamed) {
    LSetSetting(kDefaultsSet, true);
    LSetSetting(kReplyToEmail, "alice@example.com");
    zeftest::ScratchFolder files;
    LFileDescriptor folder(open(files.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string path = files.Path();
    // Each level name is 4 digits plus 196 letters, 200 characters. Twenty-two levels with their
    // slashes add 4422 characters to path, more than Linux's 4096-byte path limit. The folders are
    // therefore made with mkdirat and openat relative to the open descriptor.
    for (int i = 0; i < 22 && folder.IsValid(); ++i) {
        const std::string name = std::to_string(1000 + i) + std::string(196, 'd');
        ASSERT_EQ(mkdirat(folder.Get(), name.c_str(), 0700), 0);
        folder.Reset(openat(folder.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        path += "/" + name;
    }
    // Catches an openat that failed and ended the loop early.
    ASSERT_TRUE(folder.IsValid());
    LFileDescriptor file(openat(folder.Get(), "data.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(file.IsValid() && LWriteFull(file.Get(), "data", 4));
    // The link's target is relative, so it can be made through the descriptor without the long
    // path.
    ASSERT_EQ(symlinkat("data.txt", folder.Get(), "link.txt"), 0);
    ASSERT_TRUE(zeftest::WriteFile(files / "pw.txt", "pw\n"));
    zeftest::ScopedEnv noDisplay("QT_QPA_PLATFORM", "offscreen");
    std::string out, err;
    // The attachment is given by its full path, which is too long to follow, so the program exits
    // with 1 and names the link.
    EXPECT_EQ(zeftest::RunProgram({zeftest::BuildDir() + "/zef", "x", "-email", "-encrypt",
                                   path + "/link.txt", "-to", "bob@example.com", "-body", "body",
                                   "-passwordfile", files / "pw.txt", "-exit"},
                                  &out, &err),
              1);
    EXPECT_NE(err.find("Could not follow the link"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_empty(LTempRoot()));
}
