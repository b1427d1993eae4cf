#pragma once
// Blowfish as used by the container format: 32-bit halves read
// little-endian from each 8-byte block, keys of any length.

#include <cstddef>
#include <cstdint>

struct LBlowfishKey {
    uint32_t P[18];
    uint32_t S[4][256];
};

// Fills the context from the initial values and the key bytes up to the
// NUL. An empty key leaves the context as it was.
void LBlowfishSetKey(LBlowfishKey& key, const char* keyString);
// The initial values alone (the digits of pi), without any key.
void LBlowfishInitialKey(LBlowfishKey& key);
void LBlowfishEncryptBlock(const LBlowfishKey& key, uint32_t& left, uint32_t& right);
void LBlowfishDecryptBlock(const LBlowfishKey& key, uint32_t& left, uint32_t& right);
// Every whole 8-byte block of the buffer, in place; callers pass lengths
// that are multiples of 8 (a trailing partial block is left untouched).
void LBlowfishEncryptBuffer(const LBlowfishKey& key, unsigned char* buffer, size_t length);
void LBlowfishDecryptBuffer(const LBlowfishKey& key, unsigned char* buffer, size_t length);

// The expanded key of a key string, computed once per string and kept
// (identical to LBlowfishSetKey on a context holding the initial values;
// an empty key gives the initial values). Thread-safe; the reference stays
// valid for the life of the process.
const LBlowfishKey& LBlowfishCachedKey(const char* keyString);
