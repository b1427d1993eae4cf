#pragma once
// Writes a container: header and password check, folder records, file and
// link records, and finally the file count. Plain C++/POSIX.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "container/format/ChunkCipher.h"
#include "container/format/SourceReader.h"
#include "task/ProcessInterface.h"

enum class LEncryptFileResult {
    Written,     // one file or link record was written
    Skipped,     // the source could not be opened or is no regular file:
                 // nothing written (Problem() says why)
    Stopped,     // stop requested while the file was written
    WriteError,  // the container could not be written
};

class LContainerWriter {
public:
    // out: the container, open for writing at offset 0 (not owned). The
    // payload is enciphered on the pool's workers.
    LContainerWriter(int out, uint32_t algorithm, const std::string& password,
                     LWorkerPool& pool = LWorkerPool::Shared());
    LContainerWriter(const LContainerWriter&) = delete;
    LContainerWriter& operator=(const LContainerWriter&) = delete;

    // The container will be flushed to the disk when done (it replaces an
    // existing file): its write-back starts while it grows.
    void SetFlushFollows(bool flushFollows) { earlyWriteback_ = flushFollows; }
    // The sources the following EncryptFile calls will name, in that order:
    // they are opened, and small ones read, on the workers ahead of time.
    void ReadAhead(std::vector<std::string> sourcePaths);
    // Header with a file count of 0, and the password check.
    bool WriteHeader();
    // A folder record; relativePath begins with '/' except below the root.
    bool WriteFolder(const std::string& relativePath);
    // One file or link record for the source (links are stored as links).
    // Advances progress by step when done (also when skipped) and reports
    // progress + step * done/size every 500 chunks.
    // Records are enciphered on the workers and written in order while the
    // next files are read: a write error shows at a later call or at
    // Finish, which writes everything still pending.
    LEncryptFileResult EncryptFile(LProcessInterface& process, const std::string& sourcePath,
                                   double& progress, double step);
    // Writes the count of file and link records at its place.
    bool Finish();

    uint32_t FileCount() const { return fileCount_; }
    // Why the last EncryptFile left its source out, or what went wrong
    // while it was read; empty when nothing did.
    const std::string& Problem() const { return problem_; }

    // The name stored for a file or link record: the path when it fits the
    // classic bound, else its shortest trailing part of whole components
    // that fits (the reader uses only the last component).
    static std::string StoredFileName(const std::string& sourcePath);

private:
    // Writes finished batches to the container (on the caller's thread).
    bool Sink(const unsigned char* data, size_t length);
    // Copies bytes that need no payload cipher into the pack.
    bool AddToPack(const unsigned char* data, size_t length);
    // Hands the pack to the pipeline.
    void PushPack();
    static void AppendName(std::vector<unsigned char>& record, uint32_t type,
                           const std::string& name);

    int out_;
    LWorkerPool& pool_;
    std::unique_ptr<LSourcePrefetch> prefetch_;
    uint32_t algorithm_;
    std::string password_;
    LChunkCipher cipher_;
    // Enciphers on the worker pool and writes to out_ in order; kept for
    // every file so that its buffers are allocated once.
    std::unique_ptr<LChunkPipeline> pipeline_;
    size_t packUsed_ = 0;    // bytes of the pipeline's current buffer in use
    uint64_t position_ = 0;  // container offset where that buffer goes
    uint64_t written_ = 0;   // bytes of the container written so far
    uint64_t kicked_ = 0;    // bytes whose write-back was started
    bool earlyWriteback_ = false;
    uint32_t fileCount_ = 0;
    bool failed_ = false;
    std::string problem_;
};
