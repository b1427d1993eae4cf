// The sendmail transport with the real msmtp (package msmtp-mta provides
// sendmail), configured by a private msmtprc to deliver to the test's own
// mail server.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "MailTestSupport.h"
#include "mail/SendMail.h"
#include "support/RecordingProcess.h"

namespace {

using zeftest::RecordingProcess;
using zeftest::SmtpServer;

std::string OneError(const RecordingProcess& process) {
    auto errors = process.Errors();
    return errors.size() == 1 ? errors[0] : "(" + std::to_string(errors.size()) + " errors)";
}

class SendMail : public ::testing::Test {
protected:
    void SetUp() override {
        if (LFindSendmailProgram().empty())
            GTEST_SKIP() << "no sendmail program (install msmtp-mta)";
    }
    // msmtp reads ~/.msmtprc (HOME is private to the test program).
    static void Configure(unsigned short port) {
        std::string rc = std::string(std::getenv("HOME")) + "/.msmtprc";
        ASSERT_TRUE(zeftest::WriteFile(rc, "account default\nhost 127.0.0.1\nport " +
                                               std::to_string(port) +
                                               "\nauth off\ntls off\nfrom fallback@example.org\n"));
        chmod(rc.c_str(), 0600);
    }
};

LEmailSendProcessSendMail Job() {
    LEmailSendProcessSendMail job;
    job.to = "ann@example.org;bob@example.com";
    job.from = "zoe@example.net";
    job.subject = "Encrypted mail";
    job.body = "This is an encrypted email.\nSecond line.";
    return job;
}

TEST_F(SendMail, HandsTheWholeMessageToSendmail) {
    SmtpServer server;
    ASSERT_TRUE(server.Started()) << server.Problem();
    Configure(server.Port());
    zeftest::ScratchFolder folder;
    std::string bytes = zeftest::RandomBytes(100000, 11);
    ASSERT_TRUE(zeftest::WriteFile(folder / "email.zef", bytes));
    auto job = Job();
    job.attachments = {folder / "email.zef"};
    RecordingProcess process;
    ASSERT_EQ(Process(process, job), eProcessSuccess) << OneError(process);
    auto mail = server.WaitForMessage(1);
    ASSERT_TRUE(mail.found);
    EXPECT_EQ(mail.mailFrom, "zoe@example.net");
    EXPECT_EQ(mail.rcptTo, (std::vector<std::string>{"ann@example.org", "bob@example.com"}));
    EXPECT_EQ(mail.headers["To"], "ann@example.org, bob@example.com");
    EXPECT_EQ(mail.headers["Subject"], "Encrypted mail");
    EXPECT_EQ(mail.body, "This is an encrypted email.\r\nSecond line.");
    ASSERT_EQ(mail.attachments.size(), 1u);
    EXPECT_EQ(mail.attachments[0].name, "email.zef");
    EXPECT_TRUE(mail.attachments[0].bytes == bytes);
    EXPECT_EQ(process.Status(0), std::vector<std::string>{"Sending Email"});

    // Without attachments: no multipart, no boundary.
    RecordingProcess plain;
    auto noAttachments = Job();
    ASSERT_EQ(Process(plain, noAttachments), eProcessSuccess) << OneError(plain);
    auto second = server.WaitForMessage(2);
    EXPECT_EQ(second.raw.find("gc0p4Jq0M2Yt08jU534c"), std::string::npos);
    EXPECT_EQ(second.headers["Content-Type"], "text/plain; charset=\"utf-8\"");
}

TEST_F(SendMail, FailuresOfSendmailAreReported) {
    // Nothing listens on the configured port: msmtp exits non-zero and says why.
    unsigned short port;
    {
        zeftest::ScriptedPeer probe([](int) {}, 0);
        port = probe.Port();
    }
    Configure(port);
    auto job = Job();
    RecordingProcess process;
    EXPECT_EQ(Process(process, job), eProcessError);
    std::string error = OneError(process);
    EXPECT_EQ(error.rfind("The \"sendmail\" tool could not send the email: ", 0), 0u) << error;
    EXPECT_NE(error.find("sendmail: "), std::string::npos) << error;  // msmtp's own words
}

TEST_F(SendMail, BadJobsStartNothing) {
    zeftest::ScratchFolder folder;
    struct Case {
        std::string to, from;
        std::vector<std::string> attachments;
        std::string error;
    } cases[] = {
        {"ann@example.org\nBcc: eve@example.org",
         "zoe@example.net",
         {},
         "Invalid email address to send to"},
        {"", "zoe@example.net", {}, "Invalid email address to send to"},
        {"ann@example.org",
         "zoe@example.net\nBcc: eve@example.org",
         {},
         "Mail host server error (MAIL FROM not accepted). Please check your Email Settings."},
        {"ann@example.org",
         "zoe@example.net",
         {folder / "gone.zef"},
         "The attachment \"" + folder / "gone.zef" +
             "\" cannot be read: No such file or "
             "directory."},
    };
    SmtpServer server;
    ASSERT_TRUE(server.Started()) << server.Problem();
    Configure(server.Port());
    for (const auto& c : cases) {
        auto job = Job();
        job.to = c.to;
        job.from = c.from;
        job.attachments = c.attachments;
        RecordingProcess process;
        EXPECT_EQ(Process(process, job), eProcessError) << c.to;
        EXPECT_EQ(OneError(process), c.error);
    }
    EXPECT_EQ(server.MessageCount(), 0);
}

TEST_F(SendMail, StopDeliversNothing) {
    SmtpServer server;
    ASSERT_TRUE(server.Started()) << server.Problem();
    Configure(server.Port());
    zeftest::ScratchFolder folder;
    ASSERT_TRUE(zeftest::WriteFile(folder / "big.zef", zeftest::RandomBytes(6 << 20, 2)));
    auto job = Job();
    job.attachments = {folder / "big.zef"};
    RecordingProcess process;
    process.StopAtProgress(0.5);
    EXPECT_EQ(Process(process, job), eProcessStopped);
    EXPECT_TRUE(process.Errors().empty());
    // msmtp was ended before its input closed: the server got no message.
    // A whole message sent after it is the first and only one the server
    // gets (a cut one handed on late would come before it or after it).
    auto next = Job();
    next.subject = "After the stop";
    RecordingProcess quiet;
    ASSERT_EQ(Process(quiet, next), eProcessSuccess);
    const zeftest::ReceivedMail first = server.WaitForMessage(1);
    ASSERT_TRUE(first.found);
    EXPECT_EQ(first.headers.at("Subject"), "After the stop");
    usleep(500 * 1000);
    EXPECT_EQ(server.MessageCount(), 1);
}

// A sendmail that is a wrapper script handing its input to a child: the
// stop ends the child as well, so it never sees the end of a message cut
// short and hands it on.
TEST_F(SendMail, StopEndsWhatAWrapperStarted) {
    zeftest::ScratchFolder folder;
    const std::string wrapper = folder / "bin/sendmail";
    ASSERT_TRUE(zeftest::WriteFile(wrapper, "#!/bin/sh\n(sleep 2; cat > \"$0.out\")\n"));
    ASSERT_EQ(chmod(wrapper.c_str(), 0700), 0);
    ASSERT_TRUE(zeftest::WriteFile(folder / "big.zef", zeftest::RandomBytes(2 << 20, 3)));
    zeftest::ScopedEnv path("PATH", folder / "bin:" + std::string(std::getenv("PATH")));
    ASSERT_EQ(LFindSendmailProgram(), wrapper);
    auto job = Job();
    job.attachments = {folder / "big.zef"};
    RecordingProcess process;
    std::thread stopper([&process] {
        usleep(500 * 1000);
        process.RequestStop();
    });
    EXPECT_EQ(Process(process, job), eProcessStopped);
    stopper.join();
    usleep(2500 * 1000);  // past the wrapper's wait
    EXPECT_FALSE(std::filesystem::exists(wrapper + ".out")) << "a cut message was handed on";
}

// Zef on a terminal, and a sendmail that asks a question there: it cannot
// (it has no terminal), so the send fails with its message instead of
// waiting for ever on a question no one can answer.
TEST_F(SendMail, AQuestionOnTheTerminalFailsInsteadOfWaiting) {
    zeftest::ScratchFolder folder;
    const std::string asking = folder / "bin/sendmail";
    ASSERT_TRUE(
        zeftest::WriteFile(asking,
                           "#!/bin/sh\ncat > /dev/null\nprintf 'password: ' > /dev/tty || exit 3\n"
                           "read answer < /dev/tty\n"));
    ASSERT_EQ(chmod(asking.c_str(), 0700), 0);
    zeftest::ScopedEnv path("PATH", folder / "bin:" + std::string(std::getenv("PATH")));
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {  // on the terminal, in its foreground
        RecordingProcess process;
        auto job = Job();
        _exit(Process(process, job) == eProcessError ? 0 : 1);
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 200 && ended == 0; ++i) {
        char buffer[256];
        while (read(master, buffer, sizeof buffer) > 0) {
        }
        ended = waitpid(pid, &status, WNOHANG);
        if (ended == 0)
            usleep(50 * 1000);
    }
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(master);
    ASSERT_NE(ended, 0) << "the send waited on the terminal";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
