#pragma once
// TLS over an open LSSLSocketTCP with the system's OpenSSL 3: one client
// context per process (TLS 1.2 or newer, the system trust store, which
// honours SSL_CERT_FILE and SSL_CERT_DIR), SNI, and the server's
// certificate chain and host name (or IP address) verified.

#include <string>

#include "mail/Socket.h"

// The bound of a handshake, in milliseconds.
inline constexpr unsigned int kTlsHandshakeMilliseconds = 20000;

// Handshakes as a client on the connected socket. serverName is the name
// (or address literal) the certificate must match. 0 secure, 1 stopped,
// 2 failed with reason saying why ("certificate verify failed: ...",
// "the server did not answer in time", ...); the socket is then closed.
LProcessResult ProcessStartTls(LProcessInterface& process, LSSLSocketTCP& socket,
                               const std::string& serverName, unsigned int milliseconds,
                               std::string& reason);
