#pragma once
// MD5 and SHA-1 through OpenSSL's libcrypto, which uses the processor's
// SHA extensions where there are any. Same text forms as LMD5 and LSHA1
// (lower-case hexadecimal); used for files, where the speed matters.

#include <openssl/evp.h>

#include <cstddef>
#include <string>

class LOpenSSLDigest {
public:
    enum class Algorithm { MD5, SHA1 };

    explicit LOpenSSLDigest(Algorithm algorithm);
    ~LOpenSSLDigest();
    LOpenSSLDigest(const LOpenSSLDigest&) = delete;
    LOpenSSLDigest& operator=(const LOpenSSLDigest&) = delete;

    // False when libcrypto could not set the digest up (no usable text).
    bool IsValid() const { return valid_; }
    void Update(const void* data, size_t length);
    // The text of everything fed so far; empty when libcrypto failed.
    std::string FinalHex();

private:
    EVP_MD_CTX* context_ = nullptr;
    bool valid_ = false;
};

// Convenience types for templates that construct a digest without arguments.
struct LOpenSSLMD5 : LOpenSSLDigest {
    LOpenSSLMD5() : LOpenSSLDigest(Algorithm::MD5) {}
};
struct LOpenSSLSHA1 : LOpenSSLDigest {
    LOpenSSLSHA1() : LOpenSSLDigest(Algorithm::SHA1) {}
};
