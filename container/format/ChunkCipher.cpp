#include "container/format/ChunkCipher.h"

#include "container/format/ContainerFormat.h"

using namespace zefcontainer;

namespace {

// Below this many bytes a batch is handled on the caller's thread: handing
// it to a worker would cost more than it saves.
constexpr size_t kInlineBytes = 4 * kChunkSize;

}  // namespace

LChunkCipher::LChunkCipher(uint32_t algorithm, const std::string& password, Direction direction)
    : blowfish_(algorithm == kAlgorithmBlowfish), encipher_(direction == Direction::Encipher) {
    if (blowfish_) {
        blowfishKey_ = &LBlowfishCachedKey(password.c_str());
    } else {
        LDesFillKey(des_, password.c_str());
        LDesSetKey(des_, encipher_ ? LDesDirection::Encrypt : LDesDirection::Decrypt);
    }
}

void LChunkCipher::Apply(unsigned char* data, size_t length) const {
    if (!blowfish_) {
        LDesCryptBuffer(des_, data, length);
    } else if (encipher_) {
        LBlowfishEncryptBuffer(*blowfishKey_, data, length);
    } else {
        LBlowfishDecryptBuffer(*blowfishKey_, data, length);
    }
}

LChunkPipeline::LChunkPipeline(const LChunkCipher& cipher, Sink sink, LWorkerPool& pool)
    : cipher_(cipher), sink_(std::move(sink)), pool_(pool) {
    // Enough batches that the workers always have one queued while the
    // caller writes the oldest and reads the next.
    slots_.resize(pool_.Workers() + 2);
}

LChunkPipeline::~LChunkPipeline() {
    Abandon();
}

unsigned char* LChunkPipeline::Next() {
    if (inFlight_ == slots_.size())
        DrainOldest(true);
    Slot& slot = slots_[(oldest_ + inFlight_) % slots_.size()];
    if (slot.data.empty())
        slot.data.resize(kBatchBytes);
    return slot.data.data();
}

void LChunkPipeline::Push(size_t cipherLength, size_t sinkLength) {
    Next();  // makes sure the slot is free and allocated
    Slot& slot = slots_[(oldest_ + inFlight_) % slots_.size()];
    slot.sinkLength = sinkLength;
    if (!slot.group)
        slot.group = std::make_unique<LTaskGroup>(pool_);
    unsigned char* data = slot.data.data();
    const LChunkCipher* cipher = &cipher_;
    slot.group->RunSplit(cipherLength, kChunkSize, [cipher, data](size_t begin, size_t end) {
        cipher->Apply(data + begin, end - begin);
    });
    ++inFlight_;
}

void LChunkPipeline::DrainOldest(bool toSink) {
    Slot& slot = slots_[oldest_];
    if (slot.group)
        slot.group->Wait();
    if (toSink && !failed_ && slot.sinkLength > 0 && !sink_(slot.data.data(), slot.sinkLength))
        failed_ = true;
    oldest_ = (oldest_ + 1) % slots_.size();
    --inFlight_;
}

bool LChunkPipeline::Flush() {
    while (inFlight_ > 0)
        DrainOldest(true);
    return !failed_;
}

void LChunkPipeline::Abandon() {
    while (inFlight_ > 0)
        DrainOldest(false);
}

void LChunkPipeline::ApplyNow(unsigned char* data, size_t length) {
    if (length < kInlineBytes) {
        cipher_.Apply(data, length);
        return;
    }
    LTaskGroup group(pool_);
    const LChunkCipher* cipher = &cipher_;
    group.RunSplit(length, kChunkSize, [cipher, data](size_t begin, size_t end) {
        cipher->Apply(data + begin, end - begin);
    });
    group.Wait();
}
