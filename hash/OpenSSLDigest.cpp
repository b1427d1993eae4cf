/*
 * Wraps one libcrypto digest context per object: the constructor chooses MD5 or SHA-1 and starts
 * it, Update feeds bytes, and FinalHex finishes it once.
 */
#include "hash/OpenSSLDigest.h"

#include "crypto/Digest.h"

LOpenSSLDigest::LOpenSSLDigest(Algorithm algorithm) : context_(EVP_MD_CTX_new()) {
    const EVP_MD* md = algorithm == Algorithm::MD5 ? EVP_md5() : EVP_sha1();
    valid_ = context_ && md && EVP_DigestInit_ex(context_, md, nullptr) == 1;
}

LOpenSSLDigest::~LOpenSSLDigest() {
    EVP_MD_CTX_free(context_);
}

// Zero-length input is skipped. A failed update marks the object invalid, so FinalHex then returns
// an empty text.
void LOpenSSLDigest::Update(const void* data, size_t length) {
    if (valid_ && length > 0 && EVP_DigestUpdate(context_, data, length) != 1)
        valid_ = false;
}

std::string LOpenSSLDigest::FinalHex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!valid_ || EVP_DigestFinal_ex(context_, out, &length) != 1)
        return std::string();
    valid_ = false;  // finished: a context is used for one message
    return LHex(out, length);
}
