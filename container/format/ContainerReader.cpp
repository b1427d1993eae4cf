#include "container/format/ContainerReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <unordered_set>
#include <vector>

#include "container/format/ChunkCipher.h"
#include "container/format/ContainerFormat.h"
#include "container/format/NewFile.h"
#include "container/format/SmallFileWriter.h"
#include "container/format/TemporaryNames.h"
#include "crypto/Blowfish.h"
#include "crypto/Digest.h"
#include "util/FileDescriptor.h"
#include "util/Folder.h"
#include "util/LongPath.h"
#include "util/Path.h"

using namespace zefcontainer;

namespace {

constexpr uint64_t kProgressChunks = 500;

uint32_t GetU32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t GetU64(const unsigned char* p) {
    return uint64_t(GetU32(p)) | uint64_t(GetU32(p + 4)) << 32;
}

// The check field compared with the password's MD5 text: XORed back, up to
// its first zero byte, ignoring case.
bool CheckFieldMatches(const unsigned char* field, size_t length, const std::string& password) {
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        char c = static_cast<char>(field[i] ^ kCheckXor);
        if (c == '\0')
            break;
        text.push_back(c);
    }
    return LEqualsIgnoreCase(text, LMD5CreateDigest(password.data(), password.size()));
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// Splits a folder name into components; false when it is absolute or has
// an empty, "." or ".." component.
bool SplitFolderName(const std::string& name, std::vector<std::string>& components) {
    components.clear();
    if (name.empty())
        return true;  // the output folder itself
    size_t begin = 0;
    for (;;) {
        size_t end = begin;
        while (end < name.size() && !IsSeparator(name[end]))
            ++end;
        std::string part = name.substr(begin, end - begin);
        if (part.empty() || part == "." || part == "..")
            return false;
        components.push_back(std::move(part));
        if (end == name.size())
            return true;
        begin = end + 1;
    }
}

std::string Reason(int error) {
    return std::strerror(error);
}

// What stands at a path that is not a plain file or folder, for messages.
const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISFIFO(mode))
        return "a pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "a file";
}

class Reader {
public:
    Reader(const LContainerReadOptions& options, LProcessInterface& process)
        : options_(options), process_(process) {}

    LContainerReadResult Run(const std::string& containerPath);

private:
    LContainerReadResult Fail(LContainerReadError error, std::string text) {
        // What the small files' worker did comes first; a write that failed
        // there ended the job before anything after it.
        DrainSmallFiles();
        if (smallWriteError_ != 0 && (error != LContainerReadError::WriteFailed || text.empty())) {
            error = LContainerReadError::WriteFailed;
            text =
                "Could not write \"" + smallWriteTarget_ + "\" (" + Reason(smallWriteError_) + ").";
        }
        result_.result = error == LContainerReadError::Stopped ? eProcessStopped : eProcessError;
        result_.error = error;
        // Entries passed over before the failure or the stop are named too.
        if (!result_.notCreated.Empty() && error != LContainerReadError::NotCreated)
            text += (text.empty() ? "" : " ") + LNotCreatedText(result_.notCreated);
        // Names come from the container: one line, whatever they hold.
        result_.errorText = LOneLine(std::move(text));
        return result_;
    }
    LContainerReadResult Damaged(const std::string& what) {
        return Fail(LContainerReadError::Damaged, "The encrypted file is damaged: " + what + ".");
    }
    void NotCreated(const std::string& path, const std::string& reason, bool folder = false) {
        DrainSmallFiles();  // the list stays in container order
        result_.notCreated.Add(path, reason, folder);
    }
    // Waits for the small files handed to the worker and takes their outcomes.
    void DrainSmallFiles();
    void ShortFile(const std::string& target, uint64_t stored, uint64_t recorded);
    std::string ShortFilesText() const;
    const std::shared_ptr<LFileDescriptor>& CurrentFolder() const {
        return currentIsOutput_ ? outFolder_ : currentFolder_;
    }
    int CurrentDir() const { return CurrentFolder()->Get(); }
    // Reads through a buffer so that small records cost no system call
    // each; large reads go straight to the caller's memory.
    bool ReadExact(void* buffer, size_t length) {
        if (length == 0)
            return true;  // an empty name: its buffer may be null
        if (length > Remaining())
            return false;
        unsigned char* out = static_cast<unsigned char*>(buffer);
        size_t have = std::min(length, inEnd_ - inPos_);
        std::memcpy(out, inBuf_.get() + inPos_, have);
        inPos_ += have;
        size_t need = length - have;
        if (need >= inBufSize_) {
            long long n = LReadFull(in_.Get(), out + have, need);
            if (n < 0 || static_cast<size_t>(n) != need)
                return false;
        } else if (need > 0) {
            long long n = LReadFull(in_.Get(), inBuf_.get(), inBufSize_);
            if (n < 0 || static_cast<size_t>(n) < need)
                return false;
            inPos_ = 0;
            inEnd_ = static_cast<size_t>(n);
            std::memcpy(out + have, inBuf_.get(), need);
            inPos_ = need;
        }
        position_ += length;
        return true;
    }
    uint64_t Remaining() const { return position_ < fileSize_ ? fileSize_ - position_ : 0; }
    bool SkipBytes(uint64_t length) {
        if (length > Remaining())
            return false;
        const uint64_t buffered = inEnd_ - inPos_;
        position_ += length;
        if (length <= buffered) {
            inPos_ += static_cast<size_t>(length);
            return true;
        }
        inPos_ = inEnd_ = 0;
        return lseek(in_.Get(), static_cast<off_t>(position_), SEEK_SET) >= 0;
    }
    void Decipher(unsigned char* data, size_t length) { cipher_->Apply(data, length); }
    bool EnterFolder(const std::string& name);
    // Applies the overwrite decision to an existing entry; false on Cancel.
    // replacing: something is there that the new entry is to replace.
    bool HandleExisting(const std::string& name, const std::string& target, bool& skip,
                        bool& cancel, bool& replacing);
    LProcessResult WriteFile(const std::string& name, const std::string& target, uint64_t fileSize,
                             uint64_t payloadLength, double base, double share, bool replacing);
    void CreateLink(const std::string& name, const std::string& target, const char* linkTarget);

    const LContainerReadOptions& options_;
    LProcessInterface& process_;
    LContainerReadResult result_;
    LFileDescriptor in_;
    uint64_t fileSize_ = 0;
    uint64_t position_ = 0;  // bytes of the container consumed
    // Read-ahead for records, at most 256 KiB and no larger than the file.
    std::unique_ptr<unsigned char[]> inBuf_;
    size_t inBufSize_ = 0;
    size_t inPos_ = 0;
    size_t inEnd_ = 0;
    uint32_t algorithm_ = 0;
    std::unique_ptr<LChunkCipher> cipher_;
    // Deciphers on the worker pool and writes to sinkFd_ in order.
    std::unique_ptr<LChunkPipeline> pipeline_;
    // Writes small files on a worker while the records after them are read.
    std::unique_ptr<LSmallFileWriter> smallFiles_;
    int smallWriteError_ = 0;  // errno of the first failed write there
    std::string smallWriteTarget_;
    // Files stored with fewer bytes than their recorded size (named up to
    // kNamedShortFiles).
    static constexpr size_t kNamedShortFiles = 10;
    size_t shortFiles_ = 0;
    std::vector<std::string> shortNamed_;
    int sinkFd_ = -1;
    int sinkError_ = 0;  // errno of the sink's failed write
    // Shared with the small files' worker, which may still write into a
    // folder the reader has left.
    std::shared_ptr<LFileDescriptor> outFolder_ = std::make_shared<LFileDescriptor>();
    std::shared_ptr<LFileDescriptor> currentFolder_;  // null: files of this folder are passed over
    bool currentIsOutput_ = true;
    std::string currentPath_;    // output folder joined with the current folder name
    std::string folderProblem_;  // why the current folder is not usable
    std::set<std::string> reportedFolders_;
    LTemporaryNames names_;
    // The current folder was made by this read: nothing was in it but what
    // the read put there, so a name not seen in it before needs no look.
    bool outputFresh_ = false;
    bool currentFresh_ = false;
    std::unordered_set<uint64_t> freshNames_;  // hashes of the names put there
    dev_t containerDevice_ = 0;
    ino_t containerInode_ = 0;
};

bool Reader::EnterFolder(const std::string& name) {
    std::vector<std::string> components;
    if (!SplitFolderName(name, components))
        return false;
    std::string display = options_.outputFolder;
    currentFolder_.reset();
    currentIsOutput_ = components.empty();
    // Entered again, the output folder holds what was put there before.
    currentFresh_ = components.empty() && outputFresh_ && freshNames_.empty();
    outputFresh_ = false;
    freshNames_.clear();
    folderProblem_.clear();
    int fd = outFolder_->Get();
    LFileDescriptor walk;
    bool ok = true;
    for (const std::string& part : components) {
        display = LPathJoin(display, part);
        if (!ok)
            continue;
        // A file of that name still being written goes in first, as if the
        // files were written one after the other.
        if (smallFiles_ && smallFiles_->IsPending(display))
            DrainSmallFiles();
        std::string reason;
        const bool made = mkdirat(fd, part.c_str(), 0777) == 0;
        if (!made && errno != EEXIST)
            reason = Reason(errno);
        currentFresh_ = made;
        // Never through a link: a link inside the output folder named like
        // a folder of the container leaves that folder's files out.
        int next = reason.empty()
                       ? openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                       : -1;
        if (next < 0 && reason.empty()) {
            const int error = errno;
            struct stat st {};
            if (fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
                reason = std::string(KindOf(st.st_mode)) + " of that name is in the way";
            else
                reason = Reason(error);
        }
        if (next < 0) {
            ok = false;
            if (reportedFolders_.insert(display).second)
                NotCreated(display, reason, true);
            folderProblem_ = "its folder could not be created";
            continue;
        }
        walk.Reset(next);
        fd = walk.Get();
    }
    currentPath_ = display;
    if (ok && !components.empty())
        currentFolder_ = std::make_shared<LFileDescriptor>(std::move(walk));
    if (!ok)
        currentIsOutput_ = false;
    return true;
}

bool Reader::HandleExisting(const std::string& name, const std::string& target, bool& skip,
                            bool& cancel, bool& replacing) {
    skip = cancel = replacing = false;
    struct stat st {};
    if (fstatat(CurrentDir(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return true;
    // The container being read (by any of its names) is never replaced:
    // that would lose every file after this one.
    if (st.st_dev == containerDevice_ && st.st_ino == containerInode_) {
        NotCreated(target, "it is the encrypted file being read");
        skip = true;
        return true;
    }
    if (!options_.overwriteAll && options_.askOverwrite) {
        switch (options_.askOverwrite(target)) {
            case LOverwriteDecision::Overwrite:
                break;
            case LOverwriteDecision::Skip:
                skip = true;
                return true;
            case LOverwriteDecision::Cancel:
                cancel = true;
                return false;
        }
    }
    // A folder is never replaced. Anything else (a file, a link, a planted
    // hard link) is replaced by the rename of the finished entry, never
    // written through.
    if (S_ISDIR(st.st_mode)) {
        NotCreated(target, "a folder of that name is in the way");
        skip = true;
        return true;
    }
    replacing = true;
    return true;
}

LProcessResult Reader::WriteFile(const std::string& name, const std::string& target,
                                 uint64_t fileSize, uint64_t payloadLength, double base,
                                 double share, bool replacing) {
    // A file that replaces another is written under a private name and
    // renamed over it; a new one is made without a name where the file
    // system can.
    bool unnamed = !replacing;
    LNewFile out;
    if (!out.Create(CurrentDir(), names_, unnamed)) {
        // cannot be created: named at the end, its payload is passed over
        NotCreated(target, Reason(errno));
        if (SkipBytes(payloadLength))
            return eProcessSuccess;
        Damaged("it ends inside \"" + target + "\"");
        return eProcessError;
    }
    // Each batch is read here while the workers decipher the ones before
    // it; the pipeline writes them in order. Whatever ends this early
    // leaves nothing behind but the old entry.
    LChunkPipeline& pipeline = *pipeline_;
    sinkFd_ = out.Get();
    sinkError_ = 0;
    const auto abandon = [&]() {
        pipeline.Abandon();
        out.Abandon();
    };
    const auto writeFailed = [&](int error) {
        abandon();
        Fail(LContainerReadError::WriteFailed,
             "Could not write \"" + target + "\" (" + Reason(error) + ").");
        return eProcessError;
    };
    uint64_t left = payloadLength;
    uint64_t written = 0;
    uint64_t chunks = 0;
    while (left > 0) {
        const size_t batch =
            static_cast<size_t>(std::min<uint64_t>(left, LChunkPipeline::kBatchBytes));
        unsigned char* buffer = pipeline.Next();
        if (pipeline.Failed())
            break;
        if (!ReadExact(buffer, batch)) {
            abandon();
            Damaged("it ends inside \"" + target + "\"");
            return eProcessError;
        }
        const size_t batchChunks = batch / kChunkSize;
        bool stop = false;
        size_t keep = batchChunks;
        for (size_t i = 0; i < batchChunks; ++i) {
            if (process_.IsToStop()) {
                stop = true;
                keep = i;
                break;
            }
        }
        const uint64_t plain = std::min<uint64_t>(keep * kChunkSize, fileSize - written);
        // Only the file's own bytes are deciphered, not the chunk's padding.
        const uint64_t cipherBytes = std::min<uint64_t>(keep * kChunkSize, (plain + 7) / 8 * 8);
        pipeline.Push(static_cast<size_t>(cipherBytes), static_cast<size_t>(plain));
        written += plain;
        if (stop) {
            abandon();
            Fail(LContainerReadError::Stopped, "");
            return eProcessStopped;
        }
        const uint64_t before = chunks;
        chunks += batchChunks;
        left -= batch;
        if (chunks / kProgressChunks != before / kProgressChunks) {
            process_.SetProgress(base +
                                 share * (double(payloadLength - left) / double(payloadLength)));
        }
    }
    if (!pipeline.Flush())
        return writeFailed(sinkError_ != 0 ? sinkError_ : EIO);
    // An old file is replaced only by one that is on the disk.
    if (replacing && !LFsync(out.Get()))
        return writeFailed(errno);
    // A stop that came while it was flushed keeps the old file.
    if (replacing && process_.IsToStop()) {
        abandon();
        Fail(LContainerReadError::Stopped, "");
        return eProcessStopped;
    }
    switch (out.Place(name)) {
        case LNewFile::Placed::Yes:
            break;
        case LNewFile::Placed::CloseFailed:
            Fail(LContainerReadError::WriteFailed,
                 "Could not write \"" + target + "\" (" + Reason(errno) + ").");
            return eProcessError;
        case LNewFile::Placed::Refused:
            // for example another user's file in a folder with the sticky bit
            NotCreated(target, Reason(errno));
            return eProcessSuccess;
    }
    ++result_.filesWritten;
    return eProcessSuccess;
}

void Reader::CreateLink(const std::string& name, const std::string& target,
                        const char* linkTarget) {
    const int dir = CurrentDir();
    if (*linkTarget == '\0') {
        NotCreated(target, "the link has no target");
        return;
    }
    std::string temporary;
    for (int attempt = 0;; ++attempt) {
        temporary = names_.Next();
        if (symlinkat(linkTarget, dir, temporary.c_str()) == 0)
            break;
        if (errno != EEXIST || attempt == 100) {
            NotCreated(target, Reason(errno));
            return;
        }
    }
    if (!LRenameAt(dir, temporary.c_str(), dir, name.c_str())) {
        const int error = errno;
        unlinkat(dir, temporary.c_str(), 0);
        NotCreated(target, Reason(error));
        return;
    }
    ++result_.filesWritten;
}

LContainerReadResult Reader::Run(const std::string& containerPath) {
    // Without O_NONBLOCK opening a pipe would wait for a writer.
    in_.Reset(LOpenAnyLength(containerPath, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (!in_.IsValid())
        return Fail(LContainerReadError::NotAContainer,
                    "Could not open \"" + containerPath + "\" (" + Reason(errno) + ").");
    if (fstat(in_.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return Fail(
            LContainerReadError::NotAContainer,
            "\"" + containerPath + "\" is " + KindOf(st.st_mode) + ", not an encrypted file.");
    }
    fcntl(in_.Get(), F_SETFL, fcntl(in_.Get(), F_GETFL) & ~O_NONBLOCK);
    posix_fadvise(in_.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    fileSize_ = static_cast<uint64_t>(st.st_size);
    inBufSize_ = static_cast<size_t>(std::clamp<uint64_t>(fileSize_, 1, 256 * 1024));
    inBuf_.reset(new unsigned char[inBufSize_]);
    containerDevice_ = st.st_dev;
    containerInode_ = st.st_ino;

    unsigned char header[20];
    if (!ReadExact(header, sizeof header) || GetU32(header) != kMagic ||
        GetU32(header + 4) != kVersion) {
        return Fail(LContainerReadError::InvalidHeader, "");
    }
    result_.fileCount = GetU32(header + 8);
    algorithm_ = GetU32(header + 12) == kAlgorithmBlowfish ? kAlgorithmBlowfish : kAlgorithmDes;
    unsigned char check[kCheckLength];
    if (!ReadExact(header, 4))
        return Damaged("the password check is missing");
    if (GetU32(header) != kCheckLength)
        return Damaged("the password check has a wrong length");
    if (!ReadExact(check, sizeof check))
        return Damaged("the password check is missing");
    if (!CheckFieldMatches(check, sizeof check, options_.password)) {
        return Fail(LContainerReadError::InvalidPassword, "Invalid password");
    }
    cipher_ = std::make_unique<LChunkCipher>(algorithm_, options_.password,
                                             LChunkCipher::Direction::Decipher);
    pipeline_ = std::make_unique<LChunkPipeline>(
        *cipher_,
        [this](const unsigned char* data, size_t length) {
            if (LWriteFull(sinkFd_, data, length))
                return true;
            sinkError_ = errno;
            return false;
        },
        options_.pool ? *options_.pool : LWorkerPool::Shared(),
        // No payload is longer than what is left of the file.
        static_cast<size_t>(std::min<uint64_t>(Remaining(), LChunkPipeline::kCapacity)));
    smallFiles_ = std::make_unique<LSmallFileWriter>(
        *cipher_, options_.pool ? *options_.pool : LWorkerPool::Shared());
    const LBlowfishKey& nameKey = LBlowfishCachedKey(kNameKey);

    if (!LPathIsFolder(options_.outputFolder)) {
        // Fresh only when made right here (not found made by someone else).
        outputFresh_ = mkdir(options_.outputFolder.c_str(), 0777) == 0;
        if (!outputFresh_)
            LCreateFolder(options_.outputFolder, true);
    }
    currentFresh_ = outputFresh_;
    outFolder_->Reset(open(options_.outputFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!outFolder_->IsValid()) {
        return Fail(LContainerReadError::OutputFolder,
                    "Could not create folder \"" + options_.outputFolder + "\".");
    }
    currentIsOutput_ = true;
    currentPath_ = options_.outputFolder;

    const uint32_t count = result_.fileCount;
    const double share = count > 0 ? 1.0 / count : 0.0;
    double base = 0.0;
    std::vector<unsigned char> nameBuffer;
    // After the counted files only folder records may follow; they are
    // read to the end of the file, so that a whole file record beyond the
    // count (a damaged count) is not dropped in silence. They are not
    // made: when folders were compressed, their records come after the
    // archive and their contents live in it, named from inside the
    // folder. Bytes there that make no whole record are not the
    // container's: they are passed over.
    for (uint32_t done = 0; done < count || Remaining() > 0;) {
        if (smallFiles_->Failed())
            return Fail(LContainerReadError::WriteFailed, "");
        if (process_.IsToStop())
            return Fail(LContainerReadError::Stopped, "");
        const bool beyond = done >= count;
        unsigned char start[8];
        if (!ReadExact(start, sizeof start)) {
            if (beyond)
                break;
            return Damaged("it ends before its last file");
        }
        const uint32_t type = GetU32(start);
        const uint32_t nameLength = GetU32(start + 4);
        if (type != kRecordFile && type != kRecordFolder && type != kRecordLink) {
            if (beyond)
                break;
            return Damaged("a record has an unknown type");
        }
        if (nameLength > kMaxNameLength) {
            if (beyond)
                break;
            return Damaged("a name is too long");
        }
        nameBuffer.assign(PaddedLength(nameLength), 0);
        if (!ReadExact(nameBuffer.data(), nameBuffer.size())) {
            if (beyond)
                break;
            return Damaged("it ends before its last file");
        }
        LBlowfishDecryptBuffer(nameKey, nameBuffer.data(), nameBuffer.size());
        std::string name(reinterpret_cast<const char*>(nameBuffer.data()), nameLength);
        name = name.substr(0, std::min(name.size(), std::strlen(name.c_str())));

        if (type == kRecordFolder) {
            if (done >= count)
                continue;
            if (!name.empty() && IsSeparator(name[0]))
                name.erase(0, 1);
            if (!EnterFolder(name))
                return Damaged("a folder name leaves the output folder");
            continue;
        }

        const size_t cut = name.find_last_of("/\\");
        const std::string leaf = cut == std::string::npos ? name : name.substr(cut + 1);
        if (leaf.empty() || leaf == "." || leaf == "..") {
            if (beyond)
                break;
            return Damaged("a file has no valid name");
        }
        // Beyond the count, a file's type and a whole, valid name make a
        // file the count leaves out, even when the file is cut after them.
        if (beyond)
            return Damaged("it holds more files than its header counts");
        unsigned char sizes[16];
        if (!ReadExact(sizes, sizeof sizes))
            return Damaged("it ends before its last file");
        const uint64_t recordedSize = GetU64(sizes);
        const uint64_t payloadLength = GetU64(sizes + 8);
        std::string target = LPathJoin(currentPath_, leaf);
        std::replace(target.begin(), target.end(), '\\', '/');
        if (payloadLength % kChunkSize != 0)
            return Damaged("the sizes recorded for \"" + target + "\" disagree");
        if (payloadLength > Remaining())
            return Damaged("it ends inside \"" + target + "\"");
        // A file that shrank while it was stored (its size is taken before
        // it is read): what is stored is written, and the file named. The
        // size is not made up with zeros: nothing in the container vouches
        // for it.
        const bool storedShort = type == kRecordFile && payloadLength < recordedSize;
        const uint64_t plainSize = storedShort ? payloadLength : recordedSize;
        if (!storedShort && payloadLength < recordedSize) {
            return Damaged("the sizes recorded for \"" + target + "\" disagree");
        }
        if (type == kRecordLink &&
            (plainSize > kMaxLinkSize || payloadLength > PaddedLength(kMaxLinkSize) + kChunkSize)) {
            return Damaged("the link \"" + target + "\" is too long");
        }
        process_.SetStatus(type == kRecordLink ? target.c_str() : leaf.c_str(), 1);

        const bool folderUsable = currentIsOutput_ || currentFolder_;
        // An earlier file of the same name must be in place before this one
        // is looked at (a damaged container may repeat names).
        if (folderUsable && smallFiles_->IsPending(target))
            DrainSmallFiles();
        // In a folder this read made, only a name it already put there can
        // be in the way (a damaged container may repeat names).
        const bool mayExist =
            !currentFresh_ || !freshNames_.insert(std::hash<std::string>{}(leaf)).second;
        bool skip = !folderUsable;
        bool cancel = false;
        bool replacing = false;
        if (!folderUsable)
            NotCreated(target, folderProblem_);
        else if (mayExist)
            HandleExisting(leaf, target, skip, cancel, replacing);
        if (cancel)
            return Fail(LContainerReadError::Stopped, "");

        if (skip) {
            if (!SkipBytes(payloadLength))
                return Damaged("it ends inside \"" + target + "\"");
        } else if (type == kRecordLink) {
            std::vector<unsigned char> data(std::max<uint64_t>(plainSize, payloadLength) + 1, 0);
            if (!ReadExact(data.data(), payloadLength))
                return Damaged("it ends inside \"" + target + "\"");
            Decipher(data.data(), payloadLength);
            // Nothing is made after a small file's write has failed.
            DrainSmallFiles();
            if (smallWriteError_ != 0)
                return Fail(LContainerReadError::WriteFailed, "");
            CreateLink(leaf, target, reinterpret_cast<const char*>(data.data()));
        } else {
            if (storedShort)
                ShortFile(target, payloadLength, recordedSize);
            if (!replacing && payloadLength <= LSmallFileWriter::kMaxPayload) {
                unsigned char* room = smallFiles_->Reserve(payloadLength);
                if (!ReadExact(room, payloadLength))
                    return Damaged("it ends inside \"" + target + "\"");
                // Only the file's own bytes are deciphered, not the padding.
                smallFiles_->Add(CurrentFolder(), leaf, target, payloadLength,
                                 std::min<uint64_t>(payloadLength, (plainSize + 7) / 8 * 8),
                                 plainSize);
            } else {
                // A large file, or one that replaces another (asked about
                // and flushed): written here, after the small files before
                // it.
                DrainSmallFiles();
                if (smallWriteError_ != 0)
                    return Fail(LContainerReadError::WriteFailed, "");
                LProcessResult r =
                    WriteFile(leaf, target, plainSize, payloadLength, base, share, replacing);
                if (r != eProcessSuccess)
                    return result_;
            }
        }
        ++done;
        // Counted, not summed: shares added one by one fall short of 1.0.
        base = double(done) / double(count);
        process_.SetProgress(base);
    }
    DrainSmallFiles();
    if (smallWriteError_ != 0)
        return Fail(LContainerReadError::WriteFailed, "");
    // Every record is done, also in a container without files.
    process_.SetProgress(1.0);
    if (!result_.notCreated.Empty() || shortFiles_ > 0) {
        std::string text;
        if (!result_.notCreated.Empty())
            text = LNotCreatedText(result_.notCreated);
        if (shortFiles_ > 0)
            text += (text.empty() ? "" : " ") + ShortFilesText();
        return Fail(LContainerReadError::NotCreated, text);
    }
    return result_;
}

void Reader::ShortFile(const std::string& target, uint64_t stored, uint64_t recorded) {
    if (shortFiles_++ < kNamedShortFiles)
        shortNamed_.push_back(LOneLine(target) + " (" + std::to_string(stored) + " of " +
                              std::to_string(recorded) + " bytes)");
}

std::string Reader::ShortFilesText() const {
    std::string text = shortFiles_ == 1 ? "1 file is" : std::to_string(shortFiles_) + " files are";
    text += " stored with fewer bytes than recorded, and written as stored: ";
    for (size_t i = 0; i < shortNamed_.size(); ++i)
        text += (i > 0 ? ", " : "") + shortNamed_[i];
    if (shortFiles_ > shortNamed_.size())
        text += ", and " + std::to_string(shortFiles_ - shortNamed_.size()) + " more";
    return text + ".";
}

void Reader::DrainSmallFiles() {
    if (!smallFiles_)
        return;
    std::vector<LSmallFileWriter::Outcome> outcomes;
    smallFiles_->Finish(outcomes);
    for (LSmallFileWriter::Outcome& outcome : outcomes) {
        if (outcome.written) {
            ++result_.filesWritten;
        } else if (!outcome.notCreated.empty()) {
            result_.notCreated.Add(outcome.target, outcome.notCreated, false);
        } else if (outcome.writeError != 0 && smallWriteError_ == 0) {
            smallWriteError_ = outcome.writeError;
            smallWriteTarget_ = outcome.target;
        }
    }
}

}  // namespace

LContainerReadResult LContainerRead(const std::string& containerPath,
                                    const LContainerReadOptions& options,
                                    LProcessInterface& process) {
    Reader reader(options, process);
    return reader.Run(containerPath);
}

std::string LContainerOpenProblem(const std::string& containerPath) {
    LFileDescriptor in(LOpenAnyLength(containerPath, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!in.IsValid())
        return "Could not open \"" + containerPath + "\" (" + Reason(errno) + ").";
    struct stat st {};
    if (fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return "\"" + containerPath + "\" is " + KindOf(st.st_mode) + ", not an encrypted file.";
    return std::string();
}

void LNotCreatedList::Add(std::string path, std::string reason, bool folder) {
    ++(folder ? folders_ : files_);
    if (named_.size() < kNamed)
        named_.push_back({std::move(path), std::move(reason), folder});
}

std::string LOneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', '?');
    std::replace(text.begin(), text.end(), '\r', '?');
    return text;
}

std::string LNotCreatedText(const LNotCreatedList& entries) {
    const auto count = [](size_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    std::string text;
    if (entries.Files() > 0)
        text = count(entries.Files(), "file", "files");
    if (entries.Folders() > 0)
        text += (text.empty() ? "" : " and ") + count(entries.Folders(), "folder", "folders");
    text += " could not be created: ";
    const std::vector<LNotCreatedList::Entry>& named = entries.Named();
    for (size_t i = 0; i < named.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += LOneLine(named[i].path) + " (" + named[i].reason + ")";
    }
    const size_t total = entries.Files() + entries.Folders();
    if (total > named.size())
        text += ", and " + std::to_string(total - named.size()) + " more";
    return text + ".";
}

std::string LContainerHeaderProblem(const std::string& containerPath) {
    if (std::string problem = LContainerOpenProblem(containerPath); !problem.empty())
        return problem;
    LFileDescriptor in(LOpenAnyLength(containerPath, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    unsigned char header[24 + kCheckLength];
    if (!in.IsValid() ||
        pread(in.Get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        GetU32(header) != kMagic || GetU32(header + 4) != kVersion ||
        GetU32(header + 20) != kCheckLength) {
        return "\"" + containerPath + "\" is not an encrypted file, or it is damaged.";
    }
    return std::string();
}

bool LCryptCheckPassword(const std::string& containerPath, const std::string& password) {
    LFileDescriptor in(LOpenAnyLength(containerPath, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (!in.IsValid() || fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    unsigned char field[4 + kCheckLength];
    if (pread(in.Get(), field, sizeof field, 20) != static_cast<ssize_t>(sizeof field)) {
        return false;
    }
    if (GetU32(field) != kCheckLength)
        return false;
    return CheckFieldMatches(field + 4, kCheckLength, password);
}
