/*
 * Wraps OpenSSL for the age format's primitives: scrypt and HKDF run through the EVP_KDF
 * interface, along with HMAC-SHA256, ChaCha20-Poly1305 sealing and opening, unpadded base64 and
 * memory wiping. Aead keeps one cipher context that Seal and Open re-initialise with each key and
 * nonce, so a single object can serve many chunks. AeadSeal and AeadOpen build a fresh Aead for
 * every call. The derivation and cipher functions report any OpenSSL failure as false.
 */
#include "container/age/AgeCrypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

#include "util/Base64.h"

namespace zefage {

namespace {

// These deleters let unique_ptr free the fetched KDF and its context on every return path of
// Derive.
struct KdfFree {
    void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

// Fetched once: fetching per call costs a lookup in the provider store.
const EVP_CIPHER* ChaCha() {
    // The static is initialised once, even across threads. A failed fetch stays nullptr for good,
    // and Seal and Open then return false.
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    return cipher;
}

// Fetches the named KDF, runs it with the caller's parameter list and fills exactly length bytes
// of out. It is false when the fetch, the context or the derivation fails.
bool Derive(const char* name, OSSL_PARAM* params, unsigned char* out, size_t length) {
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, name, nullptr));
    if (!kdf)
        return false;
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
    return ctx && EVP_KDF_derive(ctx.get(), out, length, params) == 1;
}

}  // namespace

bool RandomBytes(void* buffer, size_t length) {
    return length <= INT_MAX &&
           RAND_bytes(static_cast<unsigned char*>(buffer), static_cast<int>(length)) == 1;
}

bool Scrypt(std::string_view password, const std::vector<unsigned char>& salt, int logN,
            Key32& out) {
    // Rejects work factors outside 1..62 before they are used as a shift count.
    if (logN < 1 || logN > 62)
        return false;
    uint64_t n = uint64_t{1} << logN;
    uint32_t r = 8;
    uint32_t p = 1;
    // room for the 128 * r * N bytes scrypt needs, and a little more
    uint64_t maxMem = 128ull * r * n + (1ull << 24);
    // With logN 18, N is 262144, so maxMem is 128*8*262144 bytes (256 MiB) plus the 16 MiB margin.
    // The const_casts are needed because OSSL_PARAM takes non-const pointers; the parameters only
    // point at the caller's password and salt.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
                                          const_cast<char*>(password.data()), password.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                          const_cast<unsigned char*>(salt.data()), salt.size()),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxMem),
        OSSL_PARAM_construct_end(),
    };
    return Derive("SCRYPT", params, out.data(), out.size());
}

bool Hkdf(const unsigned char* ikm, size_t ikmLength, const unsigned char* salt, size_t saltLength,
          std::string_view info, Key32& out) {
    // The digest name is a mutable array because the constructor takes char*. A size of 0 lets
    // OpenSSL measure the name up to its terminator.
    char digest[] = "SHA256";
    // An empty salt still gets a non-null pointer, paired with length 0.
    static unsigned char noSalt = 0;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(ikm),
                                          ikmLength),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                          saltLength ? const_cast<unsigned char*>(salt) : &noSalt,
                                          saltLength),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()),
                                          info.size()),
        OSSL_PARAM_construct_end(),
    };
    return Derive("HKDF", params, out.data(), out.size());
}

bool HmacSha256(const Key32& key, const void* data, size_t length, Key32& out) {
    unsigned int outLength = 0;
    // outLength must come back equal to out's size, so a short result counts as failure.
    return HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
                static_cast<const unsigned char*>(data), length, out.data(), &outLength) &&
           outLength == out.size();
}

// ctx_ is null when allocation fails; Seal and Open check for that.
Aead::Aead() : ctx_(EVP_CIPHER_CTX_new()) {}

Aead::~Aead() {
    EVP_CIPHER_CTX_free(ctx_);  // clears the key schedule
}

// out needs length plus kTagSize bytes: the ciphertext, then the tag written at out + length once
// Final has run. The Update step is skipped for empty input.
bool Aead::Seal(const Key32& key, const unsigned char nonce[12], const unsigned char* in,
                size_t length, unsigned char* out) {
    if (!ctx_ || !ChaCha() || length > INT_MAX)
        return false;
    int n = 0;
    int tail = 0;
    return EVP_EncryptInit_ex2(ctx_, ChaCha(), key.data(), nonce, nullptr) == 1 &&
           (length == 0 || EVP_EncryptUpdate(ctx_, out, &n, in, static_cast<int>(length)) == 1) &&
           EVP_EncryptFinal_ex(ctx_, out + n, &tail) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, kTagSize, out + length) == 1;
}

// in is the ciphertext followed by its tag. The tag is set before decrypting and checked by Final.
// When Final fails, out may already hold unauthenticated bytes from Update.
bool Aead::Open(const Key32& key, const unsigned char nonce[12], const unsigned char* in,
                size_t length, unsigned char* out) {
    if (!ctx_ || !ChaCha() || length < kTagSize || length > INT_MAX)
        return false;
    const size_t plain = length - kTagSize;
    int n = 0;
    int tail = 0;
    return EVP_DecryptInit_ex2(ctx_, ChaCha(), key.data(), nonce, nullptr) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, kTagSize,
                               const_cast<unsigned char*>(in + plain)) == 1 &&
           (plain == 0 || EVP_DecryptUpdate(ctx_, out, &n, in, static_cast<int>(plain)) == 1) &&
           EVP_DecryptFinal_ex(ctx_, out + n, &tail) == 1;
}

bool AeadSeal(const Key32& key, const unsigned char nonce[12], const unsigned char* in,
              size_t length, unsigned char* out) {
    return Aead().Seal(key, nonce, in, length, out);
}

bool AeadOpen(const Key32& key, const unsigned char nonce[12], const unsigned char* in,
              size_t length, unsigned char* out) {
    return Aead().Open(key, nonce, in, length, out);
}

std::string Base64Encode(const unsigned char* data, size_t length) {
    std::string out = LBase64Encode(data, length, false);
    // age uses base64 without padding, so trailing '=' are stripped.
    while (!out.empty() && out.back() == '=')
        out.pop_back();
    return out;
}

bool Base64Decode(std::string_view text, std::vector<unsigned char>& out) {
    out.clear();
    // A length of 1 mod 4 leaves 6 bits, which cannot form a whole byte.
    if (text.size() % 4 == 1)
        return false;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const int v = LBase64DecodeChar(c);
        if (v < 0) {
            out.clear();
            return false;
        }
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    // "Zg" gives 12 bits: one byte 0x66 and four leftover zero bits. "Zh" leaves 0001 and is
    // rejected, so each byte string has only one accepted text.
    if (acc != 0) {  // unused low bits must be zero
        out.clear();
        return false;
    }
    return true;
}

void Wipe(void* data, size_t length) {
    // Unlike memset, OPENSSL_cleanse is not removed by the optimiser when the buffer is not read
    // afterwards.
    OPENSSL_cleanse(data, length);
}

}  // namespace zefage
