/*
 * Builds an OpenSSL BIO method whose write and read call send and recv on a socket the caller
 * owns, with MSG_NOSIGNAL on every send. Method() creates the method and sets its callbacks once
 * per process. Create attaches a Transport holding the descriptor and an end-of-file flag,
 * LNewNoSignalSocketBio then stores the descriptor in it, and Destroy frees the Transport without
 * closing the descriptor. Read and Write clear the retry flags first and set one only for EAGAIN,
 * EWOULDBLOCK or EINTR, so the SSL layer reports a want-read or want-write instead of an error.
 */
#include "mail/SocketBio.h"

#include <errno.h>
#include <sys/socket.h>

#include <mutex>

namespace {

struct Transport {
    int fd = -1;
    bool eof = false;  // the peer closed its side
};

Transport* Of(BIO* bio) {
    return static_cast<Transport*>(BIO_get_data(bio));
}

bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

int Write(BIO* bio, const char* data, int length) {
    // Flags from an earlier call must not linger, or a real error could look like a request to
    // retry.
    BIO_clear_retry_flags(bio);
    const ssize_t sent = ::send(Of(bio)->fd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (sent < 0 && WouldBlock(errno))
        BIO_set_retry_write(bio);
    return static_cast<int>(sent);
}

int Read(BIO* bio, char* data, int length) {
    BIO_clear_retry_flags(bio);
    const ssize_t got = ::recv(Of(bio)->fd, data, static_cast<size_t>(length), 0);
    // A zero from recv is the peer's orderly close; it is recorded so BIO_CTRL_EOF can report it
    // later.
    if (got == 0)
        Of(bio)->eof = true;
    else if (got < 0 && WouldBlock(errno))
        BIO_set_retry_read(bio);
    return static_cast<int>(got);
}

int Puts(BIO* bio, const char* text) {
    size_t length = 0;
    while (text[length])
        ++length;
    return Write(bio, text, static_cast<int>(length));
}

// Only the commands listed here are answered; every other command returns 0.
long Control(BIO* bio, int command, long, void* pointer) {
    switch (command) {
        case BIO_C_GET_FD:
            if (pointer)
                *static_cast<int*>(pointer) = Of(bio)->fd;
            return Of(bio)->fd;
        case BIO_CTRL_EOF:
            return Of(bio)->eof ? 1 : 0;
        case BIO_CTRL_FLUSH:
        case BIO_CTRL_DUP:
            return 1;
        case BIO_CTRL_GET_CLOSE:
            // BIO_NOCLOSE tells callers the descriptor is not the BIO's to close, which matches
            // Destroy freeing only the Transport.
            return BIO_NOCLOSE;
        default:
            return 0;
    }
}

int Create(BIO* bio) {
    BIO_set_data(bio, new Transport);
    BIO_set_init(bio, 1);
    return 1;
}

int Destroy(BIO* bio) {
    delete Of(bio);
    BIO_set_data(bio, nullptr);
    return 1;
}

const BIO_METHOD* Method() {
    static BIO_METHOD* method = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                              "socket without SIGPIPE");
        // If any callback cannot be set, the half-built method is freed and null stays cached, so
        // every later call, and every LNewNoSignalSocketBio, gets null.
        if (method &&
            (BIO_meth_set_write(method, Write) != 1 || BIO_meth_set_read(method, Read) != 1 ||
             BIO_meth_set_puts(method, Puts) != 1 || BIO_meth_set_ctrl(method, Control) != 1 ||
             BIO_meth_set_create(method, Create) != 1 ||
             BIO_meth_set_destroy(method, Destroy) != 1)) {
            BIO_meth_free(method);
            method = nullptr;
        }
    });
    return method;
}

}  // namespace

BIO* LNewNoSignalSocketBio(int fd) {
    const BIO_METHOD* method = Method();
    BIO* bio = method ? BIO_new(method) : nullptr;
    if (bio)
        Of(bio)->fd = fd;
    return bio;
}
