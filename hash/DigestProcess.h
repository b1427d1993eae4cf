#pragma once
// The hash job: computes one file digest on a worker thread while the
// caller's interface (usually a progress window) stays responsive.
//
//   std::string hash;
//   LDigestProcess job{path.c_str(), hash, LMD5FileCreateDigestProcess, 0};
//   LProcessResult r = ProcessRunAsDialog(parent, "Creating MD5 Hash", job);
//
// The result is 0 once the digest ended and 1 when a stop was requested;
// the text is only usable after 0. A file that could not be opened or read
// leaves an empty text and its errno value in error.

#include <string>

#include "hash/FileDigest.h"
#include "task/ProcessInterface.h"
#include "task/Thread.h"

struct LDigestProcess {
    const char* path = "";
    std::string& output;
    LFileDigestFunction digest = nullptr;
    int validating = 0;  // 1: "Validating Hash", 0: "Creating Hash"
    int error = 0;       // set by the job: why the file could not be read
};

// Runs the digest function with (progress, path, output).
class LDigestThread : public LProcessThread {
public:
    LDigestThread(const char* path, std::string& output, LProcessInterface& progress,
                  LFileDigestFunction digest, int& error)
        : path_(path), output_(output), progress_(&progress), digest_(digest), error_(error) {}
    ~LDigestThread() override { Stop(); }

protected:
    void Run() override;

private:
    const char* path_;
    std::string& output_;
    LProcessInterface* progress_;
    LFileDigestFunction digest_;
    int& error_;
};

LProcessResult Process(LProcessInterface& process, LDigestProcess& job);
