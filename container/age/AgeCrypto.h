#pragma once
// The primitives of the age v1 format, all from OpenSSL's libcrypto:
// scrypt, HKDF-SHA-256, HMAC-SHA-256, ChaCha20-Poly1305 and random bytes,
// plus the unpadded Base64 of age headers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct evp_cipher_ctx_st;

namespace zefage {

using Key32 = std::array<unsigned char, 32>;

inline constexpr size_t kTagSize = 16;

// Fills the buffer from the system's random source; false on failure.
bool RandomBytes(void* buffer, size_t length);

// scrypt(password, salt, N = 2^logN, r = 8, p = 1) to 32 bytes.
bool Scrypt(std::string_view password, const std::vector<unsigned char>& salt, int logN,
            Key32& out);

// HKDF-SHA-256 extract-and-expand to 32 bytes.
bool Hkdf(const unsigned char* ikm, size_t ikmLength, const unsigned char* salt, size_t saltLength,
          std::string_view info, Key32& out);

// HMAC-SHA-256.
bool HmacSha256(const Key32& key, const void* data, size_t length, Key32& out);

// ChaCha20-Poly1305 with a 12-byte nonce and no associated data.
// Seal writes length + 16 bytes; Open reads length bytes (tag included)
// and writes length - 16, false when the tag does not authenticate.
bool AeadSeal(const Key32& key, const unsigned char nonce[12], const unsigned char* in,
              size_t length, unsigned char* out);
bool AeadOpen(const Key32& key, const unsigned char nonce[12], const unsigned char* in,
              size_t length, unsigned char* out);

// The same with one cipher context for many chunks (one thread's share of
// a batch): cheaper than a context per chunk.
class Aead {
public:
    Aead();
    ~Aead();
    Aead(const Aead&) = delete;
    Aead& operator=(const Aead&) = delete;
    bool Seal(const Key32& key, const unsigned char nonce[12], const unsigned char* in,
              size_t length, unsigned char* out);
    bool Open(const Key32& key, const unsigned char nonce[12], const unsigned char* in,
              size_t length, unsigned char* out);

private:
    evp_cipher_ctx_st* ctx_;
};

// Base64 with the standard alphabet and no padding, as age headers use it.
std::string Base64Encode(const unsigned char* data, size_t length);
// Accepts only the canonical form (no padding, unused bits zero).
bool Base64Decode(std::string_view text, std::vector<unsigned char>& out);

// Overwrites a secret before its memory is released.
void Wipe(void* data, size_t length);

}  // namespace zefage
