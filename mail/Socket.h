#pragma once
// TCP sockets for the mail transport. Every socket is non-blocking and
// close-on-exec, and every send uses MSG_NOSIGNAL. Waits are polls of at
// most 200 ms, each followed by the job's IsToStop, so Cancel takes effect
// within one step. A socket can carry TLS (TlsSocket.h); reads and writes
// then go through it.

#include <sys/socket.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "task/ProcessInterface.h"

typedef struct ssl_st SSL;

// The step of every wait, in milliseconds.
inline constexpr unsigned int kSocketWaitStep = 200;

// The resolved form of a host text: at most four addresses in the
// resolver's order (IPv4 and IPv6), all with the same port.
struct LIPAddressList {
    static constexpr size_t kMaxAddresses = 4;
    unsigned short port = 0;
    std::vector<sockaddr_storage> addresses;
};

// Splits "host", "host:port", "[v6 literal]" or "[v6 literal]:port". A
// bare IPv6 literal (more than one ':') has no port. A port that is not a
// number from 1 to 65535 leaves the default.
unsigned short ParseHostAndPort(const std::string& text, std::string& host,
                                unsigned short defaultPort);

// Resolves a host name or address literal with getaddrinfo. False (list
// empty) when the name cannot be resolved.
bool LResolveHost(const std::string& host, unsigned short port, LIPAddressList& list);

// "192.0.2.1" or "2001:db8::1" (no port).
std::string LFormatAddress(const sockaddr_storage& address);
// True for a numeric IPv4 or IPv6 address.
bool LIsAddressLiteral(const std::string& host);

// A TCP connection, optionally with TLS. Owns the descriptor and the TLS
// connection; closing shuts TLS down first.
class LSSLSocketTCP {
public:
    LSSLSocketTCP() = default;
    ~LSSLSocketTCP() { Close(); }
    LSSLSocketTCP(const LSSLSocketTCP&) = delete;
    LSSLSocketTCP& operator=(const LSSLSocketTCP&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    bool IsTls() const { return ssl_ != nullptr; }
    int Descriptor() const { return fd_; }
    void Close();

    // Low-level access for the TLS layer.
    SSL* Tls() const { return ssl_; }
    void SetTls(SSL* ssl) { ssl_ = ssl; }
    void Adopt(int fd);

private:
    int fd_ = -1;
    SSL* ssl_ = nullptr;
};

// The plain socket of the line helpers is the same object without TLS.
using LIPSocketTCP = LSSLSocketTCP;

// Connects to one address: 0 connected, 1 stopped (socket closed), 2 failed.
LProcessResult ProcessConnect(LProcessInterface& process, LSSLSocketTCP& socket,
                              const sockaddr_storage& address, unsigned int milliseconds);
// Tries each address in turn with the same time-out; the first result
// other than 2 is returned, 2 when all fail or the list is empty.
LProcessResult ProcessConnect(LProcessInterface& process, LSSLSocketTCP& socket,
                              const LIPAddressList& list, unsigned int milliseconds);
// Resolves a host text (a port after ':' overrides port) and connects.
LProcessResult ProcessConnect(LProcessInterface& process, LIPSocketTCP& socket,
                              const std::string& hostText, unsigned short port,
                              unsigned int milliseconds);

// Waits until the descriptor is readable (wantWrite false) or writable, in
// 200 ms steps: 0 ready, 1 stopped, 2 time-out, error or closed socket.
LProcessResult ProcessWaitForSocket(LProcessInterface& process, LSSLSocketTCP& socket,
                                    bool wantWrite, unsigned int milliseconds);
// Waits for data to read (TLS data already buffered counts).
LProcessResult ProcessWaitForRecvReady(LProcessInterface& process, LSSLSocketTCP& socket,
                                       unsigned int milliseconds);

// Receives up to size bytes (at least one) within the time-out. End of
// stream or an error closes the socket and gives 2.
LProcessResult ProcessRecv(LProcessInterface& process, LSSLSocketTCP& socket, char* buffer,
                           size_t size, size_t& received, unsigned int milliseconds);

// Sends the whole buffer. The time-out bounds each wait for the peer to
// take more: 2 once the peer has taken nothing for that long.
LProcessResult ProcessSendString(LProcessInterface& process, LSSLSocketTCP& socket,
                                 std::string_view data, unsigned int milliseconds);

// Reads exactly one line (up to and including LF, which is removed with a
// CR before it) and nothing behind it; plain sockets only. A partial line
// at end of stream is returned with 0; nothing at all gives 2. The line is
// cut at maxLength characters (the rest of the line is still consumed).
LProcessResult ProcessRecvLine(LProcessInterface& process, LIPSocketTCP& socket, std::string& line,
                               unsigned int milliseconds, size_t maxLength = 65536);

// The name this host gives in EHLO: its fully qualified domain name when
// it has one, else the address literal of the socket's local address
// ("[192.0.2.1]", "[IPv6:2001:db8::1]").
std::string GetLocalHostName(const LSSLSocketTCP& socket);
// Its two parts: the machine's own domain name (its host name, looked up
// when it has no dot; "" when there is none), and the connection's local
// address as a literal ("[192.0.2.1]", "[IPv6:...]").
std::string LLocalDomainName();
std::string LLocalAddressLiteral(const LSSLSocketTCP& socket);
