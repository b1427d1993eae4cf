#include "container/format/ChunkCipher.h"

#include <algorithm>
#include <cstring>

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
    // Each block is enciphered on its own, so every zero block becomes
    // this one.
    Apply(zeroBlock_, sizeof zeroBlock_);
}

void LChunkCipher::FillZeroBlocks(unsigned char* data, size_t length) const {
    const size_t whole = length / 8 * 8;
    if (whole == 0)
        return;
    // One block, then the filled part copied after itself, doubling: a few
    // wide copies instead of one small copy per block.
    std::memcpy(data, zeroBlock_, 8);
    for (size_t filled = 8; filled < whole;) {
        const size_t n = std::min(filled, whole - filled);
        std::memcpy(data + filled, data, n);
        filled += n;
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

LChunkPipeline::LChunkPipeline(const LChunkCipher& cipher, Sink sink, LWorkerPool& pool,
                               size_t capacity)
    : cipher_(cipher),
      sink_(std::move(sink)),
      pool_(pool),
      capacity_(std::clamp<size_t>(capacity, kChunkSize, kCapacity)) {
    // Enough batches that the workers always have one queued while the
    // caller writes the oldest and reads the next.
    slots_.resize(pool_.Workers() + 2);
}

LChunkPipeline::~LChunkPipeline() {
    Abandon();
}

LChunkPipeline::Slot& LChunkPipeline::Current() {
    if (inFlight_ == slots_.size())
        DrainOldest(true);
    Slot& slot = slots_[(oldest_ + inFlight_) % slots_.size()];
    if (!slot.data)
        slot.data.reset(new unsigned char[capacity_]);
    return slot;
}

unsigned char* LChunkPipeline::Next() {
    return Current().data.get();
}

void LChunkPipeline::AddRange(size_t offset, size_t length) {
    if (length == 0)
        return;
    Slot& slot = Current();
    // Adjacent ranges merge (consecutive batches of one file).
    if (!slot.ranges.empty() && slot.ranges.back().first + slot.ranges.back().second == offset) {
        slot.ranges.back().second += length;
    } else {
        slot.ranges.emplace_back(offset, length);
    }
}

void LChunkPipeline::Push(size_t sinkLength) {
    Slot& slot = Current();
    slot.sinkLength = sinkLength;
    size_t total = 0;
    for (const Range& r : slot.ranges)
        total += r.second;
    unsigned char* data = slot.data.get();
    if (inFlight_ == 0 && total < kInlineBytes) {
        // A small batch with nothing before it: handing it to a worker and
        // waiting for it would cost more than doing it here.
        for (const Range& r : slot.ranges)
            cipher_.Apply(data + r.first, r.second);
        slot.ranges.clear();
        if (!failed_ && sinkLength > 0 && !sink_(data, sinkLength))
            failed_ = true;
        return;
    }
    if (!slot.group)
        slot.group = std::make_unique<LTaskGroup>(pool_);
    // One piece of about equal size per worker, cut at chunk boundaries.
    const size_t workers = pool_.Workers();
    const size_t share =
        ((total + workers - 1) / workers + kChunkSize - 1) / kChunkSize * kChunkSize;
    std::vector<Range> piece;
    size_t pieceBytes = 0;
    const LChunkCipher* cipher = &cipher_;
    const auto send = [&]() {
        if (piece.empty())
            return;
        slot.group->Run([cipher, data, ranges = std::move(piece)] {
            for (const Range& r : ranges)
                cipher->Apply(data + r.first, r.second);
        });
        piece.clear();
        pieceBytes = 0;
    };
    for (Range r : slot.ranges) {
        while (r.second > 0) {
            const size_t take = std::min(r.second, share - pieceBytes);
            piece.emplace_back(r.first, take);
            pieceBytes += take;
            r.first += take;
            r.second -= take;
            if (pieceBytes >= share)
                send();
        }
    }
    send();
    slot.ranges.clear();
    ++inFlight_;
}

void LChunkPipeline::DrainOldest(bool toSink) {
    Slot& slot = slots_[oldest_];
    if (slot.group)
        slot.group->Wait();
    if (toSink && !failed_ && slot.sinkLength > 0 && !sink_(slot.data.get(), slot.sinkLength))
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
    if (!slots_.empty())
        slots_[oldest_].ranges.clear();
}
