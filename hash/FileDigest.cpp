#include "hash/FileDigest.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "crypto/Digest.h"
#include "hash/OpenSSLDigest.h"
#include "util/LockedFile.h"

namespace {

// The stop query comes once for every 1024-byte step of the file; the
// file is read and fed to the digest in larger pieces, which gives the
// same text and keeps the per-call cost of libcrypto out of the way.
constexpr size_t kStep = 1024;
constexpr size_t kReadSize = 64 * kStep;

// Waits until a pipe, socket or terminal has data or has lost its writers
// (a regular file or disk always has). With an interface it asks about a
// stop every 100 ms, so that a reader waiting for a writer that never
// comes can still be stopped. 0, ECANCELED on a stop, or the error.
int WaitReadable(LProcessInterface* process, int fd) {
    for (;;) {
        struct pollfd p {};
        p.fd = fd;
        p.events = POLLIN;
        const int n = poll(&p, 1, process ? 100 : -1);
        if (n > 0)
            return 0;
        if (n < 0 && errno != EINTR)
            return errno;
        if (process && process->IsToStop())
            return ECANCELED;
    }
}

// libcrypto where it offers the digest, the program's own where it does
// not (a system in FIPS mode refuses MD5, and may refuse SHA-1): the
// texts are the same. Chosen once, before the first byte.
template <typename Fast, typename Own>
class LPreferredDigest {
public:
    void Update(const void* data, size_t length) {
        if (useFast_)
            fast_.Update(data, length);
        else
            own_.Update(data, length);
    }
    // Empty when libcrypto failed on the way.
    std::string FinalHex() { return useFast_ ? fast_.FinalHex() : own_.FinalHex(); }

private:
    Fast fast_;
    Own own_;
    bool useFast_ = fast_.IsValid();
};

using LFileMD5 = LPreferredDigest<LOpenSSLMD5, LMD5>;
using LFileSHA1 = LPreferredDigest<LOpenSSLSHA1, LSHA1>;

template <typename Digest>
int FileDigest(LProcessInterface* process, bool askAfterLast, const char* path, std::string& out) {
    out.clear();
    if (!path)
        return ENOENT;
    // Opened without waiting: a pipe's reader would otherwise wait in
    // open() for a writer, where no stop reaches it.
    LFileDescriptor fd = LOpenLockedRead(path, nullptr, O_NONBLOCK);
    if (!fd.IsValid())
        return errno;
    posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // The share read so far, for a progress display; a file of unknown
    // size (a pipe) shows none.
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0)
        return errno;
    const bool stream = !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode);
    const double size = S_ISREG(st.st_mode) ? double(st.st_size) : 0;
    double done = 0;

    Digest digest;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadSize]);
    for (;;) {
        // A pipe read before its first writer came would end at once.
        if (stream) {
            if (const int waited = WaitReadable(process, fd.Get()); waited != 0)
                return waited;
        }
        const ssize_t n = read(fd.Get(), buffer.get(), kReadSize);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            // A failed read (a folder, an I/O error) gives no text rather
            // than the digest of whatever came before it.
            return errno;
        }
        if (n == 0)
            break;
        if (process) {
            for (size_t offset = 0; offset < static_cast<size_t>(n); offset += kStep) {
                if (process->IsToStop())
                    return ECANCELED;
            }
        }
        digest.Update(buffer.get(), static_cast<size_t>(n));
        done += double(n);
        if (process && size > 0)
            process->SetProgress(std::min(done / size, 1.0));
    }
    if (askAfterLast && process && process->IsToStop())
        return ECANCELED;
    out = digest.FinalHex();
    return out.empty() ? EIO : 0;
}

}  // namespace

int LMD5FileCreateDigestProcess(LProcessInterface& process, const char* path, std::string& out) {
    return FileDigest<LFileMD5>(&process, false, path, out);
}

int LSHA1FileCreateDigestProcess(LProcessInterface& process, const char* path, std::string& out) {
    return FileDigest<LFileSHA1>(&process, true, path, out);
}

int LTigerFileCreateDigestProcess(LProcessInterface& process, const char* path, std::string& out) {
    return FileDigest<LTiger>(&process, true, path, out);
}

std::string LMD5FileCreateDigest(const char* path) {
    std::string out;
    FileDigest<LFileMD5>(nullptr, false, path, out);
    return out;
}

std::string LSHA1FileCreateDigest(const char* path) {
    std::string out;
    FileDigest<LFileSHA1>(nullptr, false, path, out);
    return out;
}

std::string LTigerFileCreateDigest(const char* path) {
    std::string out;
    FileDigest<LTiger>(nullptr, false, path, out);
    return out;
}
