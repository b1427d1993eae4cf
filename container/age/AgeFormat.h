#pragma once
// Reading and writing files in the age v1 format (age-encryption.org/v1)
// with one passphrase (scrypt) recipient: the text header with its MAC,
// the 16-byte payload nonce and the STREAM payload of ChaCha20-Poly1305
// chunks of 64 KiB, the last one flagged.
//
// Files are untrusted: every line, length and number of the header is
// checked before it is used, the work factor is bounded, and the payload
// is handed out only chunk by chunk after each chunk authenticated.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "container/age/AgeCrypto.h"
#include "task/WorkerPool.h"

namespace zefage {

inline constexpr size_t kChunkSize = 64 * 1024;
inline constexpr size_t kSealedChunkSize = kChunkSize + kTagSize;
inline constexpr size_t kFileKeySize = 16;
// Work factor (log2 N) of the files Zef writes, and the highest one it
// accepts when reading (the same limits as age's own defaults).
inline constexpr int kWriteWorkFactor = 18;
inline constexpr int kMaxWorkFactor = 22;

inline constexpr std::string_view kVersionLine = "age-encryption.org/v1";

enum class AgeError {
    None,
    NotAge,         // the first line is not the age v1 version line
    BadHeader,      // the header does not parse
    WorkFactor,     // scrypt work factor above kMaxWorkFactor
    NotPassphrase,  // no scrypt recipient: made for a key, not a password
    WrongPassword,  // the scrypt recipient does not open with the password
    HeaderChanged,  // the header MAC does not match
    ChunkDamaged,   // a chunk does not authenticate (changed, reordered)
    Truncated,      // the payload ends before its last chunk
    TrailingData,   // bytes follow the last chunk
    BadArchive,     // the authenticated payload is an archive that does not unpack
    Read,           // the file cannot be read
    Write,          // the output cannot be written
    Random,         // no random bytes
    Crypto,         // libcrypto failed
    Stopped,        // stop requested
};

// A text for the user, naming what is wrong.
std::string AgeErrorText(AgeError error, int workFactor = 0);

using FileKey = std::array<unsigned char, kFileKeySize>;

struct AgeStanza {
    std::vector<std::string> args;  // args[0] is the type
    std::vector<unsigned char> body;
};

struct AgeHeader {
    std::vector<AgeStanza> stanzas;
    std::string macInput;  // the header text up to and including "---"
    std::vector<unsigned char> mac;
};

// Writes an age file to a descriptor: Begin, any number of Write, Finish.
//
// Chunks are sealed in batches on the worker pool while the caller goes on
// filling the next batch; finished batches are written in order. When the
// descriptor can seek, the passphrase's key derivation runs on the pool
// as well, beside the payload (which does not depend on it), and the
// header is written in front of the payload at the end.
class AgeWriter {
public:
    explicit AgeWriter(int fd, LWorkerPool& pool = LWorkerPool::Shared());
    ~AgeWriter();
    AgeWriter(const AgeWriter&) = delete;
    AgeWriter& operator=(const AgeWriter&) = delete;

    AgeError Begin(std::string_view passphrase, int workFactor = kWriteWorkFactor);
    AgeError Write(const void* data, size_t length);
    // stop (when given) is asked while the end waits for the key, whose
    // derivation runs beside the payload and may still be at work:
    // AgeError::Stopped then, and nothing more is written.
    AgeError Finish(const std::function<bool()>& stop = {});
    // True while the key derivation is still at work.
    bool KeyPending();
    uint64_t PlaintextBytes() const { return plaintextBytes_; }

private:
    struct Batch;
    struct KeyWork;
    Batch& Filling();
    AgeError Submit(bool lastIsFinal);
    AgeError Retire();
    AgeError WriteHeader(const std::function<bool()>& stop);

    int fd_;
    LWorkerPool& pool_;
    Key32 payloadKey_{};
    uint64_t counter_ = 0;
    uint64_t plaintextBytes_ = 0;
    std::vector<std::unique_ptr<Batch>> ring_;
    size_t oldest_ = 0;
    size_t inFlight_ = 0;
    size_t filled_ = 0;  // bytes in the batch being filled
    std::unique_ptr<KeyWork> key_;
    bool begun_ = false;
    AgeError failed_ = AgeError::None;
};

// Reads an age file from a descriptor: ReadHeader, Unlock (or
// UnlockWithFileKey), then Next until it yields no more bytes.
//
// The payload is read ahead in batches that are opened on the worker pool
// while the caller uses the previous one.
class AgeReader {
public:
    explicit AgeReader(int fd, LWorkerPool& pool = LWorkerPool::Shared());
    ~AgeReader();
    AgeReader(const AgeReader&) = delete;
    AgeReader& operator=(const AgeReader&) = delete;

    AgeError ReadHeader();
    const AgeHeader& Header() const { return header_; }
    // Unwraps the file key from the scrypt recipient, checks the header MAC
    // and reads the payload nonce.
    // stop (when given) is asked while the key is derived, which a
    // hostile work factor can make long: AgeError::Stopped then.
    AgeError Unlock(std::string_view passphrase, const std::function<bool()>& stop = {});
    // The first half of Unlock: the file key the passphrase unwraps (the
    // caller wipes it), without touching the payload.
    AgeError UnwrapFileKey(std::string_view passphrase, const std::function<bool()>& stop,
                           FileKey& fileKey);
    // The second half: HeaderChanged when the key is not this header's.
    AgeError UnlockWithFileKey(const FileKey& fileKey);
    // The work factor of the scrypt recipient (after Unlock tried it).
    int WorkFactor() const { return workFactor_; }

    // Next authenticated plaintext; length 0 once the last chunk has
    // authenticated and nothing follows it. The data stays valid until the
    // next call. After an error every later call returns it again.
    AgeError Next(const unsigned char*& data, size_t& length);
    // Bytes of the file consumed so far.
    uint64_t Consumed() const { return consumed_; }

private:
    struct Batch;
    long long Fill(unsigned char* buffer, size_t length);
    // Reads batches and starts opening them until the ring is full or the
    // file has ended.
    void ReadAhead();

    int fd_;
    LWorkerPool& pool_;
    AgeHeader header_;
    std::vector<unsigned char> pending_;  // read past the header
    size_t pendingPos_ = 0;
    Key32 payloadKey_{};
    uint64_t counter_ = 0;  // of the next batch read
    uint64_t consumed_ = 0;
    int workFactor_ = 0;
    bool unlocked_ = false;
    bool finished_ = false;
    AgeError failed_ = AgeError::None;
    std::vector<std::unique_ptr<Batch>> ring_;
    size_t oldest_ = 0;
    size_t inFlight_ = 0;
    bool holding_ = false;    // the oldest batch was handed out
    bool readEnded_ = false;  // the last batch has been read
    AgeError readError_ = AgeError::None;
    bool haveLookahead_ = false;
    unsigned char lookahead_ = 0;
};

// True when the first bytes of the file are the age version line.
bool LooksLikeAgeFile(int fd);
bool LooksLikeAgeFile(const std::string& path);

}  // namespace zefage
