#include "container/format/ContainerWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "container/format/ContainerFormat.h"
#include "crypto/Digest.h"
#include "util/FileDescriptor.h"
#include "util/Folder.h"

using namespace zefcontainer;

namespace {

// Chunks handled per read (one batch of the pipeline); 500 (the progress
// interval) is a multiple of it.
constexpr size_t kBatchChunks = LChunkPipeline::kBatchBytes / kChunkSize;
static_assert(kBatchChunks * kChunkSize == LChunkPipeline::kBatchBytes);
constexpr size_t kProgressChunks = 500;
static_assert(kProgressChunks % kBatchChunks == 0);
// Written-back steps of the container while it grows.
constexpr uint64_t kWritebackStep = 8 << 20;

void PutU32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void PutU64(unsigned char* p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

LContainerWriter::LContainerWriter(int out, uint32_t algorithm, const std::string& password,
                                   LWorkerPool& pool)
    : out_(out),
      pool_(pool),
      algorithm_(algorithm),
      password_(password),
      cipher_(algorithm, password, LChunkCipher::Direction::Encipher) {
    pipeline_ = std::make_unique<LChunkPipeline>(
        cipher_, [this](const unsigned char* data, size_t length) { return Sink(data, length); },
        pool);
}

bool LContainerWriter::Sink(const unsigned char* data, size_t length) {
    if (!LWriteFull(out_, data, length))
        return false;
    // When a flush to the disk follows, start writing back what is done,
    // so that the flush does not wait for the whole container at once.
    // Otherwise the kernel writes back in its own time: the disk must not
    // set the pace of the encryption.
    written_ += length;
    if (earlyWriteback_ && written_ - kicked_ >= kWritebackStep) {
        sync_file_range(out_, static_cast<off_t>(kicked_), static_cast<off_t>(written_ - kicked_),
                        SYNC_FILE_RANGE_WRITE);
        kicked_ = written_;
    }
    return true;
}

void LContainerWriter::ReadAhead(std::vector<std::string> sourcePaths) {
    prefetch_.reset();
    prefetch_ = std::make_unique<LSourcePrefetch>(std::move(sourcePaths), pool_);
}

bool LContainerWriter::AddToPack(const unsigned char* data, size_t length) {
    if (failed_ || pipeline_->Failed())
        return false;
    if (packUsed_ > 0 && packUsed_ + length > LChunkPipeline::kCapacity)
        PushPack();
    if (length > LChunkPipeline::kCapacity)
        return false;  // cannot happen for names within the reader's bound
    std::memcpy(pipeline_->Next() + packUsed_, data, length);
    packUsed_ += length;
    if (packUsed_ >= LChunkPipeline::kBatchBytes)
        PushPack();
    return true;
}

void LContainerWriter::PushPack() {
    if (packUsed_ == 0)
        return;
    pipeline_->Push(packUsed_);
    position_ += packUsed_;
    packUsed_ = 0;
}

bool LContainerWriter::WriteHeader() {
    unsigned char header[kHeaderSize] = {};
    PutU32(header + 0, kMagic);
    PutU32(header + 4, kVersion);
    PutU32(header + 8, 0);
    PutU32(header + 12, algorithm_);
    PutU32(header + 16, 0);
    PutU32(header + 20, kCheckLength);
    const std::string check = LMD5CreateDigest(password_.data(), password_.size());
    for (size_t i = 0; i < kCheckLength && i < check.size(); ++i) {
        header[24 + i] = static_cast<unsigned char>(check[i]) ^ kCheckXor;
    }
    if (!LWriteFull(out_, header, sizeof header))
        failed_ = true;
    position_ = written_ = kicked_ = sizeof header;
    return !failed_;
}

void LContainerWriter::AppendName(std::vector<unsigned char>& record, uint32_t type,
                                  const std::string& name) {
    const size_t padded = PaddedLength(name.size());
    const size_t at = record.size();
    record.resize(at + 8 + padded, 0);
    PutU32(record.data() + at, type);
    PutU32(record.data() + at + 4, static_cast<uint32_t>(name.size()));
    std::memcpy(record.data() + at + 8, name.data(), name.size());
    LBlowfishEncryptBuffer(LBlowfishCachedKey(kNameKey), record.data() + at + 8, padded);
}

bool LContainerWriter::WriteFolder(const std::string& relativePath) {
    if (failed_ || relativePath.size() > kMaxNameLength)
        return false;
    std::vector<unsigned char> record;
    AppendName(record, kRecordFolder, relativePath);
    if (!AddToPack(record.data(), record.size()))
        failed_ = true;
    return !failed_;
}

std::string LContainerWriter::StoredFileName(const std::string& sourcePath) {
    if (sourcePath.size() <= kClassicNameLimit)
        return sourcePath;
    // Shortest tail that starts after a separator and fits; the last
    // component alone when even that does not fit.
    const size_t start = sourcePath.size() - kClassicNameLimit;
    const size_t sep = sourcePath.find_first_of("/\\", start);
    if (sep != std::string::npos)
        return sourcePath.substr(sep);  // begins with the separator
    const size_t lastSep = sourcePath.find_last_of("/\\");
    return lastSep == std::string::npos ? sourcePath : sourcePath.substr(lastSep + 1);
}

LEncryptFileResult LContainerWriter::EncryptFile(LProcessInterface& process,
                                                 const std::string& sourcePath, double& progress,
                                                 double step) {
    if (failed_)
        return LEncryptFileResult::WriteError;
    const double start = progress;
    progress = start + step;  // also when the file is left out
    problem_.clear();

    LOpenedSource source;
    if (!prefetch_ || !prefetch_->TakeNext(sourcePath, source))
        source = LOpenSource(sourcePath, 0);
    if (source.kind == LOpenedSource::Kind::Skipped) {
        problem_ = source.problem;
        return LEncryptFileResult::Skipped;
    }
    const uint32_t type = source.kind == LOpenedSource::Kind::Link ? kRecordLink : kRecordFile;
    const std::string& linkData = source.linkData;
    problem_ = source.problem;
    uint64_t size = 0;
    if (type == kRecordLink) {
        size = linkData.size();
    } else {
        size = static_cast<uint64_t>(source.opened.st_size);
        if (size > kBatchChunks * kChunkSize)
            posix_fadvise(source.fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    }

    // The record's start; the sizes are filled in from what was really
    // read, so a file that changes meanwhile still gives a consistent record.
    std::vector<unsigned char> head;
    AppendName(head, type, StoredFileName(sourcePath));
    const size_t sizesIndex = head.size();
    head.resize(head.size() + 16, 0);

    // Records go into the pipeline's buffer one after the other, so many
    // small files share one hand-over to the workers; a larger file fills
    // further buffers of its own. The pipeline writes them in order.
    LChunkPipeline& pipeline = *pipeline_;
    constexpr size_t kBatch = LChunkPipeline::kBatchBytes;
    const auto fail = [this, &pipeline]() {
        pipeline.Abandon();
        packUsed_ = 0;
        failed_ = true;
        return LEncryptFileResult::WriteError;
    };
    if (pipeline.Failed())
        return fail();
    // The pack has room for the record's start and one batch (it is sent
    // on once it holds a batch or more).
    unsigned char* pack = pipeline.Next();
    std::memcpy(pack + packUsed_, head.data(), head.size());
    const uint64_t sizesAt = position_ + packUsed_ + sizesIndex;
    packUsed_ += head.size();

    uint64_t plainBytes = 0;
    uint64_t payload = 0;
    uint64_t chunks = 0;
    bool stopped = false;
    bool first = true;
    bool sizesInPlace = false;  // the record went out whole, sizes included
    size_t memoryOffset = 0;
    for (;;) {
        unsigned char* buffer = pipeline.Next() + packUsed_;
        if (pipeline.Failed())
            return fail();
        size_t got = 0;
        if (first && !source.head.empty()) {
            // what was read ahead (less than a batch)
            got = source.head.size();
            std::memcpy(buffer, source.head.data(), got);
        }
        if (type == kRecordLink) {
            got = std::min(kBatch, linkData.size() - memoryOffset);
            std::memcpy(buffer, linkData.data() + memoryOffset, got);
            memoryOffset += got;
        } else {
            // Up to a full batch, and never past the size the file had
            // when opened: a file that grows meanwhile would otherwise be
            // read without end. Reaching that size is its end (saves a read
            // per small file). A file that says it is empty (as files of
            // /proc do) is read to its real end. A read error ends the file
            // like its end.
            while (!source.whole && got < kBatch) {
                size_t want = kBatch - got;
                if (size > 0) {
                    const uint64_t left = size - (plainBytes + got);
                    if (left == 0)
                        break;
                    want = static_cast<size_t>(std::min<uint64_t>(want, left));
                }
                ssize_t n = read(source.fd.Get(), buffer + got, want);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    problem_ = std::strerror(errno);  // kept up to here, reported
                if (n <= 0)
                    break;
                got += static_cast<size_t>(n);
            }
        }
        const size_t batchChunks = (got + kChunkSize - 1) / kChunkSize;
        // The chunk is padded with zeros; only the block the data ends in
        // needs them here (see below for the whole blocks after it).
        const size_t dataBlocks = (got + 7) / 8 * 8;
        std::memset(buffer + got, 0, dataBlocks - got);
        // Between chunks the stop flag is polled; on a stop the chunks
        // before it are kept and the record ends there.
        size_t keep = batchChunks;
        for (size_t i = 0; i < batchChunks; ++i) {
            if ((chunks + i) > 0 && process.IsToStop()) {
                keep = i;
                stopped = true;
                break;
            }
        }
        const size_t bytes = keep * kChunkSize;
        const uint64_t before = chunks;
        chunks += keep;
        payload += bytes;
        plainBytes += std::min<uint64_t>(got, bytes);
        const bool last = stopped || got < kBatch;
        if (first && last) {
            // The whole record is known: its sizes go in before it is sent.
            PutU64(buffer - 16, plainBytes);
            PutU64(buffer - 8, payload);
            sizesInPlace = true;
        }
        // Whole blocks of padding encipher to a known block: only the data
        // goes through the cipher (most of a small file's chunk is padding).
        const size_t cipherBytes = std::min(bytes, dataBlocks);
        cipher_.FillZeroBlocks(buffer + cipherBytes, bytes - cipherBytes);
        pipeline.AddRange(packUsed_, cipherBytes);
        packUsed_ += bytes;
        if (packUsed_ >= kBatch || !last)
            PushPack();
        first = false;
        if (chunks / kProgressChunks != before / kProgressChunks && size > 0) {
            double part = static_cast<double>(plainBytes) / static_cast<double>(size);
            if (part > 1.0)
                part = 1.0;
            process.SetProgress(start + step * part);
        }
        if (last)
            break;
    }
    if (!sizesInPlace) {
        // A record that took more than one batch: its sizes are written
        // once it has reached the file.
        PushPack();
        if (!pipeline.Flush())
            return fail();
        unsigned char sizes[16];
        PutU64(sizes, plainBytes);
        PutU64(sizes + 8, payload);
        if (!LPWriteFull(out_, sizes, sizeof sizes, static_cast<long long>(sizesAt)))
            return fail();
    }
    if (stopped)
        return LEncryptFileResult::Stopped;
    // A file written to while it was read may be stored half old, half new:
    // it is named, as the record may not hold what the file holds now.
    const bool changed = source.whole ? source.changed
                                      : type == kRecordFile && problem_.empty() &&
                                            LSourceChanged(source.fd.Get(), source.opened);
    if (changed)
        problem_ = "file changed as we read it";
    ++fileCount_;
    return LEncryptFileResult::Written;
}

bool LContainerWriter::Finish() {
    if (failed_)
        return false;
    PushPack();
    if (!pipeline_->Flush()) {
        failed_ = true;
        return false;
    }
    unsigned char count[4];
    PutU32(count, fileCount_);
    if (!LPWriteFull(out_, count, sizeof count, kFileCountOffset)) {
        failed_ = true;
    }
    return !failed_;
}
