#include "container/format/ContainerWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "container/format/ContainerFormat.h"
#include "crypto/Digest.h"
#include "util/FileDescriptor.h"

using namespace zefcontainer;

namespace {

// Chunks handled per read and write; 500 (the progress interval) is a
// multiple of it.
constexpr size_t kBatchChunks = 125;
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

LContainerWriter::LContainerWriter(int out, uint32_t algorithm, const std::string& password)
    : out_(out), algorithm_(algorithm), password_(password) {
    if (algorithm_ == kAlgorithmBlowfish) {
        blowfish_ = &LBlowfishCachedKey(password_.c_str());
    } else {
        LDesFillKey(des_, password_.c_str());
    }
}

void LContainerWriter::EncipherChunks(unsigned char* data, size_t length) {
    if (algorithm_ == kAlgorithmBlowfish) {
        LBlowfishEncryptBuffer(*blowfish_, data, length);
    } else {
        LDesEncryptBuffer(des_, data, length);
    }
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

bool LContainerWriter::WriteName(uint32_t type, const std::string& name) {
    const size_t padded = PaddedLength(name.size());
    std::vector<unsigned char> record(8 + padded, 0);
    PutU32(record.data(), type);
    PutU32(record.data() + 4, static_cast<uint32_t>(name.size()));
    std::memcpy(record.data() + 8, name.data(), name.size());
    LBlowfishEncryptBuffer(LBlowfishCachedKey(kNameKey), record.data() + 8, padded);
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

    struct stat st {};
    if (lstat(sourcePath.c_str(), &st) != 0)
        return LEncryptFileResult::Skipped;

    uint32_t type = kRecordFile;
    std::string linkData;
    LFileDescriptor source;
    uint64_t size = 0;
    if (S_ISLNK(st.st_mode)) {
        std::vector<char> target(4096);
        ssize_t n = readlink(sourcePath.c_str(), target.data(), target.size());
        if (n > 0 && static_cast<size_t>(n) < target.size()) {
            type = kRecordLink;
            linkData.assign(target.data(), static_cast<size_t>(n));
            linkData.push_back('\0');
            size = linkData.size();
        }
    }
    if (type == kRecordFile) {
        // Non-blocking so that a FIFO cannot hang the job; only regular
        // files are stored.
        source.Reset(open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (!source.IsValid())
            return LEncryptFileResult::Skipped;
        struct stat fst {};
        if (fstat(source.Get(), &fst) != 0 || !S_ISREG(fst.st_mode)) {
            return LEncryptFileResult::Skipped;
        }
        int flags = fcntl(source.Get(), F_GETFL);
        if (flags >= 0)
            fcntl(source.Get(), F_SETFL, flags & ~O_NONBLOCK);
        posix_fadvise(source.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        size = static_cast<uint64_t>(fst.st_size);
    }

    if (!WriteName(type, StoredFileName(sourcePath)))
        return LEncryptFileResult::WriteError;
    const off_t sizesAt = lseek(out_, 0, SEEK_CUR);
    unsigned char sizes[16] = {};
    PutU64(sizes, size);
    if (sizesAt < 0 || !LWriteFull(out_, sizes, sizeof sizes)) {
        failed_ = true;
        return LEncryptFileResult::WriteError;
    }

    // Payload; the sizes are written afterwards from what was really read,
    // so a file that changes meanwhile still gives a consistent record.
    std::vector<unsigned char> buffer(kBatchChunks * kChunkSize);
    uint64_t plainBytes = 0;
    uint64_t payload = 0;
    uint64_t chunks = 0;
    bool stopped = false;
    size_t memoryOffset = 0;
    for (;;) {
        size_t got = 0;
        if (type == kRecordLink) {
            got = std::min(buffer.size(), linkData.size() - memoryOffset);
            std::memcpy(buffer.data(), linkData.data() + memoryOffset, got);
            memoryOffset += got;
        } else {
            long long n = LReadFull(source.Get(), buffer.data(), buffer.size());
            if (n < 0)
                n = 0;  // a read error ends the file like its end
            got = static_cast<size_t>(n);
        }
        if (got == 0)
            break;
        size_t batchChunks = (got + kChunkSize - 1) / kChunkSize;
        std::memset(buffer.data() + got, 0, batchChunks * kChunkSize - got);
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
        if (keep > 0) {
            EncipherChunks(buffer.data(), keep * kChunkSize);
            if (!LWriteFull(out_, buffer.data(), keep * kChunkSize)) {
                failed_ = true;
                return LEncryptFileResult::WriteError;
            }
        }
        const uint64_t before = chunks;
        chunks += keep;
        payload += keep * kChunkSize;
        plainBytes += std::min<uint64_t>(got, keep * kChunkSize);
        if (chunks / kProgressChunks != before / kProgressChunks && size > 0) {
            double part = static_cast<double>(plainBytes) / static_cast<double>(size);
            if (part > 1.0)
                part = 1.0;
            process.SetProgress(start + step * part);
        }
        if (stopped || got < buffer.size())
            break;
    }

    PutU64(sizes, plainBytes);
    PutU64(sizes + 8, payload);
    if (pwrite(out_, sizes, sizeof sizes, sizesAt) != static_cast<ssize_t>(sizeof sizes)) {
        failed_ = true;
        return LEncryptFileResult::WriteError;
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
