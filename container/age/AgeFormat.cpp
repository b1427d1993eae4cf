#include "container/age/AgeFormat.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "util/FileDescriptor.h"

namespace zefage {

namespace {

// Chunks enciphered or deciphered together (and spread over the workers).
constexpr size_t kBatchChunks = 16;
// Limits for a header read from an untrusted file.
constexpr size_t kMaxLine = 64 * 1024;
constexpr size_t kMaxHeader = 1024 * 1024;
constexpr size_t kBodyColumns = 64;
constexpr std::string_view kScryptLabel = "age-encryption.org/v1/scrypt";

void ChunkNonce(uint64_t counter, bool last, unsigned char nonce[12]) {
    std::memset(nonce, 0, 12);
    for (int i = 0; i < 8; ++i)
        nonce[10 - i] = static_cast<unsigned char>(counter >> (8 * i));
    nonce[11] = last ? 1 : 0;
}

bool IsArgumentChar(char c) {
    return c >= 33 && c <= 126;
}

bool SplitArguments(std::string_view text, std::vector<std::string>& args) {
    args.clear();
    size_t begin = 0;
    for (;;) {
        const size_t end = text.find(' ', begin);
        const std::string_view arg = text.substr(
            begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
        if (arg.empty())
            return false;
        for (char c : arg) {
            if (!IsArgumentChar(c))
                return false;
        }
        args.emplace_back(arg);
        if (end == std::string_view::npos)
            return true;
        begin = end + 1;
    }
}

// A positive decimal number without sign or leading zero.
bool ParseWorkFactor(const std::string& text, int& value) {
    if (text.empty() || text[0] < '1' || text[0] > '9')
        return false;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
        if (v > 1000)
            v = 1000;  // far above any limit; keeps the number bounded
    }
    value = static_cast<int>(v);
    return true;
}

bool DeriveScryptKey(std::string_view passphrase, const std::vector<unsigned char>& salt,
                     int workFactor, Key32& key) {
    std::vector<unsigned char> fullSalt(kScryptLabel.size() + salt.size());
    std::memcpy(fullSalt.data(), kScryptLabel.data(), kScryptLabel.size());
    if (!salt.empty())
        std::memcpy(fullSalt.data() + kScryptLabel.size(), salt.data(), salt.size());
    return Scrypt(passphrase, fullSalt, workFactor, key);
}

bool HeaderMac(const FileKey& fileKey, const std::string& macInput, Key32& mac) {
    Key32 macKey{};
    const bool ok = Hkdf(fileKey.data(), fileKey.size(), nullptr, 0, "header", macKey) &&
                    HmacSha256(macKey, macInput.data(), macInput.size(), mac);
    Wipe(macKey.data(), macKey.size());
    return ok;
}

}  // namespace

std::string AgeErrorText(AgeError error, int workFactor) {
    switch (error) {
        case AgeError::None:
            return "";
        case AgeError::NotAge:
            return "Not an age file: it does not begin with the age version line.";
        case AgeError::BadHeader:
            return "The age file is damaged: its header is not valid.";
        case AgeError::WorkFactor:
            return "The age file asks for a password work factor of 2^" +
                   std::to_string(workFactor) + ", above the accepted limit of 2^" +
                   std::to_string(kMaxWorkFactor) + ".";
        case AgeError::NotPassphrase:
            return "The age file was encrypted for a key, not with a password.";
        case AgeError::WrongPassword:
            return "Invalid password";
        case AgeError::HeaderChanged:
            return "The age file was changed: its header does not authenticate.";
        case AgeError::ChunkDamaged:
            return "The age file was changed or damaged: its contents do not authenticate.";
        case AgeError::Truncated:
            return "The age file is cut short: its contents end before the last part.";
        case AgeError::TrailingData:
            return "The age file has unexpected data after its end.";
        case AgeError::Read:
            return "The age file cannot be read.";
        case AgeError::Write:
            return "Could not write the decrypted data.";
        case AgeError::Random:
            return "No random numbers are available.";
        case AgeError::Crypto:
            return "The cryptographic library failed.";
        case AgeError::Stopped:
            return "Stopped.";
    }
    return "";
}

AgeParallelFor AgeThreads(unsigned workers) {
    return [workers](size_t count, const std::function<void(size_t)>& body) {
        const size_t threads = std::min<size_t>(workers, count);
        if (threads <= 1) {
            for (size_t i = 0; i < count; ++i)
                body(i);
            return;
        }
        std::atomic<size_t> next{0};
        const auto run = [&]() {
            for (size_t i = next++; i < count; i = next++)
                body(i);
        };
        std::vector<std::thread> helpers;
        helpers.reserve(threads - 1);
        for (size_t t = 1; t < threads; ++t)
            helpers.emplace_back(run);
        run();
        for (std::thread& h : helpers)
            h.join();
    };
}

AgeParallelFor AgePool(LWorkerPool& pool) {
    return [&pool](size_t count, const std::function<void(size_t)>& body) {
        if (count <= 1 || pool.Workers() <= 1) {
            for (size_t i = 0; i < count; ++i)
                body(i);
            return;
        }
        LTaskGroup group(pool);
        group.RunSplit(count, 1, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
                body(i);
        });
        group.Wait();
    };
}

// ---------------------------------------------------------------- writing

AgeWriter::AgeWriter(int fd, AgeParallelFor parallel)
    : fd_(fd), parallel_(parallel ? std::move(parallel) : AgeThreads(1)) {}

AgeWriter::~AgeWriter() {
    Wipe(payloadKey_.data(), payloadKey_.size());
    if (!plain_.empty())
        Wipe(plain_.data(), plain_.size());
}

AgeError AgeWriter::Begin(std::string_view passphrase, int workFactor) {
    FileKey fileKey{};
    std::vector<unsigned char> salt(16);
    unsigned char nonce[16];
    if (!RandomBytes(fileKey.data(), fileKey.size()) || !RandomBytes(salt.data(), salt.size()) ||
        !RandomBytes(nonce, sizeof nonce))
        return AgeError::Random;
    Key32 wrapKey{};
    unsigned char wrapped[kFileKeySize + kTagSize];
    const unsigned char zero[12] = {};
    const bool wrappedOk = DeriveScryptKey(passphrase, salt, workFactor, wrapKey) &&
                           AeadSeal(wrapKey, zero, fileKey.data(), fileKey.size(), wrapped);
    Wipe(wrapKey.data(), wrapKey.size());
    if (!wrappedOk)
        return AgeError::Crypto;

    std::string header = std::string(kVersionLine) + "\n";
    header += "-> scrypt " + Base64Encode(salt.data(), salt.size()) + " " +
              std::to_string(workFactor) + "\n";
    header += Base64Encode(wrapped, sizeof wrapped) + "\n";  // 43 columns: one short line
    header += "---";
    Key32 mac{};
    const bool ok = HeaderMac(fileKey, header, mac) && Hkdf(fileKey.data(), fileKey.size(), nonce,
                                                            sizeof nonce, "payload", payloadKey_);
    Wipe(fileKey.data(), fileKey.size());
    if (!ok)
        return AgeError::Crypto;
    header += " " + Base64Encode(mac.data(), mac.size()) + "\n";
    header.append(reinterpret_cast<const char*>(nonce), sizeof nonce);
    if (!LWriteFull(fd_, header.data(), header.size()))
        return AgeError::Write;
    plain_.resize(kBatchChunks * kChunkSize);
    sealed_.resize(kBatchChunks * kSealedChunkSize);
    begun_ = true;
    return AgeError::None;
}

AgeError AgeWriter::Write(const void* data, size_t length) {
    if (!begun_)
        return AgeError::Crypto;
    const unsigned char* in = static_cast<const unsigned char*>(data);
    while (length > 0) {
        if (filled_ == plain_.size()) {
            // more follows, so none of these chunks is the last one
            if (AgeError e = SealBatch(filled_, false); e != AgeError::None)
                return e;
            filled_ = 0;
        }
        const size_t n = std::min(length, plain_.size() - filled_);
        std::memcpy(plain_.data() + filled_, in, n);
        filled_ += n;
        in += n;
        length -= n;
        plaintextBytes_ += n;
    }
    return AgeError::None;
}

AgeError AgeWriter::Finish() {
    if (!begun_)
        return AgeError::Crypto;
    AgeError e = SealBatch(filled_, true);
    filled_ = 0;
    begun_ = false;
    return e;
}

AgeError AgeWriter::SealBatch(size_t bytes, bool lastIsFinal) {
    // an empty payload is one empty last chunk
    const size_t chunks = bytes == 0 ? 1 : (bytes + kChunkSize - 1) / kChunkSize;
    std::vector<char> ok(chunks, 0);
    parallel_(chunks, [&](size_t i) {
        const size_t offset = i * kChunkSize;
        const size_t n = std::min(kChunkSize, bytes - offset);
        unsigned char nonce[12];
        ChunkNonce(counter_ + i, lastIsFinal && i + 1 == chunks, nonce);
        ok[i] = AeadSeal(payloadKey_, nonce, plain_.data() + offset, n,
                         sealed_.data() + i * kSealedChunkSize);
    });
    for (char c : ok) {
        if (!c)
            return AgeError::Crypto;
    }
    counter_ += chunks;
    const size_t total = bytes + chunks * kTagSize;
    return LWriteFull(fd_, sealed_.data(), total) ? AgeError::None : AgeError::Write;
}

// ---------------------------------------------------------------- reading

AgeReader::AgeReader(int fd, AgeParallelFor parallel)
    : fd_(fd), parallel_(parallel ? std::move(parallel) : AgeThreads(1)) {}

AgeReader::~AgeReader() {
    Wipe(payloadKey_.data(), payloadKey_.size());
    if (!plain_.empty())
        Wipe(plain_.data(), plain_.size());
}

long long AgeReader::Fill(unsigned char* buffer, size_t length) {
    size_t done = 0;
    if (pendingPos_ < pending_.size()) {
        done = std::min(length, pending_.size() - pendingPos_);
        std::memcpy(buffer, pending_.data() + pendingPos_, done);
        pendingPos_ += done;
    }
    if (done < length) {
        const long long n = LReadFull(fd_, buffer + done, length - done);
        if (n < 0)
            return -1;
        done += static_cast<size_t>(n);
    }
    consumed_ += done;
    return static_cast<long long>(done);
}

AgeError AgeReader::ReadHeader() {
    header_ = AgeHeader{};
    pending_.clear();
    pendingPos_ = 0;
    std::string raw;  // everything read so far
    size_t lineStart = 0;
    bool eof = false;
    // The next line without its LF; false at the end of the file or when a
    // line or the whole header grows beyond its limit.
    const auto nextLine = [&](std::string& line) -> int {
        for (;;) {
            const size_t lf = raw.find('\n', lineStart);
            if (lf != std::string::npos) {
                line.assign(raw, lineStart, lf - lineStart);
                lineStart = lf + 1;
                return line.size() <= kMaxLine ? 1 : 0;
            }
            if (eof || raw.size() - lineStart > kMaxLine || raw.size() > kMaxHeader)
                return 0;
            char buffer[4096];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return -1;
            if (n == 0)
                eof = true;
            raw.append(buffer, static_cast<size_t>(n));
        }
    };
    const auto finish = [&](AgeError e) {
        if (e == AgeError::None) {
            pending_.assign(raw.begin() + lineStart, raw.end());
            consumed_ = lineStart;
        }
        return e;
    };

    std::string line;
    int got = nextLine(line);
    if (got < 0)
        return AgeError::Read;
    if (got == 0 || line != kVersionLine)
        return AgeError::NotAge;
    for (;;) {
        const size_t start = lineStart;
        got = nextLine(line);
        if (got < 0)
            return AgeError::Read;
        if (got == 0)
            return AgeError::BadHeader;
        if (line.compare(0, 3, "---") == 0) {
            if (line.size() < 4 || line[3] != ' ' || header_.stanzas.empty())
                return AgeError::BadHeader;
            if (!Base64Decode(std::string_view(line).substr(4), header_.mac) ||
                header_.mac.size() != 32)
                return AgeError::BadHeader;
            header_.macInput = raw.substr(0, start + 3);
            return finish(AgeError::None);
        }
        if (line.compare(0, 3, "-> ") != 0)
            return AgeError::BadHeader;
        AgeStanza stanza;
        if (!SplitArguments(std::string_view(line).substr(3), stanza.args))
            return AgeError::BadHeader;
        // body: full lines of 64 columns, ended by a shorter (maybe empty) one
        for (;;) {
            got = nextLine(line);
            if (got < 0)
                return AgeError::Read;
            if (got == 0 || line.size() > kBodyColumns)
                return AgeError::BadHeader;
            std::vector<unsigned char> part;
            if (!Base64Decode(line, part))
                return AgeError::BadHeader;
            stanza.body.insert(stanza.body.end(), part.begin(), part.end());
            if (line.size() < kBodyColumns)
                break;
        }
        header_.stanzas.push_back(std::move(stanza));
    }
}

AgeError AgeReader::Unlock(std::string_view passphrase) {
    const AgeStanza* scrypt = nullptr;
    for (const AgeStanza& s : header_.stanzas) {
        if (s.args[0] == "scrypt") {
            // a passphrase recipient is always the only one
            if (header_.stanzas.size() != 1)
                return AgeError::BadHeader;
            scrypt = &s;
        }
    }
    if (!scrypt)
        return AgeError::NotPassphrase;
    std::vector<unsigned char> salt;
    if (scrypt->args.size() != 3 || !Base64Decode(scrypt->args[1], salt) || salt.size() != 16)
        return AgeError::BadHeader;
    if (!ParseWorkFactor(scrypt->args[2], workFactor_))
        return AgeError::BadHeader;
    if (workFactor_ > kMaxWorkFactor)
        return AgeError::WorkFactor;
    if (scrypt->body.size() != kFileKeySize + kTagSize)
        return AgeError::BadHeader;
    Key32 wrapKey{};
    if (!DeriveScryptKey(passphrase, salt, workFactor_, wrapKey))
        return AgeError::Crypto;
    FileKey fileKey{};
    const unsigned char zero[12] = {};
    const bool opened =
        AeadOpen(wrapKey, zero, scrypt->body.data(), scrypt->body.size(), fileKey.data());
    Wipe(wrapKey.data(), wrapKey.size());
    if (!opened)
        return AgeError::WrongPassword;
    const AgeError e = UnlockWithFileKey(fileKey);
    Wipe(fileKey.data(), fileKey.size());
    return e;
}

AgeError AgeReader::UnlockWithFileKey(const FileKey& fileKey) {
    Key32 mac{};
    if (!HeaderMac(fileKey, header_.macInput, mac))
        return AgeError::Crypto;
    if (header_.mac.size() != mac.size() ||
        CRYPTO_memcmp(mac.data(), header_.mac.data(), mac.size()) != 0)
        return AgeError::HeaderChanged;
    unsigned char nonce[16];
    const long long n = Fill(nonce, sizeof nonce);
    if (n < 0)
        return AgeError::Read;
    if (n != sizeof nonce)
        return AgeError::BadHeader;
    if (!Hkdf(fileKey.data(), fileKey.size(), nonce, sizeof nonce, "payload", payloadKey_))
        return AgeError::Crypto;
    sealed_.resize(kBatchChunks * kSealedChunkSize);
    plain_.resize(kBatchChunks * kChunkSize);
    unlocked_ = true;
    return AgeError::None;
}

AgeError AgeReader::Next(const unsigned char*& data, size_t& length) {
    data = nullptr;
    length = 0;
    if (failed_ != AgeError::None)
        return failed_;
    if (!unlocked_)
        return failed_ = AgeError::Crypto;
    if (finished_)
        return AgeError::None;

    size_t have = 0;
    if (haveLookahead_) {
        sealed_[0] = lookahead_;
        have = 1;
        haveLookahead_ = false;
    }
    const long long n = Fill(sealed_.data() + have, sealed_.size() - have);
    if (n < 0)
        return failed_ = AgeError::Read;
    have += static_cast<size_t>(n);
    if (have == sealed_.size()) {
        // one byte more tells whether the batch's last chunk is the file's
        const long long more = Fill(&lookahead_, 1);
        if (more < 0)
            return failed_ = AgeError::Read;
        haveLookahead_ = more == 1;
    }
    const bool atEnd = !haveLookahead_;
    if (have == 0)
        return failed_ = AgeError::Truncated;  // no chunk at all

    const size_t chunks = (have + kSealedChunkSize - 1) / kSealedChunkSize;
    std::vector<AgeError> result(chunks, AgeError::None);
    // authenticated under the other last-chunk flag: the plaintext is
    // genuine, but the file ends at the wrong place
    std::vector<char> opened(chunks, 0);
    parallel_(chunks, [&](size_t i) {
        const size_t offset = i * kSealedChunkSize;
        const size_t size = std::min(kSealedChunkSize, have - offset);
        const bool last = atEnd && i + 1 == chunks;
        const unsigned char* in = sealed_.data() + offset;
        unsigned char* out = plain_.data() + i * kChunkSize;
        unsigned char nonce[12];
        if (size < kTagSize) {
            result[i] = AgeError::Truncated;
            return;
        }
        ChunkNonce(counter_ + i, last, nonce);
        if (AeadOpen(payloadKey_, nonce, in, size, out)) {
            // only an empty payload has an empty last chunk
            if (last && size == kTagSize && counter_ + i > 0)
                result[i] = AgeError::ChunkDamaged;
            return;
        }
        // Tell a cut or extended file from a changed one: does the chunk
        // open with the other flag? (A chunk before the last is full.)
        ChunkNonce(counter_ + i, !last, nonce);
        if ((size == kSealedChunkSize || !last) && AeadOpen(payloadKey_, nonce, in, size, out)) {
            result[i] = last ? AgeError::Truncated : AgeError::TrailingData;
            opened[i] = 1;
        } else {
            result[i] = AgeError::ChunkDamaged;
        }
    });
    size_t good = 0;
    while (good < chunks && result[good] == AgeError::None)
        ++good;
    data = plain_.data();
    if (good == chunks) {
        counter_ += good;
        length = have - chunks * kTagSize;
        if (atEnd)
            finished_ = true;
        return AgeError::None;
    }
    // hand out what authenticated; the error comes with the next call
    failed_ = result[good];
    length = good * kChunkSize;
    if (opened[good])
        length += std::min(kSealedChunkSize, have - good * kSealedChunkSize) - kTagSize;
    counter_ += good;
    if (length == 0) {
        data = nullptr;
        return failed_;
    }
    return AgeError::None;
}

bool LooksLikeAgeFile(int fd) {
    char buffer[kVersionLine.size() + 1];
    const ssize_t n = pread(fd, buffer, sizeof buffer, 0);
    return n == static_cast<ssize_t>(sizeof buffer) &&
           std::string_view(buffer, kVersionLine.size()) == kVersionLine &&
           buffer[kVersionLine.size()] == '\n';
}

bool LooksLikeAgeFile(const std::string& path) {
    LFileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    return fd.IsValid() && LooksLikeAgeFile(fd.Get());
}

}  // namespace zefage
