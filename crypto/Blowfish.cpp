/*
 * Implements the Blowfish cipher: key expansion from the initial tables, single-block encryption
 * and decryption, and in-place buffer processing. Buffers run eight or four blocks interleaved,
 * then the rest one block at a time. Every path shares the round function F and the P and S arrays
 * of an LBlowfishKey, which must be expanded before use. LBlowfishCachedKey keeps one expanded key
 * per string behind a mutex.
 */
#include "crypto/Blowfish.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

#include "crypto/BlowfishTables.inc"

inline uint32_t LoadLE32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void StoreLE32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// The top byte of x indexes S[0] and the lowest S[3]; the unsigned additions wrap modulo 2^32, as
// the cipher requires.
inline uint32_t F(const LBlowfishKey& k, uint32_t x) {
    return ((k.S[0][x >> 24] + k.S[1][(x >> 16) & 0xFF]) ^ k.S[2][(x >> 8) & 0xFF]) +
           k.S[3][x & 0xFF];
}

// Sixteen rounds, unrolled; the swaps of the textbook form are folded into
// alternating the roles of the two halves.
inline void Encrypt(const LBlowfishKey& k, uint32_t& left, uint32_t& right) {
    const uint32_t* P = k.P;
    uint32_t L = left ^ P[0];
    uint32_t R = right;
    R ^= F(k, L) ^ P[1];
    L ^= F(k, R) ^ P[2];
    R ^= F(k, L) ^ P[3];
    L ^= F(k, R) ^ P[4];
    R ^= F(k, L) ^ P[5];
    L ^= F(k, R) ^ P[6];
    R ^= F(k, L) ^ P[7];
    L ^= F(k, R) ^ P[8];
    R ^= F(k, L) ^ P[9];
    L ^= F(k, R) ^ P[10];
    R ^= F(k, L) ^ P[11];
    L ^= F(k, R) ^ P[12];
    R ^= F(k, L) ^ P[13];
    L ^= F(k, R) ^ P[14];
    R ^= F(k, L) ^ P[15];
    L ^= F(k, R) ^ P[16];
    left = R ^ P[17];
    right = L;
}

// The same rounds as Encrypt, with P read from P[17] down to P[0], which undoes them exactly.
inline void Decrypt(const LBlowfishKey& k, uint32_t& left, uint32_t& right) {
    const uint32_t* P = k.P;
    uint32_t L = left ^ P[17];
    uint32_t R = right;
    R ^= F(k, L) ^ P[16];
    L ^= F(k, R) ^ P[15];
    R ^= F(k, L) ^ P[14];
    L ^= F(k, R) ^ P[13];
    R ^= F(k, L) ^ P[12];
    L ^= F(k, R) ^ P[11];
    R ^= F(k, L) ^ P[10];
    L ^= F(k, R) ^ P[9];
    R ^= F(k, L) ^ P[8];
    L ^= F(k, R) ^ P[7];
    R ^= F(k, L) ^ P[6];
    L ^= F(k, R) ^ P[5];
    R ^= F(k, L) ^ P[4];
    L ^= F(k, R) ^ P[3];
    R ^= F(k, L) ^ P[2];
    L ^= F(k, R) ^ P[1];
    left = R ^ P[0];
    right = L;
}

// Independent blocks with their rounds interleaved, so that the table
// lookups of one overlap the dependency chains of the others. Each round of
// a block waits for the one before (four loads, three additions); eight
// blocks at once keep the processor's load and arithmetic units busy.
template <bool kEncrypt, int kBlocks>
inline void CryptMany(const LBlowfishKey& k, unsigned char* d) {
    const uint32_t* P = k.P;
    // Decryption reads P backwards, so one body serves both directions: when decrypting, p(0) is
    // P[17] and p(17) is P[0].
    auto p = [P](int i) { return kEncrypt ? P[i] : P[17 - i]; };
    uint32_t L[kBlocks], R[kBlocks];
#pragma GCC unroll 16
    for (int j = 0; j < kBlocks; ++j) {
        L[j] = LoadLE32(d + 8 * j) ^ p(0);
        R[j] = LoadLE32(d + 8 * j + 4);
    }
    // i runs 1, 3, ..., 15 and applies P[1] to P[16] in pairs, which are the sixteen rounds of
    // Encrypt.
    for (int i = 1; i < 17; i += 2) {
        const uint32_t a = p(i), b = p(i + 1);
#pragma GCC unroll 16
        for (int j = 0; j < kBlocks; ++j)
            R[j] ^= F(k, L[j]) ^ a;
#pragma GCC unroll 16
        for (int j = 0; j < kBlocks; ++j)
            L[j] ^= F(k, R[j]) ^ b;
    }
#pragma GCC unroll 16
    for (int j = 0; j < kBlocks; ++j) {
        // Storing R ^ p(17) first and L second gives the same output as Encrypt and Decrypt.
        StoreLE32(d + 8 * j, R[j] ^ p(17));
        StoreLE32(d + 8 * j + 4, L[j]);
    }
}

template <bool kEncrypt>
void ProcessBuffer(const LBlowfishKey& key, unsigned char* buffer, size_t length) {
    // Only whole blocks: a trailing partial block is left untouched rather
    // than read and written past the end of the buffer.
    size_t offset = 0;
    // A length of 88, say, takes one group of eight blocks, no group of four (64 + 32 > 88), then
    // three single blocks.
    for (; offset + 64 <= length; offset += 64)
        CryptMany<kEncrypt, 8>(key, buffer + offset);
    for (; offset + 32 <= length; offset += 32)
        CryptMany<kEncrypt, 4>(key, buffer + offset);
    for (; offset + 8 <= length; offset += 8) {
        unsigned char* p = buffer + offset;
        uint32_t l = LoadLE32(p), r = LoadLE32(p + 4);
        if constexpr (kEncrypt) {
            Encrypt(key, l, r);
        } else {
            Decrypt(key, l, r);
        }
        StoreLE32(p, l);
        StoreLE32(p + 4, r);
    }
}

}  // namespace

void LBlowfishSetKey(LBlowfishKey& key, const char* keyString) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(keyString);
    const size_t n = keyString ? std::strlen(keyString) : 0;
    if (n == 0)
        return;

    std::memcpy(key.P, kBlowfishInitP, sizeof key.P);
    std::memcpy(key.S, kBlowfishInitS, sizeof key.S);

    size_t j = 0;
    for (int i = 0; i < 18; ++i) {
        uint32_t word = 0;
        for (int b = 0; b < 4; ++b) {
            // Key bytes are taken cyclically, each word's first byte most significant: with the
            // key abc the first words are built from a b c a, then b c a b.
            word = (word << 8) | bytes[j];
            if (++j == n)
                j = 0;
        }
        key.P[i] ^= word;
    }

    uint32_t left = 0, right = 0;
    // The zero block is encrypted again and again, each time with the key as updated so far, and
    // the results replace P and then S in order: 9 + 512 encryptions. Reordering these steps gives
    // a different key.
    for (int i = 0; i < 18; i += 2) {
        Encrypt(key, left, right);
        key.P[i] = left;
        key.P[i + 1] = right;
    }
    for (int s = 0; s < 4; ++s) {
        for (int i = 0; i < 256; i += 2) {
            Encrypt(key, left, right);
            key.S[s][i] = left;
            key.S[s][i + 1] = right;
        }
    }
}

void LBlowfishEncryptBlock(const LBlowfishKey& key, uint32_t& left, uint32_t& right) {
    Encrypt(key, left, right);
}

void LBlowfishDecryptBlock(const LBlowfishKey& key, uint32_t& left, uint32_t& right) {
    Decrypt(key, left, right);
}

void LBlowfishEncryptBuffer(const LBlowfishKey& key, unsigned char* buffer, size_t length) {
    ProcessBuffer<true>(key, buffer, length);
}

void LBlowfishDecryptBuffer(const LBlowfishKey& key, unsigned char* buffer, size_t length) {
    ProcessBuffer<false>(key, buffer, length);
}

void LBlowfishInitialKey(LBlowfishKey& key) {
    std::memcpy(key.P, kBlowfishInitP, sizeof key.P);
    std::memcpy(key.S, kBlowfishInitS, sizeof key.S);
}

const LBlowfishKey& LBlowfishCachedKey(const char* keyString) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<LBlowfishKey>, std::less<>> cache;

    const std::string_view text = keyString ? std::string_view(keyString) : std::string_view();
    std::lock_guard<std::mutex> lock(mutex);
    // std::less<> lets the map be searched with the string_view without building a string; a null
    // key finds the same entry as an empty one.
    auto it = cache.find(text);
    if (it != cache.end())
        return *it->second;
    // The lock is still held while the key is expanded, so each string is expanded once while
    // other callers wait; the unique_ptr keeps the returned reference at one address.
    auto expanded = std::make_unique<LBlowfishKey>();
    LBlowfishInitialKey(*expanded);
    LBlowfishSetKey(*expanded, keyString);
    return *cache.emplace(std::string(text), std::move(expanded)).first->second;
}
