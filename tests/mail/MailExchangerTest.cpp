// Direct delivery through the DNS: a private network namespace with
// loopback, dnsmasq answering the MX queries and mail servers on port 25
// of several loopback addresses. Needs root (or the right to make
// namespaces); skips with a message where that is not allowed.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "MailTestSupport.h"
#include "mail/MailExchanger.h"
#include "mail/SmtpClient.h"
#include "support/RecordingProcess.h"

extern char** environ;

namespace {

using zeftest::RecordingProcess;
using zeftest::SmtpServer;

// Zone of the test:
//   pref.test     MX 20 mx20.pref.test (127.0.0.3), MX 10 mx10.pref.test (127.0.0.2)
//   down.test     MX 5 dead.down.test (127.0.0.9, nothing listens), MX 50 mx10.pref.test
//   nomx.test     A 127.0.0.4, no MX
//   null.test     MX 0 "."
//   slow.test     MX 1..30 h1..h30.silent.test, names asked of a server that
//                 never answers (127.0.0.5, the test's own silent socket)
std::vector<std::string> Zone();

const std::vector<std::string> kZone = Zone();

std::vector<std::string> Zone() {
    std::vector<std::string> zone = {
        "--mx-host=pref.test,mx20.pref.test,20",  "--mx-host=pref.test,mx10.pref.test,10",
        "--host-record=mx10.pref.test,127.0.0.2", "--host-record=mx20.pref.test,127.0.0.3",
        "--mx-host=down.test,dead.down.test,5",   "--mx-host=down.test,mx10.pref.test,50",
        "--host-record=dead.down.test,127.0.0.9", "--host-record=nomx.test,127.0.0.4",
        "--dns-rr=null.test,15,000000",           "--server=/silent.test/127.0.0.5",
        "--server=/zefnodots/127.0.0.5",
    };
    for (int i = 1; i <= 30; ++i)
        zone.push_back("--mx-host=slow.test,h" + std::to_string(i) + ".silent.test," +
                       std::to_string(i));
    return zone;
}

class MailExchanger : public ::testing::Test {
protected:
    void SetUp() override {
        if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0)
            GTEST_SKIP() << "network namespaces are not allowed here (" << strerror(errno)
                         << "); the MX cases need them";
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "cannot make mounts private: " << strerror(errno);
        std::string out, err;
        ASSERT_EQ(zeftest::RunProgram({"ip", "link", "set", "lo", "up"}, &out, &err), 0) << err;
        std::string resolv = folder_ / "resolv.conf";
        ASSERT_TRUE(
            zeftest::WriteFile(resolv, "nameserver 127.0.0.1\noptions timeout:1 attempts:2\n"));
        ASSERT_EQ(mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0)
            << strerror(errno);
        std::vector<std::string> argv = {
            "dnsmasq",     "--keep-in-foreground",       "--conf-file=/dev/null", "--no-resolv",
            "--no-hosts",  "--listen-address=127.0.0.1", "--bind-interfaces",     "--user=root",
            "--pid-file=", "--log-facility=-",           "--quiet-dhcp"};
        argv.insert(argv.end(), kZone.begin(), kZone.end());
        std::vector<char*> args = zeftest::SpawnArguments(argv);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, (folder_ / "dnsmasq.log").c_str(),
                                         O_WRONLY | O_CREAT, 0600);
        int r = posix_spawnp(&dnsmasq_, "dnsmasq", &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(r, 0) << "cannot start dnsmasq (install dnsmasq-base)";
        // Ready when it answers.
        for (int i = 0; i < 100; ++i) {
            if (LookupMailExchangers("pref.test").kind == LMxLookup::exchangers)
                return;
            usleep(50 * 1000);
        }
        FAIL() << "dnsmasq does not answer: " << zeftest::ReadFile(folder_ / "dnsmasq.log");
    }
    void TearDown() override {
        if (dnsmasq_ > 0) {
            kill(dnsmasq_, SIGTERM);
            waitpid(dnsmasq_, nullptr, 0);
        }
    }
    std::unique_ptr<SmtpServer> ServerOn(const std::string& address) {
        auto server = std::make_unique<SmtpServer>(
            std::vector<std::string>{"--host", address, "--port", "25"});
        EXPECT_TRUE(server->Started()) << server->Problem();
        return server;
    }

    zeftest::ScratchFolder folder_;
    pid_t dnsmasq_ = -1;
};

TEST_F(MailExchanger, LookupSortsByPreferenceAndKnowsNullAndMissingMx) {
    LMxResult pref = LookupMailExchangers("pref.test");
    EXPECT_EQ(pref.kind, LMxLookup::exchangers);
    EXPECT_EQ(pref.hosts, (std::vector<std::string>{"mx10.pref.test", "mx20.pref.test"}));
    EXPECT_EQ(pref.port, 25);
    LMxResult nomx = LookupMailExchangers("nomx.test");
    EXPECT_EQ(nomx.kind, LMxLookup::noMx);
    EXPECT_EQ(nomx.hosts, std::vector<std::string>{"nomx.test"});
    EXPECT_EQ(LookupMailExchangers("null.test").kind, LMxLookup::nullMx);
    LMxResult port = LookupMailExchangers("127.0.0.1:2525");
    EXPECT_EQ(port.hosts, std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(port.port, 2525);
}

TEST_F(MailExchanger, DirectDeliveryFollowsTheExchangers) {
    auto mx10 = ServerOn("127.0.0.2");
    auto mx20 = ServerOn("127.0.0.3");
    auto own = ServerOn("127.0.0.4");
    LEmailSendProcessSMTP job;
    // One connection per recipient, each message naming only its recipient.
    job.to = "ann@pref.test; bob@nomx.test,carl@down.test";
    job.from = "";
    job.subject = "Direct";
    job.body = "Body";
    RecordingProcess process;
    ASSERT_EQ(Process(process, job), eProcessSuccess)
        << (process.Errors().empty() ? "" : process.Errors()[0]);
    auto first = mx10->WaitForMessage(1);
    EXPECT_EQ(first.rcptTo, std::vector<std::string>{"ann@pref.test"});
    EXPECT_EQ(first.headers["To"], "ann@pref.test");
    EXPECT_EQ(first.mailFrom, "Zef@pref.test");
    auto second = own->WaitForMessage(1);
    EXPECT_EQ(second.rcptTo, std::vector<std::string>{"bob@nomx.test"});
    // The first exchanger of down.test is unreachable: the next one takes it.
    auto third = mx10->WaitForMessage(2);
    EXPECT_EQ(third.rcptTo, std::vector<std::string>{"carl@down.test"});
    EXPECT_EQ(mx20->MessageCount(), 0);
}

TEST_F(MailExchanger, RefusedDomainsAreNamed) {
    struct Case {
        std::string to, host, error;
    } cases[] = {
        {"ann@null.test", "", "The domain null.test accepts no e-mail."},
        {"ann@unknown.test", "", "Unable to connect to mail server \"unknown.test\"."},
        {"ann@unknown.test", "127.0.0.1:1",
         "Unable to connect to either mail server \"127.0.0.1:1\" or the mail server at "
         "\"unknown.test\"."},
    };
    for (const auto& c : cases) {
        LEmailSendProcessSMTP job;
        job.to = c.to;
        job.host = c.host;
        job.sendDirect = true;
        job.body = "Body";
        RecordingProcess process;
        EXPECT_EQ(Process(process, job), eProcessError) << c.to;
        ASSERT_EQ(process.Errors().size(), 1u) << c.to;
        EXPECT_EQ(process.Errors()[0], c.error);
    }
}

// Sends the job with a stop after 0.7 s: it ends stopped, far below one
// lookup's time-out.
void ExpectStoppedSoon(LEmailSendProcessSMTP& job) {
    RecordingProcess process;
    std::thread stopper([&process] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        process.RequestStop();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Process(process, job), eProcessStopped);
    const auto took = std::chrono::steady_clock::now() - started;
    stopper.join();
    EXPECT_LT(took, std::chrono::seconds(4));
}

// A name server that never answers: each lookup would take the resolver's
// whole time-out (here 5 s, twice). A stop is taken while one waits, for
// the domain's exchangers and for the addresses of each exchanger.
TEST_F(MailExchanger, AStopIsTakenWhileALookupWaits) {
    const int silent = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(0x7f000005);  // 127.0.0.5
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << strerror(errno);
    {
        // Rewritten in place: the bind mount shows this file.
        std::ofstream resolv(folder_ / "resolv.conf", std::ios::trunc);
        resolv << "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n";
    }
    for (const char* to : {"ann@slow.test", "ann@mail.silent.test"}) {
        SCOPED_TRACE(to);
        LEmailSendProcessSMTP job;
        job.to = to;
        job.body = "Body";
        ExpectStoppedSoon(job);
    }
    // The machine's own name for the greeting, when it has no dot and the
    // hosts file does not know it, is looked up too.
    if (unshare(CLONE_NEWUTS) == 0 && sethostname("zefnodots", 9) == 0) {
        ASSERT_TRUE(zeftest::WriteFile(folder_ / "hosts", "127.0.0.1 localhost\n"));
        ASSERT_EQ(mount((folder_ / "hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0)
            << strerror(errno);
        zeftest::ScriptedPeer peer([](int fd) {
            zeftest::PeerSend(fd, "220 hi\r\n");
            zeftest::PeerWaitForClose(fd, 15000);
        });
        LEmailSendProcessSMTP job;
        job.to = "ann@example.org";
        job.body = "Body";
        job.host = peer.HostText();
        job.sendDirect = false;
        SCOPED_TRACE("the greeting's name");
        ExpectStoppedSoon(job);
    }
    close(silent);
}

}  // namespace
