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
    // Round keys as pairs of words (the odd S-boxes' six-bit groups in the
    // first word of each pair, the even ones' in the second).
    uint32_t roundKeys[32];
    // What roundKeys were last derived from, so that the buffer functions
    // derive them only when the key or the direction changed (0: nothing).
    unsigned char preparedKey[8] = {};
    uint8_t preparedFor = 0;
};

// Zeroes the key buffer and copies the password into it (at most 259 bytes).
void LDesFillKey(LDesKey& key, const char* password);
// Derives the round keys from the first 8 bytes of the key buffer, in
// encryption order or reversed for decryption.
void LDesSetKey(LDesKey& key, LDesDirection direction);
// The same with the published DES key schedule (no changed bit orders);
// serves to check the data path against published DES.
void LDesSetKeyPublished(LDesKey& key, LDesDirection direction);
// One block with the prepared round keys; in and out may be the same.
void LDesBlock(const LDesKey& key, const unsigned char in[8], unsigned char out[8]);
// Prepare the round keys for the direction (kept when the key and direction
// are unchanged since the last call), then every whole 8-byte block in
// place; a trailing partial block is left untouched.
void LDesEncryptBuffer(LDesKey& key, unsigned char* buffer, size_t length);
void LDesDecryptBuffer(LDesKey& key, unsigned char* buffer, size_t length);
// Every whole 8-byte block in place with the round keys as they were last
// prepared (LDesSetKey, or a buffer call). The key is only read, so one
// prepared key serves several threads at once.
void LDesCryptBuffer(const LDesKey& key, unsigned char* buffer, size_t length);
