#pragma once
// Reads a container and recreates its files, links and folders below an
// output folder. Plain C++/POSIX: the self-decrypting program links it.
//
// The container is untrusted: lengths are checked against the file, names
// that would leave the output folder are refused, and nothing is created
// or written through a symbolic link inside the output folder.

#include <cstdint>
#include <functional>
#include <string>

#include "task/ProcessInterface.h"

class LWorkerPool;

enum class LOverwriteDecision { Overwrite, Skip, Cancel };

enum class LContainerReadError {
    None,
    InvalidHeader,    // magic or version differ (no error text)
    InvalidPassword,  // errorText "Invalid password"
    Damaged,          // malformed or cut short (errorText says what)
    OutputFolder,     // the output folder cannot be created or opened
    Stopped,          // stop requested or the overwrite question cancelled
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

struct LContainerReadResult {
    LProcessResult result = eProcessSuccess;
    LContainerReadError error = LContainerReadError::None;
    std::string errorText;
    uint32_t fileCount = 0;     // as announced by the header
    uint32_t filesWritten = 0;  // files and links created
};

// Reports line 1 with the name of each file (the whole target of a link)
// and the progress from 0 to 1; polls IsToStop between records and chunks.
// Errors are returned, never shown: the caller decides about SetError.
LContainerReadResult LContainerRead(const std::string& containerPath,
                                    const LContainerReadOptions& options,
                                    LProcessInterface& process);

// True when the container's check field matches the password (an
// unreadable file or a check field of another length yields false).
bool LCryptCheckPassword(const std::string& containerPath, const std::string& password);
