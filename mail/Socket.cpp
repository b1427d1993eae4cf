/*
 * Implements the non-blocking TCP transport. A host text is split and resolved into at most four
 * addresses, and ProcessConnect tries them in order. Receive, send and line reads wrap either the
 * raw socket calls or SSL_read_ex and SSL_write_ex. Every wait goes through PollStep slices of at
 * most kSocketWaitStep with an IsToStop check between them, so a stop request ends any blocking
 * step. LSSLSocketTCP owns both the descriptor and the SSL pointer: Close frees TLS before closing
 * the descriptor, and the receive and connect failure paths close the socket so that IsOpen turns
 * false. The EHLO name comes from the host's domain name or, failing that, the local address
 * literal.
 */
#include "mail/Socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Clamps to 0 once the deadline has passed, so callers can test for expiry with == 0.
unsigned int MillisecondsLeft(Clock::time_point deadline) {
    auto now = Clock::now();
    if (now >= deadline)
        return 0;
    return static_cast<unsigned int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
}

Clock::time_point DeadlineIn(unsigned int milliseconds) {
    return Clock::now() + std::chrono::milliseconds(milliseconds);
}

// One poll step: 1 ready, 0 nothing within the step, -1 error.
int PollStep(int fd, short events, unsigned int milliseconds) {
    pollfd p{fd, events, 0};
    // Caps each poll at kSocketWaitStep. For example, 450 ms left gives a 200 ms poll, and 90 ms
    // left gives a 90 ms poll.
    int step = static_cast<int>(milliseconds < kSocketWaitStep ? milliseconds : kSocketWaitStep);
    int r = poll(&p, 1, step);
    // An interrupted poll counts as "nothing yet", so the caller's loop checks the stop flag and
    // the deadline again.
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    if (r == 0)
        return 0;
    if (p.revents & events)
        return 1;
    // Error or hang-up without the asked-for readiness: let the next read
    // or write see it.
    return 1;
}

void ClearTlsErrors() {
    // OpenSSL keeps errors in a per-thread queue. Emptying it before each TLS call keeps
    // SSL_get_error from reporting an old entry.
    ERR_clear_error();
}

}  // namespace

// ---------------------------------------------------------------------
// Host texts and resolution

unsigned short ParseHostAndPort(const std::string& text, std::string& host,
                                unsigned short defaultPort) {
    std::string portText;
    // A '[' with no matching ']' is kept whole as the host, with the default port.
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string::npos) {
            host = text;
            return defaultPort;
        }
        // For example, "[2001:db8::1]:2525" gives host "2001:db8::1" and port text "2525".
        host = text.substr(1, close - 1);
        if (close + 1 < text.size() && text[close + 1] == ':')
            portText = text.substr(close + 2);
    } else {
        auto colon = text.find(':');
        // Exactly one colon means host:port, so "mailhost:587" splits. "2001:db8::1" has several
        // colons and is taken whole.
        if (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
            host = text.substr(0, colon);
            portText = text.substr(colon + 1);
        } else {
            host = text;  // no port, or a bare IPv6 literal
        }
    }
    // At most five digits keeps the value far from overflow in the loop below. For example,
    // "99999" is parsed and then falls back to the default at the range check.
    if (portText.empty() || portText.size() > 5)
        return defaultPort;
    unsigned long port = 0;
    for (char c : portText) {
        if (c < '0' || c > '9')
            return defaultPort;
        port = port * 10 + static_cast<unsigned long>(c - '0');
    }
    if (port == 0 || port > 65535)
        return defaultPort;
    return static_cast<unsigned short>(port);
}

bool LResolveHost(const std::string& host, unsigned short port, LIPAddressList& list) {
    // Sets the port and clears the list first, so on every false return the list is empty but
    // still carries the port.
    list.port = port;
    list.addresses.clear();
    if (host.empty())
        return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* result = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &result) != 0 || !result)
        return false;
    // Stops at kMaxAddresses even when the resolver returned more. Entries of other families are
    // skipped and not counted.
    for (addrinfo* ai = result; ai && list.addresses.size() < LIPAddressList::kMaxAddresses;
         ai = ai->ai_next) {
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6)
            continue;
        // Guards the memcpy into the fixed-size sockaddr_storage.
        if (ai->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        sockaddr_storage address{};
        std::memcpy(&address, ai->ai_addr, ai->ai_addrlen);
        list.addresses.push_back(address);
    }
    freeaddrinfo(result);
    return !list.addresses.empty();
}

std::string LFormatAddress(const sockaddr_storage& address) {
    // Stays empty for a family other than IPv4 or IPv6, so the result is then "".
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        auto* a = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        auto* a = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    }
    return text;
}

bool LIsAddressLiteral(const std::string& host) {
    // Large enough for either parsed form; the parsed bytes themselves are not used.
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// ---------------------------------------------------------------------
// The socket object

void LSSLSocketTCP::Adopt(int fd) {
    // Closes whatever the object held before it takes over fd.
    Close();
    fd_ = fd;
}

void LSSLSocketTCP::Close() {
    if (ssl_) {
        if (fd_ >= 0) {
            // A quiet close_notify; the descriptor is non-blocking, so this
            // never waits for the peer.
            if (SSL_shutdown(ssl_) == 0)
                SSL_shutdown(ssl_);
        }
        SSL_free(ssl_);
        ssl_ = nullptr;
        ClearTlsErrors();
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// ---------------------------------------------------------------------
// Connecting

LProcessResult ProcessConnect(LProcessInterface& process, LSSLSocketTCP& socket,
                              const sockaddr_storage& address, unsigned int milliseconds) {
    socket.Close();
    if (address.ss_family != AF_INET && address.ss_family != AF_INET6)
        return eProcessError;
    // Created non-blocking, so connect returns at once and the wait below runs in poll steps.
    int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        return eProcessError;
    socket.Adopt(fd);
    // The send buffer is left to the kernel's autotuning: a fixed small one
    // (32 KiB) held uploads to a fraction of what the link carries.
    int one = 1;
    // Turns off Nagle's algorithm, so short SMTP commands are sent at once instead of waiting for
    // earlier data to be acknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    socklen_t length = address.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0)
        return eProcessSuccess;
    // EINPROGRESS is the normal result of a non-blocking connect. Any other error fails this
    // address.
    if (errno != EINPROGRESS && errno != EINTR) {
        socket.Close();
        return eProcessError;
    }
    auto deadline = DeadlineIn(milliseconds);
    for (;;) {
        int r = PollStep(fd, POLLOUT, MillisecondsLeft(deadline));
        if (r > 0) {
            int error = 0;
            socklen_t errorLength = sizeof error;
            // Writability only means the attempt has finished. SO_ERROR tells whether it
            // succeeded; a refused connection, for example, shows up here.
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0 || error != 0) {
                socket.Close();
                return eProcessError;
            }
            return eProcessSuccess;
        }
        if (r < 0) {
            socket.Close();
            return eProcessError;
        }
        if (process.IsToStop()) {
            socket.Close();
            return eProcessStopped;
        }
        if (MillisecondsLeft(deadline) == 0) {
            socket.Close();
            return eProcessError;
        }
    }
}

LProcessResult ProcessConnect(LProcessInterface& process, LSSLSocketTCP& socket,
                              const LIPAddressList& list, unsigned int milliseconds) {
    for (const auto& address : list.addresses) {
        // Writes the list's port, in network byte order, into a copy of each address.
        sockaddr_storage withPort = address;
        if (withPort.ss_family == AF_INET)
            reinterpret_cast<sockaddr_in*>(&withPort)->sin_port = htons(list.port);
        else if (withPort.ss_family == AF_INET6)
            reinterpret_cast<sockaddr_in6*>(&withPort)->sin6_port = htons(list.port);
        // A stop ends the loop at once. Only a failure moves on to the next address, which gets a
        // fresh time-out.
        LProcessResult r = ProcessConnect(process, socket, withPort, milliseconds);
        if (r != eProcessError)
            return r;
    }
    socket.Close();
    return eProcessError;
}

LProcessResult ProcessConnect(LProcessInterface& process, LIPSocketTCP& socket,
                              const std::string& hostText, unsigned short port,
                              unsigned int milliseconds) {
    std::string host;
    port = ParseHostAndPort(hostText, host, port);
    LIPAddressList list;
    if (!LResolveHost(host, port, list)) {
        socket.Close();
        // If a stop was asked for while the lookup ran, the failure is reported as stopped,
        // because the lookup itself does not check for it.
        return process.IsToStop() ? eProcessStopped : eProcessError;
    }
    return ProcessConnect(process, socket, list, milliseconds);
}

// ---------------------------------------------------------------------
// Waiting, receiving, sending

LProcessResult ProcessWaitForSocket(LProcessInterface& process, LSSLSocketTCP& socket,
                                    bool wantWrite, unsigned int milliseconds) {
    // One deadline covers the whole wait, across all poll steps.
    auto deadline = DeadlineIn(milliseconds);
    for (;;) {
        if (!socket.IsOpen())
            return eProcessError;
        // Asked first: a peer that trickles bytes (a TLS record a byte at a
        // time) makes every wait end at once.
        if (process.IsToStop())
            return eProcessStopped;
        int r =
            PollStep(socket.Descriptor(), wantWrite ? POLLOUT : POLLIN, MillisecondsLeft(deadline));
        if (r > 0)
            return eProcessSuccess;
        if (r < 0)
            return eProcessError;
        if (process.IsToStop())
            return eProcessStopped;
        if (MillisecondsLeft(deadline) == 0)
            return eProcessError;
    }
}

LProcessResult ProcessWaitForRecvReady(LProcessInterface& process, LSSLSocketTCP& socket,
                                       unsigned int milliseconds) {
    // TLS may already hold decrypted bytes read from the descriptor. Polling would not see them
    // and could wait for data that has already arrived.
    if (socket.IsTls() && SSL_pending(socket.Tls()) > 0)
        return eProcessSuccess;
    return ProcessWaitForSocket(process, socket, false, milliseconds);
}

LProcessResult ProcessRecv(LProcessInterface& process, LSSLSocketTCP& socket, char* buffer,
                           size_t size, size_t& received, unsigned int milliseconds) {
    received = 0;
    if (!socket.IsOpen())
        return eProcessError;
    if (size == 0)
        return eProcessSuccess;
    auto deadline = DeadlineIn(milliseconds);
    for (;;) {
        bool wantWrite = false;
        if (socket.IsTls()) {
            ClearTlsErrors();
            size_t got = 0;
            int r = SSL_read_ex(socket.Tls(), buffer, size, &got);
            if (r == 1 && got > 0) {
                received = got;
                return eProcessSuccess;
            }
            // WANT_WRITE means the TLS layer must send before it can read, so the wait below then
            // polls for writability instead.
            int error = SSL_get_error(socket.Tls(), r);
            if (error == SSL_ERROR_WANT_READ) {
                wantWrite = false;
            } else if (error == SSL_ERROR_WANT_WRITE) {
                wantWrite = true;
            } else {
                socket.Close();
                return eProcessError;
            }
        } else {
            // A return of 0 is an orderly close by the peer and is handled like an error.
            ssize_t r = ::recv(socket.Descriptor(), buffer, size, 0);
            if (r > 0) {
                received = static_cast<size_t>(r);
                return eProcessSuccess;
            }
            if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                socket.Close();
                return eProcessError;
            }
        }
        // The deadline spans all retries. In ProcessSendString, by contrast, each wait gets the
        // full time-out.
        unsigned int left = MillisecondsLeft(deadline);
        if (left == 0)
            return eProcessError;
        LProcessResult w = ProcessWaitForSocket(process, socket, wantWrite, left);
        if (w != eProcessSuccess)
            return w;
    }
}

LProcessResult ProcessSendString(LProcessInterface& process, LSSLSocketTCP& socket,
                                 std::string_view data, unsigned int milliseconds) {
    while (!data.empty()) {
        if (process.IsToStop())
            return eProcessStopped;
        if (!socket.IsOpen())
            return eProcessError;
        bool wantWrite = true;
        size_t written = 0;
        if (socket.IsTls()) {
            ClearTlsErrors();
            int r = SSL_write_ex(socket.Tls(), data.data(), data.size(), &written);
            if (r != 1) {
                written = 0;
                int error = SSL_get_error(socket.Tls(), r);
                // On WANT_READ the TLS layer must receive first, so the wait polls for
                // readability.
                if (error == SSL_ERROR_WANT_READ)
                    wantWrite = false;
                else if (error != SSL_ERROR_WANT_WRITE)
                    return eProcessError;
            }
        } else {
            // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
            // SIGPIPE.
            ssize_t r = ::send(socket.Descriptor(), data.data(), data.size(), MSG_NOSIGNAL);
            if (r >= 0) {
                written = static_cast<size_t>(r);
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return eProcessError;
            }
        }
        if (written > 0) {
            // Progress restarts the loop without waiting, so a slow but steady peer never runs
            // into the time-out.
            data.remove_prefix(written);
            continue;
        }
        // Nothing taken: wait (the time-out counts only time without progress).
        LProcessResult w = ProcessWaitForSocket(process, socket, wantWrite, milliseconds);
        if (w != eProcessSuccess)
            return w;
    }
    return eProcessSuccess;
}

LProcessResult ProcessRecvLine(LProcessInterface& process, LIPSocketTCP& socket, std::string& line,
                               unsigned int milliseconds, size_t maxLength) {
    line.clear();
    bool tookAny = false;
    for (;;) {
        if (!socket.IsOpen())
            return tookAny ? eProcessSuccess : eProcessError;
        LProcessResult w = ProcessWaitForSocket(process, socket, false, milliseconds);
        if (w == eProcessStopped)
            return w;
        if (w != eProcessSuccess)
            return tookAny ? eProcessSuccess : eProcessError;
        char peek[48];
        // Peeks first so that only the bytes up to the line feed leave the socket. Whatever
        // follows stays queued in the kernel for the next reader.
        ssize_t r = ::recv(socket.Descriptor(), peek, sizeof peek, MSG_PEEK);
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (r <= 0) {
            socket.Close();
            return tookAny ? eProcessSuccess : eProcessError;
        }
        size_t take = static_cast<size_t>(r);
        const void* lf = std::memchr(peek, '\n', take);
        if (lf)
            take = static_cast<size_t>(static_cast<const char*>(lf) - peek) + 1;
        char taken[48];
        ssize_t got = ::recv(socket.Descriptor(), taken, take, 0);
        if (got <= 0) {
            socket.Close();
            return tookAny ? eProcessSuccess : eProcessError;
        }
        tookAny = true;
        // Without a line feed, the whole chunk is consumed and the loop waits for more.
        for (ssize_t i = 0; i < got; ++i) {
            if (taken[i] == '\n') {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return eProcessSuccess;
            }
            // Characters past maxLength are dropped but still read, so the next call starts at the
            // next line.
            if (line.size() < maxLength)
                line.push_back(taken[i]);
        }
    }
}

// ---------------------------------------------------------------------
// Local host name

namespace {
bool IsDomainName(const std::string& name) {
    // 253 is the longest allowed domain name, and a name without a dot is not fully qualified.
    if (name.empty() || name.size() > 253 || name.find('.') == std::string::npos)
        return false;
    if (name.front() == '.' || name.back() == '.' || name.find("..") != std::string::npos)
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return !LIsAddressLiteral(name);
}
}  // namespace

std::string LLocalDomainName() {
    char name[256] = "";
    // Passes one byte less than the buffer and terminates by hand, because gethostname need not
    // terminate a truncated name.
    if (gethostname(name, sizeof name - 1) == 0) {
        name[sizeof name - 1] = '\0';
        if (IsDomainName(name))
            return name;
        // A host name without a usable domain is looked up to get its canonical name, which must
        // pass the same check.
        addrinfo hints{};
        hints.ai_flags = AI_CANONNAME;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* result = nullptr;
        if (name[0] && getaddrinfo(name, nullptr, &hints, &result) == 0 && result) {
            std::string canonical = result->ai_canonname ? result->ai_canonname : "";
            freeaddrinfo(result);
            if (IsDomainName(canonical))
                return canonical;
        }
    }
    return "";
}

std::string GetLocalHostName(const LSSLSocketTCP& socket) {
    const std::string domain = LLocalDomainName();
    return domain.empty() ? LLocalAddressLiteral(socket) : domain;
}

std::string LLocalAddressLiteral(const LSSLSocketTCP& socket) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (socket.IsOpen() &&
        getsockname(socket.Descriptor(), reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        if (local.ss_family == AF_INET6) {
            auto* a = reinterpret_cast<const sockaddr_in6*>(&local);
            if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
                char text[INET_ADDRSTRLEN] = "";
                inet_ntop(AF_INET, &a->sin6_addr.s6_addr[12], text, sizeof text);
                return std::string("[") + text + "]";
            }
            // Other IPv6 addresses get the "IPv6:" tag inside the brackets.
            return "[IPv6:" + LFormatAddress(local) + "]";
        }
        if (local.ss_family == AF_INET)
            return "[" + LFormatAddress(local) + "]";
    }
    // Fallback when the socket is closed, getsockname fails or the family is neither IPv4 nor
    // IPv6.
    return "[127.0.0.1]";
}
