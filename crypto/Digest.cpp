/*
 * Computes MD5, SHA-1 and Tiger digests incrementally over data given in pieces of any size. Each
 * context's Update adds the piece's length to a running bit count and hands the bytes to
 * FeedBlocks, which runs the algorithm's compression function on every completed 64-byte block and
 * keeps the remainder in the context's buffer. Final pads the message and appends its length in
 * bits, writes the chaining words in the algorithm's byte order and resets the context so it can
 * be reused. FinalHex passes those bytes through LHex, and the CreateDigest helpers run one whole
 * message through a fresh context.
 */
#include "crypto/Digest.h"

#include <algorithm>
#include <cstring>

namespace {

#include "crypto/TigerTables.inc"

// Rotates left by n. n must lie in 1..31, since a shift by 32 is undefined; every use in this file
// passes a constant in that range.
inline uint32_t Rol(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// Assembles a word from four bytes, lowest first, whatever the host's byte order. MD5 and Tiger
// read their blocks this way, and SHA-1 reads its blocks with LoadBE32.
inline uint32_t LoadLE32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline uint32_t LoadBE32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

// The first four bytes form the low half, so bytes 01 00 00 00 00 00 00 00 give 1.
inline uint64_t LoadLE64(const unsigned char* p) {
    return static_cast<uint64_t>(LoadLE32(p)) | static_cast<uint64_t>(LoadLE32(p + 4)) << 32;
}

inline void StoreLE32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline void StoreBE32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

inline void StoreLE64(unsigned char* p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline void StoreBE64(unsigned char* p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
}

// Feeds data through a 64-byte block buffer: a partial block is completed
// first, whole blocks are compressed straight from the input, the rest is
// kept. `used` is the number of bytes already in the buffer.
template <typename Compress>
void FeedBlocks(unsigned char* buffer, size_t used, const unsigned char* data, size_t length,
                Compress&& compress) {
    // An empty piece returns before touching the buffer, so data may be null when length is 0.
    if (length == 0)
        return;
    // used must be below 64; callers pass their byte count modulo 64. Example: used 40 and length
    // 100 take 24 bytes to fill the buffer and compress it. One 64-byte block is then compressed
    // straight from data, and the last 12 bytes go to the buffer start, matching (40 + 100) & 63 =
    // 12.
    if (used) {
        const size_t take = std::min(length, 64 - used);
        std::memcpy(buffer + used, data, take);
        used += take;
        data += take;
        length -= take;
        // The piece did not fill the buffer, but the caller's count still advances by the whole
        // length.
        if (used < 64)
            return;
        compress(buffer);
    }
    for (; length >= 64; data += 64, length -= 64)
        compress(data);
    if (length)
        std::memcpy(buffer, data, length);
}

// ---------------------------------------------------------------- MD5

#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// The message word and constant are added before f, which waits for b.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
    (a) += (x) + (t);                    \
    (a) += f((b), (c), (d));             \
    (a) = Rol((a), (s)) + (b);
// G as the sum of its two disjoint halves, so only one AND waits for b.
#define MD5_STEP_G(a, b, c, d, x, t, s) \
    (a) += (x) + (t) + ((c) & ~(d));    \
    (a) += (b) & (d);                   \
    (a) = Rol((a), (s)) + (b);

// Compresses one 64-byte block into the four chaining words. F is written as z ^ (x & (y ^ z)),
// which picks y where x has a 1 and z elsewhere, with one operation fewer than the OR of two ANDs.
void MD5Compress(uint32_t state[4], const unsigned char* block) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = LoadLE32(block + 4 * i);
    // The steps rotate which variable is updated (a, d, c, b) instead of moving values. After all
    // 64 steps the results are added to the previous state.
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    // Round one takes the message words in order 0..15. Later rounds step through them by 5, 3 and
    // 7 modulo 16, as the x indices show.
    MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7)
    MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12)
    MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17)
    MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22)
    MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7)
    MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12)
    MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17)
    MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22)
    MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7)
    MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12)
    MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17)
    MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22)
    MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7)
    MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12)
    MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17)
    MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22)

    MD5_STEP_G(a, b, c, d, x[1], 0xf61e2562, 5)
    MD5_STEP_G(d, a, b, c, x[6], 0xc040b340, 9)
    MD5_STEP_G(c, d, a, b, x[11], 0x265e5a51, 14)
    MD5_STEP_G(b, c, d, a, x[0], 0xe9b6c7aa, 20)
    MD5_STEP_G(a, b, c, d, x[5], 0xd62f105d, 5)
    MD5_STEP_G(d, a, b, c, x[10], 0x02441453, 9)
    MD5_STEP_G(c, d, a, b, x[15], 0xd8a1e681, 14)
    MD5_STEP_G(b, c, d, a, x[4], 0xe7d3fbc8, 20)
    MD5_STEP_G(a, b, c, d, x[9], 0x21e1cde6, 5)
    MD5_STEP_G(d, a, b, c, x[14], 0xc33707d6, 9)
    MD5_STEP_G(c, d, a, b, x[3], 0xf4d50d87, 14)
    MD5_STEP_G(b, c, d, a, x[8], 0x455a14ed, 20)
    MD5_STEP_G(a, b, c, d, x[13], 0xa9e3e905, 5)
    MD5_STEP_G(d, a, b, c, x[2], 0xfcefa3f8, 9)
    MD5_STEP_G(c, d, a, b, x[7], 0x676f02d9, 14)
    MD5_STEP_G(b, c, d, a, x[12], 0x8d2a4c8a, 20)

    MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4)
    MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11)
    MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16)
    MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23)
    MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4)
    MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11)
    MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16)
    MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23)
    MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4)
    MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11)
    MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16)
    MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23)
    MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4)
    MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11)
    MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16)
    MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23)

    MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6)
    MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10)
    MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15)
    MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21)
    MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6)
    MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10)
    MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15)
    MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21)
    MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6)
    MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10)
    MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15)
    MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21)
    MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6)
    MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10)
    MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15)
    MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21)

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// ---------------------------------------------------------------- SHA-1

// The steps of the reference code, unrolled; the usual renaming of the
// five words is folded into the argument order.
#define SHA1_W(i) \
    (w[(i)&15] = Rol(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))
// One SHA-1 step without moving words: z receives the sum of f, the message word, the round
// constant and v rotated by 5, and w_ is rotated by 30. The next call names z as its first
// argument, which stands for the usual shift of the five words.
#define SHA1_STEP(v, w_, z, f, k, word)      \
    do {                                     \
        z += (f) + (word) + (k) + Rol(v, 5); \
        w_ = Rol(w_, 30);                    \
    } while (0)
// Steps 0..15 use the loaded words directly. The choice function y ^ (w_ & (x ^ y)) equals (w_ &
// x) | (~w_ & y).
#define SHA1_R0(v, w_, x, y, z, i) SHA1_STEP(v, w_, z, ((w_ & (x ^ y)) ^ y), 0x5A827999, w[i])
// Steps 16..19 keep the same function and constant but first extend the schedule with SHA1_W,
// which keeps only the last 16 words in w. For i = 16, the indices 13, 8, 2 and 0 hold the words
// i-3, i-8, i-14 and i-16, and the result overwrites word i-16.
#define SHA1_R1(v, w_, x, y, z, i) SHA1_STEP(v, w_, z, ((w_ & (x ^ y)) ^ y), 0x5A827999, SHA1_W(i))
#define SHA1_R2(v, w_, x, y, z, i) SHA1_STEP(v, w_, z, (w_ ^ x ^ y), 0x6ED9EBA1, SHA1_W(i))
// The majority function as a sum: w_ & x and y & (w_ ^ x) never share a set bit, so + gives the
// same value as OR.
#define SHA1_R3(v, w_, x, y, z, i) \
    SHA1_STEP(v, w_, z, ((w_ & x) + (y & (w_ ^ x))), 0x8F1BBCDC, SHA1_W(i))
#define SHA1_R4(v, w_, x, y, z, i) SHA1_STEP(v, w_, z, (w_ ^ x ^ y), 0xCA62C1D6, SHA1_W(i))

// Compresses one 64-byte block into the five chaining words, reading the words big-endian into a
// 16-word ring.
void SHA1Compress(uint32_t h[5], const unsigned char* block) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = LoadBE32(block + 4 * i);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];

    // clang-format off
    SHA1_R0(a, b, c, d, e, 0);
    SHA1_R0(e, a, b, c, d, 1);
    SHA1_R0(d, e, a, b, c, 2);
    SHA1_R0(c, d, e, a, b, 3);
    SHA1_R0(b, c, d, e, a, 4);
    SHA1_R0(a, b, c, d, e, 5);
    SHA1_R0(e, a, b, c, d, 6);
    SHA1_R0(d, e, a, b, c, 7);
    SHA1_R0(c, d, e, a, b, 8);
    SHA1_R0(b, c, d, e, a, 9);
    SHA1_R0(a, b, c, d, e, 10);
    SHA1_R0(e, a, b, c, d, 11);
    SHA1_R0(d, e, a, b, c, 12);
    SHA1_R0(c, d, e, a, b, 13);
    SHA1_R0(b, c, d, e, a, 14);
    SHA1_R0(a, b, c, d, e, 15);
    SHA1_R1(e, a, b, c, d, 16);
    SHA1_R1(d, e, a, b, c, 17);
    SHA1_R1(c, d, e, a, b, 18);
    SHA1_R1(b, c, d, e, a, 19);
    SHA1_R2(a, b, c, d, e, 20);
    SHA1_R2(e, a, b, c, d, 21);
    SHA1_R2(d, e, a, b, c, 22);
    SHA1_R2(c, d, e, a, b, 23);
    SHA1_R2(b, c, d, e, a, 24);
    SHA1_R2(a, b, c, d, e, 25);
    SHA1_R2(e, a, b, c, d, 26);
    SHA1_R2(d, e, a, b, c, 27);
    SHA1_R2(c, d, e, a, b, 28);
    SHA1_R2(b, c, d, e, a, 29);
    SHA1_R2(a, b, c, d, e, 30);
    SHA1_R2(e, a, b, c, d, 31);
    SHA1_R2(d, e, a, b, c, 32);
    SHA1_R2(c, d, e, a, b, 33);
    SHA1_R2(b, c, d, e, a, 34);
    SHA1_R2(a, b, c, d, e, 35);
    SHA1_R2(e, a, b, c, d, 36);
    SHA1_R2(d, e, a, b, c, 37);
    SHA1_R2(c, d, e, a, b, 38);
    SHA1_R2(b, c, d, e, a, 39);
    SHA1_R3(a, b, c, d, e, 40);
    SHA1_R3(e, a, b, c, d, 41);
    SHA1_R3(d, e, a, b, c, 42);
    SHA1_R3(c, d, e, a, b, 43);
    SHA1_R3(b, c, d, e, a, 44);
    SHA1_R3(a, b, c, d, e, 45);
    SHA1_R3(e, a, b, c, d, 46);
    SHA1_R3(d, e, a, b, c, 47);
    SHA1_R3(c, d, e, a, b, 48);
    SHA1_R3(b, c, d, e, a, 49);
    SHA1_R3(a, b, c, d, e, 50);
    SHA1_R3(e, a, b, c, d, 51);
    SHA1_R3(d, e, a, b, c, 52);
    SHA1_R3(c, d, e, a, b, 53);
    SHA1_R3(b, c, d, e, a, 54);
    SHA1_R3(a, b, c, d, e, 55);
    SHA1_R3(e, a, b, c, d, 56);
    SHA1_R3(d, e, a, b, c, 57);
    SHA1_R3(c, d, e, a, b, 58);
    SHA1_R3(b, c, d, e, a, 59);
    SHA1_R4(a, b, c, d, e, 60);
    SHA1_R4(e, a, b, c, d, 61);
    SHA1_R4(d, e, a, b, c, 62);
    SHA1_R4(c, d, e, a, b, 63);
    SHA1_R4(b, c, d, e, a, 64);
    SHA1_R4(a, b, c, d, e, 65);
    SHA1_R4(e, a, b, c, d, 66);
    SHA1_R4(d, e, a, b, c, 67);
    SHA1_R4(c, d, e, a, b, 68);
    SHA1_R4(b, c, d, e, a, 69);
    SHA1_R4(a, b, c, d, e, 70);
    SHA1_R4(e, a, b, c, d, 71);
    SHA1_R4(d, e, a, b, c, 72);
    SHA1_R4(c, d, e, a, b, 73);
    SHA1_R4(b, c, d, e, a, 74);
    SHA1_R4(a, b, c, d, e, 75);
    SHA1_R4(e, a, b, c, d, 76);
    SHA1_R4(d, e, a, b, c, 77);
    SHA1_R4(c, d, e, a, b, 78);
    SHA1_R4(b, c, d, e, a, 79);
    // clang-format on

    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

// ---------------------------------------------------------------- Tiger

constexpr uint64_t kTigerA = 0x0123456789ABCDEFULL;
constexpr uint64_t kTigerB = 0xFEDCBA9876543210ULL;
constexpr uint64_t kTigerC = 0xF096A5B4C3B2E187ULL;

// One Tiger round: x is mixed into c, then four tables, each indexed by one byte of c, are
// applied. a is lowered by the XOR for bytes 0, 2, 4 and 6, and b is raised by the XOR for bytes
// 1, 3, 5 and 7, read with the tables in reverse order. b is then multiplied by the pass's factor.
#define TIGER_ROUND(a, b, c, x, mul)                                                          \
    c ^= x;                                                                                   \
    a -= kTigerS[0][c & 0xFF] ^ kTigerS[1][(c >> 16) & 0xFF] ^ kTigerS[2][(c >> 32) & 0xFF] ^ \
         kTigerS[3][(c >> 48) & 0xFF];                                                        \
    b += kTigerS[3][(c >> 8) & 0xFF] ^ kTigerS[2][(c >> 24) & 0xFF] ^                         \
         kTigerS[1][(c >> 40) & 0xFF] ^ kTigerS[0][(c >> 56) & 0xFF];                         \
    b *= mul;

// Eight rounds, one per message word, with the roles of a, b and c rotating each round.
#define TIGER_PASS(a, b, c, mul)  \
    TIGER_ROUND(a, b, c, x0, mul) \
    TIGER_ROUND(b, c, a, x1, mul) \
    TIGER_ROUND(c, a, b, x2, mul) \
    TIGER_ROUND(a, b, c, x3, mul) \
    TIGER_ROUND(b, c, a, x4, mul) \
    TIGER_ROUND(c, a, b, x5, mul) TIGER_ROUND(a, b, c, x6, mul) TIGER_ROUND(b, c, a, x7, mul)

// Mixes the eight message words in place between passes, each word changed using the ones before
// it in the chain, so each pass sees a new derivation of the block.
#define TIGER_KEY_SCHEDULE            \
    x0 -= x7 ^ 0xA5A5A5A5A5A5A5A5ULL; \
    x1 ^= x0;                         \
    x2 += x1;                         \
    x3 -= x2 ^ ((~x1) << 19);         \
    x4 ^= x3;                         \
    x5 += x4;                         \
    x6 -= x5 ^ ((~x4) >> 23);         \
    x7 ^= x6;                         \
    x0 += x7;                         \
    x1 -= x0 ^ ((~x7) << 19);         \
    x2 ^= x1;                         \
    x3 += x2;                         \
    x4 -= x3 ^ ((~x2) >> 23);         \
    x5 ^= x4;                         \
    x6 += x5;                         \
    x7 -= x6 ^ 0x0123456789ABCDEFULL;

// Runs three passes with factors 5, 7 and 9, rotating the variable order from pass to pass. A
// feed-forward then combines a, b and c with the old state by XOR, subtraction and addition
// respectively.
void TigerCompress(uint64_t state[3], const unsigned char* block) {
    uint64_t x0 = LoadLE64(block), x1 = LoadLE64(block + 8), x2 = LoadLE64(block + 16),
             x3 = LoadLE64(block + 24), x4 = LoadLE64(block + 32), x5 = LoadLE64(block + 40),
             x6 = LoadLE64(block + 48), x7 = LoadLE64(block + 56);
    uint64_t a = state[0], b = state[1], c = state[2];

    TIGER_PASS(a, b, c, 5)
    TIGER_KEY_SCHEDULE
    TIGER_PASS(c, a, b, 7)
    TIGER_KEY_SCHEDULE
    TIGER_PASS(b, c, a, 9)

    state[0] = a ^ state[0];
    state[1] = b - state[1];
    state[2] = c + state[2];
}

}  // namespace

// ---------------------------------------------------------------- LMD5

LMD5::LMD5() {
    // Reset sets the chaining words and a zero count. The buffer needs no setup because the count
    // tells how much of it is valid.
    Reset();
}

void LMD5::Reset() {
    state_[0] = 0x67452301;
    state_[1] = 0xefcdab89;
    state_[2] = 0x98badcfe;
    state_[3] = 0x10325476;
    count_[0] = count_[1] = 0;
}

void LMD5::Update(const void* data, size_t length) {
    // Bytes already buffered, taken from the count before this piece. After 100 bytes the low word
    // holds 800 bits: 800 >> 3 = 100, and 100 & 63 = 36. The low word alone suffices because 2^32
    // bits is a multiple of 64 bytes.
    const size_t used = (count_[0] >> 3) & 63;
    // The bit count is kept in two 32-bit words and added as one 64-bit value, so a carry out of
    // the low word reaches the high one.
    const uint64_t bits =
        (static_cast<uint64_t>(count_[1]) << 32 | count_[0]) + (static_cast<uint64_t>(length) << 3);
    count_[0] = static_cast<uint32_t>(bits);
    count_[1] = static_cast<uint32_t>(bits >> 32);
    FeedBlocks(buffer_, used, static_cast<const unsigned char*>(data), length,
               [this](const unsigned char* block) { MD5Compress(state_, block); });
}

// The length is captured before padding, because the padding goes through Update and raises the
// count.
void LMD5::Final(unsigned char out[16]) {
    unsigned char lengthBytes[8];
    StoreLE32(lengthBytes, count_[0]);
    StoreLE32(lengthBytes + 4, count_[1]);
    const size_t used = (count_[0] >> 3) & 63;
    static const unsigned char kPadding[64] = {0x80};
    // Pads to 56 bytes modulo 64 with 0x80 and zeros, leaving room for the 8 length bytes. With
    // used 20, 36 bytes are added. With used 60, 60 bytes are added, so the 8 length bytes end the
    // second block at 128.
    Update(kPadding, used < 56 ? 56 - used : 120 - used);
    Update(lengthBytes, 8);
    for (int i = 0; i < 4; ++i)
        StoreLE32(out + 4 * i, state_[i]);
    // Reset starts a new message, so the digest survives only in out.
    Reset();
}

std::string LMD5::FinalHex() {
    unsigned char out[16];
    Final(out);
    return LHex(out, sizeof out);
}

// ---------------------------------------------------------------- LSHA1

LSHA1::LSHA1() {
    Reset();
}

void LSHA1::Reset() {
    h_[0] = 0x67452301;
    h_[1] = 0xEFCDAB89;
    h_[2] = 0x98BADCFE;
    h_[3] = 0x10325476;
    h_[4] = 0xC3D2E1F0;
    lengthBits_ = 0;
    index_ = 0;
}

void LSHA1::Update(const void* data, size_t length) {
    // Counted before FeedBlocks, while FeedBlocks needs the fill from before this piece, so index_
    // changes only after it.
    lengthBits_ += static_cast<uint64_t>(length) << 3;
    FeedBlocks(block_, index_, static_cast<const unsigned char*>(data), length,
               [this](const unsigned char* block) { SHA1Compress(h_, block); });
    index_ = (index_ + length) & 63;
}

void LSHA1::Final(unsigned char out[20]) {
    unsigned char lengthBytes[8];
    // Length and words are written big-endian, where MD5 uses little-endian.
    StoreBE64(lengthBytes, lengthBits_);
    static const unsigned char kPadding[64] = {0x80};
    // Same padding rule as MD5, measured from index_.
    Update(kPadding, index_ < 56 ? 56 - index_ : 120 - index_);
    Update(lengthBytes, 8);
    for (int i = 0; i < 5; ++i)
        StoreBE32(out + 4 * i, h_[i]);
    Reset();
}

std::string LSHA1::FinalHex() {
    unsigned char out[20];
    Final(out);
    return LHex(out, sizeof out);
}

// ---------------------------------------------------------------- LTiger

LTiger::LTiger() {
    Reset();
}

void LTiger::Reset() {
    a_ = kTigerA;
    b_ = kTigerB;
    c_ = kTigerC;
    used_ = 0;
    lengthBits_ = 0;
}

void LTiger::Update(const void* data, size_t length) {
    lengthBits_ += static_cast<uint64_t>(length) << 3;
    // The compressor works on an array, so the three fields are copied out and written back after
    // all blocks.
    uint64_t state[3] = {a_, b_, c_};
    FeedBlocks(block_, used_, static_cast<const unsigned char*>(data), length,
               [&state](const unsigned char* block) { TigerCompress(state, block); });
    a_ = state[0];
    b_ = state[1];
    c_ = state[2];
    used_ = static_cast<uint32_t>((used_ + length) & 63);
}

void LTiger::Final(unsigned char out[24]) {
    uint64_t state[3] = {a_, b_, c_};
    // Tiger pads with 0x01 rather than 0x80, then zeros to the block end. used_ is below 64, so
    // the pad byte always fits.
    block_[used_] = 0x01;
    std::memset(block_ + used_ + 1, 0, 63 - used_);
    // With 56 or more bytes in use, the length cannot fit after the pad byte. This block is
    // compressed and a block of zeros then carries the length.
    if (used_ > 55) {
        TigerCompress(state, block_);
        std::memset(block_, 0, 56);
    }
    // The bit count goes little-endian into the last 8 bytes.
    StoreLE64(block_ + 56, lengthBits_);
    TigerCompress(state, block_);
    for (int i = 0; i < 3; ++i)
        StoreLE64(out + 8 * i, state[i]);
    Reset();
}

std::string LTiger::FinalHex() {
    unsigned char out[24];
    Final(out);
    return LHex(out, sizeof out);
}

// ---------------------------------------------------------------- helpers

std::string LHex(const unsigned char* bytes, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    // Two characters per byte, high nibble first, so 0xA5 becomes a5.
    std::string text(2 * length, '0');
    for (size_t i = 0; i < length; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return text;
}

std::string LMD5CreateDigest(const char* text) {
    // A null string is hashed as the empty message. Length 0 makes FeedBlocks return at once, so
    // the digest is that of the padding alone.
    return LMD5CreateDigest(text, text ? std::strlen(text) : 0);
}

// The one-shot helpers each use a fresh context, one Update and FinalHex.
std::string LMD5CreateDigest(const void* data, size_t length) {
    LMD5 md5;
    md5.Update(data, length);
    return md5.FinalHex();
}

std::string LSHA1CreateDigest(const void* data, size_t length) {
    LSHA1 sha1;
    sha1.Update(data, length);
    return sha1.FinalHex();
}

std::string LTigerCreateDigest(const void* data, size_t length) {
    LTiger tiger;
    tiger.Update(data, length);
    return tiger.FinalHex();
}
