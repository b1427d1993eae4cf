/*
 * Starts and drives real peers for mail tests. SmtpServer spawns a Python script under python3
 * that prints its port on standard output and stores each received message as numbered files in a
 * scratch folder; WaitForMessage polls for those files and parses them into a ReceivedMail.
 * MakeTestCa runs openssl to build two CAs and three server certificates in a folder. PeerSend,
 * PeerReadLine and PeerWaitForClose are deadline-bounded socket helpers for the script that
 * ScriptedPeer runs on each accepted connection in its own thread.
 */
#pragma once
// Helpers for tests that send mail to real peers.
//
//   zeftest::SmtpServer server({"--user", "ann:secret"});   // aiosmtpd on 127.0.0.1
//   ASSERT_TRUE(server.Started()) << server.Problem();
//   job.host = server.HostText();                           // "127.0.0.1:<port>"
//   ... send ...
//   zeftest::ReceivedMail mail = server.WaitForMessage(1);
//   EXPECT_EQ(mail.headers["Subject"], "Hello");
//   EXPECT_EQ(mail.attachments[0].bytes, zeftest::ReadFile(path));
//
//   zeftest::TestCa ca = zeftest::MakeTestCa(folder.Path());  // openssl-made CA and certificates
//   zeftest::ScopedEnv trust("SSL_CERT_FILE", ca.caCert);     // Zef trusts that CA only
//   zeftest::SmtpServer tls({"--cert", ca.serverCert, "--key", ca.serverKey});
//
//   zeftest::ScriptedPeer peer([](int fd) {                  // byte-level server script
//       zeftest::PeerSend(fd, "220 hi\r\n");
//       std::string line = zeftest::PeerReadLine(fd);
//   });
//
// The server options are those of tests/mail/smtp_server.py (see its head).
// Servers end when the object goes (their standard input closes); every
// wait is bounded.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TestEnv.h"

// Passed to posix_spawn so the server inherits the test's environment, such as a trust variable
// set by ScopedEnv.
extern char** environ;

namespace zeftest {

inline std::string MailTestSourceDir() {
    return SourceDir() + "/tests/mail";
}

// One message as the server received it.
struct ReceivedMail {
    struct Attachment {
        std::string name, contentType, bytes;
    };
    // Stays false when WaitForMessage ran out of time; every other field is then empty.
    bool found = false;
    std::string mailFrom;
    std::vector<std::string> rcptTo;
    std::vector<std::string> mailOptions;
    bool tls = false;
    std::string auth;                            // login name, "" without login
    // Keys are the summary keys with their "header." prefix removed.
    std::map<std::string, std::string> headers;  // decoded; line breaks as "\n"
    std::string body;                            // decoded text part
    std::vector<Attachment> attachments;
    std::string raw;  // the data as received
};

// tests/mail/smtp_server.py under /usr/bin/python3.
class SmtpServer {
public:
    // On any failure the object still exists: Started() is false and Problem() says why, so
    // callers must check before using Port or HostText.
    explicit SmtpServer(std::vector<std::string> options = {}) {
        std::vector<std::string> argv = {
            "/usr/bin/python3", MailTestSourceDir() + "/smtp_server.py", "--out", out_.Path()};
        argv.insert(argv.end(), options.begin(), options.end());
        int in[2], outPipe[2];
        // Both pipes are close-on-exec so the parent's ends do not leak into this or later
        // children; the dup2 actions give the child its own copies on 0 and 1 without that flag.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0) {
            problem_ = "no pipe";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        int r = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The child's ends are closed in the parent so that a read sees end of stream once the
        // server exits.
        close(in[0]);
        close(outPipe[1]);
        // The write end is kept open for the object's life, because closing it is what tells the
        // server to end; it is stored even when spawning fails so the destructor still closes it.
        stdin_ = in[1];
        if (r != 0) {
            pid_ = -1;
            close(outPipe[0]);
            problem_ = "cannot start /usr/bin/python3 (python3-aiosmtpd)";
            return;
        }
        // Wait (bounded) for "PORT <n>".
        std::string text;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        // Reads until the first newline or 15 s; the 100 ms poll lets the deadline be checked, and
        // a read of 0 or an error means the child is gone.
        while (text.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd p{outPipe[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buffer[256];
            ssize_t n = read(outPipe[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<size_t>(n));
        }
        close(outPipe[0]);
        // For "PORT 2525\n", atoi on the text after "PORT " stops at the newline and gives 2525;
        // any other first output leaves the port 0 and problem_ holds the text.
        if (text.rfind("PORT ", 0) == 0)
            port_ = static_cast<unsigned short>(std::atoi(text.c_str() + 5));
        if (port_ == 0)
            problem_ = "the mail server did not start: " + text;
    }
    // Closing stdin asks the server to end; it gets 100 checks 20 ms apart, about 2 s, before
    // SIGKILL, and is reaped either way so no zombie remains.
    ~SmtpServer() {
        if (stdin_ >= 0)
            close(stdin_);
        if (pid_ > 0) {
            for (int i = 0; i < 100; ++i) {
                if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                    return;
                usleep(20000);
            }
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    bool Started() const { return port_ != 0; }
    const std::string& Problem() const { return problem_; }
    unsigned short Port() const { return port_; }
    std::string HostText() const { return "127.0.0.1:" + std::to_string(port_); }
    const std::string& OutFolder() const { return out_.Path(); }

    // Messages stored so far.
    int MessageCount() const {
        // Counts 1.txt, 2.txt and so on up to the first missing number, so a gap in the numbering
        // stops the count there.
        int n = 0;
        while (access((out_ / (std::to_string(n + 1) + ".txt")).c_str(), F_OK) == 0)
            ++n;
        return n;
    }

    // Message n (from 1), waiting up to milliseconds for it to arrive.
    ReceivedMail WaitForMessage(int n, int milliseconds = 5000) const {
        ReceivedMail mail;
        std::string summary = out_ / (std::to_string(n) + ".txt");
        // Polls in 20 ms steps, e.g. up to 250 checks with the default 5000 ms; the .txt summary
        // is the file awaited, the .eml is read after it appears.
        for (int waited = 0; access(summary.c_str(), F_OK) != 0; waited += 20) {
            if (waited >= milliseconds)
                return mail;
            usleep(20000);
        }
        mail.found = true;
        mail.raw = ReadFile(out_ / (std::to_string(n) + ".eml"));
        std::istringstream lines(ReadFile(summary));
        std::string line;
        // Each summary line is "key: value"; a line without ": " becomes a key with an empty value
        // and matches no branch unless the whole line is a key.
        while (std::getline(lines, line)) {
            size_t colon = line.find(": ");
            std::string key = line.substr(0, colon);
            std::string value = colon == std::string::npos ? "" : line.substr(colon + 2);
            if (key == "mail_from")
                mail.mailFrom = value;
            else if (key == "rcpt_to")
                mail.rcptTo.push_back(value);
            else if (key == "mail_option")
                mail.mailOptions.push_back(value);
            else if (key == "tls")
                mail.tls = value == "yes";
            else if (key == "auth")
                mail.auth = value;
            else if (key.rfind("header.", 0) == 0)
                mail.headers[key.substr(7)] = value;
            else if (key == "body")
                mail.body = ReadFile(out_ / value);
            else if (key == "attachment") {
                // The value holds name, content type and stored file name separated by tabs; the
                // bytes are read from that file in the out folder.
                std::istringstream fields(value);
                ReceivedMail::Attachment a;
                std::string file;
                std::getline(fields, a.name, '\t');
                std::getline(fields, a.contentType, '\t');
                std::getline(fields, file, '\t');
                a.bytes = ReadFile(out_ / file);
                mail.attachments.push_back(a);
            }
        }
        return mail;
    }

private:
    ScratchFolder out_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    unsigned short port_ = 0;
    std::string problem_;
};

// A test certificate authority and server certificates made with openssl:
//   caCert                      the CA to trust (SSL_CERT_FILE)
//   serverCert/serverKey        signed by it, for "localhost" and 127.0.0.1
//   wrongNameCert/wrongNameKey  signed by it, for "wrong.example" only
//   untrustedCert/untrustedKey  for localhost and 127.0.0.1, signed by another CA
struct TestCa {
    bool ok = false;
    std::string caCert, serverCert, serverKey, wrongNameCert, wrongNameKey, untrustedCert,
        untrustedKey;
};

// Steps run in order joined by &&, so the first failure stops the rest; the paths are filled in
// regardless, so callers must check ok before using them.
inline TestCa MakeTestCa(const std::string& folder) {
    TestCa ca;
    auto path = [&](const std::string& name) { return folder + "/" + name; };
    auto run = [&](std::vector<std::string> argv) {
        std::string out, err;
        return RunProgram(argv, &out, &err) == 0;
    };
    // Self-signed CA with a P-256 key, no passphrase on the key and critical CA constraints, valid
    // for two days.
    auto makeCa = [&](const std::string& name) {
        return run({"openssl",
                    "req",
                    "-x509",
                    "-newkey",
                    "ec",
                    "-pkeyopt",
                    "ec_paramgen_curve:prime256v1",
                    "-nodes",
                    "-days",
                    "2",
                    "-subj",
                    "/CN=" + name,
                    "-keyout",
                    path(name + ".key"),
                    "-out",
                    path(name + ".pem"),
                    "-addext",
                    "basicConstraints=critical,CA:TRUE",
                    "-addext",
                    "keyUsage=critical,keyCertSign,cRLSign"});
    };
    // Two openssl runs: a key and signing request, then signing by the issuer with an extension
    // file giving the subject alternative names and server-only use; -CAcreateserial writes a
    // serial file beside the issuer's files.
    auto makeServer = [&](const std::string& name, const std::string& issuer,
                          const std::string& altNames) {
        WriteFile(path(name + ".ext"), "subjectAltName=" + altNames +
                                           "\nbasicConstraints=CA:FALSE\nextendedKeyUsage="
                                           "serverAuth\n");
        return run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-subj", "/CN=" + name, "-keyout", path(name + ".key"), "-out",
                    path(name + ".csr")}) &&
               run({"openssl", "x509", "-req", "-in", path(name + ".csr"), "-CA",
                    path(issuer + ".pem"), "-CAkey", path(issuer + ".key"), "-CAcreateserial",
                    "-days", "2", "-extfile", path(name + ".ext"), "-out", path(name + ".pem")});
    };
    // Both CAs are made first because the server certificates are signed with their key and
    // certificate files.
    ca.ok = makeCa("test-ca") && makeCa("other-ca") &&
            makeServer("server", "test-ca", "DNS:localhost,IP:127.0.0.1") &&
            makeServer("wrong-name", "test-ca", "DNS:wrong.example") &&
            makeServer("untrusted", "other-ca", "DNS:localhost,IP:127.0.0.1");
    ca.caCert = path("test-ca.pem");
    ca.serverCert = path("server.pem");
    ca.serverKey = path("server.key");
    ca.wrongNameCert = path("wrong-name.pem");
    ca.wrongNameKey = path("wrong-name.key");
    ca.untrustedCert = path("untrusted.pem");
    ca.untrustedKey = path("untrusted.key");
    return ca;
}

// ---- a scripted peer for byte-level cases ----

inline bool PeerSend(int fd, const std::string& text) {
    // Loops over partial sends; MSG_NOSIGNAL turns a closed peer into an error return instead of
    // SIGPIPE, and false means not everything was sent.
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// One line without its CR LF; "" after milliseconds or at end of stream
// (eof, when given, tells which).
inline std::string PeerReadLine(int fd, int milliseconds = 5000, bool* eof = nullptr) {
    // Reads one byte at a time so nothing of the following line is consumed; on time-out or end of
    // stream the partial line read so far is returned.
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    if (eof)
        *eof = false;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char c;
        ssize_t n = recv(fd, &c, 1, 0);
        if (n <= 0) {
            if (eof)
                *eof = true;
            return line;
        }
        if (c == '\n') {
            // One trailing CR is removed, so bare LF line ends are accepted too.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        line += c;
    }
    return line;
}

// Waits (bounded) until the client closes the connection; true when it did.
inline bool PeerWaitForClose(int fd, int milliseconds = 5000) {
    // Received data is discarded; only a recv result of 0 or an error counts as the close.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buffer[4096];
        if (recv(fd, buffer, sizeof buffer, 0) <= 0)
            return true;
    }
    return false;
}

// Listens on 127.0.0.1 (ephemeral port), accepts connections one after
// another for up to `connections` times and runs the script on each in a
// thread. The destructor waits for the script to end.
class ScriptedPeer {
public:
    // Binds loopback with port 0 so the kernel picks a free port, read back with getsockname; if
    // bind or listen fails, the port stays 0 and no thread starts.
    explicit ScriptedPeer(std::function<void(int fd)> script, int connections = 1) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listen_, 4) != 0)
            return;
        socklen_t length = sizeof address;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Each accept waits at most 15 s in 50 ms polls and gives up early once ending_ is set; a
        // script already running is not interrupted, so the destructor waits for it to return.
        thread_ = std::thread([this, script, connections] {
            for (int i = 0; i < connections; ++i) {
                int fd = -1;
                for (int waited = 0; waited < 15000 && fd < 0 && !ending_; waited += 50) {
                    pollfd p{listen_, POLLIN, 0};
                    if (poll(&p, 1, 50) > 0)
                        fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                }
                if (fd < 0)
                    return;
                script(fd);
                close(fd);
            }
        });
    }
    // ending_ is set before the join so a pending accept wait ends soon; the listening socket is
    // closed only after the thread, which polls it, has finished.
    ~ScriptedPeer() {
        ending_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listen_ >= 0)
            close(listen_);
    }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    unsigned short Port() const { return port_; }
    std::string HostText() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int listen_ = -1;
    unsigned short port_ = 0;
    std::thread thread_;
    // Atomic because the destructor writes it while the accept thread reads it.
    std::atomic<bool> ending_{false};
};

}  // namespace zeftest
