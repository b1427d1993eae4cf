#pragma once
// The job record of encryption and decryption, and the two jobs.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "container/format/ContainerReader.h"  // LCryptCheckPassword
#include "task/ProcessInterface.h"

struct LAgeFileKey;

// One collected folder.
struct LCryptFSFolder {
    std::string fullPath;
    std::string relativePath;  // fullPath without baseFolder; begins with '/'
};

// The algorithm number of age files (authenticated, the age v1 format).
inline constexpr uint32_t kCryptAlgorithmAge = 2;

// An input the encryption job could not take whole: its name as it is
// stored in the container (or as the user named it) and why.
struct LCryptInputProblem {
    std::string name;
    std::string reason;
    bool leftOut = true;  // false: stored, but it changed while it was read
};

struct LCryptJobData {
    // encryption: the files and folders to encrypt, full paths, user's order
    std::vector<std::string> inputItems;
    // built by the encryption job
    std::vector<std::string> compressFiles;
    std::vector<std::string> encryptFiles;
    std::list<LCryptFSFolder> folders;  // most recently collected first
    // first path component -> deepest folder holding all such files,
    // in the order the keys were first seen
    std::vector<std::pair<std::string, std::string>> zipRoots;
    std::string zipPath;
    // encryption: output container (or .app); decryption: container to read
    std::string path;
    std::string password;
    std::string outputFolder;  // decryption
    // decryption of an age file: the key a password check unwrapped (the
    // password still decrypts when the file no longer fits it)
    std::shared_ptr<const LAgeFileKey> ageFileKey;
    std::string errorText;   // set when the job returns eProcessError
    uint32_t algorithm = 0;  // 0 Blowfish, 1 DES variant, 2 age (kCryptAlgorithmAge)
    bool selfDecrypt = false;
    bool compress = false;
    bool compressPerInputFolder = false;
    bool overwriteAll = false;
    uint64_t totalBytes = 0;
    std::string baseFolder;
    // built by the encryption job: the folders being collected (device and
    // inode), so that a link back into one of them is not followed again
    std::vector<std::pair<dev_t, ino_t>> collecting;
    // while the inputs are collected: asked every few hundred entries (a
    // large tree takes a while); once it says yes, collecting ends
    std::function<bool()> collectStop;
    unsigned collectEntries = 0;
    bool collectStopped = false;
    // built by the encryption job: inputs left out or not stored whole. The
    // container holds everything else, and the job ends with an error that
    // names them.
    std::vector<LCryptInputProblem> inputProblems;
    // built by the encryption job: "CompressionIgnoreList" in lower case,
    // read once per collection (a settings read goes to the disk)
    std::optional<std::string> compressionIgnoreList;
};

inline void LCryptJobDataInit(LCryptJobData& data) {
    data = LCryptJobData{};
}

struct LEncryptProcess {
    LCryptJobData* data;
};
struct LDecryptProcess {
    LCryptJobData* data;
};

// Refusal of a self-decrypting application with age.
inline constexpr const char* kAgeNoSelfDecrypt =
    "A self-decrypting application can only be made with Blowfish or DES, not with age.";

LProcessResult Process(LProcessInterface& process, LEncryptProcess& job);
// Writes the chosen output folder back into outputFolder when it asked.
LProcessResult Process(LProcessInterface& process, LDecryptProcess& job);

// Collecting the inputs of an encryption. An error when the zip archive
// could not be prepared (compress set); stopped when isToStop said so.
LProcessResult LCryptPrepareFileLists(LCryptJobData& data,
                                      const std::function<bool()>& isToStop = {});
// The recursive step for one file or folder.
void LCryptAddInputItem(LCryptJobData& data, const std::string& path);
// Files of encryptFiles that lie in no collected folder.
void LCryptGetTopLevelFiles(const LCryptJobData& data, std::vector<std::string>& out);
// Why the job would refuse path as its output (a folder that is not a
// self-decrypting application made by Zef), or "" when it would not.
std::string LCryptOutputRefusal(const std::string& path);
// When destination names a folder (ends in '/', or is an existing folder
// whose name does not end in ".app"): the output inside
// it, named as the wizard proposes (the single input's name without its
// extension, else "untitled") with ".app" or ".zef". Otherwise "".
std::string LCryptOutputInFolder(const std::string& destination,
                                 const std::vector<std::string>& inputs, bool selfDecrypt);
// The error text naming the problem inputs (shortened with a count when
// there are many); empty when there are none. shortened (when given):
// whether some were counted rather than named.
std::string LCryptInputProblemsText(const std::vector<LCryptInputProblem>& problems,
                                    bool* shortened = nullptr);
// Files of encryptFiles that lie directly in the folder.
void LCryptGetFolderFiles(const LCryptJobData& data, std::vector<std::string>& out,
                          const std::string& folderFullPath);
