#pragma once
// The job record of encryption and decryption, and the two jobs.

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "task/ProcessInterface.h"

// One collected folder.
struct LCryptFSFolder {
    std::string fullPath;
    std::string relativePath;  // fullPath without baseFolder; begins with '/'
};

struct LCryptJobData {
    // encryption: the files and folders to encrypt, full paths, user's order
    std::vector<std::string> inputItems;
    // built by the encryption job
    std::vector<std::string> compressFiles;
    std::vector<std::string> encryptFiles;
    std::list<LCryptFSFolder> folders;  // most recently collected first
    std::map<std::string, std::string> zipRoots;
    std::string zipPath;
    // encryption: output container (or .app); decryption: container to read
    std::string path;
    std::string password;
    std::string outputFolder;  // decryption
    std::string errorText;     // set when the job returns eProcessError
    uint32_t algorithm = 0;    // 0 Blowfish, 1 DES variant
    bool selfDecrypt = false;
    bool compress = false;
    bool compressPerInputFolder = false;
    bool overwriteAll = false;
    uint64_t totalBytes = 0;
    std::string baseFolder;
};

inline void LCryptJobDataInit(LCryptJobData& data) { data = LCryptJobData{}; }

struct LEncryptProcess {
    LCryptJobData* data;
};
struct LDecryptProcess {
    LCryptJobData* data;
};

LProcessResult Process(LProcessInterface& process, LEncryptProcess& job);
LProcessResult Process(LProcessInterface& process, LDecryptProcess& job);
