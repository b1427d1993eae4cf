#include "container/format/SmallFileWriter.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "container/format/ChunkCipher.h"
#include "task/WorkerPool.h"

namespace {

// A batch: at most this many files or payload bytes.
constexpr size_t kBatchFiles = 64;
constexpr size_t kBatchBytes = 1024 * 1024;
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
    // Where the file system can, a file is written without a name and
    // named once complete: one step in the folder instead of a creation
    // and a rename (both hold the folder's lock), and nothing half written
    // is ever seen, not even under a private name.
    bool unnamed = true;
    for (File& file : files) {
        Outcome& outcome = file.outcome;
        unsigned char* payload = data.get() + file.offset;
        cipher.Apply(payload, file.cipherLength);
        const int dir = file.folder->Get();
        std::string temporary;
        LFileDescriptor out;
        if (unnamed) {
            out = LOpenUnnamed(dir);
            if (!out.IsValid() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
                unnamed = false;  // not here: private names from now on
        }
        if (!out.IsValid())
            out = LCreateTemporaryFile(dir, names, temporary);
        if (!out.IsValid()) {
            outcome.notCreated = std::strerror(errno);
            continue;
        }
        bool named = false;  // under its own name already
        if (!LWriteFull(out.Get(), payload, file.plainLength)) {
            outcome.writeError = errno != 0 ? errno : EIO;
            out.Reset();
            if (!temporary.empty())
                unlinkat(dir, temporary.c_str(), 0);
            return;  // the job ends: nothing after it is written
        }
        if (temporary.empty()) {
            // Named before it is closed: naming needs the descriptor. A
            // name taken meanwhile is replaced like by any other file
            // here, through a private name and a rename.
            named = LLinkUnnamed(out.Get(), dir, file.name.c_str());
            if (!named &&
                (errno != EEXIST || !LNameUnnamedPrivately(out.Get(), dir, names, temporary))) {
                outcome.notCreated = std::strerror(errno);
                continue;
            }
        }
        if (!out.Close()) {
            outcome.writeError = errno != 0 ? errno : EIO;
            unlinkat(dir, named ? file.name.c_str() : temporary.c_str(), 0);
            return;
        }
        if (!named && !LRenameAt(dir, temporary.c_str(), dir, file.name.c_str())) {
            // for example another user's file in a folder with the sticky bit
            outcome.notCreated = std::strerror(errno);
            unlinkat(dir, temporary.c_str(), 0);
            continue;
        }
        outcome.written = true;
    }
}

LSmallFileWriter::LSmallFileWriter(const LChunkCipher& cipher, LWorkerPool& pool)
    : cipher_(cipher), pool_(pool) {}

LSmallFileWriter::~LSmallFileWriter() = default;

unsigned char* LSmallFileWriter::Reserve(size_t length) {
    if (filling_ &&
        (filling_->files.size() >= kBatchFiles || filling_->used + length > kBatchBytes))
        Start();
    if (!filling_) {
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
    while (!running_.empty() && running_.size() >= pool_.Workers())
        CollectOldest();
    if (!filling_ || filling_->files.empty())
        return;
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
    batch->group.Run([batch, cipher] { batch->Write(*cipher); });
}

void LSmallFileWriter::Finish(std::vector<Outcome>& outcomes) {
    Start();
    while (!running_.empty())
        CollectOldest();
    for (Outcome& outcome : done_)
        outcomes.push_back(std::move(outcome));
    done_.clear();
}
