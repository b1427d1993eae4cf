/*
 * Small decrypted files are gathered into batches and written by worker tasks while the caller
 * keeps reading. The caller asks Reserve for room, reads a payload into it, then calls Add. When a
 * batch reaches 64 files or 1 MiB, Start hands it to a worker through the batch's task group. No
 * more batches run at once than the pool has workers. CollectOldest waits for the oldest batch,
 * keeps its outcomes in hand-in order, and recycles the batch for its buffer. A recorded write
 * error stops any later batch from starting.
 */
#include "container/format/SmallFileWriter.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "container/format/ChunkCipher.h"
#include "container/format/NewFile.h"
#include "task/WorkerPool.h"

namespace {

// A batch: at most this many files or payload bytes.
constexpr size_t kBatchFiles = 64;
constexpr size_t kBatchBytes = 1024 * 1024;
// This guarantees that a single payload always fits in an empty batch, so Reserve never needs to
// start two batches.
static_assert(LSmallFileWriter::kMaxPayload <= kBatchBytes);

}  // namespace

struct LSmallFileWriter::Batch {
    explicit Batch(LWorkerPool& pool) : group(pool) {}
    struct File {
        std::shared_ptr<const LFileDescriptor> folder;
        std::string name;
        size_t offset = 0;
        size_t cipherLength = 0;
        size_t plainLength = 0;
        Outcome outcome;
    };
    std::vector<File> files;
    std::unique_ptr<unsigned char[]> data{new unsigned char[kBatchBytes]};
    size_t used = 0;
    LTemporaryNames names;  // used only by the task writing this batch
    LTaskGroup group;       // last member: waited for before the rest goes

    void Write(const LChunkCipher& cipher);
};

void LSmallFileWriter::Batch::Write(const LChunkCipher& cipher) {
    // This is shared by every file in the batch, so a file system that cannot make unnamed files
    // is tried only once per batch.
    bool unnamed = true;  // until the file system says it cannot
    for (File& file : files) {
        Outcome& outcome = file.outcome;
        unsigned char* payload = data.get() + file.offset;
        cipher.Apply(payload, file.cipherLength);
        LNewFile out;
        if (!out.Create(file.folder->Get(), names, unnamed)) {
            outcome.notCreated = std::strerror(errno);
            continue;
        }
        if (!LWriteFull(out.Get(), payload, file.plainLength)) {
            // Falling back to EIO keeps writeError nonzero, and CollectOldest treats any nonzero
            // value as a failure.
            outcome.writeError = errno != 0 ? errno : EIO;
            return;  // the job ends: nothing after it is written
        }
        switch (out.Place(file.name)) {
            case LNewFile::Placed::Yes:
                outcome.written = true;
                break;
            case LNewFile::Placed::CloseFailed:
                outcome.writeError = errno != 0 ? errno : EIO;
                return;
            case LNewFile::Placed::Refused:
                outcome.notCreated = std::strerror(errno);
                break;
        }
    }
}

LSmallFileWriter::LSmallFileWriter(const LChunkCipher& cipher, LWorkerPool& pool)
    : cipher_(cipher), pool_(pool) {}

LSmallFileWriter::~LSmallFileWriter() = default;

unsigned char* LSmallFileWriter::Reserve(size_t length) {
    // For example, a batch holding 1,000,000 bytes cannot take a 65,536-byte payload, because the
    // total would exceed 1,048,576; the batch is started first.
    if (filling_ &&
        (filling_->files.size() >= kBatchFiles || filling_->used + length > kBatchBytes))
        Start();
    if (!filling_) {
        // A recycled batch keeps its buffer and task group; only its file list and fill level are
        // reset.
        if (!spare_.empty()) {
            filling_ = std::move(spare_.back());
            spare_.pop_back();
            filling_->files.clear();
            filling_->used = 0;
        } else {
            filling_ = std::make_unique<Batch>(pool_);
        }
    }
    return filling_->data.get() + filling_->used;
}

void LSmallFileWriter::Add(std::shared_ptr<const LFileDescriptor> folder, std::string name,
                           std::string target, size_t payloadLength, size_t cipherLength,
                           size_t plainLength) {
    Batch::File file;
    file.folder = std::move(folder);
    file.name = std::move(name);
    // The payload starts where Reserve's room began, so exactly one Add must follow each Reserve.
    // payloadLength advances the fill level, which may be more than plainLength.
    file.offset = filling_->used;
    file.cipherLength = cipherLength;
    file.plainLength = plainLength;
    file.outcome.target = std::move(target);
    pending_.insert(file.outcome.target);
    filling_->used += payloadLength;
    filling_->files.push_back(std::move(file));
}

void LSmallFileWriter::CollectOldest() {
    std::unique_ptr<Batch> batch = std::move(running_.front());
    running_.pop_front();
    // The worker writes the outcomes, so they are read only after the group has been waited for.
    batch->group.Wait();
    for (Batch::File& file : batch->files) {
        pending_.erase(file.outcome.target);
        if (file.outcome.writeError != 0)
            failed_ = true;
        done_.push_back(std::move(file.outcome));
    }
    spare_.push_back(std::move(batch));
}

// Hands the filled batch to a worker, first waiting for the oldest one
// when every worker has one.
void LSmallFileWriter::Start() {
    // Batches are collected oldest first, so done_ keeps the order in which files were handed in.
    while (!running_.empty() && running_.size() >= pool_.Workers())
        CollectOldest();
    if (!filling_ || filling_->files.empty())
        return;
    // failed_ is set only when a batch is collected, so batches started before then still run.
    if (failed_) {
        // Nothing more is written; the files are not named (the job ends
        // with the failed write).
        for (const Batch::File& file : filling_->files)
            pending_.erase(file.outcome.target);
        filling_.reset();
        return;
    }
    Batch* batch = filling_.get();
    running_.push_back(std::move(filling_));
    const LChunkCipher* cipher = &cipher_;
    // The raw pointer stays valid because the batch stays in running_ until CollectOldest has
    // waited on its group.
    batch->group.Run([batch, cipher] { batch->Write(*cipher); });
}

// Files dropped because of a failure, or left unwritten in a failed batch, get no outcome or only
// an empty one.
void LSmallFileWriter::Finish(std::vector<Outcome>& outcomes) {
    Start();
    while (!running_.empty())
        CollectOldest();
    for (Outcome& outcome : done_)
        outcomes.push_back(std::move(outcome));
    done_.clear();
}
