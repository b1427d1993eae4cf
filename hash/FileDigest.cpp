#include "hash/FileDigest.h"

#include <errno.h>
#include <fcntl.h>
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

template <typename Digest>
void FileDigest(LProcessInterface* process, bool askAfterLast, const char* path, std::string& out) {
    out.clear();
    if (!path)
        return;
    LFileDescriptor fd = LOpenLockedRead(path);
    if (!fd.IsValid())
        return;
    posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // The share read so far, for a progress display; a file of unknown
    // size (a pipe) shows none.
    struct stat st {};
    const double size = fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) ? double(st.st_size) : 0;
    double done = 0;

    Digest digest;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadSize]);
    for (;;) {
        const ssize_t n = read(fd.Get(), buffer.get(), kReadSize);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // A failed read (a folder, an I/O error) gives no text rather
            // than the digest of whatever came before it.
            return;
        }
        if (n == 0)
            break;
        if (process) {
            for (size_t offset = 0; offset < static_cast<size_t>(n); offset += kStep) {
                if (process->IsToStop())
                    return;
            }
        }
        digest.Update(buffer.get(), static_cast<size_t>(n));
        done += double(n);
        if (process && size > 0)
            process->SetProgress(std::min(done / size, 1.0));
    }
    if (askAfterLast && process && process->IsToStop())
        return;
    out = digest.FinalHex();
}

}  // namespace

void LMD5FileCreateDigestProcess(LProcessInterface& process, const char* path, std::string& out) {
    FileDigest<LOpenSSLMD5>(&process, false, path, out);
}

void LSHA1FileCreateDigestProcess(LProcessInterface& process, const char* path, std::string& out) {
    FileDigest<LOpenSSLSHA1>(&process, true, path, out);
}

void LTigerFileCreateDigestProcess(LProcessInterface& process, const char* path, std::string& out) {
    FileDigest<LTiger>(&process, true, path, out);
}

std::string LMD5FileCreateDigest(const char* path) {
    std::string out;
    FileDigest<LOpenSSLMD5>(nullptr, false, path, out);
    return out;
}

std::string LSHA1FileCreateDigest(const char* path) {
    std::string out;
    FileDigest<LOpenSSLSHA1>(nullptr, false, path, out);
    return out;
}

std::string LTigerFileCreateDigest(const char* path) {
    std::string out;
    FileDigest<LTiger>(nullptr, false, path, out);
    return out;
}
