#include "container/format/ContainerWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "container/format/ContainerFormat.h"
#include "crypto/Digest.h"
#include "util/FileDescriptor.h"
#include "util/Folder.h"

using namespace zefcontainer;

namespace {

// Chunks handled per read and write (one batch of the pipeline); 500 (the
// progress interval) is a multiple of it.
constexpr size_t kBatchChunks = LChunkPipeline::kBatchBytes / kChunkSize;
static_assert(kBatchChunks * kChunkSize == LChunkPipeline::kBatchBytes);
constexpr size_t kProgressChunks = 500;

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
      algorithm_(algorithm),
      password_(password),
      cipher_(algorithm, password, LChunkCipher::Direction::Encipher) {
    pipeline_ = std::make_unique<LChunkPipeline>(
        cipher_,
        [this](const unsigned char* data, size_t length) { return LWriteFull(out_, data, length); },
        pool);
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

bool LContainerWriter::WriteName(uint32_t type, const std::string& name) {
    std::vector<unsigned char> record;
    AppendName(record, type, name);
    if (!LWriteFull(out_, record.data(), record.size()))
        failed_ = true;
    return !failed_;
}

bool LContainerWriter::WriteFolder(const std::string& relativePath) {
    if (failed_ || relativePath.size() > kMaxNameLength)
        return false;
    return WriteName(kRecordFolder, relativePath);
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

    uint32_t type = kRecordFile;
    std::string linkData;
    uint64_t size = 0;
    // Non-blocking so that a FIFO cannot hang the job (regular files read
    // the same either way); a link is stored as a link.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    LFileDescriptor source(open(sourcePath.c_str(), flags | O_NOFOLLOW));
    if (!source.IsValid() && errno == ELOOP) {
        std::vector<char> target(4096);
        ssize_t n = readlink(sourcePath.c_str(), target.data(), target.size());
        if (n > 0 && static_cast<size_t>(n) < target.size()) {
            type = kRecordLink;
            linkData.assign(target.data(), static_cast<size_t>(n));
            linkData.push_back('\0');
            size = linkData.size();
        } else {
            source.Reset(open(sourcePath.c_str(), flags));
        }
    }
    if (type == kRecordFile) {
        struct stat fst {};
        if (!source.IsValid() || fstat(source.Get(), &fst) != 0) {
            problem_ = std::strerror(errno);
            return LEncryptFileResult::Skipped;
        }
        if (!S_ISREG(fst.st_mode)) {
            problem_ = LNotRegularFileReason(fst.st_mode);
            return LEncryptFileResult::Skipped;
        }
        size = static_cast<uint64_t>(fst.st_size);
        if (size > kBatchChunks * kChunkSize)
            posix_fadvise(source.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    }

    // The record's start; the sizes are filled in from what was really
    // read, so a file that changes meanwhile still gives a consistent record.
    std::vector<unsigned char> head;
    AppendName(head, type, StoredFileName(sourcePath));
    const size_t sizesIndex = head.size();
    head.resize(head.size() + 16, 0);
    off_t sizesAt = -1;  // where the sizes are, once the start was written

    LChunkPipeline& pipeline = *pipeline_;
    constexpr size_t kCapacity = LChunkPipeline::kBatchBytes;
    uint64_t plainBytes = 0;
    uint64_t payload = 0;
    uint64_t chunks = 0;
    bool stopped = false;
    size_t memoryOffset = 0;
    const auto fail = [this, &pipeline]() {
        pipeline.Abandon();
        failed_ = true;
        return LEncryptFileResult::WriteError;
    };
    // Each batch is read here while the workers encipher the ones before
    // it; the pipeline writes them in order.
    for (;;) {
        unsigned char* buffer = pipeline.Next();
        if (pipeline.Failed())
            return fail();
        size_t got = 0;
        if (type == kRecordLink) {
            got = std::min(kCapacity, linkData.size() - memoryOffset);
            std::memcpy(buffer, linkData.data() + memoryOffset, got);
            memoryOffset += got;
        } else {
            // Up to a full buffer; a short read that reaches the size the
            // file had when opened is taken as its end (saves a read per
            // small file). A read error ends the file like its end.
            while (got < kCapacity) {
                ssize_t n = read(source.Get(), buffer + got, kCapacity - got);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    problem_ = std::strerror(errno);  // kept up to here, reported
                if (n <= 0)
                    break;
                got += static_cast<size_t>(n);
                if (plainBytes + got >= size && got < kCapacity)
                    break;
            }
        }
        const size_t batchChunks = (got + kChunkSize - 1) / kChunkSize;
        std::memset(buffer + got, 0, batchChunks * kChunkSize - got);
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
        const bool last = stopped || got < kCapacity;
        if (sizesAt < 0 && last) {
            // The whole record is known: one write.
            pipeline.ApplyNow(buffer, bytes);
            PutU64(head.data() + sizesIndex, plainBytes);
            PutU64(head.data() + sizesIndex + 8, payload);
            head.insert(head.end(), buffer, buffer + bytes);
            if (!LWriteFull(out_, head.data(), head.size()))
                return fail();
            break;
        }
        if (sizesAt < 0) {
            // Nothing is in flight yet: the record's start goes first.
            sizesAt = lseek(out_, 0, SEEK_CUR);
            if (sizesAt < 0 || !LWriteFull(out_, head.data(), head.size()))
                return fail();
            sizesAt += static_cast<off_t>(sizesIndex);
        }
        if (bytes > 0)
            pipeline.Push(bytes, bytes);
        if (chunks / kProgressChunks != before / kProgressChunks && size > 0) {
            double part = static_cast<double>(plainBytes) / static_cast<double>(size);
            if (part > 1.0)
                part = 1.0;
            process.SetProgress(start + step * part);
        }
        if (last)
            break;
    }
    if (!pipeline.Flush())
        return fail();
    if (sizesAt >= 0) {
        unsigned char sizes[16];
        PutU64(sizes, plainBytes);
        PutU64(sizes + 8, payload);
        if (pwrite(out_, sizes, sizeof sizes, sizesAt) != static_cast<ssize_t>(sizeof sizes))
            return fail();
    }
    if (stopped)
        return LEncryptFileResult::Stopped;
    ++fileCount_;
    return LEncryptFileResult::Written;
}

bool LContainerWriter::Finish() {
    if (failed_)
        return false;
    unsigned char count[4];
    PutU32(count, fileCount_);
    if (pwrite(out_, count, sizeof count, kFileCountOffset) != static_cast<ssize_t>(sizeof count)) {
        failed_ = true;
    }
    return !failed_;
}
