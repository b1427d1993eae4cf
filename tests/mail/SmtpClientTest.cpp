// The SMTP client against a real mail server (aiosmtpd) and, for the
// byte-level cases, a scripted peer.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "MailTestSupport.h"
#include "mail/SmtpClient.h"
#include "mail/Socket.h"
#include "support/RecordingProcess.h"

namespace {

using zeftest::PeerReadLine;
using zeftest::PeerSend;
using zeftest::RecordingProcess;
using zeftest::ScratchFolder;
using zeftest::ScriptedPeer;
using zeftest::SmtpServer;

// The text reported when the server accepts none of the recipients. Both a send and the settings
// check use it when the refusal has no part worth quoting.
const char kNoRecipientAccepted[] =
    "Error while trying to send email. Email address may be wrong or your SMTP server may "
    "require a username or password. Please check address again and see Email Settings.";

// Only the host and recipients vary between callers, and they change the other fields afterwards.
// sendDirect is cleared so the job talks to the given host.
LEmailSendProcessSMTP Job(const std::string& host, const std::string& to = "ann@example.org") {
    LEmailSendProcessSMTP job;
    job.to = to;
    job.from = "zoe@example.net";
    job.subject = "Encrypted mail";
    job.body = "This is an encrypted email.";
    job.host = host;
    job.sendDirect = false;
    return job;
}

// Returns the one reported error, or a count in parentheses when there are none or several. A case
// that expects exactly one message then fails with a readable reason.
std::string OneError(const RecordingProcess& process) {
    auto errors = process.Errors();
    return errors.size() == 1 ? errors[0] : "(" + std::to_string(errors.size()) + " errors)";
}

// The attachments cover a large random file, a 58-byte one that is one byte past a full 57-byte
// base64 line, a name with quotes, and an empty file.
TEST(SmtpClient, SendsTheMessageWithItsAttachments) {
    SmtpServer server;
    ASSERT_TRUE(server.Started()) << server.Problem();
    ScratchFolder folder;
    std::string big = zeftest::RandomBytes(300000, 7);
    std::string odd = zeftest::RandomBytes(58, 8);
    ASSERT_TRUE(zeftest::WriteFile(folder / "email.zef", big));
    ASSERT_TRUE(zeftest::WriteFile(folder / "odd \"name\".bin", odd));
    ASSERT_TRUE(zeftest::WriteFile(folder / "empty.wav", ""));

    // The list has a space after the semicolon and a trailing comma. The server must still see
    // exactly two clean RCPT TO addresses.
    auto job = Job(server.HostText(), "ann@example.org; bob@example.com,");
    job.subject = "R\xC3\xA9sum\xC3\xA9 and more";
    // The body starts with a dot line, has a dot line in the middle and mixes bare LF with CR LF.
    job.body = ".\r\nFirst line\nsecond line\r\n.\r\nlast";
    job.attachments = {folder / "email.zef", folder / "odd \"name\".bin", folder / "empty.wav"};
    RecordingProcess process;
    ASSERT_EQ(Process(process, job), eProcessSuccess) << OneError(process);

    auto mail = server.WaitForMessage(1);
    ASSERT_TRUE(mail.found);
    EXPECT_EQ(mail.mailFrom, "zoe@example.net");
    EXPECT_EQ(mail.rcptTo, (std::vector<std::string>{"ann@example.org", "bob@example.com"}));
    EXPECT_EQ(mail.headers["To"], "ann@example.org, bob@example.com");
    EXPECT_EQ(mail.headers["From"], "zoe@example.net");
    EXPECT_EQ(mail.headers["Subject"], "R\xC3\xA9sum\xC3\xA9 and more");
    EXPECT_EQ(mail.headers["MIME-Version"], "1.0");
    EXPECT_FALSE(mail.headers["Date"].empty());
    EXPECT_NE(mail.headers["Message-ID"].find("@example.net>"), std::string::npos);
    EXPECT_EQ(mail.headers["X-Mailer"].rfind("Zef ", 0), 0u);
    // The received body has its dot lines back as sent, which shows the stuffing was undone on
    // receipt, and every bare LF is now CR LF.
    EXPECT_EQ(mail.body, ".\r\nFirst line\r\nsecond line\r\n.\r\nlast");
    ASSERT_EQ(mail.attachments.size(), 3u);
    EXPECT_EQ(mail.attachments[0].name, "email.zef");
    EXPECT_EQ(mail.attachments[0].contentType, "application/octet-stream");
    EXPECT_TRUE(mail.attachments[0].bytes == big);
    EXPECT_EQ(mail.attachments[1].name, "odd \"name\".bin");
    EXPECT_TRUE(mail.attachments[1].bytes == odd);
    EXPECT_EQ(mail.attachments[2].contentType, "audio/wav");
    EXPECT_EQ(mail.attachments[2].bytes, "");

    EXPECT_EQ(process.Status(0), std::vector<std::string>{"To: ann@example.org; bob@example.com,"});
    EXPECT_EQ(process.Status(1),
              (std::vector<std::string>{"Connecting to server", "Connected to server",
                                        "Sending Message Text", "Sending Message Attachment(s)",
                                        "Email sent"}));
    // Progress never goes backwards and ends at exactly 0.95.
    auto progress = process.Progress();
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 0.95);
}

// The cases are LOGIN, PLAIN only, a wrong password with each mechanism, and a server that answers
// AUTH with 530 asking for STARTTLS. The 530 reply must map to the encryption message.
TEST(SmtpClient, LogsInWithLoginOrPlain) {
    struct Case {
        std::vector<std::string> server;
        std::string password;
        LProcessResult result;
        std::string error;
    } cases[] = {
        {{"--user", "ann:s3cret pass", "--auth-required"}, "s3cret pass", eProcessSuccess, ""},
        {{"--user", "ann:s3cret pass", "--mechanisms", "PLAIN", "--auth-required"},
         "s3cret pass",
         eProcessSuccess,
         ""},
        {{"--user", "ann:s3cret pass"},
         "wrong",
         eProcessError,
         "Email authentication username or password not accepted"},
        {{"--user", "ann:s3cret pass", "--mechanisms", "PLAIN"},
         "wrong",
         eProcessError,
         "Email authentication username or password not accepted"},
        {{"--user", "ann:x", "--reply", "AUTH=530 5.7.0 Must issue a STARTTLS command first"},
         "x",
         eProcessError,
         "Encryption required for requested Email server. Please check your Email Settings."},
    };
    for (const auto& c : cases) {
        SmtpServer server(c.server);
        ASSERT_TRUE(server.Started()) << server.Problem();
        auto job = Job(server.HostText());
        job.userName = "ann";
        job.password = c.password;
        RecordingProcess process;
        EXPECT_EQ(Process(process, job), c.result) << c.server[3];
        if (c.result == eProcessSuccess) {
            // The server records the user name that logged in.
            EXPECT_EQ(server.WaitForMessage(1).auth, "ann");
        } else {
            EXPECT_EQ(OneError(process), c.error);
            // A failed login delivers nothing.
            EXPECT_EQ(server.MessageCount(), 0);
        }
    }
}

// Each case overrides one command's reply on the server and gives the expected error text and the
// number of messages delivered.
TEST(SmtpClient, ServerRefusalsGiveTheirMessages) {
    struct Case {
        std::vector<std::string> server;
        std::string error;  // "" when the message goes out
        int delivered;
    } cases[] = {
        {{"--reply", "MAIL=550 5.7.1 Sender refused"},
         "Mail host server error (MAIL FROM not accepted). Please check your Email Settings.",
         0},
        {{"--auth-required", "--user", "x:y"},  // no login configured: MAIL gets 530
         "Mail host server error (MAIL FROM not accepted). Please check your Email Settings.",
         0},
        {{"--reply", "RCPT=550 5.1.1 No such user"}, kNoRecipientAccepted, 0},
        {{"--reply", "DATA=554-Rejected\\n554 5.7.1 for a reason"},
         "The recipient's email server rejected this email because of an unspecified reason.  Try "
         "using an SMTP account for sending email to this address.",
         0},
        {{"--reply", "DATA=550 5.7.1 Not like this"},
         "The recipient's email server does not allow email to be received in this manner.  "
         "Please use an SMTP account for sending email to this address.",
         0},
        {{"--reply", "DATA=451 4.3.0 Try later"},
         "Mail host server error (data terminator not accepted)",
         0},
        // One refused recipient of two: the other still gets the message,
        // and the send says who did not.
        {{"--reply", "RCPT:bad@example.org=550 5.1.1 No such user"},
         "The mail server refused the recipient bad@example.org (550 5.1.1 No such user); the "
         "e-mail went to the other recipients.",
         1},
        // EHLO refused: HELO is used instead.
        {{"--reply", "EHLO=502 5.5.2 Command not implemented"}, "", 1},
    };
    for (const auto& c : cases) {
        SmtpServer server(c.server);
        ASSERT_TRUE(server.Started()) << server.Problem();
        auto job = Job(server.HostText(), "bad@example.org, ann@example.org");
        RecordingProcess process;
        LProcessResult r = Process(process, job);
        EXPECT_EQ(r, c.error.empty() ? eProcessSuccess : eProcessError) << c.server[1];
        if (!c.error.empty()) {
            EXPECT_EQ(OneError(process), c.error) << c.server[1];
        }
        EXPECT_EQ(server.MessageCount(), c.delivered) << c.server[1];
        if (c.delivered) {
            // The last RCPT the server accepted is the good recipient.
            EXPECT_EQ(server.WaitForMessage(1).rcptTo.back(), "ann@example.org");
        }
    }
}

// 200000 bytes make 3509 base64 lines of at most 78 bytes, about 267 KB before headers. The
// message is reported as 268 KB against a 100000-byte limit, shown as 97 KB, and is refused before
// any data is sent.
TEST(SmtpClient, AnnouncedSizeLimitIsCheckedBeforeSending) {
    ScratchFolder folder;
    ASSERT_TRUE(zeftest::WriteFile(folder / "email.zef", zeftest::RandomBytes(200000, 3)));
    {
        SmtpServer server({"--size", "100000"});
        ASSERT_TRUE(server.Started()) << server.Problem();
        auto job = Job(server.HostText());
        job.attachments = {folder / "email.zef"};
        RecordingProcess process;
        EXPECT_EQ(Process(process, job), eProcessError);
        EXPECT_EQ(OneError(process),
                  "The encrypted e-mail is 268 KB; the mail server accepts at most 97 KB.");
        EXPECT_EQ(server.MessageCount(), 0);
    }
    {
        SmtpServer server({"--size", "10000000"});
        ASSERT_TRUE(server.Started()) << server.Problem();
        auto job = Job(server.HostText());
        job.attachments = {folder / "email.zef"};
        RecordingProcess process;
        ASSERT_EQ(Process(process, job), eProcessSuccess) << OneError(process);
        auto mail = server.WaitForMessage(1);
        // With a limit announced, MAIL FROM carries exactly one option, SIZE. Its value must equal
        // the raw size the server received.
        ASSERT_EQ(mail.mailOptions.size(), 1u);
        // The announced size is that of the message as sent.
        EXPECT_EQ(mail.mailOptions[0], "SIZE=" + std::to_string(mail.raw.size()));
    }
}

// Each case is an empty recipient list, a bad recipient or sender, or an unreadable attachment.
// Each must be refused before the peer is contacted, with its own message.
TEST(SmtpClient, BadJobsEndBeforeConnecting) {
    ScratchFolder folder;
    struct Case {
        std::string to;
        std::vector<std::string> attachments;
        std::string from;
        std::string error;
    } cases[] = {
        {"", {}, "zoe@example.net", "No recipients listed to receive email."},
        {",;", {}, "zoe@example.net", "No recipients listed to receive email."},
        {"ann@example.org\r\nbob@example.org",
         {},
         "zoe@example.net",
         "Invalid email address to send to"},
        {"nobody", {}, "zoe@example.net", "Invalid email address to send to"},
        {"ann@example.org",
         {},
         "zoe@example.net>\r\nRCPT TO:<x@y.org",
         "Mail host server error (MAIL FROM not accepted). Please check your Email Settings."},
        {"ann@example.org",
         {folder / "missing.zef"},
         "zoe@example.net",
         "The attachment \"" + folder / "missing.zef" +
             "\" cannot be read: No such file or "
             "directory."},
        {"ann@example.org",
         {folder.Path()},
         "zoe@example.net",
         "The attachment \"" + folder.Path() + "\" is not a file."},
    };
    ScriptedPeer peer([](int) {}, 0);  // nothing may connect
    for (const auto& c : cases) {
        auto job = Job(peer.HostText(), c.to);
        job.from = c.from;
        job.attachments = c.attachments;
        RecordingProcess process;
        EXPECT_EQ(Process(process, job), eProcessError) << c.to;
        EXPECT_EQ(OneError(process), c.error) << c.to;
    }
}

// The probe peer is destroyed before use, so its port was free a moment ago and nothing listens
// there now.
TEST(SmtpClient, UnreachableServerIsNamed) {
    // A port that was just free: nothing listens there.
    unsigned short port;
    {
        ScriptedPeer probe([](int) {}, 0);
        port = probe.Port();
    }
    auto job = Job("127.0.0.1:" + std::to_string(port));
    RecordingProcess process;
    EXPECT_EQ(Process(process, job), eProcessError);
    EXPECT_EQ(OneError(process),
              "Unable to connect to mail server \"127.0.0.1:" + std::to_string(port) + "\".");

    // The settings check reaches the server the same way and reports an unreachable server with
    // the same message.
    EmailSMTPVerifyProcess verify;
    verify.host = "127.0.0.1:" + std::to_string(port);
    RecordingProcess verifying;
    EXPECT_EQ(Process(verifying, verify), eProcessError);
    EXPECT_EQ(OneError(verifying), "Unable to connect to mail server \"" + verify.host + "\".");
}

// The settings check logs in and offers only the sender, as both MAIL FROM and RCPT TO, and it
// never sends a message.
TEST(SmtpClient, SettingsTestLogsInAndOffersTheSenderOnly) {
    struct Case {
        std::vector<std::string> server;
        std::string password;
        LProcessResult result;
        std::string error;
    } cases[] = {
        {{"--user", "ann:pw", "--auth-required"}, "pw", eProcessSuccess, ""},
        {{"--user", "ann:pw"},
         "nope",
         eProcessError,
         "Email authentication username or password not accepted"},
        {{"--user", "ann:pw", "--reply", "RCPT=550 5.1.1 <zoe@example.net>: Recipient rejected"},
         "pw",
         eProcessError,
         "Error while trying to send email:\r\n[Recipient rejected]\r\n\r\nEmail address may be "
         "wrong or your SMTP server may require a username or password.\r\nPlease check address "
         "again and see Email Settings."},
        {{"--user", "ann:pw", "--reply", "RCPT=550 No"}, "pw", eProcessError, kNoRecipientAccepted},
        // a long refusal is cut to what a message can show
        {{"--user", "ann:pw", "--reply",
          "RCPT=550 5.1.1 <zoe@example.net>: " + std::string(400, 'w')},
         "pw",
         eProcessError,
         "Error while trying to send email:\r\n[" + std::string(247, 'w') +
             "...]\r\n\r\nEmail address may be wrong or your SMTP server may require a username "
             "or password.\r\nPlease check address again and see Email Settings."},
    };
    for (const auto& c : cases) {
        SmtpServer server(c.server);
        ASSERT_TRUE(server.Started()) << server.Problem();
        EmailSMTPVerifyProcess job;
        job.host = server.HostText();
        job.userName = "ann";
        job.password = c.password;
        job.from = "zoe@example.net";
        RecordingProcess process;
        EXPECT_EQ(Process(process, job), c.result);
        if (c.result != eProcessSuccess) {
            EXPECT_EQ(OneError(process), c.error);
        } else {
            // A good check ends by disconnecting from the server.
            EXPECT_EQ(process.Status(1).back(), "Disconnecting from server");
        }
        // No case, good or bad, delivers a message.
        EXPECT_EQ(server.MessageCount(), 0);
    }
}

// ---- byte-level cases with a scripted peer ----

// A minimal server: answers each command from a table, records the lines.
struct Dialogue {
    // The peer thread adds lines while the test thread reads them, so every access holds this
    // lock.
    std::mutex mutex;
    std::vector<std::string> lines;
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    // Returns a copy taken under the lock, so later additions do not change what the caller holds.
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
};

// Sends text in pieces of n bytes with a short pause between them.
void SendInPieces(int fd, const std::string& text, size_t n) {
    // The last piece may be shorter than n. The 2 ms pause makes the pieces likely to arrive in
    // separate receives.
    for (size_t i = 0; i < text.size(); i += n) {
        PeerSend(fd, text.substr(i, n));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The greeting is a three-line reply sent 3 bytes at a time. The client must collect every
// continuation line before it answers.
TEST(SmtpClient, ReadsSplitAndMultiLineRepliesAndRetriesLoginAfter503) {
    Dialogue dialogue;
    ScriptedPeer peer([&](int fd) {
        SendInPieces(fd, "220-mail.test first\r\n220-second\r\n220 ready\r\n", 3);
        // These counters make only the first EHLO reply trickle in 7-byte pieces, and only the
        // first AUTH LOGIN get 503.
        int ehlo = 0, auth = 0;
        for (;;) {
            bool eof = false;
            std::string line = PeerReadLine(fd, 5000, &eof);
            if (eof)
                return;
            dialogue.Add(line);
            // The 600-character line is longer than one 512-byte receive, so the client must join
            // receives to build a line.
            if (line.rfind("EHLO ", 0) == 0) {
                // A long reply split mid-line and across the 512-byte receives.
                std::string reply = "250-mail.test\r\n250-" + std::string(600, 'X') +
                                    "\r\n250-AUTH LOGIN\r\n250 8BITMIME\r\n";
                SendInPieces(fd, reply, ++ehlo == 1 ? 7 : 1000);
            } else if (line == "AUTH LOGIN") {
                // After the 503 the client must send EHLO again and then repeat AUTH LOGIN.
                PeerSend(fd, ++auth == 1 ? "503 5.5.1 EHLO first\r\n" : "334 VXNlcm5hbWU6\r\n");
            } else if (line == "YW5u") {  // "ann"
                PeerSend(fd, "334 UGFzc3dvcmQ6\r\n");
            } else if (line == "cHc=") {  // "pw"
                PeerSend(fd, "235 2.7.0 ok\r\n");
            } else if (line == "DATA") {
                PeerSend(fd, "354 go ahead\r\n");
                // Reads and drops message lines until the lone dot, and records only the dot.
                while (PeerReadLine(fd) != ".") {
                }
                dialogue.Add(".");
                SendInPieces(fd, "250-queued\r\n250 as 1234\r\n", 5);
            } else if (line == "QUIT") {
                PeerSend(fd, "221 bye\r\n");
                return;
            } else {
                // MAIL, RCPT and any other command get a plain 250.
                PeerSend(fd, "250 ok\r\n");
            }
        }
    });
    auto job = Job(peer.HostText());
    job.userName = "ann";
    job.password = "pw";
    RecordingProcess process;
    ASSERT_EQ(Process(process, job), eProcessSuccess) << OneError(process);
    auto lines = dialogue.Lines();
    ASSERT_GE(lines.size(), 10u);
    // The greeting names a domain or an address literal in brackets.
    std::string name = lines[0].substr(5);
    // The name is either a domain, with a dot and no bracket, or the loopback address literal in
    // brackets.
    EXPECT_TRUE((name.find('.') != std::string::npos && name.find('[') == std::string::npos) ||
                name == "[127.0.0.1]")
        << name;
    // The expected order is: the refused AUTH LOGIN, a second EHLO equal to the first, AUTH LOGIN
    // again, user, password, MAIL and RCPT.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 8),
              (std::vector<std::string>{"AUTH LOGIN", lines[0], "AUTH LOGIN", "YW5u",
                                        "cHc=", "MAIL FROM:<zoe@example.net>",
                                        "RCPT TO:<ann@example.org>"}));
    EXPECT_EQ(lines.back(), "QUIT");
}

// A reply that goes on and on, a line now and then, ends the send once its
// wait for the whole reply is over: waiting for each piece would never end.
TEST(SmtpClient, AReplyThatNeverEndsFailsInTime) {
    ScriptedPeer peer([](int fd) {
        PeerSend(fd, "220 hi\r\n");
        PeerReadLine(fd);
        for (int i = 0; i < 100; ++i) {
            // Stops as soon as a send fails, once the client has closed.
            if (::send(fd, "250-more\r\n", 10, MSG_NOSIGNAL) != 10)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // The reply wait is set to 1000 ms, and the old value is kept so it can be put back.
    const unsigned int before = LSmtpSetReplyWait(1000);
    auto job = Job(peer.HostText());
    RecordingProcess process;
    const auto started = std::chrono::steady_clock::now();
    const LProcessResult r = Process(process, job);
    const auto took = std::chrono::steady_clock::now() - started;
    // The wait is restored right after the send, before any check runs.
    LSmtpSetReplyWait(before);
    EXPECT_EQ(r, eProcessError);
    // The send must end far sooner than the 10 s the peer keeps talking. That shows the wait
    // covers the whole reply and is not restarted by each line.
    EXPECT_LT(took, std::chrono::seconds(5));
}

// A peer that greets, offers STARTTLS and says to go ahead with it.
void AcceptStartTls(int fd) {
    // Greets, reads EHLO, offers STARTTLS, reads the STARTTLS command and answers 220. The client
    // is then left to start its handshake.
    PeerSend(fd, "220 hi\r\n");
    PeerReadLine(fd);
    PeerSend(fd, "250-mail.test\r\n250 STARTTLS\r\n");
    PeerReadLine(fd);
    PeerSend(fd, "220 go ahead\r\n");
}

// The client must give up at once on Cancel, wherever it waits, and close
// the connection.
TEST(SmtpClient, CancelEndsEveryWaitWithinAStep) {
    // 8 MiB cannot finish uploading before the cancel comes at 700 ms.
    ScratchFolder folder;
    ASSERT_TRUE(zeftest::WriteFile(folder / "big.zef", zeftest::RandomBytes(8 << 20, 5)));
    struct Case {
        const char* where;
        std::function<void(int)> script;
    } cases[] = {
        {"greeting", [](int fd) { zeftest::PeerWaitForClose(fd, 10000); }},
        {"EHLO reply",
         [](int fd) {
             PeerSend(fd, "220 hi\r\n");
             zeftest::PeerWaitForClose(fd, 10000);
         }},
        {"message upload",  // the peer stops reading: the send buffers fill
         [](int fd) {
             PeerSend(fd, "220 hi\r\n");
             // Answers the four commands before the upload, giving 354 to DATA and 250 to the
             // rest. It then sleeps without reading, so the client blocks while writing.
             for (int i = 0; i < 4; ++i) {
                 std::string line = PeerReadLine(fd);
                 PeerSend(fd, line == "DATA" ? "354 go\r\n" : "250 ok\r\n");
             }
             std::this_thread::sleep_for(std::chrono::seconds(6));
         }},
        {"a greeting that never ends",  // a few bytes at a time, never a line feed
         [](int fd) {
             // The greeting line never completes, so a wait on each receive alone would never end.
             PeerSend(fd, "220 ");
             const std::string more(16, 'A');
             while (::send(fd, more.data(), more.size(), MSG_NOSIGNAL) > 0)
                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
         }},
        {"TLS handshake, trickled",  // STARTTLS accepted, then a record a byte at a time
         [](int fd) {
             AcceptStartTls(fd);
             // Sends these five bytes, then one zero byte every 100 ms until the client closes.
             const char header[] = {0x16, 0x03, 0x03, 0x40, 0x00};
             if (::send(fd, header, sizeof header, MSG_NOSIGNAL) != sizeof header)
                 return;
             const char byte = 0;
             while (::send(fd, &byte, 1, MSG_NOSIGNAL) == 1)
                 std::this_thread::sleep_for(std::chrono::milliseconds(100));
         }},
        {"TLS handshake",  // STARTTLS accepted, then nothing
         [](int fd) {
             AcceptStartTls(fd);
             zeftest::PeerWaitForClose(fd, 10000);
         }},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer(c.script);
        auto job = Job(peer.HostText());
        job.attachments = {folder / "big.zef"};
        // useTLS is set so the STARTTLS cases go on into a handshake.
        job.useTLS = true;
        RecordingProcess process;
        auto started = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point stopped;
        // Cancels from another thread 700 ms in, while the client is stuck at the case's point.
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            stopped = std::chrono::steady_clock::now();
            process.RequestStop();
        });
        LProcessResult r = Process(process, job);
        auto ended = std::chrono::steady_clock::now();
        // The canceller is joined before the checks so its write to stopped has finished.
        canceller.join();
        EXPECT_EQ(r, eProcessStopped) << c.where << ": " << OneError(process);
        // A cancel is a stop, not a failure, so no error message may be reported.
        EXPECT_TRUE(process.Errors().empty()) << c.where;
        // Far below any time-out of the dialogue (5 s at the least).
        EXPECT_LT(ended - started, std::chrono::milliseconds(3000)) << c.where;
        (void)stopped;
    }
}

// A port follows a colon, or follows the bracket for IPv6. A bare IPv6 address is all host. A port
// that is not a number, or is above 65535, falls back to the default with the host kept.
TEST(Socket, HostTextsAndLines) {
    struct Case {
        std::string text, host;
        unsigned short port;
    } cases[] = {
        {"mail:2525", "mail", 2525}, {"mail", "mail", 587},
        {"[::1]:2525", "::1", 2525}, {"::1", "::1", 587},
        {"[::1]", "::1", 587},       {"mail:abc", "mail", 587},
        {"mail:70000", "mail", 587}, {"192.0.2.1:25", "192.0.2.1", 25},
    };
    for (const auto& c : cases) {
        std::string host;
        // The port is the return value, and the host comes back through the out parameter.
        EXPECT_EQ(ParseHostAndPort(c.text, host, 587), c.port) << c.text;
        EXPECT_EQ(host, c.host) << c.text;
    }
    LIPAddressList list;
    // A numeric address resolves to exactly one entry.
    ASSERT_TRUE(LResolveHost("127.0.0.1", 25, list));
    EXPECT_EQ(list.addresses.size(), 1u);
    ASSERT_TRUE(LResolveHost("::1", 25, list));
    EXPECT_EQ(LFormatAddress(list.addresses[0]), "::1");
    // The .invalid top-level domain is reserved and never resolves.
    EXPECT_FALSE(LResolveHost("no-such-host.invalid", 25, list));

    // The line reader takes one line and nothing behind it.
    ScriptedPeer peer([](int fd) {
        // Sends three lines: one ending in CR LF, one in bare LF, and one with no ending. It then
        // closes after 200 ms.
        PeerSend(fd, "first line\r\nsecond\nthird without end");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    LIPSocketTCP socket;
    LProcessInterfaceSilent silent;
    ASSERT_EQ(ProcessConnect(silent, socket, peer.HostText(), 80, 5000), eProcessSuccess);
    std::string line;
    // Each call returns one line without its ending and leaves the rest buffered for the next
    // call.
    EXPECT_EQ(ProcessRecvLine(silent, socket, line, 5000), eProcessSuccess);
    EXPECT_EQ(line, "first line");
    EXPECT_EQ(ProcessRecvLine(silent, socket, line, 5000), eProcessSuccess);
    EXPECT_EQ(line, "second");
    // A last line with no line end is returned once the peer has closed.
    EXPECT_EQ(ProcessRecvLine(silent, socket, line, 5000), eProcessSuccess);
    EXPECT_EQ(line, "third without end");
    // With nothing left and the connection closed, the next read is an error.
    EXPECT_EQ(ProcessRecvLine(silent, socket, line, 5000), eProcessError);
}

}  // namespace
