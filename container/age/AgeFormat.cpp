/*
 * Streams the passphrase-only form of age v1, encrypting through AgeWriter and decrypting through
 * AgeReader, with the ChaCha20-Poly1305 work for each batch of chunks spread over an LWorkerPool.
 * AgeWriter::Begin draws the file key, salt and nonce and derives the payload key. If the file can
 * seek, it leaves a hole for the header and runs scrypt on the pool while Write fills batches in a
 * ring; Submit seals a batch, Retire writes batches out in order, and Finish seals the final
 * batch, drains the ring and then writes the header into its hole. AgeReader::ReadHeader parses
 * the header within size limits, Unlock checks the MAC and derives the payload key, and then Next
 * hands out batches that ReadAhead opened in advance. In both classes counter_ carries the chunk
 * number from one batch to the next, so the nonces run on across batch boundaries.
 */
#include "container/age/AgeFormat.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "container/age/StoppableScrypt.h"
#include "util/FileDescriptor.h"
#include "util/LongPath.h"

namespace zefage {

namespace {

// Chunks enciphered or deciphered together (and spread over the workers).
constexpr size_t kBatchChunks = 16;
// Limits for a header read from an untrusted file.
constexpr size_t kMaxLine = 64 * 1024;
constexpr size_t kMaxHeader = 1024 * 1024;
// A stanza body line holds at most this many Base64 columns, and a line shorter than this ends the
// body.
constexpr size_t kBodyColumns = 64;
constexpr std::string_view kScryptLabel = "age-encryption.org/v1/scrypt";

// Puts the counter big-endian into bytes 3 to 10 and the last-chunk flag into byte 11. Bytes 0 to
// 2 stay zero. For example, counter 1 with last set gives ten zero bytes, then 0x01, then 0x01.
void ChunkNonce(uint64_t counter, bool last, unsigned char nonce[12]) {
    std::memset(nonce, 0, 12);
    for (int i = 0; i < 8; ++i)
        nonce[10 - i] = static_cast<unsigned char>(counter >> (8 * i));
    nonce[11] = last ? 1 : 0;
}

// Printable ASCII without the space, which is the only separator between arguments.
bool IsArgumentChar(char c) {
    return c >= 33 && c <= 126;
}

// Splits on single spaces. Empty text, a leading or trailing space, or two spaces in a row all
// produce an empty argument and so make the split fail. For example, "scrypt c2FsdA 18" yields
// three arguments.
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
        // For "18", v goes 1 and then 18. The clamp below also stops a long run of digits from
        // overflowing v.
        v = v * 10 + (c - '0');
        if (v > 1000)
            v = 1000;  // far above any limit; keeps the number bounded
    }
    value = static_cast<int>(v);
    return true;
}

// The salt scrypt gets: the recipient's label, then the stanza's salt.
std::vector<unsigned char> ScryptSalt(const std::vector<unsigned char>& salt) {
    // The label is 28 bytes long, so a 16-byte stanza salt gives a 44-byte scrypt salt.
    std::vector<unsigned char> fullSalt(kScryptLabel.size() + salt.size());
    std::memcpy(fullSalt.data(), kScryptLabel.data(), kScryptLabel.size());
    if (!salt.empty())
        std::memcpy(fullSalt.data() + kScryptLabel.size(), salt.data(), salt.size());
    return fullSalt;
}

bool DeriveScryptKey(std::string_view passphrase, const std::vector<unsigned char>& salt,
                     int workFactor, Key32& key) {
    return Scrypt(passphrase, ScryptSalt(salt), workFactor, key);
}

// The MAC key comes from HKDF over the file key, with an empty salt and the info "header". It is
// wiped whether or not either step succeeds.
bool HeaderMac(const FileKey& fileKey, const std::string& macInput, Key32& mac) {
    Key32 macKey{};
    const bool ok = Hkdf(fileKey.data(), fileKey.size(), nullptr, 0, "header", macKey) &&
                    HmacSha256(macKey, macInput.data(), macInput.size(), mac);
    Wipe(macKey.data(), macKey.size());
    return ok;
}

}  // namespace

// workFactor is read only for AgeError::WorkFactor, where it is shown as the exponent.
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
        case AgeError::BadArchive:
            return "The archive inside the age file is damaged: it cannot be unpacked.";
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

// ---------------------------------------------------------------- writing

// A batch of chunks: filled by the caller, sealed on the pool, written in
// order.
struct AgeWriter::Batch {
    // Both buffers hold a whole batch, and chunk i sits at i times the chunk size (or the sealed
    // chunk size), so the sealed chunks come out contiguous and are written with a single call.
    std::vector<unsigned char> plain = std::vector<unsigned char>(kBatchChunks * kChunkSize);
    std::vector<unsigned char> sealed = std::vector<unsigned char>(kBatchChunks * kSealedChunkSize);
    size_t sealedLength = 0;
    std::vector<char> ok;  // per chunk
    std::unique_ptr<LTaskGroup> group;

    // Waits for the sealing tasks first, because they read plain and write sealed through a raw
    // pointer.
    ~Batch() {
        if (group)
            group->Wait();
        Wipe(plain.data(), plain.size());
    }
};

// The passphrase's part of the header: scrypt, the wrapped file key and
// the header MAC. Runs on the pool beside the payload; the file key lives
// here only, and it and this copy of the passphrase are wiped when done.
struct AgeWriter::KeyWork {
    explicit KeyWork(LWorkerPool& pool) : group(pool) {}
    // Setting abandon makes a running StoppableScrypt return early, so destruction does not wait
    // out the whole derivation before the secrets are wiped.
    ~KeyWork() {
        abandon = true;
        group.Wait();
        Wipe(passphrase.data(), passphrase.size());
        Wipe(fileKey.data(), fileKey.size());
    }

    void Derive() {
        Key32 wrapKey{};
        unsigned char wrapped[kFileKeySize + kTagSize] = {};
        // The wrap key is used once only, so the all-zero nonce is the one used to seal the file
        // key.
        const unsigned char zero[12] = {};
        // Stoppable, so that a writer given up (stopped, failed) does not
        // wait out the derivation.
        const ScryptOutcome derived = StoppableScrypt(
            passphrase, ScryptSalt(salt), workFactor, [this] { return abandon.load(); }, wrapKey);
        if (derived == ScryptOutcome::kStopped) {
            Wipe(passphrase.data(), passphrase.size());
            Wipe(fileKey.data(), fileKey.size());
            error = AgeError::Stopped;
            return;
        }
        // A failed derivation and a failed seal both end up as AgeError::Crypto below. The
        // passphrase is wiped as soon as scrypt no longer needs it.
        const bool ok = derived == ScryptOutcome::kDone &&
                        AeadSeal(wrapKey, zero, fileKey.data(), fileKey.size(), wrapped);
        Wipe(wrapKey.data(), wrapKey.size());
        Wipe(passphrase.data(), passphrase.size());
        Key32 mac{};
        std::string text = HeaderLines(salt, workFactor, wrapped);
        // The MAC covers the header lines exactly as they are written, so it has to be computed
        // over this text.
        if (!ok || !HeaderMac(fileKey, text, mac)) {
            error = AgeError::Crypto;
        } else {
            header = HeaderText(std::move(text), mac, nonce);
        }
        Wipe(fileKey.data(), fileKey.size());
    }

    // The header up to and including "---" (the MAC's input).
    static std::string HeaderLines(const std::vector<unsigned char>& salt, int workFactor,
                                   const unsigned char (&wrapped)[kFileKeySize + kTagSize]) {
        std::string text = std::string(kVersionLine) + "\n";
        text += "-> scrypt " + Base64Encode(salt.data(), salt.size()) + " " +
                std::to_string(workFactor) + "\n";
        text += Base64Encode(wrapped, sizeof wrapped) + "\n";  // 43 columns: one short line
        text += "---";
        return text;
    }
    static std::string HeaderText(std::string lines, const Key32& mac,
                                  const unsigned char (&nonce)[16]) {
        // After the MAC line come the 16 raw nonce bytes, the first bytes of the payload section.
        lines += " " + Base64Encode(mac.data(), mac.size()) + "\n";
        lines.append(reinterpret_cast<const char*>(nonce), sizeof nonce);
        return lines;
    }

    std::string passphrase;
    std::vector<unsigned char> salt = std::vector<unsigned char>(16);
    int workFactor = kWriteWorkFactor;
    FileKey fileKey{};
    unsigned char nonce[16] = {};
    std::string header;  // complete once the group is done
    AgeError error = AgeError::None;
    // If offset is 0 or more, Derive runs on the pool and WriteHeader later writes the header
    // there with a positioned write.
    off_t offset = -1;                 // where the header goes: -1 when it is written at once
    std::atomic<bool> abandon{false};  // the writer no longer waits for the key
    LTaskGroup group;                  // last: destroyed (and so waited for) first
};

AgeWriter::AgeWriter(int fd, LWorkerPool& pool) : fd_(fd), pool_(pool) {
    // Enough batches that the workers always have one queued while the
    // caller fills the next and writes the oldest.
    ring_.resize(pool_.Workers() + 2);
}

AgeWriter::~AgeWriter() {
    // The ring is cleared before payloadKey_ is wiped, because the batch tasks read that key
    // through a pointer.
    ring_.clear();  // waits for every batch
    key_.reset();   // waits for the key derivation
    Wipe(payloadKey_.data(), payloadKey_.size());
}

// When this fails, begun_ stays false, so Write and Finish return AgeError::Crypto afterwards.
AgeError AgeWriter::Begin(std::string_view passphrase, int workFactor) {
    key_ = std::make_unique<KeyWork>(pool_);
    KeyWork& k = *key_;
    k.passphrase.assign(passphrase);
    k.workFactor = workFactor;
    // Each secret comes straight from the random source, and any failure stops Begin before a
    // header exists.
    if (!RandomBytes(k.fileKey.data(), k.fileKey.size()) ||
        !RandomBytes(k.salt.data(), k.salt.size()) || !RandomBytes(k.nonce, sizeof k.nonce))
        return failed_ = AgeError::Random;
    // The payload key needs only the file key and the nonce.
    if (!Hkdf(k.fileKey.data(), k.fileKey.size(), k.nonce, sizeof k.nonce, "payload", payloadKey_))
        return failed_ = AgeError::Crypto;
    // The header's length does not depend on what the derivation yields:
    // with a file that can seek, the payload goes behind its place now.
    const unsigned char noKey[kFileKeySize + kTagSize] = {};
    const size_t headerLength =
        KeyWork::HeaderText(KeyWork::HeaderLines(k.salt, workFactor, noKey), Key32{}, k.nonce)
            .size();
    // A seekable descriptor skips ahead by exactly the header's length, leaving a hole that
    // WriteHeader fills later. A pipe fails the lseek and takes the else branch.
    const off_t start = lseek(fd_, 0, SEEK_CUR);
    if (start >= 0 && lseek(fd_, start + off_t(headerLength), SEEK_SET) >= 0) {
        k.offset = start;
        KeyWork* work = &k;
        // work points into key_, which outlives the task because KeyWork's destructor waits on the
        // group.
        k.group.Run([work] { work->Derive(); });
    } else {
        // Without a seek the header must come before the payload, so scrypt runs here and blocks
        // Begin.
        k.Derive();
        if (k.error != AgeError::None)
            return failed_ = k.error;
        if (!LWriteFull(fd_, k.header.data(), k.header.size()))
            return failed_ = AgeError::Write;
    }
    begun_ = true;
    return AgeError::None;
}

AgeWriter::Batch& AgeWriter::Filling() {
    // With every slot in flight, the oldest batch is written out to free its slot. Retire may set
    // failed_, which each caller checks after this.
    if (inFlight_ == ring_.size())
        Retire();
    std::unique_ptr<Batch>& slot = ring_[(oldest_ + inFlight_) % ring_.size()];
    if (!slot)
        slot = std::make_unique<Batch>();
    return *slot;
}

AgeError AgeWriter::Write(const void* data, size_t length) {
    if (!begun_)
        return AgeError::Crypto;
    const unsigned char* in = static_cast<const unsigned char*>(data);
    constexpr size_t kBatchBytes = kBatchChunks * kChunkSize;
    while (length > 0) {
        // A full batch is sent off only once more data arrives. That way a batch that ends exactly
        // at the end of the data is submitted by Finish instead, with its last chunk marked final.
        if (filled_ == kBatchBytes) {
            // more follows, so none of these chunks is the last one
            if (AgeError e = Submit(false); e != AgeError::None)
                return e;
        }
        Batch& batch = Filling();
        if (failed_ != AgeError::None)
            return failed_;
        // For example, if filled_ is 10 bytes short of a full batch and 100 bytes arrive, 10 bytes
        // are copied now, the batch is submitted on the next pass, and 90 bytes go into the next
        // batch.
        const size_t n = std::min(length, kBatchBytes - filled_);
        std::memcpy(batch.plain.data() + filled_, in, n);
        filled_ += n;
        in += n;
        length -= n;
        plaintextBytes_ += n;
    }
    return failed_;
}

// Polls without blocking. It is true only while a background derivation has not finished yet.
bool AgeWriter::KeyPending() {
    return key_ && key_->offset >= 0 && !key_->group.WaitFor(0);
}

AgeError AgeWriter::Finish(const std::function<bool()>& stop) {
    if (!begun_)
        return AgeError::Crypto;
    // Clearing begun_ first means a second Finish, or a Write after it, returns AgeError::Crypto.
    begun_ = false;
    // Called even when Write already failed, so that failed_ reflects any retire that is needed to
    // free a slot.
    Filling();
    if (failed_ == AgeError::None)
        Submit(true);
    while (inFlight_ > 0)
        Retire();
    if (failed_ == AgeError::None)
        failed_ = WriteHeader(stop);
    return failed_;
}

AgeError AgeWriter::Submit(bool lastIsFinal) {
    Batch& batch = Filling();
    if (failed_ != AgeError::None)
        return failed_;
    const size_t bytes = filled_;
    // an empty payload is one empty last chunk
    const size_t chunks = bytes == 0 ? 1 : (bytes + kChunkSize - 1) / kChunkSize;
    // For example, 2.5 chunks of data round up to 3 chunks, and the sealed length is the data plus
    // three 16-byte tags. An empty payload gives a single 16-byte tag.
    batch.sealedLength = bytes + chunks * kTagSize;
    batch.ok.assign(chunks, 0);
    if (!batch.group)
        batch.group = std::make_unique<LTaskGroup>(pool_);
    // The batch and the key are captured by pointer. Retire or the batch's destructor waits on the
    // group before either can go away.
    Batch* b = &batch;
    const Key32* key = &payloadKey_;
    const uint64_t first = counter_;
    batch.group->RunSplit(chunks, 1,
                          [b, key, bytes, chunks, first, lastIsFinal](size_t begin, size_t end) {
                              Aead aead;
                              for (size_t i = begin; i < end; ++i) {
                                  const size_t offset = i * kChunkSize;
                                  const size_t n = std::min(kChunkSize, bytes - offset);
                                  unsigned char nonce[12];
                                  // Only the final chunk of a batch submitted as final gets the
                                  // last flag. Every chunk in a batch submitted by Write is full
                                  // and not final.
                                  ChunkNonce(first + i, lastIsFinal && i + 1 == chunks, nonce);
                                  b->ok[i] = aead.Seal(*key, nonce, b->plain.data() + offset, n,
                                                       b->sealed.data() + i * kSealedChunkSize);
                              }
                          });
    // The counter advances as soon as the work is queued, so the next batch numbers its chunks on
    // from here while this one is still sealing.
    counter_ += chunks;
    filled_ = 0;
    ++inFlight_;
    return AgeError::None;
}

AgeError AgeWriter::Retire() {
    Batch& batch = *ring_[oldest_];
    batch.group->Wait();
    // The slot is released even when an earlier failure makes its contents useless, so Finish's
    // draining loop always ends.
    oldest_ = (oldest_ + 1) % ring_.size();
    --inFlight_;
    if (failed_ != AgeError::None)
        return failed_;
    // Nothing is written unless every chunk in the batch sealed. Batches leave in ring order,
    // which keeps the file's chunks in counter order.
    for (char ok : batch.ok) {
        if (!ok)
            return failed_ = AgeError::Crypto;
    }
    if (!LWriteFull(fd_, batch.sealed.data(), batch.sealedLength))
        return failed_ = AgeError::Write;
    return AgeError::None;
}

// This runs after all chunks have been written, so the payload is complete on disk before the
// header fills its hole.
AgeError AgeWriter::WriteHeader(const std::function<bool()>& stop) {
    KeyWork& k = *key_;
    if (k.offset < 0)
        return AgeError::None;  // written at the start
    // Waits in steps of WaitFor(100) so that stop is checked between them. On a stop, the
    // derivation is abandoned and waited for before returning.
    while (!k.group.WaitFor(100)) {
        if (stop && stop()) {
            k.abandon = true;
            k.group.Wait();
            return AgeError::Stopped;
        }
    }
    if (k.error != AgeError::None)
        return k.error;
    return LPWriteFull(fd_, k.header.data(), k.header.size(), k.offset) ? AgeError::None
                                                                        : AgeError::Write;
}

// ---------------------------------------------------------------- reading

// A batch of sealed chunks: read by the caller, opened on the pool.
struct AgeReader::Batch {
    // sealed is read from the file, and the opened plaintext lands in plain, with chunk i at i
    // times the chunk size.
    std::vector<unsigned char> sealed = std::vector<unsigned char>(kBatchChunks * kSealedChunkSize);
    std::vector<unsigned char> plain = std::vector<unsigned char>(kBatchChunks * kChunkSize);
    size_t have = 0;  // sealed bytes
    size_t chunks = 0;
    bool atEnd = false;  // holds the file's last chunk
    std::vector<AgeError> result;
    // authenticated under the other last-chunk flag: the plaintext is
    // genuine, but the file ends at the wrong place
    std::vector<char> opened;
    std::unique_ptr<LTaskGroup> group;

    ~Batch() {
        if (group)
            group->Wait();
        Wipe(plain.data(), plain.size());
    }
};

// The ring has the pool's worker count plus two slots, the same as the writer's.
AgeReader::AgeReader(int fd, LWorkerPool& pool) : fd_(fd), pool_(pool) {
    ring_.resize(pool_.Workers() + 2);
}

AgeReader::~AgeReader() {
    ring_.clear();  // waits for every batch
    Wipe(payloadKey_.data(), payloadKey_.size());
}

// Serves first the bytes that header parsing read past the header, then reads from the file. The
// code here treats a count shorter than length as the end of the file.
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
    // consumed_ counts the bytes of the file taken so far, whether they came from pending_ or from
    // the file.
    consumed_ += done;
    return static_cast<long long>(done);
}

// Reads in 4 KiB blocks and keeps everything in raw, because the MAC input is the raw header text
// up to "---".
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
            // Nothing more is read once the unfinished line would pass kMaxLine or raw would pass
            // kMaxHeader, so a file with no line breaks is rejected after a bounded read.
            if (eof || raw.size() - lineStart > kMaxLine || raw.size() > kMaxHeader)
                return 0;
            char buffer[4096];
            // A read interrupted by a signal is retried, and any other read error is reported as
            // -1.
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
            // Bytes read beyond the MAC line (the nonce and the start of the payload) are kept for
            // Fill. consumed_ is set to the header's length.
            pending_.assign(raw.begin() + lineStart, raw.end());
            consumed_ = lineStart;
        }
        return e;
    };

    std::string line;
    int got = nextLine(line);
    if (got < 0)
        return AgeError::Read;
    // The version line must match exactly, with no trailing space or CR.
    if (got == 0 || line != kVersionLine)
        return AgeError::NotAge;
    for (;;) {
        const size_t start = lineStart;
        got = nextLine(line);
        if (got < 0)
            return AgeError::Read;
        if (got == 0)
            return AgeError::BadHeader;
        // The MAC line must be "--- " followed by 43 Base64 columns (32 bytes), and at least one
        // stanza must come before it.
        if (line.compare(0, 3, "---") == 0) {
            if (line.size() < 4 || line[3] != ' ' || header_.stanzas.empty())
                return AgeError::BadHeader;
            if (!Base64Decode(std::string_view(line).substr(4), header_.mac) ||
                header_.mac.size() != 32)
                return AgeError::BadHeader;
            // start + 3 ends the MAC input right after "---", leaving out the space and the MAC
            // itself.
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
            // For example, a 32-byte body is one 43-column line. A 48-byte body fills exactly 64
            // columns, so it must be followed by an empty line.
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

// The file key lives only in this frame and is wiped on every path.
AgeError AgeReader::Unlock(std::string_view passphrase, const std::function<bool()>& stop) {
    FileKey fileKey{};
    AgeError e = UnwrapFileKey(passphrase, stop, fileKey);
    if (e == AgeError::None)
        e = UnlockWithFileKey(fileKey);
    Wipe(fileKey.data(), fileKey.size());
    return e;
}

AgeError AgeReader::UnwrapFileKey(std::string_view passphrase, const std::function<bool()>& stop,
                                  FileKey& fileKey) {
    const AgeStanza* scrypt = nullptr;
    for (const AgeStanza& s : header_.stanzas) {
        // args[0] always exists, because SplitArguments rejects empty text.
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
    // The stanza must be exactly "scrypt", a 16-byte salt and a work factor.
    if (scrypt->args.size() != 3 || !Base64Decode(scrypt->args[1], salt) || salt.size() != 16)
        return AgeError::BadHeader;
    // workFactor_ keeps the parsed value, so AgeErrorText can name it when it exceeds
    // kMaxWorkFactor.
    if (!ParseWorkFactor(scrypt->args[2], workFactor_))
        return AgeError::BadHeader;
    if (workFactor_ > kMaxWorkFactor)
        return AgeError::WorkFactor;
    // The body must be exactly the wrapped file key plus its tag.
    if (scrypt->body.size() != kFileKeySize + kTagSize)
        return AgeError::BadHeader;
    Key32 wrapKey{};
    // Only with a stop callback does the derivation run stoppably. Without one it runs to
    // completion.
    if (stop) {
        switch (StoppableScrypt(passphrase, ScryptSalt(salt), workFactor_, stop, wrapKey)) {
            case ScryptOutcome::kDone:
                break;
            case ScryptOutcome::kStopped:
                return AgeError::Stopped;
            case ScryptOutcome::kFailed:
                return AgeError::Crypto;
        }
    } else if (!DeriveScryptKey(passphrase, salt, workFactor_, wrapKey)) {
        return AgeError::Crypto;
    }
    const unsigned char zero[12] = {};
    const bool opened =
        AeadOpen(wrapKey, zero, scrypt->body.data(), scrypt->body.size(), fileKey.data());
    Wipe(wrapKey.data(), wrapKey.size());
    // A wrong passphrase and a changed stanza body look the same here, because both make the tag
    // fail.
    return opened ? AgeError::None : AgeError::WrongPassword;
}

AgeError AgeReader::UnlockWithFileKey(const FileKey& fileKey) {
    Key32 mac{};
    if (!HeaderMac(fileKey, header_.macInput, mac))
        return AgeError::Crypto;
    // CRYPTO_memcmp takes the same time no matter where the MACs differ.
    if (header_.mac.size() != mac.size() ||
        CRYPTO_memcmp(mac.data(), header_.mac.data(), mac.size()) != 0)
        return AgeError::HeaderChanged;
    unsigned char nonce[16];
    // The nonce follows the MAC line and normally comes out of pending_. A short read means the
    // file ends inside it.
    const long long n = Fill(nonce, sizeof nonce);
    if (n < 0)
        return AgeError::Read;
    if (n != sizeof nonce)
        return AgeError::BadHeader;
    // The payload key is derived the same way as in AgeWriter::Begin: HKDF over the file key, with
    // the nonce as salt and "payload" as info.
    if (!Hkdf(fileKey.data(), fileKey.size(), nonce, sizeof nonce, "payload", payloadKey_))
        return AgeError::Crypto;
    unlocked_ = true;
    return AgeError::None;
}

// Queues batches until the ring is full or the end of the file has been seen, so decryption runs
// ahead of the caller.
void AgeReader::ReadAhead() {
    while (!readEnded_ && inFlight_ < ring_.size()) {
        std::unique_ptr<Batch>& slot = ring_[(oldest_ + inFlight_) % ring_.size()];
        if (!slot)
            slot = std::make_unique<Batch>();
        Batch& batch = *slot;
        size_t have = 0;
        // A byte read ahead for the previous batch belongs to this one and goes first.
        if (haveLookahead_) {
            batch.sealed[0] = lookahead_;
            have = 1;
            haveLookahead_ = false;
        }
        const long long n = Fill(batch.sealed.data() + have, batch.sealed.size() - have);
        if (n < 0) {
            readError_ = AgeError::Read;
            readEnded_ = true;
            return;
        }
        have += static_cast<size_t>(n);
        // A full batch cannot tell on its own whether the file goes on. One more byte answers
        // that, and if it is missing, this batch holds the final chunk.
        if (have == batch.sealed.size()) {
            // one byte more tells whether the batch's last chunk is the file's
            const long long more = Fill(&lookahead_, 1);
            if (more < 0) {
                readError_ = AgeError::Read;
                readEnded_ = true;
                return;
            }
            haveLookahead_ = more == 1;
        }
        // have is zero only when nothing follows the nonce at all, because a batch after another
        // one starts with at least the lookahead byte.
        if (have == 0) {
            readError_ = AgeError::Truncated;  // no chunk at all
            readEnded_ = true;
            return;
        }
        batch.have = have;
        batch.atEnd = !haveLookahead_;
        // For example, one full sealed chunk plus 20 bytes gives 2 chunks, and the second one
        // opens to 4 bytes of plaintext.
        batch.chunks = (have + kSealedChunkSize - 1) / kSealedChunkSize;
        batch.result.assign(batch.chunks, AgeError::None);
        batch.opened.assign(batch.chunks, 0);
        if (!batch.group)
            batch.group = std::make_unique<LTaskGroup>(pool_);
        Batch* b = &batch;
        const Key32* key = &payloadKey_;
        const uint64_t first = counter_;
        batch.group->RunSplit(batch.chunks, 1, [b, key, first](size_t begin, size_t end) {
            Aead aead;
            for (size_t i = begin; i < end; ++i) {
                const size_t offset = i * kSealedChunkSize;
                const size_t size = std::min(kSealedChunkSize, b->have - offset);
                const bool last = b->atEnd && i + 1 == b->chunks;
                const unsigned char* in = b->sealed.data() + offset;
                unsigned char* out = b->plain.data() + i * kChunkSize;
                unsigned char nonce[12];
                // A piece shorter than a tag cannot be a chunk.
                if (size < kTagSize) {
                    b->result[i] = AgeError::Truncated;
                    continue;
                }
                // The flag expected here is derived from where the chunk sits in the file.
                ChunkNonce(first + i, last, nonce);
                if (aead.Open(*key, nonce, in, size, out)) {
                    // only an empty payload has an empty last chunk
                    if (last && size == kTagSize && first + i > 0)
                        b->result[i] = AgeError::ChunkDamaged;
                    continue;
                }
                // Tell a cut or extended file from a changed one: does the
                // chunk open with the other flag? (A chunk before the last
                // is full.)
                ChunkNonce(first + i, !last, nonce);
                // Non-final chunks are full, so a short final piece is not tried as a non-final
                // chunk. If a final chunk opens as non-final, the file was cut short; if an
                // earlier chunk opens as final, data follows the real end.
                if ((size == kSealedChunkSize || !last) && aead.Open(*key, nonce, in, size, out)) {
                    b->result[i] = last ? AgeError::Truncated : AgeError::TrailingData;
                    b->opened[i] = 1;
                } else {
                    b->result[i] = AgeError::ChunkDamaged;
                }
            }
        });
        // Advances at queue time so that the next batch's nonces continue on from these.
        counter_ += batch.chunks;
        ++inFlight_;
        if (batch.atEnd)
            readEnded_ = true;
    }
}

// data stays valid until the next call, because only then is the batch released to ReadAhead. A
// None result with zero length means the payload has ended.
AgeError AgeReader::Next(const unsigned char*& data, size_t& length) {
    data = nullptr;
    length = 0;
    if (holding_) {
        // the caller is done with the batch handed out last time
        holding_ = false;
        // While the caller holds the batch it still counts in inFlight_, which keeps ReadAhead
        // from refilling its slot.
        oldest_ = (oldest_ + 1) % ring_.size();
        --inFlight_;
    }
    // An error is sticky, so every later call returns it.
    if (failed_ != AgeError::None)
        return failed_;
    if (!unlocked_)
        return failed_ = AgeError::Crypto;
    if (finished_)
        return AgeError::None;

    ReadAhead();
    // Nothing queued and no batch holding the end means the file stopped before its final chunk.
    if (inFlight_ == 0)
        return failed_ = readError_ != AgeError::None ? readError_ : AgeError::Truncated;
    Batch& batch = *ring_[oldest_];
    batch.group->Wait();
    holding_ = true;
    size_t good = 0;
    // Counts the chunks at the start of the batch that authenticated with the expected flag.
    while (good < batch.chunks && batch.result[good] == AgeError::None)
        ++good;
    data = batch.plain.data();
    // Plaintext length is the sealed bytes minus one tag per chunk.
    if (good == batch.chunks) {
        length = batch.have - batch.chunks * kTagSize;
        if (batch.atEnd)
            finished_ = true;
        return AgeError::None;
    }
    // hand out what authenticated; the error comes with the next call
    failed_ = batch.result[good];
    // Every chunk before the bad one is full. For example, if chunk 2 of 3 fails, 2 full chunks
    // are handed out now.
    length = good * kChunkSize;
    // A chunk that opened under the other flag has genuine plaintext, so it is handed out too, and
    // the error follows on the next call.
    if (batch.opened[good])
        length += std::min(kSealedChunkSize, batch.have - good * kSealedChunkSize) - kTagSize;
    // With nothing to hand out, the error is returned now.
    if (length == 0) {
        data = nullptr;
        return failed_;
    }
    return AgeError::None;
}

// pread looks at the start of the file without moving the descriptor's position. The version line
// must be followed by LF.
bool LooksLikeAgeFile(int fd) {
    char buffer[kVersionLine.size() + 1];
    const ssize_t n = pread(fd, buffer, sizeof buffer, 0);
    return n == static_cast<ssize_t>(sizeof buffer) &&
           std::string_view(buffer, kVersionLine.size()) == kVersionLine &&
           buffer[kVersionLine.size()] == '\n';
}

bool LooksLikeAgeFile(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
    LFileDescriptor fd(LOpenAnyLength(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    return fd.IsValid() && LooksLikeAgeFile(fd.Get());
}

}  // namespace zefage
