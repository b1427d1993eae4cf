#pragma once
// Files and folders to and from an age file with a passphrase.
//
// Writing: one regular file is the payload as it is; several inputs, a
// folder or a link become a POSIX tar archive (pax) of the same tree.
// Reading: a tar payload is unpacked into the output folder, anything
// else becomes one file named after the age file without ".age". Nothing
// reaches the output folder before the whole file authenticated: the
// payload is unpacked into a private folder inside the output folder and
// moved into place only afterwards; after an error that folder is removed.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "container/age/AgeFormat.h"
#include "container/format/ContainerReader.h"  // LOverwriteDecision
#include "task/ProcessInterface.h"

struct LAgeWriteOptions {
    std::vector<std::string> inputs;
    // The age file's final path. A single file goes in as the payload
    // itself only when decrypting gives it back as it was: under its own
    // name (the age file's name without ".age") and not taken for an
    // archive; otherwise it goes into an archive that keeps its name.
    // Empty: a single file is always the payload itself.
    std::string outputPath;
    std::string password;
    int workFactor = zefage::kWriteWorkFactor;
    unsigned workers = 0;  // 0: the shared worker pool
};

// An input that is not in the archive as it was on disk, and why.
struct LAgeInputProblem {
    std::string name;  // as the archive stores it
    std::string reason;
    bool leftOut = true;  // false: stored, but it changed while it was read
};

struct LAgeResult {
    LProcessResult result = eProcessSuccess;
    zefage::AgeError error = zefage::AgeError::None;
    std::string errorText;
    // Writing: the age file was written without these (the result is
    // still success; the caller reports them).
    std::vector<LAgeInputProblem> inputProblems;
    // Writing: the files and links the archive of several inputs or a
    // folder got (not its folders); 1 for a single file written as it is.
    size_t storedFiles = 0;
    // Reading, stopped: the entries that could not be created before the
    // stop, as a sentence ("" when there were none).
    std::string notCreatedText;
};

// Writes the age file to the descriptor (a fresh file the caller renames
// into place when the result is success).
LAgeResult LAgeWriteInputs(LProcessInterface& process, int fd, const LAgeWriteOptions& options);

// The file key a password unwrapped from an age file: a decryption that
// follows a password check takes it instead of deriving it again. Wiped
// when the last holder lets go.
struct LAgeFileKey {
    zefage::FileKey key{};
    LAgeFileKey() = default;
    LAgeFileKey(const LAgeFileKey&) = delete;
    LAgeFileKey& operator=(const LAgeFileKey&) = delete;
    ~LAgeFileKey();
};

struct LAgeReadOptions {
    std::string password;
    // Tried first when set; a key that does not fit the file's header (the
    // file was replaced since) leaves the work to the password.
    std::shared_ptr<const LAgeFileKey> fileKey;
    std::string outputFolder;  // created (with parents) when missing
    bool overwriteAll = false;
    // Asked with the target path when a file or link exists there (unless
    // overwriteAll). Without a callback existing targets are overwritten.
    std::function<LOverwriteDecision(const std::string& targetPath)> askOverwrite;
    unsigned workers = 0;  // 0: the shared worker pool
};

LAgeResult LAgeReadFile(const std::string& agePath, const LAgeReadOptions& options,
                        LProcessInterface& process);

// False only when the file's passphrase recipient does not open with the
// password (other faults are left for the decryption to report). With a
// process, run as a job: a stop is taken while the key is derived, and
// gives no answer. When the password opens the file and fileKey is given,
// it receives the unwrapped key for the decryption.
bool LAgeCheckPassword(const std::string& agePath, const std::string& password);
std::optional<bool> LAgeCheckPassword(const std::string& agePath, const std::string& password,
                                      LProcessInterface& process,
                                      std::shared_ptr<const LAgeFileKey>* fileKey = nullptr);

// True when the path names an age file (by its first line).
bool LIsAgeFile(const std::string& path);
// The name a payload that is not an archive gets: the file name without
// ".age" (or "decrypted" when nothing is left). An age file named
// otherwise ("notes.zef") loses its extension instead, and one without an
// extension gets ".decrypted" put on: the file never takes the age file's
// own place.
std::string LAgePlainName(const std::string& agePath);
