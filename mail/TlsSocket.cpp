/*
 * Starts TLS as a client on an already connected LSSLSocketTCP. ClientContext keeps one SSL_CTX in
 * a mutex-guarded cache keyed by the SSL_CERT_FILE and SSL_CERT_DIR values and hands out a new
 * reference on each call. ProcessStartTls creates the SSL and sets the name to verify. It then
 * attaches the no-SIGPIPE socket BIO and repeats SSL_connect, waiting on the socket between
 * attempts until the deadline. After the open check, every failure or stop closes the socket.
 */
#include "mail/TlsSocket.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "mail/SocketBio.h"

namespace {

// The process's client context. It is built again when the trust settings
// in the environment change (tests point SSL_CERT_FILE at their own CA);
// connections keep a reference to the context they were made with.
struct ContextCache {
    std::mutex mutex;
    SSL_CTX* context = nullptr;
    std::string trustKey;
};

ContextCache& Cache() {
    // Allocated and never freed, so no destructor runs on the cache at exit.
    static ContextCache* cache = new ContextCache;  // lives until the process ends
    return *cache;
}

std::string TrustKey() {
    const char* file = std::getenv("SSL_CERT_FILE");
    const char* dir = std::getenv("SSL_CERT_DIR");
    // The newline keeps the two values apart: file "a" with no dir gives "a\n", while dir "a" with
    // no file gives "\na".
    return std::string(file ? file : "") + '\n' + (dir ? dir : "");
}

// A new reference to the client context, or null.
SSL_CTX* ClientContext() {
    ContextCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    std::string key = TrustKey();
    // A changed key builds a new context and frees the cached one. Connections made from the old
    // context keep it alive through their own references.
    if (!cache.context || cache.trustKey != key) {
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        if (!context)
            return nullptr;
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        if (SSL_CTX_set_default_verify_paths(context) != 1) {
            SSL_CTX_free(context);
            return nullptr;
        }
        // Partial writes and a moving write buffer let a non-blocking writer retry the same data
        // from a different address.
        SSL_CTX_set_mode(context,
                         SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        if (cache.context)
            SSL_CTX_free(cache.context);
        cache.context = context;
        cache.trustKey = key;
    }
    // The caller gets a reference of its own and must free it; the cache keeps its own reference.
    SSL_CTX_up_ref(cache.context);
    return cache.context;
}

std::string LastTlsError() {
    // Peeking reads the most recent queued error and leaves the queue as it is.
    unsigned long code = ERR_peek_last_error();
    if (code == 0)
        return "the handshake failed";
    const char* reason = ERR_reason_error_string(code);
    return reason ? reason : "the handshake failed";
}

}  // namespace

LProcessResult ProcessStartTls(LProcessInterface& process, LSSLSocketTCP& socket,
                               const std::string& serverName, unsigned int milliseconds,
                               std::string& reason) {
    reason.clear();
    if (!socket.IsOpen()) {
        reason = "the connection is closed";
        return eProcessError;
    }
    if (socket.IsTls()) {
        reason = "the connection is already secure";
        socket.Close();
        return eProcessError;
    }
    SSL_CTX* context = ClientContext();
    if (!context) {
        reason = "no TLS context (" + LastTlsError() + ")";
        socket.Close();
        return eProcessError;
    }
    SSL* ssl = SSL_new(context);
    // This drops only this function's reference; SSL_new took one of its own.
    SSL_CTX_free(context);  // the connection holds its own reference
    if (!ssl) {
        reason = LastTlsError();
        socket.Close();
        return eProcessError;
    }
    socket.SetTls(ssl);  // owned by the socket from here on
    bool literal = LIsAddressLiteral(serverName);
    bool named = false;
    // An address literal is checked against the certificate's IP entries, and no SNI is sent for
    // it, since SNI carries host names only.
    if (literal) {
        named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), serverName.c_str()) == 1;
    } else if (!serverName.empty()) {
        // A host name is both sent as SNI and set as the name the certificate must match. An empty
        // name leaves named false, and the handshake is refused.
        named = SSL_set_tlsext_host_name(ssl, serverName.c_str()) == 1 &&
                SSL_set1_host(ssl, serverName.c_str()) == 1;
    }
    if (!named) {
        reason = "the server name \"" + serverName + "\" cannot be checked";
        socket.Close();
        return eProcessError;
    }
    BIO* transport = LNewNoSignalSocketBio(socket.Descriptor());
    if (!transport) {
        reason = LastTlsError();
        socket.Close();
        return eProcessError;
    }
    // The same BIO serves reading and writing, and the SSL owns it from here on.
    SSL_set_bio(ssl, transport, transport);  // the connection owns it
    SSL_set_connect_state(ssl);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        // Clearing the queue first keeps errors from earlier work out of this attempt's reason.
        ERR_clear_error();
        int r = SSL_connect(ssl);
        if (r == 1)
            return eProcessSuccess;
        int error = SSL_get_error(ssl, r);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            // A failed chain or name check is reported as such before any generic error.
            long verify = SSL_get_verify_result(ssl);
            if (verify != X509_V_OK)
                reason = std::string("certificate verify failed: ") +
                         X509_verify_cert_error_string(verify);
            else if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN)
                reason =
                    ERR_peek_last_error() ? LastTlsError() : "the server closed the connection";
            else
                reason = LastTlsError();
            socket.Close();
            return eProcessError;
        }
        auto now = std::chrono::steady_clock::now();
        // The time left is clamped at zero. For example, with 20000 ms allowed and 19950 ms spent
        // the wait gets 50 ms, and once past the deadline it gets 0.
        unsigned int left =
            now >= deadline
                ? 0
                : static_cast<unsigned int>(
                      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)
                          .count());
        LProcessResult w =
            left == 0 ? eProcessError
                      : ProcessWaitForSocket(process, socket, error == SSL_ERROR_WANT_WRITE, left);
        if (w == eProcessStopped) {
            socket.Close();
            return w;
        }
        // Any other wait result, a timeout included, is reported as a server that did not answer.
        if (w != eProcessSuccess) {
            reason = "the server did not answer in time";
            socket.Close();
            return eProcessError;
        }
    }
}
