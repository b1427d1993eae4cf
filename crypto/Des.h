#pragma once
// The DES variant of the container format: the published data path with a
// key schedule that reads key bits least significant first and reverses
// the two 24-bit halves of each round key.

#include <cstddef>
#include <cstdint>

enum class LDesDirection { Encrypt, Decrypt };

struct LDesKey {
    // The password as a NUL-terminated string, zero after it; only the
    // first 8 bytes are key material.
    unsigned char keyBuffer[260];
    uint32_t roundKeys[32];
};

// Zeroes the key buffer and copies the password into it (at most 259 bytes).
void LDesFillKey(LDesKey& key, const char* password);
void LDesSetKey(LDesKey& key, LDesDirection direction);
void LDesBlock(const LDesKey& key, const unsigned char in[8], unsigned char out[8]);
// Prepare the round keys for the direction, then every 8-byte block in place.
void LDesEncryptBuffer(LDesKey& key, unsigned char* buffer, size_t length);
void LDesDecryptBuffer(LDesKey& key, unsigned char* buffer, size_t length);
