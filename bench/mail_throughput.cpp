// Sending an attachment through the built-in SMTP client to a local server
// that reads and discards, against coreutils base64 encoding the same file
// to /dev/null. Before the benchmarks it prints the client's peak memory
// for a 1 MiB and a 64 MiB attachment (each sent by a child process of
// this program, measured with wait4).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "RatioReporter.h"
#include "mail/SmtpClient.h"

// Passed to posix_spawn so each child runs with this process's environment.
extern char** environ;

namespace {

// A minimal SMTP server: answers every command, reads the message data and
// throws it away.
class DiscardServer {
public:
    // Binding to loopback with port 0 lets the system pick a free port, which getsockname then
    // reads back for HostText; the serving thread starts only once the socket is listening.
    DiscardServer() {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listen_, 8);
        socklen_t length = sizeof address;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    // Setting ending_ stops Serve at its next poll, up to 100 ms later; if a session is open, join
    // waits until the client sends QUIT or disconnects.
    ~DiscardServer() {
        ending_ = true;
        thread_.join();
        close(listen_);
    }
    std::string HostText() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    // Connections are served one after another on this single thread, so a second client waits in
    // the backlog of 8.
    void Serve() {
        while (!ending_) {
            pollfd p{listen_, POLLIN, 0};
            // The 100 ms timeout is what lets the loop see ending_ even when no client connects.
            if (poll(&p, 1, 100) <= 0)
                continue;
            int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                Session(fd);
                close(fd);
            }
        }
    }
    static void Send(int fd, const char* text) { send(fd, text, strlen(text), MSG_NOSIGNAL); }
    // Outside data, bytes collect into line until '\n' and the reply is chosen by the line's
    // prefix; the '\r' left at the end does not affect those prefix tests.
    void Session(int fd) {
        Send(fd, "220 bench\r\n");
        std::vector<char> buffer(1 << 20);
        std::string line;
        bool data = false;
        unsigned tail = 0;  // how much of "\r\n.\r\n" was last seen
        const char* end = "\r\n.\r\n";
        for (;;) {
            ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                return;
            for (ssize_t i = 0; i < n; ++i) {
                char c = buffer[i];
                if (data) {
                    // Matches the terminator across reads, e.g. "abc\r\n.\r\n" moves tail 1, 2, 3,
                    // 4, 5 over its last five bytes; a mismatched '\r' restarts at 1 because it
                    // may begin a new terminator.
                    tail = c == end[tail] ? tail + 1 : (c == '\r' ? 1 : 0);
                    if (tail == 5) {
                        data = false;
                        tail = 0;
                        Send(fd, "250 discarded\r\n");
                    }
                    continue;
                }
                if (c != '\n') {
                    line += c;
                    continue;
                }
                if (line.rfind("EHLO", 0) == 0) {
                    Send(fd, "250-bench\r\n250 8BITMIME\r\n");
                } else if (line.rfind("DATA", 0) == 0) {
                    Send(fd, "354 go\r\n");
                    data = true;
                    tail = 2;  // the CR LF of the DATA line counts
                } else if (line.rfind("QUIT", 0) == 0) {
                    Send(fd, "221 bye\r\n");
                    return;
                } else {
                    Send(fd, "250 ok\r\n");
                }
                // Reached only for a command line, so each command starts with an empty buffer.
                line.clear();
            }
        }
    }

    int listen_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> ending_{false};
    std::thread thread_;
};

// Includes the process id and the size in the path, so the runs for each size use their own file.
// The content is random 64-bit words from a fixed seed, written in 65536-byte blocks with the last
// one trimmed; 1 MiB takes 16 full blocks.
std::string MakeFile(size_t bytes) {
    std::string path =
        "/tmp/zef-bench-mail-" + std::to_string(getpid()) + "-" + std::to_string(bytes) + ".bin";
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 random(42);
    std::vector<unsigned long long> block(8192);
    for (size_t done = 0; done < bytes; done += block.size() * 8) {
        for (auto& v : block)
            v = random();
        size_t n = std::min(bytes - done, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    }
    return path;
}

// Sends one fixed message with the file as its only attachment to the given host:port; it counts
// as sent only when Process returns eProcessSuccess.
bool SendOnce(const std::string& host, const std::string& path) {
    LEmailSendProcessSMTP job;
    job.to = "ann@example.org";
    job.from = "zoe@example.net";
    job.subject = "bench";
    job.body = "This is an encrypted email.";
    job.host = host;
    job.sendDirect = false;
    job.attachments = {path};
    LProcessInterfaceSilent process;
    return Process(process, job) == eProcessSuccess;
}

// 64 << 20 is 67108864 bytes; both benchmarks report throughput against this size.
const size_t kSize = 64u << 20;

// The big file is made on the first SharedFiles call and unlinked when the static object is
// destroyed at exit, so both benchmarks read the same file.
struct Files {
    std::string big = MakeFile(kSize);
    ~Files() { unlink(big.c_str()); }
};
Files& SharedFiles() {
    static Files files;
    return files;
}

void Zef_Attachment64MiB(benchmark::State& state) {
    // A new server for each benchmark run, created outside the timed loop; the run stops at the
    // first failed send.
    DiscardServer server;
    const std::string& path = SharedFiles().big;
    for (auto _ : state) {
        if (!SendOnce(server.HostText(), path)) {
            state.SkipWithError("send failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void Peer_Attachment64MiB(benchmark::State& state) {
    const std::string& path = SharedFiles().big;
    for (auto _ : state) {
        pid_t pid;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // base64's standard output goes to /dev/null, so the timing covers reading and encoding
        // but no terminal output.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>("base64"), const_cast<char*>(path.c_str()), nullptr};
        posix_spawnp(&pid, "base64", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        waitpid(pid, nullptr, 0);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

// Real time is used because the work happens on the server thread and the client, or in a child
// process, not only on the benchmark thread.
BENCHMARK(Zef_Attachment64MiB)
    ->Name("Zef/attachment_64MiB")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(4);
BENCHMARK(Peer_Attachment64MiB)
    ->Name("Peer/attachment_64MiB")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(4);

// Peak resident memory (KiB) of a child that sends one attachment of size bytes.
long PeakMemory(size_t bytes, const std::string& self) {
    DiscardServer server;
    std::string path = MakeFile(bytes);
    std::string host = server.HostText();
    char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>("--send-once"),
                    const_cast<char*>(host.c_str()), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid;
    long peak = -1;
    // ru_maxrss from wait4 belongs to the child alone. The result stays -1 if the spawn fails or
    // the child does not exit with 0, and the file is removed in every case.
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) == 0) {
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            peak = usage.ru_maxrss;
    }
    unlink(path.c_str());
    return peak;
}

}  // namespace

int main(int argc, char** argv) {
    // The child that PeakMemory spawns arrives here and only sends, skipping measurement and
    // benchmarks.
    if (argc == 4 && std::string(argv[1]) == "--send-once")
        return SendOnce(argv[2], argv[3]) ? 0 : 1;
    char self[4096];
    // readlink does not add a terminator, hence the size minus one and the explicit '\0'; on
    // failure n is -1 and self becomes empty.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    long small = PeakMemory(1u << 20, self);
    long large = PeakMemory(kSize, self);
    std::printf(
        "Peak memory of the sending process: 1 MiB attachment %.1f MiB, 64 MiB attachment "
        "%.1f MiB\n\n",
        small / 1024.0, large / 1024.0);
    // The framework is set up only after both memory figures are printed, so those lines come
    // before the table.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
