#include "container/age/AgeContainer.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "container/age/AgeArmor.h"
#include "container/format/SourceReader.h"
#include "util/FileDescriptor.h"
#include "util/Folder.h"
#include "util/LongPath.h"
#include "util/Path.h"
#include "util/TempFile.h"

using namespace zefage;

namespace {

constexpr size_t kReadBlock = 1024 * 1024;
constexpr uint64_t kProgressBytes = 4 * 1024 * 1024;

// The shared worker pool, or a pool of its own when a number is asked for.
class Workers {
public:
    explicit Workers(unsigned count) {
        if (count)
            own_ = std::make_unique<LWorkerPool>(count);
    }
    LWorkerPool& Pool() { return own_ ? *own_ : LWorkerPool::Shared(); }

private:
    std::unique_ptr<LWorkerPool> own_;
};

LAgeResult Failure(AgeError error, std::string text = {}) {
    LAgeResult r;
    r.error = error;
    r.result = error == AgeError::Stopped ? eProcessStopped : eProcessError;
    // Names come from the archive or the user's files: one line, whatever
    // they hold.
    r.errorText = text.empty() ? AgeErrorText(error) : LOneLine(std::move(text));
    return r;
}

struct ArchiveWriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct ArchiveReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// ---------------------------------------------------------------- writing

class InputWriter {
public:
    InputWriter(LProcessInterface& process, AgeWriter& writer, uint64_t total)
        : process_(process), writer_(writer), total_(total) {}

    // Feeds plaintext to the age writer, reporting progress. The progress
    // is the files' data read against their total: the archive's headers
    // and padding, many times the data for small files, are in neither.
    AgeError Put(const void* data, size_t length) {
        if (AgeError e = writer_.Write(data, length); e != AgeError::None)
            return e;
        written_ += length;
        if (written_ - reported_ >= kProgressBytes) {
            reported_ = written_;
            if (total_)
                process_.SetProgress(std::min(1.0, double(dataRead_) / double(total_)));
            if (process_.IsToStop())
                return AgeError::Stopped;
        }
        return AgeError::None;
    }

    // The raw payload: one regular file.
    AgeError PutFile(const std::string& path) {
        // A named input that is a link stands for the file it leads to.
        LFileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        struct stat st {};
        if (!fd.IsValid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
            return AgeError::Read;
        if (!fd.IsValid())
            return AgeError::Read;
        std::vector<unsigned char> buffer(kReadBlock);
        for (;;) {
            const long long n = LReadFull(fd.Get(), buffer.data(), buffer.size());
            if (n < 0)
                return AgeError::Read;
            if (n == 0)
                break;
            dataRead_ += uint64_t(n);
            if (AgeError e = Put(buffer.data(), size_t(n)); e != AgeError::None)
                return e;
        }
        if (LSourceChanged(fd.Get(), st))
            problems.push_back({LPathFileName(path), "file changed as we read it", false});
        return AgeError::None;
    }

    // A tar archive of the inputs, each under its last path component.
    AgeError PutTree(const std::vector<std::string>& inputs, std::string& failedName) {
        std::unique_ptr<archive, ArchiveWriteFree> a(archive_write_new());
        if (!a || archive_write_set_format_pax(a.get()) != ARCHIVE_OK ||
            archive_write_open(a.get(), this, nullptr, &InputWriter::ArchiveWrite, nullptr) !=
                ARCHIVE_OK)
            return status_ != AgeError::None ? status_ : AgeError::Crypto;
        archive_ = a.get();
        for (const std::string& input : inputs) {
            std::string path = input;
            while (path.size() > 1 && path.back() == '/')
                path.pop_back();
            std::string name = LPathFileName(path);
            if (name.empty() || name == "/" || name == "." || name == "..")
                name = "files";
            if (AgeError e = AddEntry(path, name, failedName, true); e != AgeError::None)
                return e;
        }
        if (archive_write_close(a.get()) != ARCHIVE_OK)
            return status_ != AgeError::None ? status_ : AgeError::Write;
        return AgeError::None;
    }

private:
    static la_ssize_t ArchiveWrite(archive*, void* self, const void* data, size_t length) {
        InputWriter& w = *static_cast<InputWriter*>(self);
        w.status_ = w.Put(data, length);
        return w.status_ == AgeError::None ? la_ssize_t(length) : -1;
    }

    AgeError Fatal() { return status_ != AgeError::None ? status_ : AgeError::Write; }

    // Files that cannot be read are left out and named; the rest goes on.
    // A named input (named) that is a link stands for the file or folder it
    // leads to, as the user chose it for its contents; links inside folders
    // are kept as links.
    AgeError AddEntry(const std::string& path, const std::string& name, std::string& failedName,
                      bool named = false) {
        if (process_.IsToStop())
            return AgeError::Stopped;
        const auto leaveOut = [&](const std::string& reason) {
            problems.push_back({name, reason, true});
            return AgeError::None;
        };
        // A name the unpacking refuses (longer than a path may be) would
        // make the whole file unreadable: it is left out, and named.
        if (name.size() >= PATH_MAX)
            return leaveOut(std::strerror(ENAMETOOLONG));
        struct stat st {};
        if (LStatAnyLength(path, &st, false) != 0)
            return leaveOut(std::strerror(errno));
        bool follow = false;
        if (named && S_ISLNK(st.st_mode)) {
            struct stat target {};
            if (LStatAnyLength(path, &target, true) == 0 &&
                (S_ISREG(target.st_mode) || S_ISDIR(target.st_mode))) {
                st = target;
                follow = true;
            }
        }
        std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        LFileDescriptor fd;
        if (S_ISREG(st.st_mode)) {
            fd.Reset(LOpenAnyLength(
                path, O_RDONLY | (follow ? 0 : O_NOFOLLOW) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
            if (!fd.IsValid())
                return leaveOut(std::strerror(errno));
            if (fstat(fd.Get(), &st) != 0)
                return leaveOut(std::strerror(errno));
            if (!S_ISREG(st.st_mode))
                return leaveOut(LNotRegularFileReason(st.st_mode));  // replaced meanwhile
        } else if (S_ISLNK(st.st_mode)) {
            std::string target(size_t(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
            const ssize_t n = LReadLinkAnyLength(path, target.data(), target.size());
            if (n < 0)
                return leaveOut(std::strerror(errno));
            if (size_t(n) >= target.size())
                return leaveOut("file changed as we read it");
            target.resize(size_t(n));
            archive_entry_copy_stat(entry.get(), &st);
            archive_entry_set_size(entry.get(), 0);
            archive_entry_copy_symlink(entry.get(), target.c_str());
        } else if (!S_ISDIR(st.st_mode)) {
            // devices, pipes and sockets are not files to keep
            return leaveOut(LNotRegularFileReason(st.st_mode));
        }
        if (!S_ISLNK(st.st_mode))
            archive_entry_copy_stat(entry.get(), &st);
        archive_entry_copy_pathname(entry.get(), name.c_str());
        process_.SetStatus(LPathFileName(path).c_str(), 1);
        const int r = archive_write_header(archive_, entry.get());
        if (r == ARCHIVE_FATAL)
            return Fatal();
        if (r == ARCHIVE_FAILED) {
            failedName = path;
            return AgeError::None;
        }
        if (!S_ISDIR(st.st_mode))
            ++storedFiles;
        if (S_ISREG(st.st_mode)) {
            std::vector<unsigned char> buffer(kReadBlock);
            uint64_t left = uint64_t(st.st_size);
            bool named = false;
            while (left > 0) {
                const long long n =
                    LReadFull(fd.Get(), buffer.data(), std::min<uint64_t>(left, buffer.size()));
                if (n <= 0) {
                    // a read error, or shrunk while read: the entry is
                    // filled up with zeros, and named
                    problems.push_back(
                        {name, n < 0 ? std::strerror(errno) : "file changed as we read it", false});
                    named = true;
                    break;
                }
                dataRead_ += uint64_t(n);
                if (archive_write_data(archive_, buffer.data(), size_t(n)) < 0)
                    return Fatal();
                left -= uint64_t(n);
            }
            // grown or rewritten while read: stored as far as its size
            // went when it was opened, and named
            if (!named && LSourceChanged(fd.Get(), st))
                problems.push_back({name, "file changed as we read it", false});
            if (archive_write_finish_entry(archive_) == ARCHIVE_FATAL)
                return Fatal();
        } else if (S_ISDIR(st.st_mode)) {
            DIR* dir = LOpenDirAnyLength(path);
            if (!dir) {
                // the folder is in the archive, its contents are not
                problems.push_back({name, std::strerror(errno), true});
                return AgeError::None;
            }
            std::vector<std::string> children;
            errno = 0;
            while (dirent* e = readdir(dir)) {
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    children.emplace_back(e->d_name);
                errno = 0;
            }
            if (errno != 0)
                problems.push_back({name, std::strerror(errno), true});
            closedir(dir);
            std::sort(children.begin(), children.end());
            for (const std::string& child : children) {
                const std::string childPath = path == "/" ? "/" + child : path + "/" + child;
                if (AgeError e = AddEntry(childPath, name + "/" + child, failedName);
                    e != AgeError::None)
                    return e;
            }
        }
        return AgeError::None;
    }

public:
    std::vector<LAgeInputProblem> problems;
    size_t storedFiles = 0;  // files and links

private:
    LProcessInterface& process_;
    AgeWriter& writer_;
    uint64_t total_;         // the files' data (TreeSize)
    uint64_t dataRead_ = 0;  // of it, read so far
    uint64_t written_ = 0;   // handed to the writer: the archive, or the one file
    uint64_t reported_ = 0;  // written_ at the last report
    archive* archive_ = nullptr;
    AgeError status_ = AgeError::None;
};

uint64_t TreeSize(const std::string& path, int depth = 0) {
    struct stat st {};
    // a named input is followed (see AddEntry)
    if (LStatAnyLength(path, &st, depth == 0) != 0)
        return 0;
    if (S_ISREG(st.st_mode))
        return uint64_t(st.st_size);
    if (!S_ISDIR(st.st_mode) || depth > 256)
        return 0;
    uint64_t total = 0;
    if (DIR* dir = LOpenDirAnyLength(path)) {
        while (dirent* e = readdir(dir)) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                total += TreeSize(path + "/" + e->d_name, depth + 1);
        }
        closedir(dir);
    }
    return total;
}

// ---------------------------------------------------------------- reading

// A tar header block: the "ustar" magic and a matching checksum.
bool IsTarHeader(const unsigned char* block, size_t length) {
    if (length < 512 || std::memcmp(block + 257, "ustar", 5) != 0)
        return false;
    unsigned long stored = 0;
    bool digits = false;
    for (int i = 148; i < 156; ++i) {
        const unsigned char c = block[i];
        if (c >= '0' && c <= '7') {
            stored = stored * 8 + (c - '0');
            digits = true;
        } else if (c != ' ' && c != '\0') {
            return false;
        }
    }
    unsigned long sum = 0;
    for (int i = 0; i < 512; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : block[i];
    return digits && sum == stored;
}

// The archive's own top folder ("./" as "tar -C folder ." writes it):
// the output folder itself.
bool IsArchiveTop(std::string name) {
    while (name.compare(0, 2, "./") == 0)
        name.erase(0, 2);
    return name.empty() || name == ".";
}

// A name inside the archive, relative, without "..", "." only as a
// leading "./", and no empty component except a trailing "/".
bool SafeArchiveName(std::string name, std::string& clean) {
    while (name.compare(0, 2, "./") == 0)
        name.erase(0, 2);
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    if (name.empty() || name == "." || name[0] == '/')
        return false;
    // Longer than a path may be: it could be neither placed nor, nested
    // that deep, removed again from the unpacking folder.
    if (name.size() >= PATH_MAX)
        return false;
    size_t begin = 0;
    for (;;) {
        const size_t end = name.find('/', begin);
        const std::string part = name.substr(begin, end == std::string::npos ? end : end - begin);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (end == std::string::npos)
            break;
        begin = end + 1;
    }
    clean = name;
    return true;
}

class PayloadReader {
public:
    PayloadReader(AgeReader& reader, LProcessInterface& process, uint64_t fileSize)
        : reader_(reader), process_(process), fileSize_(fileSize) {}

    // The next authenticated block; length 0 at the authenticated end.
    AgeError Next(const unsigned char*& data, size_t& length) {
        if (havePeek_) {
            havePeek_ = false;
            data = peek_;
            length = peekLength_;
            return AgeError::None;
        }
        if (process_.IsToStop())
            return AgeError::Stopped;
        const AgeError e = reader_.Next(data, length);
        if (fileSize_ && reader_.Consumed() - reported_ >= kProgressBytes) {
            reported_ = reader_.Consumed();
            process_.SetProgress(std::min(1.0, double(reported_) / double(fileSize_)));
        }
        return e;
    }
    AgeError Peek(const unsigned char*& data, size_t& length) {
        const AgeError e = Next(data, length);
        if (e == AgeError::None) {
            havePeek_ = true;
            peek_ = data;
            peekLength_ = length;
        }
        return e;
    }
    // Reads to the end, so that the last chunk is known to authenticate.
    AgeError Drain() {
        for (;;) {
            const unsigned char* data = nullptr;
            size_t length = 0;
            const AgeError e = Next(data, length);
            if (e != AgeError::None || length == 0)
                return e;
        }
    }

    AgeError status = AgeError::None;

private:
    AgeReader& reader_;
    LProcessInterface& process_;
    uint64_t fileSize_;
    uint64_t reported_ = 0;
    bool havePeek_ = false;
    const unsigned char* peek_ = nullptr;
    size_t peekLength_ = 0;
};

la_ssize_t ArchiveRead(archive* a, void* self, const void** buffer) {
    PayloadReader& p = *static_cast<PayloadReader*>(self);
    const unsigned char* data = nullptr;
    size_t length = 0;
    p.status = p.Next(data, length);
    if (p.status != AgeError::None) {
        archive_set_error(a, EIO, "%s", AgeErrorText(p.status).c_str());
        return -1;
    }
    *buffer = data;
    return la_ssize_t(length);
}

// What could not be written into the private folder: the name the
// output gets (as the archive names it), and the system's reason.
struct WriteFailure {
    std::string name;          // "" when no entry is to blame
    int error = 0;             // errno; 0 when not known
    bool folderMoved = false;  // the private folder is no longer where it was made
};

AgeError WriteFailed(WriteFailure& failure, const std::string& name, int error) {
    failure.name = name;
    failure.error = error;
    return AgeError::Write;
}

AgeError WriteRaw(PayloadReader& payload, const std::string& folder, const std::string& name,
                  WriteFailure& failure) {
    LFileDescriptor fd(open(LPathJoin(folder, name).c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.IsValid())
        return WriteFailed(failure, name, errno);
    for (;;) {
        const unsigned char* data = nullptr;
        size_t length = 0;
        if (AgeError e = payload.Next(data, length); e != AgeError::None)
            return e;
        if (length == 0)
            break;
        if (!LWriteFull(fd.Get(), data, length))
            return WriteFailed(failure, name, errno);
    }
    return fd.Close() ? AgeError::None : WriteFailed(failure, name, errno);
}

// A file or folder the archive gives fewer rights for its owner than the
// moves into place need (a read-only folder cannot take a renamed entry
// or be renamed into another folder, an unreadable file cannot be
// flushed): it is unpacked with them, and gets its own mode once placed.
struct HeldMode {
    std::string name;  // as the archive names it
    mode_t mode;
};

// The unpacking library's reason for its last failure, when the system
// gave one (its own refusals have none).
int SystemError(archive* a) {
    const int error = archive_errno(a);
    return error > 0 ? error : 0;
}

// Unpacks the tar payload into the private folder. An unsafe name ends
// the whole run with unsafeName set; a write the system refused ends it
// with failure set (AgeError::Write), as does the private folder moving
// away (the library would make it again at its old place).
// Devices, pipes and sockets are not made; they go to skipped (by the
// name the archive gives them) so that the result names them.
AgeError Unpack(PayloadReader& payload, const LTempFolder& staging, std::string& unsafeName,
                std::vector<std::string>& skipped, std::vector<HeldMode>& held,
                WriteFailure& failure) {
    const std::string& folder = staging.Path();
    std::unique_ptr<archive, ArchiveReadFree> in(archive_read_new());
    std::unique_ptr<archive, ArchiveWriteFree> out(archive_write_disk_new());
    if (!in || !out)
        return AgeError::Crypto;
    archive_read_support_format_tar(in.get());
    archive_write_disk_set_options(out.get(),
                                   ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                       ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_UNLINK);
    // A failure of the payload (a chunk that does not authenticate) is
    // that failure; otherwise what authenticated is an archive that is
    // broken in itself.
    const auto readFailed = [&]() {
        return payload.status != AgeError::None ? payload.status : AgeError::BadArchive;
    };
    if (archive_read_open(in.get(), &payload, nullptr, ArchiveRead, nullptr) != ARCHIVE_OK)
        return readFailed();
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN)
            return readFailed();
        const char* rawName = archive_entry_pathname(entry);
        const mode_t type = archive_entry_filetype(entry);
        const char* hardlink = archive_entry_hardlink(entry);
        if (rawName && type == AE_IFDIR && !hardlink && IsArchiveTop(rawName))
            continue;  // the output folder, which is there already
        std::string name;
        if (!rawName || !SafeArchiveName(rawName, name)) {
            unsafeName = rawName ? rawName : "";
            return AgeError::None;
        }
        if (hardlink) {
            std::string linkName;
            if (!SafeArchiveName(hardlink, linkName)) {
                unsafeName = hardlink;
                return AgeError::None;
            }
            archive_entry_copy_hardlink(entry, (folder + "/" + linkName).c_str());
        } else if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
            skipped.push_back(name);
            continue;
        }
        archive_entry_copy_pathname(entry, (folder + "/" + name).c_str());
        // no set-id or sticky bits, nothing the umask takes away
        const mode_t perm = archive_entry_perm(entry) & 0777;
        // a folder is listed and takes and gives up entries; a file is
        // only read (to be flushed or copied)
        const mode_t owner = type == AE_IFDIR ? 0700 : type == AE_IFREG ? 0400 : 0;
        if (!hardlink && (perm & owner) != owner) {
            held.push_back({name, perm});
            archive_entry_set_perm(entry, perm | owner);
        } else {
            archive_entry_set_perm(entry, perm);
        }
        if (!staging.StillInPlace()) {
            failure.folderMoved = true;
            return AgeError::Write;
        }
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) {
            if (const int error = SystemError(out.get()))
                return WriteFailed(failure, name, error);
            unsafeName = name;  // refused by the secure extraction checks
            return AgeError::None;
        }
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            const int d = archive_read_data_block(in.get(), &block, &size, &offset);
            if (d == ARCHIVE_EOF)
                break;
            if (d < ARCHIVE_WARN)
                return readFailed();
            // A failed write() is only a warning here (the file would be
            // left with a hole of zeros where the data should be).
            if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
                return WriteFailed(failure, name, SystemError(out.get()));
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
            return WriteFailed(failure, name, SystemError(out.get()));
    }
    if (archive_write_close(out.get()) < ARCHIVE_WARN)
        return WriteFailed(failure, "", SystemError(out.get()));
    return AgeError::None;
}

// The unpacking library makes the folders on its paths that are missing:
// once the private folder was moved or removed (say with the output folder
// or a folder above it), it makes it again at its old place. What it made
// there goes, found by descriptors from the root along the output folder's
// resolved path, never through a link; the private folder's name is ours
// alone. The folders above it that it may have made again stay: an empty
// folder left is no harm, and one of them may be the person's own (a
// mount point, a folder made meanwhile).
void RemovePrivateFolderMadeAgain(const std::filesystem::path& outputFolder,
                                  const std::string& privateName) {
    LFileDescriptor folder(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const std::filesystem::path& part : outputFolder.relative_path()) {
        if (!folder.IsValid())
            return;
        folder.Reset(
            openat(folder.Get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!folder.IsValid())
        return;
    LFileDescriptor made(
        openat(folder.Get(), privateName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made.IsValid())
        return;
    LEmptyFolderAt(made.Get());
    made.Close();
    unlinkat(folder.Get(), privateName.c_str(), AT_REMOVEDIR);
}

// Moves the unpacked entries into the output folder, merging folders and
// asking before a file or link is replaced. What cannot be moved is
// collected with its reason; the rest still goes.
class Merger {
public:
    explicit Merger(const LAgeReadOptions& options) : options_(options) {}

    // False when the user cancelled.
    bool Move(const std::string& source, const std::string& target) {
        struct stat src {};
        struct stat dst {};
        if (lstat(source.c_str(), &src) != 0)
            return true;
        if (lstat(target.c_str(), &dst) != 0) {
            if (errno != ENOENT)
                Failed(target, src, errno);
            else
                Place(source, target, src);
            return true;
        }
        if (S_ISDIR(src.st_mode) && S_ISDIR(dst.st_mode)) {
            DIR* dir = opendir(source.c_str());
            if (!dir) {
                Failed(target, src, errno);
                return true;
            }
            std::vector<std::string> children;
            while (dirent* e = readdir(dir)) {
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    children.emplace_back(e->d_name);
            }
            closedir(dir);
            std::sort(children.begin(), children.end());
            for (const std::string& child : children) {
                if (!Move(source + "/" + child, target + "/" + child))
                    return false;
            }
            // A folder that was there already keeps its own mode: only its
            // new contents come from the archive.
            return true;
        }
        if (!options_.overwriteAll && options_.askOverwrite) {
            const LOverwriteDecision d = options_.askOverwrite(target);
            if (d == LOverwriteDecision::Cancel)
                return false;
            if (d == LOverwriteDecision::Skip)
                return true;
        }
        if (S_ISDIR(dst.st_mode)) {
            notCreated.Add(target, "a folder of that name is in the way", false);
            return true;
        }
        if (S_ISDIR(src.st_mode)) {
            PlaceFolderOverFile(source, target, src);
            return true;
        }
        // What replaces a file must be on the disk before the rename, or a
        // crash could leave an empty file in its place.
        if (S_ISREG(src.st_mode)) {
            LFileDescriptor fd(open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (!fd.IsValid() || !LFsync(fd.Get())) {
                Failed(target, src, errno);
                return true;
            }
        }
        Place(source, target, src);
        return true;
    }

    // Whether the entry at target, or a folder it is in, was put there by
    // this merge (and not, say, kept because the user said no).
    bool Placed(std::string target) const {
        while (target.size() > options_.outputFolder.size()) {
            if (placed_.count(target))
                return true;
            target = LPathFolderPart(target);
        }
        return false;
    }

    LNotCreatedList notCreated;

private:
    // A folder that replaces a file (the user said so) is first put beside
    // it, then exchanged with it: a move that fails (a full disk on
    // another file system) leaves the file as it was.
    void PlaceFolderOverFile(const std::string& source, const std::string& target,
                             const struct stat& src) {
        const std::string beside = LMakeTempFolder(LPathFolderPart(target));
        if (beside.empty()) {
            Failed(target, src, errno);
            return;
        }
        // An empty folder is replaced by the rename (or by the copy's).
        if (!LMoveAcrossFileSystems(source, beside)) {
            const int error = errno;
            LDeleteTree(beside);
            Failed(target, src, error);
            return;
        }
        bool swapped =
            renameat2(AT_FDCWD, beside.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0;
        if (swapped) {
            LDeleteTree(beside);  // now the old file
        } else if (unlink(target.c_str()) != 0 || !LRename(beside.c_str(), target.c_str())) {
            // where the file system cannot exchange
            const int error = errno;
            LDeleteTree(beside);
            Failed(target, src, error);
            return;
        }
        placed_.insert(target);
    }

    // A rename, or a copy where the target lies on another file system
    // (a folder inside the output folder may be a mount point).
    void Place(const std::string& source, const std::string& target, const struct stat& src) {
        if (LMoveAcrossFileSystems(source, target))
            placed_.insert(target);
        else
            Failed(target, src, errno);
    }

    void Failed(const std::string& target, const struct stat& source, int error) {
        notCreated.Add(target, std::strerror(error), S_ISDIR(source.st_mode));
    }

    const LAgeReadOptions& options_;
    std::unordered_set<std::string> placed_;
};

// Sets the mode of the entry name (relative, '/' between components)
// below folder, walking down by descriptors: no link on the way is
// followed, and the whole path may be longer than a path may be.
bool SetModeBelow(const std::string& folder, const std::string& name, mode_t mode) {
    LFileDescriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    size_t begin = 0;
    while (dir.IsValid()) {
        const size_t end = name.find('/', begin);
        const std::string part =
            name.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        if (end == std::string::npos) {
            LFileDescriptor fd(
                openat(dir.Get(), part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            return fd.IsValid() && fchmod(fd.Get(), mode) == 0;
        }
        dir = LFileDescriptor(
            openat(dir.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        begin = end + 1;
    }
    return false;
}

// Gives the held entries that were placed their own modes, the deepest
// first (a folder that loses its owner's rights last). Those it could not
// set are added to failed with the reason.
void RestoreHeldModes(std::vector<HeldMode>& held, const Merger& merger,
                      const std::string& outputFolder, std::vector<std::string>& failed) {
    std::sort(held.begin(), held.end(), [](const HeldMode& a, const HeldMode& b) {
        return std::count(a.name.begin(), a.name.end(), '/') >
               std::count(b.name.begin(), b.name.end(), '/');
    });
    const mode_t umask = LCurrentUmask();
    for (const HeldMode& h : held) {
        const std::string target = LPathJoin(outputFolder, h.name);
        if (merger.Placed(target) && !SetModeBelow(outputFolder, h.name, h.mode & ~umask))
            failed.push_back(target + " (" + std::strerror(errno) + ")");
    }
}

}  // namespace

namespace {

// Whether a single input, written as the payload itself, is what
// decryption gives back: a regular file, named as the age file without
// ".age", whose start a reader does not take for an archive to unpack.
bool ComesBackAsItIs(const std::string& input, const LAgeWriteOptions& options) {
    LFileDescriptor fd(open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (!fd.IsValid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (options.outputPath.empty())
        return true;
    if (LAgePlainName(options.outputPath) != LPathFileName(input))
        return false;
    unsigned char block[512];
    const ssize_t got = pread(fd.Get(), block, sizeof block, 0);
    return got >= 0 && !IsTarHeader(block, size_t(got));
}

}  // namespace

LAgeResult LAgeWriteInputs(LProcessInterface& process, int fd, const LAgeWriteOptions& options) {
    if (options.inputs.empty())
        return Failure(AgeError::Read, "There is nothing to encrypt.");
    uint64_t total = 0;
    for (const std::string& input : options.inputs)
        total += TreeSize(input);
    process.SetStatus("Deriving the key...", 1);
    Workers workers(options.workers);
    AgeWriter writer(fd, workers.Pool());
    if (AgeError e = writer.Begin(options.password, options.workFactor); e != AgeError::None)
        return Failure(e, e == AgeError::Write ? "Could not write encrypted file." : "");
    InputWriter input(process, writer, total);
    // One file (or a link to one) is the payload as it is, when that
    // comes back as the same file.
    const bool raw = options.inputs.size() == 1 && ComesBackAsItIs(options.inputs[0], options);
    AgeError e = AgeError::None;
    std::string failedName;
    if (raw) {
        process.SetStatus(LPathFileName(options.inputs[0]).c_str(), 1);
        e = input.PutFile(options.inputs[0]);
        if (e == AgeError::Read)
            return Failure(e, "Could not read \"" + options.inputs[0] + "\".");
    } else {
        e = input.PutTree(options.inputs, failedName);
    }
    if (e == AgeError::None) {
        // The key is derived beside the payload; for a small payload the
        // end waits for it, and says so.
        if (writer.KeyPending())
            process.SetStatus("Deriving the key...", 1);
        e = writer.Finish([&process] { return process.IsToStop(); });
    }
    if (e == AgeError::Write)
        return Failure(e, "Could not write encrypted file.");
    if (e != AgeError::None)
        return Failure(e);
    if (!failedName.empty())
        return Failure(AgeError::Read, "Could not add \"" + failedName + "\" to the archive.");
    process.SetProgress(1.0);
    LAgeResult done;
    done.inputProblems = std::move(input.problems);
    done.storedFiles = raw ? 1 : input.storedFiles;
    return done;
}

namespace {

// The age file's binary form: the file itself, or what its armor decodes
// to. Invalid on failure, with the result to return.
LFileDescriptor OpenAgeData(const std::string& agePath, LAgeResult& failure,
                            const std::function<bool()>& stop = {}) {
    LFileDescriptor fd(LOpenAnyLength(agePath, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (!fd.IsValid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        failure = Failure(AgeError::Read);
        return LFileDescriptor();
    }
    if (!LooksArmored(fd.Get()))
        return fd;
    std::string problem;
    LFileDescriptor decoded = Dearmor(fd.Get(), problem, stop);
    if (!decoded.IsValid() && problem.empty() && errno == ECANCELED)
        failure = Failure(AgeError::Stopped);
    else if (!decoded.IsValid())
        failure =
            problem.empty()
                ? Failure(AgeError::Write,
                          "Could not write a temporary file: " + std::string(strerror(errno)) + ".")
                : Failure(AgeError::BadHeader, "The armored age file is damaged: " + problem + ".");
    return decoded;
}

}  // namespace

LAgeResult LAgeReadFile(const std::string& agePath, const LAgeReadOptions& options,
                        LProcessInterface& process) {
    LAgeResult failure;
    process.SetStatus(LPathFileName(agePath).c_str(), 1);
    LFileDescriptor fd = OpenAgeData(agePath, failure, [&process] { return process.IsToStop(); });
    struct stat st {};
    if (!fd.IsValid())
        return failure;
    if (fstat(fd.Get(), &st) != 0)
        return Failure(AgeError::Read);
    Workers workers(options.workers);
    AgeReader reader(fd.Get(), workers.Pool());
    if (AgeError e = reader.ReadHeader(); e != AgeError::None)
        return Failure(e);
    AgeError unlocked = AgeError::HeaderChanged;
    if (options.fileKey)
        unlocked = reader.UnlockWithFileKey(options.fileKey->key);
    if (unlocked == AgeError::HeaderChanged) {
        process.SetStatus("Deriving the key...", 1);
        unlocked = reader.Unlock(options.password, [&process] { return process.IsToStop(); });
    }
    if (unlocked != AgeError::None)
        return Failure(unlocked, AgeErrorText(unlocked, reader.WorkFactor()));

    if (!LCreateFolder(options.outputFolder, true))
        return Failure(AgeError::Write,
                       "Could not create the output folder \"" + options.outputFolder + "\".");
    // Private, inside the output folder: moving out of it is a rename. Made
    // under the folder's resolved path: the extraction checks every
    // component of the paths it is given, and would replace a link on the
    // way to the output folder (the user's own, say a home folder reached
    // through one) or refuse a "..".
    std::error_code resolveError;
    const std::filesystem::path resolved =
        std::filesystem::canonical(options.outputFolder, resolveError);
    if (resolveError)
        return Failure(AgeError::Write,
                       "Could not create the output folder \"" + options.outputFolder + "\".");
    LTempFolder staging(resolved.string());
    if (!staging.IsValid())
        return Failure(AgeError::Write,
                       "Could not write into the output folder \"" + options.outputFolder + "\".");

    process.SetStatus(LPathFileName(agePath).c_str(), 1);
    PayloadReader payload(reader, process, uint64_t(st.st_size));
    const unsigned char* first = nullptr;
    size_t firstLength = 0;
    if (AgeError e = payload.Peek(first, firstLength); e != AgeError::None)
        return Failure(e);
    std::string unsafeName;
    std::vector<std::string> skipped;
    std::vector<HeldMode> held;
    WriteFailure writeFailure;
    AgeError e = AgeError::None;
    const std::string plainName = LAgePlainName(agePath);
    if (IsTarHeader(first, firstLength)) {
        e = Unpack(payload, staging, unsafeName, skipped, held, writeFailure);
        if (e == AgeError::None && unsafeName.empty())
            e = payload.Drain();
    } else {
        e = WriteRaw(payload, staging.Path(), plainName, writeFailure);
    }
    // The output folder (or one above it) was moved or removed meanwhile:
    // what was unpacked went with it, and what follows would land in a
    // folder made again at the old place. None of it is kept.
    if (writeFailure.folderMoved || !staging.StillInPlace()) {
        if (!staging.StillInPlace())
            RemovePrivateFolderMadeAgain(resolved, LPathFileName(staging.Path()));
        return Failure(AgeError::Write, "The output folder \"" + options.outputFolder +
                                            "\" was moved or removed while the files were "
                                            "decrypted; nothing was decrypted.");
    }
    if (e == AgeError::Write) {
        const std::string reason =
            writeFailure.error ? std::string(" (") + std::strerror(writeFailure.error) + ")" : "";
        if (!writeFailure.name.empty())
            return Failure(e, "Could not write \"" +
                                  LPathJoin(options.outputFolder, writeFailure.name) + "\"" +
                                  reason + ".");
        return Failure(e, "Could not write the decrypted files into \"" + options.outputFolder +
                              "\"" + reason + ".");
    }
    if (e != AgeError::None)
        return Failure(e);
    if (!unsafeName.empty())
        return Failure(AgeError::BadHeader, "The archive in the age file holds the unsafe name \"" +
                                                unsafeName + "\"; nothing was decrypted.");

    // authenticated to the end: move into place
    Merger merger(options);
    DIR* dir = opendir(staging.Path().c_str());
    if (!dir)
        return Failure(AgeError::Write);
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    const auto addSkipped = [&] {
        for (const std::string& name : skipped)
            merger.notCreated.Add(LPathJoin(options.outputFolder, name),
                                  "a device, pipe or socket is not unpacked", false);
    };
    for (const std::string& name : names) {
        if (!merger.Move(LPathJoin(staging.Path(), name), LPathJoin(options.outputFolder, name))) {
            std::vector<std::string> ignored;
            RestoreHeldModes(held, merger, options.outputFolder, ignored);
            LAgeResult stopped = Failure(AgeError::Stopped);
            // What was passed over before the stop is still named.
            addSkipped();
            if (!merger.notCreated.Empty())
                stopped.notCreatedText = LOneLine(LNotCreatedText(merger.notCreated));
            return stopped;
        }
    }
    std::vector<std::string> modeFailed;
    RestoreHeldModes(held, merger, options.outputFolder, modeFailed);
    addSkipped();
    std::string problems;
    if (!merger.notCreated.Empty())
        problems = LNotCreatedText(merger.notCreated);
    if (!modeFailed.empty()) {
        problems +=
            std::string(problems.empty() ? "" : " ") + "The mode the archive gives " +
            (modeFailed.size() == 1 ? "could not be set on " : "could not be set on these: ");
        for (size_t i = 0; i < modeFailed.size(); ++i)
            problems += (i > 0 ? ", " : "") + modeFailed[i];
        problems += ".";
    }
    if (!problems.empty())
        return Failure(AgeError::Write, problems);
    process.SetProgress(1.0);
    return {};
}

bool LAgeCheckPassword(const std::string& agePath, const std::string& password) {
    LProcessInterfaceSilent silent;
    return LAgeCheckPassword(agePath, password, silent).value_or(true);
}

LAgeFileKey::~LAgeFileKey() {
    Wipe(key.data(), key.size());
}

std::optional<bool> LAgeCheckPassword(const std::string& agePath, const std::string& password,
                                      LProcessInterface& process,
                                      std::shared_ptr<const LAgeFileKey>* fileKey) {
    LAgeResult failure;
    LFileDescriptor fd = OpenAgeData(agePath, failure, [&process] { return process.IsToStop(); });
    if (!fd.IsValid() && failure.error == AgeError::Stopped)
        return std::nullopt;
    if (!fd.IsValid())
        return failure.error != AgeError::Read;  // the decryption says what is wrong
    AgeReader reader(fd.Get());
    if (reader.ReadHeader() != AgeError::None)
        return true;
    process.SetStatus("Deriving the key...", 1);
    auto unwrapped = std::make_shared<LAgeFileKey>();
    const AgeError e = reader.UnwrapFileKey(
        password, [&process] { return process.IsToStop(); }, unwrapped->key);
    if (e == AgeError::Stopped)
        return std::nullopt;
    if (e == AgeError::None && fileKey)
        *fileKey = std::move(unwrapped);
    return e != AgeError::WrongPassword;
}

bool LIsAgeFile(const std::string& path) {
    if (LooksLikeAgeFile(path))
        return true;
    LFileDescriptor fd(LOpenAnyLength(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    return fd.IsValid() && fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) &&
           LooksArmored(fd.Get());
}

std::string LAgePlainName(const std::string& agePath) {
    std::string name = LPathFileName(agePath);
    const std::string extension = LPathExtension(name);
    if (!extension.empty())
        name.resize(name.size() - extension.size());
    else
        name += ".decrypted";
    if (name.empty() || name == "." || name == "..")
        name = "decrypted";
    return name;
}
