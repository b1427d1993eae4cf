/*
 * Implements DES for the container format. Key bytes become 32 round-key words, in either the
 * format's own bit order or the published one. Blocks then run through a data path whose
 * precomputed tables merge the S-boxes with the P permutation. LDesKey carries the key bytes, the
 * round keys and a record of which schedule they hold, so the buffer functions rebuild the round
 * keys only when the key or the direction changed. Buffers are processed in place, four blocks at
 * a time and then singly.
 */
#include "crypto/Des.h"

#include <array>
#include <cstring>

namespace {

// ------------------------------------------------------------ DES tables

// clang-format off
constexpr unsigned char kPC1[56] = {
    57, 49, 41, 33, 25, 17,  9,
     1, 58, 50, 42, 34, 26, 18,
    10,  2, 59, 51, 43, 35, 27,
    19, 11,  3, 60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15,
     7, 62, 54, 46, 38, 30, 22,
    14,  6, 61, 53, 45, 37, 29,
    21, 13,  5, 28, 20, 12,  4,
};

constexpr unsigned char kPC2[48] = {
    14, 17, 11, 24,  1,  5,
     3, 28, 15,  6, 21, 10,
    23, 19, 12,  4, 26,  8,
    16,  7, 27, 20, 13,  2,
    41, 52, 31, 37, 47, 55,
    30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53,
    46, 42, 50, 36, 29, 32,
};

// The rotations add up to 28 over the sixteen rounds, which brings C and D back to where they
// started.
constexpr unsigned char kRotations[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr unsigned char kP[32] = {
    16,  7, 20, 21, 29, 12, 28, 17,
     1, 15, 23, 26,  5, 18, 31, 10,
     2,  8, 24, 14, 32, 27,  3,  9,
    19, 13, 30,  6, 22, 11,  4, 25,
};

// The eight S-boxes, each as four rows of sixteen.
constexpr unsigned char kS[8][64] = {
    {
        14,  4, 13,  1,  2, 15, 11,  8,  3, 10,  6, 12,  5,  9,  0,  7,
         0, 15,  7,  4, 14,  2, 13,  1, 10,  6, 12, 11,  9,  5,  3,  8,
         4,  1, 14,  8, 13,  6,  2, 11, 15, 12,  9,  7,  3, 10,  5,  0,
        15, 12,  8,  2,  4,  9,  1,  7,  5, 11,  3, 14, 10,  0,  6, 13,
    },
    {
        15,  1,  8, 14,  6, 11,  3,  4,  9,  7,  2, 13, 12,  0,  5, 10,
         3, 13,  4,  7, 15,  2,  8, 14, 12,  0,  1, 10,  6,  9, 11,  5,
         0, 14,  7, 11, 10,  4, 13,  1,  5,  8, 12,  6,  9,  3,  2, 15,
        13,  8, 10,  1,  3, 15,  4,  2, 11,  6,  7, 12,  0,  5, 14,  9,
    },
    {
        10,  0,  9, 14,  6,  3, 15,  5,  1, 13, 12,  7, 11,  4,  2,  8,
        13,  7,  0,  9,  3,  4,  6, 10,  2,  8,  5, 14, 12, 11, 15,  1,
        13,  6,  4,  9,  8, 15,  3,  0, 11,  1,  2, 12,  5, 10, 14,  7,
         1, 10, 13,  0,  6,  9,  8,  7,  4, 15, 14,  3, 11,  5,  2, 12,
    },
    {
         7, 13, 14,  3,  0,  6,  9, 10,  1,  2,  8,  5, 11, 12,  4, 15,
        13,  8, 11,  5,  6, 15,  0,  3,  4,  7,  2, 12,  1, 10, 14,  9,
        10,  6,  9,  0, 12, 11,  7, 13, 15,  1,  3, 14,  5,  2,  8,  4,
         3, 15,  0,  6, 10,  1, 13,  8,  9,  4,  5, 11, 12,  7,  2, 14,
    },
    {
         2, 12,  4,  1,  7, 10, 11,  6,  8,  5,  3, 15, 13,  0, 14,  9,
        14, 11,  2, 12,  4,  7, 13,  1,  5,  0, 15, 10,  3,  9,  8,  6,
         4,  2,  1, 11, 10, 13,  7,  8, 15,  9, 12,  5,  6,  3,  0, 14,
        11,  8, 12,  7,  1, 14,  2, 13,  6, 15,  0,  9, 10,  4,  5,  3,
    },
    {
        12,  1, 10, 15,  9,  2,  6,  8,  0, 13,  3,  4, 14,  7,  5, 11,
        10, 15,  4,  2,  7, 12,  9,  5,  6,  1, 13, 14,  0, 11,  3,  8,
         9, 14, 15,  5,  2,  8, 12,  3,  7,  0,  4, 10,  1, 13, 11,  6,
         4,  3,  2, 12,  9,  5, 15, 10, 11, 14,  1,  7,  6,  0,  8, 13,
    },
    {
         4, 11,  2, 14, 15,  0,  8, 13,  3, 12,  9,  7,  5, 10,  6,  1,
        13,  0, 11,  7,  4,  9,  1, 10, 14,  3,  5, 12,  2, 15,  8,  6,
         1,  4, 11, 13, 12,  3,  7, 14, 10, 15,  6,  8,  0,  5,  9,  2,
         6, 11, 13,  8,  1,  4, 10,  7,  9,  5,  0, 15, 14,  2,  3, 12,
    },
    {
        13,  2,  8,  4,  6, 15, 11,  1, 10,  9,  3, 14,  5,  0, 12,  7,
         1, 15, 13,  8, 10,  3,  7,  4, 12,  5,  6, 11,  0, 14,  9,  2,
         7, 11,  4,  1,  9, 12, 14,  2,  0,  6, 10, 13, 15,  3,  5,  8,
         2,  1, 14,  7,  4, 10,  8, 13, 15, 12,  9,  0,  3,  5,  6, 11,
    },
};
// clang-format on

constexpr bool SBoxRowsArePermutations() {
    // Checked at compile time: each row of each box must hold 0 to 15 exactly once, so a mistyped
    // entry stops the build.
    for (const auto& box : kS) {
        for (int row = 0; row < 4; ++row) {
            unsigned seen = 0;
            for (int col = 0; col < 16; ++col)
                seen |= 1u << box[row * 16 + col];
            if (seen != 0xFFFF)
                return false;
        }
    }
    return true;
}
static_assert(SBoxRowsArePermutations());

// SP tables: S-box n's output for a 6-bit input (first E bit most
// significant), already through P and rotated left by one bit, matching
// the rotated halves of the data path below.
using SPTables = std::array<std::array<uint32_t, 64>, 8>;

constexpr SPTables MakeSPTables() {
    SPTables sp{};
    for (int n = 0; n < 8; ++n) {
        for (int v = 0; v < 64; ++v) {
            // The outer bits of the six pick the row and the middle four pick the column: v = 33
            // (100001) gives row 3, column 0, entry 48 of the box.
            const int row = ((v >> 4) & 2) | (v & 1);
            const int col = (v >> 1) & 15;
            const unsigned s = kS[n][row * 16 + col];
            // S-box output bit b (0 = most significant of the nibble) is
            // input bit 4n + b + 1 of P.
            uint32_t out = 0;
            for (int k = 0; k < 32; ++k) {
                const int in = kP[k] - 1;
                // Because kP is a permutation, the bits one box's entries set are never set by
                // another box, which lets DesRound join them with OR.
                if (in / 4 != n)
                    continue;
                const int b = in % 4;
                if ((s >> (3 - b)) & 1)
                    out |= 1u << (31 - k);
            }
            sp[n][v] = (out << 1) | (out >> 31);
        }
    }
    return sp;
}

constexpr SPTables kSP = MakeSPTables();

inline uint32_t LoadBE32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

inline void StoreBE32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

inline uint32_t Ror(uint32_t x, int n) {
    // n must be between 1 and 31, since shifting a 32-bit value by 32 is undefined; the only
    // caller passes 4.
    return (x >> n) | (x << (32 - n));
}

// ------------------------------------------------------------ key schedule

// Round keys from the first 8 key bytes. `variant` selects the container
// format's schedule (key bits least significant first in each byte, both
// 24-bit halves of each round key reversed); without it the published one.
void MakeRoundKeys(const unsigned char key[8], LDesDirection direction, bool variant,
                   uint32_t roundKeys[32]) {
    unsigned char cd[56];
    for (int j = 0; j < 56; ++j) {
        const int m = kPC1[j] - 1;
        // m is a bit number 0 to 63 across the eight key bytes; for kPC1[0] = 57, m = 56 reads
        // byte 7 at shift 7 in the published order and at shift 0 in the variant.
        const int shift = variant ? m % 8 : 7 - m % 8;
        cd[j] = (key[m / 8] >> shift) & 1;
    }
    int rotated = 0;
    for (int round = 0; round < 16; ++round) {
        rotated += kRotations[round];
        unsigned char bits[48];
        for (int j = 0; j < 48; ++j) {
            const int pos = kPC2[j] - 1;  // into the rotated C (0..27) and D (28..55)
            // Rotating C and D left by rotated bits means position pos now holds the bit that
            // started rotated places further on, wrapping within its own 28.
            const int src = pos < 28 ? (pos + rotated) % 28 : 28 + (pos - 28 + rotated) % 28;
            bits[j] = cd[src];
        }
        if (variant) {
            for (int j = 0; j < 12; ++j) {
                std::swap(bits[j], bits[23 - j]);
                std::swap(bits[24 + j], bits[47 - j]);
            }
        }
        // Six-bit groups, first bit most significant; the odd S-boxes'
        // groups go into the first word, the even ones' into the second.
        uint32_t group[8];
        for (int g = 0; g < 8; ++g) {
            group[g] = 0;
            for (int b = 0; b < 6; ++b)
                group[g] = group[g] << 1 | bits[6 * g + b];
        }
        // Decryption stores the rounds in reverse order, so the same data path, which always reads
        // the slots from 0 to 15, decrypts.
        const int slot = direction == LDesDirection::Encrypt ? round : 15 - round;
        // Each group sits in the low six bits of its byte, with the first group in the top byte,
        // which is where DesRound looks for it.
        roundKeys[2 * slot] = group[0] << 24 | group[2] << 16 | group[4] << 8 | group[6];
        roundKeys[2 * slot + 1] = group[1] << 24 | group[3] << 16 | group[5] << 8 | group[7];
    }
}

// ------------------------------------------------------------ data path

inline void DesRound(uint32_t& target, uint32_t source, const uint32_t* k) {
    // k[0] pairs with the half rotated right by four and feeds S-boxes 0, 2, 4 and 6; k[1] pairs
    // with the half as it is and feeds 1, 3, 5 and 7. The low six bits of each byte select a table
    // entry, so the 48-bit expansion of the half is never built.
    uint32_t work = Ror(source, 4) ^ k[0];
    uint32_t f = kSP[6][work & 0x3F] | kSP[4][(work >> 8) & 0x3F] | kSP[2][(work >> 16) & 0x3F] |
                 kSP[0][(work >> 24) & 0x3F];
    work = source ^ k[1];
    f |= kSP[7][work & 0x3F] | kSP[5][(work >> 8) & 0x3F] | kSP[3][(work >> 16) & 0x3F] |
         kSP[1][(work >> 24) & 0x3F];
    // target is xored with f in place, so the callers alternate which half is the target instead
    // of swapping the halves.
    target ^= f;
}

// Initial permutation, ending with both halves rotated left by one bit.
inline void InitialPermutation(uint32_t& left, uint32_t& right) {
    // Each step swaps the bits selected by the mask between the two halves, at the given distance;
    // together these swaps make up the initial permutation.
    uint32_t work = ((left >> 4) ^ right) & 0x0F0F0F0F;
    right ^= work;
    left ^= work << 4;
    work = ((left >> 16) ^ right) & 0x0000FFFF;
    right ^= work;
    left ^= work << 16;
    work = ((right >> 2) ^ left) & 0x33333333;
    left ^= work;
    right ^= work << 2;
    work = ((right >> 8) ^ left) & 0x00FF00FF;
    left ^= work;
    right ^= work << 8;
    right = (right << 1) | (right >> 31);
    work = (left ^ right) & 0xAAAAAAAA;
    left ^= work;
    right ^= work;
    left = (left << 1) | (left >> 31);
}

// Final permutation of the rotated halves; the halves come back swapped.
inline void FinalPermutation(uint32_t& left, uint32_t& right) {
    // The steps of InitialPermutation are undone in reverse order: the one-bit rotations first,
    // then the same swaps with the same masks.
    right = (right << 31) | (right >> 1);
    uint32_t work = (left ^ right) & 0xAAAAAAAA;
    left ^= work;
    right ^= work;
    left = (left << 31) | (left >> 1);
    work = ((left >> 8) ^ right) & 0x00FF00FF;
    right ^= work;
    left ^= work << 8;
    work = ((left >> 2) ^ right) & 0x33333333;
    right ^= work;
    left ^= work << 2;
    work = ((right >> 16) ^ left) & 0x0000FFFF;
    left ^= work;
    right ^= work << 16;
    work = ((right >> 4) ^ left) & 0x0F0F0F0F;
    left ^= work;
    right ^= work << 4;
}

inline void DesCrypt(const uint32_t* k, const unsigned char* in, unsigned char* out) {
    // in and out may be the same buffer, since both words are read before anything is written;
    // ProcessBuffer relies on this.
    uint32_t left = LoadBE32(in);
    uint32_t right = LoadBE32(in + 4);
    InitialPermutation(left, right);
    // Each pass does two rounds and advances four words of round keys; the rounds update left and
    // right in turn instead of swapping them.
    for (int round = 0; round < 16; round += 2) {
        DesRound(left, right, k + 2 * round);
        DesRound(right, left, k + 2 * round + 2);
    }
    FinalPermutation(left, right);
    StoreBE32(out, right);
    StoreBE32(out + 4, left);
}

// Four independent blocks side by side, so that their table lookups overlap.
inline void DesCrypt4(const uint32_t* k, unsigned char* p) {
    uint32_t l0 = LoadBE32(p), r0 = LoadBE32(p + 4);
    uint32_t l1 = LoadBE32(p + 8), r1 = LoadBE32(p + 12);
    uint32_t l2 = LoadBE32(p + 16), r2 = LoadBE32(p + 20);
    uint32_t l3 = LoadBE32(p + 24), r3 = LoadBE32(p + 28);
    InitialPermutation(l0, r0);
    InitialPermutation(l1, r1);
    InitialPermutation(l2, r2);
    InitialPermutation(l3, r3);
    // The four blocks are independent, so interleaving their rounds changes no result.
    for (int round = 0; round < 16; round += 2) {
        DesRound(l0, r0, k + 2 * round);
        DesRound(l1, r1, k + 2 * round);
        DesRound(l2, r2, k + 2 * round);
        DesRound(l3, r3, k + 2 * round);
        DesRound(r0, l0, k + 2 * round + 2);
        DesRound(r1, l1, k + 2 * round + 2);
        DesRound(r2, l2, k + 2 * round + 2);
        DesRound(r3, l3, k + 2 * round + 2);
    }
    FinalPermutation(l0, r0);
    FinalPermutation(l1, r1);
    FinalPermutation(l2, r2);
    FinalPermutation(l3, r3);
    StoreBE32(p, r0);
    StoreBE32(p + 4, l0);
    StoreBE32(p + 8, r1);
    StoreBE32(p + 12, l1);
    StoreBE32(p + 16, r2);
    StoreBE32(p + 20, l2);
    StoreBE32(p + 24, r3);
    StoreBE32(p + 28, l3);
}

void PrepareOnce(LDesKey& key, LDesDirection direction) {
    const uint8_t wanted = direction == LDesDirection::Encrypt ? 1 : 2;
    // preparedFor is 1 for encryption, 2 for decryption and 0 after the published schedule. The
    // round keys are rebuilt when the direction differs, or when the first 8 key bytes differ from
    // those last prepared, so alternating directions rebuilds them on every call.
    if (key.preparedFor == wanted && std::memcmp(key.preparedKey, key.keyBuffer, 8) == 0)
        return;
    LDesSetKey(key, direction);
}

void ProcessBuffer(const LDesKey& key, unsigned char* buffer, size_t length) {
    // Only whole blocks: a trailing partial block is left untouched rather
    // than read and written past the end of the buffer.
    size_t offset = 0;
    // A length of 40 gives one group of four and one single block; a length of 44 does the same
    // and leaves its last 4 bytes as they were.
    for (; offset + 32 <= length; offset += 32)
        DesCrypt4(key.roundKeys, buffer + offset);
    for (; offset + 8 <= length; offset += 8)
        DesCrypt(key.roundKeys, buffer + offset, buffer + offset);
}

}  // namespace

void LDesFillKey(LDesKey& key, const char* password) {
    std::memset(key.keyBuffer, 0, sizeof key.keyBuffer);
    if (password) {
        // At most one byte less than the buffer is copied, so the buffer always ends in a zero; a
        // longer password is cut short, and only its first 8 bytes reach the round keys.
        const size_t n = strnlen(password, sizeof key.keyBuffer - 1);
        std::memcpy(key.keyBuffer, password, n);
    }
}

void LDesSetKey(LDesKey& key, LDesDirection direction) {
    MakeRoundKeys(key.keyBuffer, direction, true, key.roundKeys);
    std::memcpy(key.preparedKey, key.keyBuffer, 8);
    key.preparedFor = direction == LDesDirection::Encrypt ? 1 : 2;
}

void LDesSetKeyPublished(LDesKey& key, LDesDirection direction) {
    MakeRoundKeys(key.keyBuffer, direction, false, key.roundKeys);
    // preparedKey is left as it was and preparedFor becomes 0, so the next LDesEncryptBuffer or
    // LDesDecryptBuffer replaces these round keys with the format's schedule; LDesCryptBuffer and
    // LDesBlock use them as they are.
    key.preparedFor = 0;
}

void LDesBlock(const LDesKey& key, const unsigned char in[8], unsigned char out[8]) {
    // Nothing is prepared here: the round keys are whatever the last set-key call left, in the
    // direction it chose.
    DesCrypt(key.roundKeys, in, out);
}

void LDesEncryptBuffer(LDesKey& key, unsigned char* buffer, size_t length) {
    PrepareOnce(key, LDesDirection::Encrypt);
    ProcessBuffer(key, buffer, length);
}

void LDesDecryptBuffer(LDesKey& key, unsigned char* buffer, size_t length) {
    PrepareOnce(key, LDesDirection::Decrypt);
    ProcessBuffer(key, buffer, length);
}

// Runs the round keys already in the key, in the direction and schedule they were made for;
// nothing is rebuilt, which is why key can be const.
void LDesCryptBuffer(const LDesKey& key, unsigned char* buffer, size_t length) {
    ProcessBuffer(key, buffer, length);
}
