/*
 * Computes scrypt with r = 8 and p = 1 in its own loops so that stop can be asked during its two
 * long passes. A one-iteration PBKDF2-HMAC-SHA256 turns the password and salt into one 1024-byte
 * block. ROMix fills v with N successive BlockMix outputs, then mixes in blocks of v chosen by the
 * data. A last PBKDF2, salted with the result, gives the key.
 */
#include "container/age/StoppableScrypt.h"

#include <openssl/evp.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace zefage {

namespace {

// Counted in 32-bit words: 32 * 8 = 256 words, the 1024 bytes of one scrypt block.
constexpr size_t kR = 8;
constexpr size_t kBlockWords = 32 * kR;  // 128 * r bytes

inline uint32_t Rotate(uint32_t x, int n) {
    // The shown calls pass only 7, 9, 13 and 18, so neither shift reaches 32.
    return (x << n) | (x >> (32 - n));
}

// Salsa20/8 core on 16 words, in place.
void Salsa208(uint32_t b[16]) {
    uint32_t x[16];
    std::memcpy(x, b, sizeof x);
    // Each pass does a column round and then a row round, so four passes make the eight rounds of
    // Salsa20/8.
    for (int i = 0; i < 8; i += 2) {
        x[4] ^= Rotate(x[0] + x[12], 7);
        x[8] ^= Rotate(x[4] + x[0], 9);
        x[12] ^= Rotate(x[8] + x[4], 13);
        x[0] ^= Rotate(x[12] + x[8], 18);
        x[9] ^= Rotate(x[5] + x[1], 7);
        x[13] ^= Rotate(x[9] + x[5], 9);
        x[1] ^= Rotate(x[13] + x[9], 13);
        x[5] ^= Rotate(x[1] + x[13], 18);
        x[14] ^= Rotate(x[10] + x[6], 7);
        x[2] ^= Rotate(x[14] + x[10], 9);
        x[6] ^= Rotate(x[2] + x[14], 13);
        x[10] ^= Rotate(x[6] + x[2], 18);
        x[3] ^= Rotate(x[15] + x[11], 7);
        x[7] ^= Rotate(x[3] + x[15], 9);
        x[11] ^= Rotate(x[7] + x[3], 13);
        x[15] ^= Rotate(x[11] + x[7], 18);
        x[1] ^= Rotate(x[0] + x[3], 7);
        x[2] ^= Rotate(x[1] + x[0], 9);
        x[3] ^= Rotate(x[2] + x[1], 13);
        x[0] ^= Rotate(x[3] + x[2], 18);
        x[6] ^= Rotate(x[5] + x[4], 7);
        x[7] ^= Rotate(x[6] + x[5], 9);
        x[4] ^= Rotate(x[7] + x[6], 13);
        x[5] ^= Rotate(x[4] + x[7], 18);
        x[11] ^= Rotate(x[10] + x[9], 7);
        x[8] ^= Rotate(x[11] + x[10], 9);
        x[9] ^= Rotate(x[8] + x[11], 13);
        x[10] ^= Rotate(x[9] + x[8], 18);
        x[12] ^= Rotate(x[15] + x[14], 7);
        x[13] ^= Rotate(x[12] + x[15], 9);
        x[14] ^= Rotate(x[13] + x[12], 13);
        x[15] ^= Rotate(x[14] + x[13], 18);
    }
    for (int i = 0; i < 16; ++i)
        b[i] += x[i];
}

// BlockMix of one 128 * r byte block from in to out (not the same).
void BlockMix(const uint32_t* in, uint32_t* out) {
    uint32_t x[16];
    // X starts as the input's last 64-byte sub-block, as BlockMix defines.
    std::memcpy(x, in + (2 * kR - 1) * 16, sizeof x);
    for (size_t i = 0; i < 2 * kR; ++i) {
        for (int k = 0; k < 16; ++k)
            x[k] ^= in[i * 16 + k];
        Salsa208(x);
        // even blocks to the first half, odd ones to the second
        std::memcpy(out + ((i / 2) + (i % 2) * kR) * 16, x, sizeof x);
    }
}

uint32_t LoadLe(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void StoreLe(uint32_t v, unsigned char* p) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

bool Pbkdf2(std::string_view password, const unsigned char* salt, size_t saltLength,
            unsigned char* out, size_t length) {
    // The int parameters of PKCS5_PBKDF2_HMAC are checked first: a length above INT_MAX fails
    // instead of being cut short.
    return password.size() <= INT_MAX && saltLength <= INT_MAX && length <= INT_MAX &&
           PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt,
                             static_cast<int>(saltLength), 1, EVP_sha256(),
                             static_cast<int>(length), out) == 1;
}

}  // namespace

ScryptOutcome StoppableScrypt(std::string_view password, const std::vector<unsigned char>& salt,
                              int logN, const std::function<bool()>& stop, Key32& out) {
    // With 1024-byte blocks, N = 2^30 would already ask for 1 TiB of v; 30 is the top.
    if (logN < 1 || logN > 30)
        return ScryptOutcome::kFailed;
    const uint64_t n = uint64_t{1} << logN;
    unsigned char block[kBlockWords * 4];
    if (!Pbkdf2(password, salt.data(), salt.size(), block, sizeof block))
        return ScryptOutcome::kFailed;
    // nothrow turns a v too large to get into kFailed instead of an exception. For example, logN
    // 18 needs 2^18 * 1024 bytes = 256 MiB.
    std::unique_ptr<uint32_t[]> v(new (std::nothrow) uint32_t[n * kBlockWords]);
    if (!v)
        return ScryptOutcome::kFailed;
    uint32_t x[kBlockWords], y[kBlockWords];
    for (size_t i = 0; i < kBlockWords; ++i)
        x[i] = LoadLe(block + 4 * i);
    constexpr uint64_t kAskEvery = 4096;
    // wipe clears only the blocks of v written so far, so a stop early in the first pass leaves
    // the rest of v untouched.
    uint64_t filled = 0;  // blocks of v written so far
    const auto wipe = [&] {
        Wipe(v.get(), filled * kBlockWords * sizeof(uint32_t));
        Wipe(x, sizeof x);
        Wipe(y, sizeof y);
        Wipe(block, sizeof block);
    };
    for (uint64_t i = 0; i < n; ++i) {
        // Asking once per 4096 steps keeps the callback cheap, and a stop is still seen within
        // 4096 BlockMix calls.
        if (i % kAskEvery == 0 && stop && stop()) {
            wipe();
            return ScryptOutcome::kStopped;
        }
        std::memcpy(&v[i * kBlockWords], x, sizeof x);
        filled = i + 1;
        BlockMix(x, y);
        std::memcpy(x, y, sizeof x);
    }
    for (uint64_t i = 0; i < n; ++i) {
        if (i % kAskEvery == 0 && stop && stop()) {
            wipe();
            return ScryptOutcome::kStopped;
        }
        // N is a power of two, so the mask keeps j in 0..N-1; only the low word of the last
        // sub-block is needed.
        const uint64_t j = x[(2 * kR - 1) * 16] & (n - 1);  // Integerify, low word
        for (size_t k = 0; k < kBlockWords; ++k)
            x[k] ^= v[j * kBlockWords + k];
        BlockMix(x, y);
        std::memcpy(x, y, sizeof x);
    }
    for (size_t i = 0; i < kBlockWords; ++i)
        StoreLe(x[i], block + 4 * i);
    // The mixed block salts the final PBKDF2 that fills out. wipe runs whether or not that PBKDF2
    // succeeds.
    const bool ok = Pbkdf2(password, block, sizeof block, out.data(), out.size());
    wipe();
    return ok ? ScryptOutcome::kDone : ScryptOutcome::kFailed;
}

}  // namespace zefage
