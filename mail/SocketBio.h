#pragma once
// The transport under a TLS connection: OpenSSL's own socket BIO writes
// with write(), so a peer that has hung up raises SIGPIPE, which ends the
// program. This one sends with MSG_NOSIGNAL: the write fails with EPIPE
// and the connection's error handling takes over.

#include <openssl/bio.h>

// A BIO over the connected, non-blocking socket fd. The descriptor stays
// the caller's: freeing the BIO does not close it. nullptr on failure.
BIO* LNewNoSignalSocketBio(int fd);
