#pragma once
// The container's payload cipher for one direction, and the pipeline that
// enciphers or deciphers batches of 8192-byte chunks on the worker pool
// while the caller reads the next batch and writes the previous one.
// Chunks are enciphered in ECB, each on its own, so the bytes do not
// depend on how the work is split or on the number of workers.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "crypto/Blowfish.h"
#include "crypto/Des.h"
#include "task/WorkerPool.h"

class LChunkCipher {
public:
    enum class Direction { Encipher, Decipher };
    // algorithm: 0 Blowfish, anything else the DES variant.
    LChunkCipher(uint32_t algorithm, const std::string& password, Direction direction);
    // Every whole 8-byte block in place. Only reads the keys: callable
    // from several threads at once.
    void Apply(unsigned char* data, size_t length) const;
    // Fills whole 8-byte blocks with what Apply makes of zero bytes (the
    // padding of a chunk), without running the cipher.
    void FillZeroBlocks(unsigned char* data, size_t length) const;

private:
    unsigned char zeroBlock_[8] = {};
    bool blowfish_;
    bool encipher_;
    const LBlowfishKey* blowfishKey_ = nullptr;
    LDesKey des_{};
};

class LChunkPipeline {
public:
    // Receives each batch once it is done, in the order the batches were
    // pushed, on the caller's thread; false stops the pipeline (Failed()).
    using Sink = std::function<bool(const unsigned char* data, size_t length)>;

    // What a caller reads at a time; a buffer holds twice that and some
    // room for record starts, so that many small records can share one.
    static constexpr size_t kBatchBytes = 125 * 8192;
    static constexpr size_t kCapacity = 2 * kBatchBytes + 128 * 1024;

    // capacity: the most bytes a caller puts into one buffer (at most
    // kCapacity); a reader of a small container needs far less.
    LChunkPipeline(const LChunkCipher& cipher, Sink sink, LWorkerPool& pool = LWorkerPool::Shared(),
                   size_t capacity = kCapacity);
    ~LChunkPipeline();  // waits for the workers, hands nothing more to the sink
    LChunkPipeline(const LChunkPipeline&) = delete;
    LChunkPipeline& operator=(const LChunkPipeline&) = delete;

    // The buffer being filled (Capacity() bytes); the same one until Push.
    // May first wait for the oldest batch and hand it to the sink.
    unsigned char* Next();
    // Marks bytes of Next()'s buffer for the cipher (whole 8-byte blocks).
    void AddRange(size_t offset, size_t length);
    // Starts the cipher on the marked ranges of Next()'s buffer; the sink
    // later gets its first sinkLength bytes.
    void Push(size_t sinkLength);
    // The same with one range, the first cipherLength bytes.
    void Push(size_t cipherLength, size_t sinkLength) {
        AddRange(0, cipherLength);
        Push(sinkLength);
    }
    // Waits for every batch and hands them to the sink; false on failure.
    bool Flush();
    // Waits for every batch without handing anything more to the sink.
    void Abandon();
    bool Failed() const { return failed_; }
    size_t Capacity() const { return capacity_; }

private:
    using Range = std::pair<size_t, size_t>;  // offset, length
    struct Slot {
        // Left uninitialised: only the bytes a caller fills are touched, so
        // a small container costs a few pages, not the whole buffer.
        std::unique_ptr<unsigned char[]> data;
        std::vector<Range> ranges;
        size_t sinkLength = 0;
        std::unique_ptr<LTaskGroup> group;
    };
    Slot& Current();
    void DrainOldest(bool toSink);

    const LChunkCipher& cipher_;
    Sink sink_;
    LWorkerPool& pool_;
    size_t capacity_;
    std::vector<Slot> slots_;
    size_t oldest_ = 0;
    size_t inFlight_ = 0;
    bool failed_ = false;
};
