#pragma once
// Writes the many small files of a container on a worker while the reader
// goes on with the records after them: each is deciphered, made in its
// folder without a name, written and then named (where the file system
// cannot, under a private name, renamed into place once closed), in
// batches of files, one per worker at a time, while the next one is
// filled. A failed write ends the job: no batch is started after it (those
// already under way still finish their files, each whole).

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "container/format/TemporaryNames.h"
#include "util/FileDescriptor.h"

class LChunkCipher;
class LWorkerPool;

class LSmallFileWriter {
public:
    // Payloads up to this size (enciphered, whole chunks) go through here.
    static constexpr size_t kMaxPayload = 64 * 1024;

    struct Outcome {
        std::string target;      // the path named in messages
        std::string notCreated;  // why it could not be created (empty: it was, or failed)
        int writeError = 0;      // errno of a failed write or close: the job ends
        bool written = false;
    };

    LSmallFileWriter(const LChunkCipher& cipher, LWorkerPool& pool);
    ~LSmallFileWriter();  // waits for the batch being written
    LSmallFileWriter(const LSmallFileWriter&) = delete;
    LSmallFileWriter& operator=(const LSmallFileWriter&) = delete;

    // Room for an enciphered payload of `length` bytes (at most kMaxPayload)
    // in the batch being filled; the caller reads the payload into it and
    // then calls Add. May first hand the full batch to the worker.
    unsigned char* Reserve(size_t length);
    // The file whose payload is in Reserve's room: `plainLength` bytes of
    // it, the first `cipherLength` deciphered. folder stays open until the
    // file is written.
    void Add(std::shared_ptr<const LFileDescriptor> folder, std::string name, std::string target,
             size_t payloadLength, size_t cipherLength, size_t plainLength);
    // True when a file for this target is handed in but not yet in place.
    bool IsPending(const std::string& target) const { return pending_.count(target) != 0; }
    // True once a write has failed (nothing more is written).
    bool Failed() const { return failed_; }
    // Writes everything handed in and appends the outcomes, in order.
    void Finish(std::vector<Outcome>& outcomes);

private:
    struct Batch;
    void Start();
    // Waits for the oldest running batch and takes its outcomes.
    void CollectOldest();

    const LChunkCipher& cipher_;
    LWorkerPool& pool_;
    std::unique_ptr<Batch> filling_;
    std::deque<std::unique_ptr<Batch>> running_;  // oldest first
    std::vector<std::unique_ptr<Batch>> spare_;   // written, kept for their buffers
    std::vector<Outcome> done_;                   // outcomes of batches waited for
    std::unordered_set<std::string> pending_;
    bool failed_ = false;
};
