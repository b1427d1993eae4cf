#pragma once
// MD5 (RFC 1321), SHA-1 (FIPS 180-1) and Tiger (192 bits, padding byte
// 0x01) with incremental contexts and lower-case hexadecimal text forms
// (32, 40 and 48 characters). Final writes the result and leaves the
// context reset, ready for a new message.

#include <cstddef>
#include <cstdint>
#include <string>

class LMD5 {
public:
    LMD5();
    void Reset();
    void Update(const void* data, size_t length);
    void Final(unsigned char out[16]);
    std::string FinalHex();

private:
    uint32_t state_[4];
    uint32_t count_[2];
    unsigned char buffer_[64];
};

class LSHA1 {
public:
    LSHA1();
    void Reset();
    void Update(const void* data, size_t length);
    void Final(unsigned char out[20]);
    std::string FinalHex();

private:
    uint32_t h_[5];
    uint64_t lengthBits_;
    unsigned index_;
    unsigned char block_[64];
};

class LTiger {
public:
    LTiger();
    void Reset();
    void Update(const void* data, size_t length);
    void Final(unsigned char out[24]);
    std::string FinalHex();

private:
    uint64_t a_, b_, c_;
    unsigned char block_[64];
    uint32_t used_;
    uint64_t lengthBits_;
};

std::string LHex(const unsigned char* bytes, size_t length);

// MD5 text of a string's bytes (without the terminating zero).
std::string LMD5CreateDigest(const char* text);
std::string LMD5CreateDigest(const void* data, size_t length);
std::string LSHA1CreateDigest(const void* data, size_t length);
std::string LTigerCreateDigest(const void* data, size_t length);
