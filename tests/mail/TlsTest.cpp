// TLS with the system OpenSSL: STARTTLS and implicit TLS against the real
// mail server with a test CA that Zef trusts through SSL_CERT_FILE.

#include <gtest/gtest.h>

#include "MailTestSupport.h"
#include "mail/SmtpClient.h"
#include "support/RecordingProcess.h"

namespace {

using zeftest::RecordingProcess;
using zeftest::SmtpServer;

class Tls : public ::testing::Test {
protected:
    // Runs once before the suite's tests, so every test shares one scratch folder and one CA; they
    // are static pointers because gtest builds a new fixture object for each test.
    static void SetUpTestSuite() {
        folder_ = new zeftest::ScratchFolder;
        ca_ = new zeftest::TestCa(zeftest::MakeTestCa(folder_->Path()));
    }
    // Deletes in reverse order of creation: the CA was made with paths inside the scratch folder.
    static void TearDownTestSuite() {
        delete ca_;
        delete folder_;
    }
    // A failed ASSERT here ends the test before its body, so no test runs against a CA that
    // openssl failed to make.
    void SetUp() override { ASSERT_TRUE(ca_->ok) << "openssl could not make the test CA"; }

    static zeftest::ScratchFolder* folder_;
    static zeftest::TestCa* ca_;
    // Set up when each fixture object is constructed, after SetUpTestSuite, so ca_ is normally
    // set; the null check gives an empty value rather than dereferencing a null pointer.
    zeftest::ScopedEnv trust_{"SSL_CERT_FILE", ca_ ? ca_->caCert : ""};
};
zeftest::ScratchFolder* Tls::folder_ = nullptr;
zeftest::TestCa* Tls::ca_ = nullptr;

// The host text carries the port as "host:port"; useTLS is on and a login is set, so tests that
// want a plain or login-free send change the job afterwards.
LEmailSendProcessSMTP Job(const std::string& host) {
    LEmailSendProcessSMTP job;
    job.to = "ann@example.org";
    job.from = "zoe@example.net";
    job.subject = "Secure";
    job.body = "Body";
    job.host = host;
    job.sendDirect = false;
    job.useTLS = true;
    job.userName = "zoe";
    job.password = "pw";
    return job;
}

// For any count other than one it returns the count instead, e.g. "(0 errors)" or "(3 errors)", so
// an assertion message still says something.
std::string OneError(const RecordingProcess& process) {
    auto errors = process.Errors();
    return errors.size() == 1 ? errors[0] : "(" + std::to_string(errors.size()) + " errors)";
}

TEST_F(Tls, StartTlsThenLoginOverTheSecureConnection) {
    // AUTH is offered only after STARTTLS: the client must greet again.
    SmtpServer server({"--cert", ca_->serverCert, "--key", ca_->serverKey, "--user", "zoe:pw",
                       "--auth-require-tls", "--auth-required"});
    ASSERT_TRUE(server.Started()) << server.Problem();
    for (std::string host : {"localhost", "127.0.0.1"}) {
        auto job = Job(host + ":" + std::to_string(server.Port()));
        RecordingProcess process;
        ASSERT_EQ(Process(process, job), eProcessSuccess) << host << ": " << OneError(process);
    }
    for (int n : {1, 2}) {
        auto mail = server.WaitForMessage(n);
        EXPECT_TRUE(mail.tls);
        EXPECT_EQ(mail.auth, "zoe");
    }
    // The verify job uses the same server, login and TLS setting, and must succeed as the sends
    // did.
    EmailSMTPVerifyProcess verify;
    verify.host = "localhost:" + std::to_string(server.Port());
    verify.userName = "zoe";
    verify.password = "pw";
    verify.from = "zoe@example.net";
    verify.useTLS = true;
    RecordingProcess process;
    EXPECT_EQ(Process(process, verify), eProcessSuccess) << OneError(process);
}

TEST_F(Tls, CertificatesThatDoNotProveTheServerEndTheSend) {
    struct Case {
        std::string cert, key, host, reason;
    } cases[] = {
        {ca_->untrustedCert, ca_->untrustedKey, "localhost",
         "certificate verify failed: unable to get local issuer certificate"},
        {ca_->wrongNameCert, ca_->wrongNameKey, "localhost",
         "certificate verify failed: hostname mismatch"},
        {ca_->serverCert, ca_->serverKey, "127.0.0.2",  // the certificate names 127.0.0.1
         "certificate verify failed: IP address mismatch"},
    };
    for (const auto& c : cases) {
        // The server listens on the address the client asks for.
        std::string listen = c.host == "localhost" ? "127.0.0.1" : c.host;
        SmtpServer server({"--host", listen, "--cert", c.cert, "--key", c.key, "--user", "zoe:pw"});
        ASSERT_TRUE(server.Started()) << server.Problem();
        std::string host = c.host + ":" + std::to_string(server.Port());
        auto job = Job(host);
        RecordingProcess process;
        // The expected reason is streamed so a failure shows which of the three cases broke.
        EXPECT_EQ(Process(process, job), eProcessError) << c.reason;
        EXPECT_EQ(OneError(process),
                  "The secure connection to the mail server failed: " + c.reason);
        // A failed verification must leave the server without any delivered message.
        EXPECT_EQ(server.MessageCount(), 0);
    }
}

TEST_F(Tls, NoPasswordInPlainTextWhenTlsIsAsked) {
    // No STARTTLS offered: with a login the send ends before AUTH; without
    // one the mail goes in plain text, as "use TLS if available" says.
    SmtpServer server({"--user", "zoe:pw"});
    ASSERT_TRUE(server.Started()) << server.Problem();
    auto job = Job(server.HostText());
    RecordingProcess process;
    EXPECT_EQ(Process(process, job), eProcessError);
    EXPECT_EQ(OneError(process),
              "The mail server does not offer a secure connection; the password was not sent.");

    // With no login there is no password to protect, so the same server now accepts the mail
    // without TLS.
    job.userName.clear();
    job.password.clear();
    RecordingProcess plain;
    ASSERT_EQ(Process(plain, job), eProcessSuccess) << OneError(plain);
    auto mail = server.WaitForMessage(1);
    EXPECT_FALSE(mail.tls);
    EXPECT_EQ(mail.auth, "");
}

// A server that drops the connection once it has the message: the writes
// after that (QUIT, the TLS close) fail quietly instead of raising a
// broken-pipe signal, which would end the program, and the send counts.
TEST_F(Tls, AServerThatHangsUpAfterTheMessageEndsNothingButTheConnection) {
    SmtpServer server({"--cert", ca_->serverCert, "--key", ca_->serverKey, "--user", "zoe:pw",
                       "--close-after-data"});
    ASSERT_TRUE(server.Started()) << server.Problem();
    // Three sends in a row to the same hanging-up server, each with a 100000-byte body, must each
    // report success.
    for (int round = 0; round < 3; ++round) {
        auto job = Job("localhost:" + std::to_string(server.Port()));
        job.body = std::string(100000, 'b');
        RecordingProcess process;
        EXPECT_EQ(Process(process, job), eProcessSuccess) << OneError(process);
    }
}

TEST_F(Tls, Port465StartsWithTls) {
    // Listening on a port below 1024 needs root, so other users skip the test.
    if (geteuid() != 0)
        GTEST_SKIP() << "port 465 needs root to listen on";
    // A loopback address of its own, so that no other test's port 465 is in the way.
    std::string address = "127.46." + std::to_string(getpid() % 250) + ".5";
    std::string folder = folder_->Path() + "/implicit";
    mkdir(folder.c_str(), 0700);
    // The certificate names this exact IP, so verification by address can pass.
    ASSERT_TRUE(zeftest::WriteFile(folder + "/ext", "subjectAltName=IP:" + address + "\n"));
    std::string out, err;
    // Makes a P-256 key without a passphrase (-nodes) and a signing request for it.
    ASSERT_EQ(
        zeftest::RunProgram({"openssl", "req", "-newkey", "ec", "-pkeyopt",
                             "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=implicit",
                             "-keyout", folder + "/key.pem", "-out", folder + "/csr.pem"},
                            &out, &err),
        0);
    // Signs the request with the suite's CA key, adding the IP subjectAltName from the ext file.
    ASSERT_EQ(zeftest::RunProgram(
                  {"openssl", "x509", "-req", "-in", folder + "/csr.pem", "-CA", ca_->caCert,
                   "-CAkey", folder_->Path() + "/test-ca.key", "-CAcreateserial", "-days", "2",
                   "-extfile", folder + "/ext", "-out", folder + "/cert.pem"},
                  &out, &err),
              0)
        << err;
    SmtpServer server({"--host", address, "--port", "465", "--implicit-tls", "--cert",
                       folder + "/cert.pem", "--key", folder + "/key.pem", "--user", "zoe:pw"});
    // Not being able to listen skips the test instead of failing it.
    if (!server.Started())
        GTEST_SKIP() << "cannot listen on " << address << ":465: " << server.Problem();
    // The server expects TLS from the first byte (--implicit-tls), so success with mail.tls set
    // shows the client opened TLS at once on port 465.
    auto job = Job(address + ":465");
    RecordingProcess process;
    ASSERT_EQ(Process(process, job), eProcessSuccess) << OneError(process);
    auto mail = server.WaitForMessage(1);
    EXPECT_TRUE(mail.tls);
    EXPECT_EQ(mail.auth, "zoe");
}

}  // namespace
