#pragma once
// Reads a container and recreates its files, links and folders below an
// output folder. Plain C++/POSIX: the self-decrypting program links it.
//
// The container is untrusted: lengths are checked against the file, names
// that would leave the output folder are refused, and nothing is created
// or written through a symbolic link inside the output folder.
//
// Every file is written under a private temporary name in its folder and
// renamed into place only when complete: a stop, a full disk or a damaged
// container never leaves a partial file, an existing file stays as it was
// until its replacement is whole (and on disk: it is flushed before the
// rename), and a file or hard link planted at the target is replaced, never
// written through. Files get mode 0666 and folders 0777, less the umask.
// Small files are written by the worker pool while the records after them
// are read (container/format/SmallFileWriter.h); what the caller learns is
// the same as if they were written one after the other.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "task/ProcessInterface.h"

class LWorkerPool;

enum class LOverwriteDecision { Overwrite, Skip, Cancel };

enum class LContainerReadError {
    None,
    InvalidHeader,    // magic or version differ (no error text)
    InvalidPassword,  // errorText "Invalid password"
    Damaged,          // malformed or cut short (errorText says what, naming the entry)
    OutputFolder,     // the output folder cannot be created or opened
    Stopped,          // stop requested or the overwrite question cancelled
    NotAContainer,    // cannot be opened, or not a regular file (a pipe, a device)
    WriteFailed,      // a file could not be written (a full disk); the job ends
    NotCreated,       // everything else was written, but some files or folders
                      // could not be created: errorText names them and why
};

struct LContainerReadOptions {
    std::string password;
    std::string outputFolder;  // created (with parents) when missing
    // Existing targets are replaced without asking.
    bool overwriteAll = false;
    // Asked with the target path when something exists there (unless
    // overwriteAll). Without a callback existing targets are overwritten.
    std::function<LOverwriteDecision(const std::string& targetPath)> askOverwrite;
    // Workers that decipher the payload; null: the process's shared pool.
    LWorkerPool* pool = nullptr;
};

// Entries that could not be created, in container order: the first few
// by name, all of them counted (a damaged container can name millions of
// files in a folder that cannot be made).
class LNotCreatedList {
public:
    struct Entry {
        std::string path;  // the target path
        std::string reason;
        bool folder = false;
    };
    static constexpr size_t kNamed = 10;

    void Add(std::string path, std::string reason, bool folder);
    bool Empty() const { return files_ + folders_ == 0; }
    const std::vector<Entry>& Named() const { return named_; }
    size_t Files() const { return files_; }
    size_t Folders() const { return folders_; }

private:
    std::vector<Entry> named_;
    size_t files_ = 0;
    size_t folders_ = 0;
};

struct LContainerReadResult {
    LProcessResult result = eProcessSuccess;
    LContainerReadError error = LContainerReadError::None;
    std::string errorText;
    uint32_t fileCount = 0;     // as announced by the header
    uint32_t filesWritten = 0;  // files and links created
    LNotCreatedList notCreated;
};

// Reports line 1 with the name of each file (the whole target of a link)
// and the progress from 0 to 1; polls IsToStop between records and chunks.
// Errors are returned, never shown: the caller decides about SetError.
LContainerReadResult LContainerRead(const std::string& containerPath,
                                    const LContainerReadOptions& options,
                                    LProcessInterface& process);

// "" when the path can be opened as a container (a regular file that can be
// read); otherwise the reason, as a sentence naming the path. Opening never
// blocks: a pipe, socket or device is refused without being read.
std::string LContainerOpenProblem(const std::string& containerPath);

// "" when the container's header and password check are all there, so
// that a password can be checked against it; otherwise a sentence naming
// the path ("... is not an encrypted file, or it is damaged."). A damaged
// container is not taken for a wrong password.
std::string LContainerHeaderProblem(const std::string& containerPath);

// "2 files and 1 folder could not be created: PATH (REASON), ..." for the
// entries of a read; long lists end with the count of the rest. A line
// break in a path shows as '?': a name cannot fake a line of its own.
std::string LNotCreatedText(const LNotCreatedList& entries);

// The text with its line breaks shown as '?'.
std::string LOneLine(std::string text);

// True when the container's check field matches the password (an
// unreadable file or a check field of another length yields false).
bool LCryptCheckPassword(const std::string& containerPath, const std::string& password);
