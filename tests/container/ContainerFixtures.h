#pragma once
// Helpers for container tests: hand-made containers (for hostile input)
// and tree comparison.

#include <cstdint>
#include <map>
#include <string>

namespace zeftest {

// Builds container bytes record by record, Blowfish only.
class RawContainer {
public:
    explicit RawContainer(std::string password) : password_(std::move(password)) {}
    RawContainer& Header(uint32_t fileCount, uint32_t checkLength = 32);
    RawContainer& Name(uint32_t type, const std::string& name);
    // Raw fields
    RawContainer& U32(uint32_t v);
    RawContainer& U64(uint64_t v);
    // fileSize, payloadLength and the enciphered payload of plain; the
    // recorded size may be given (a file that shrank while it was read).
    RawContainer& Payload(const std::string& plain);
    RawContainer& Payload(const std::string& plain, uint64_t recordedSize);
    RawContainer& Bytes(const std::string& bytes) {
        data_ += bytes;
        return *this;
    }
    const std::string& Data() const { return data_; }

private:
    std::string password_;
    std::string data_;
};

// Path (relative to root) -> "F:<content>" (its MD5 text beyond 64 bytes),
// "L:<target>" or "D".
std::string FileEntry(const std::string& content);
std::map<std::string, std::string> ReadTree(const std::string& root);

}  // namespace zeftest
