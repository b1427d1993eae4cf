#pragma once
// A private folder for harnesses that need files (mkdtemp, 0700), on a
// memory file system when there is one, removed when the process ends.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "util/FileDescriptor.h"

class LFuzzScratch {
public:
    static LFuzzScratch& Get() {
        static LFuzzScratch scratch;
        return scratch;
    }
    const std::string& Root() const { return root_; }

    // Writes data to a file in the folder; returns its path.
    std::string WriteInput(const uint8_t* data, size_t size) {
        const std::string path = root_ + "/input";
        LFileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        size_t done = 0;
        while (fd.IsValid() && done < size) {
            const ssize_t n = ::write(fd.Get(), data + done, size - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        return path;
    }

    // Empties a folder below the root (links are removed, never followed).
    void Clear(const std::string& folder) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

private:
    LFuzzScratch() {
        const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/zef-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()))
            root_ = pattern;
    }
    ~LFuzzScratch() {
        if (!root_.empty())
            Clear(root_);
    }
    std::string root_;
};
