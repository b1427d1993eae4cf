/*
 * Checks the project's Blowfish against OpenSSL and against itself. Expanded builds a context from
 * the initial tables and a key string, and Encrypted and Decrypted run the project's buffer
 * functions on copies. OpenSslEcb runs the reference cipher over whole 8-byte blocks.
 * ReverseHalves turns every four-byte group around, which bridges the project's little-endian
 * halves and OpenSSL's big-endian ones. The tests compare the P and S tables first and then
 * ciphertexts, and go on to key-length edges, the block functions' word layout, a partial tail
 * block, and the shared key cache under several threads.
 */
#include <gtest/gtest.h>
#include <openssl/blowfish.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "crypto/Blowfish.h"
#include "support/TestEnv.h"

namespace {

// The key goes in as a C string and stops at its first NUL byte, while OpenSSL takes an explicit
// length, so keys that are given to both must pass through NoNul first.
LBlowfishKey Expanded(const std::string& keyString) {
    LBlowfishKey key;
    LBlowfishInitialKey(key);
    LBlowfishSetKey(key, keyString.c_str());
    return key;
}

// Compares every byte of both contexts, P and S tables alike, so two contexts count as equal only
// when the whole expansion matches.
bool SameContext(const LBlowfishKey& a, const LBlowfishKey& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Any trailing 1 to 3 bytes are left as they are. Example: "ABCDEFGH" becomes "DCBAHGFE", so each
// 32-bit half is read in the other byte order.
void ReverseHalves(std::string& data) {
    for (size_t i = 0; i + 4 <= data.size(); i += 4) {
        std::swap(data[i], data[i + 3]);
        std::swap(data[i + 1], data[i + 2]);
    }
}

// OpenSSL's ECB Blowfish over a whole buffer (big-endian halves).
std::string OpenSslEcb(const std::string& keyString, std::string data, int mode) {
    BF_KEY key;
    BF_set_key(&key, static_cast<int>(keyString.size()),
               reinterpret_cast<const unsigned char*>(keyString.data()));
    // Steps in whole 8-byte blocks; the callers here pass 4096 bytes, which is 512 blocks.
    for (size_t i = 0; i < data.size(); i += 8) {
        auto* p = reinterpret_cast<unsigned char*>(data.data() + i);
        BF_ecb_encrypt(p, p, &key, mode);
    }
    return data;
}

// The data string is taken by value, so the caller's plaintext is not changed; the same holds for
// Decrypted.
std::string Encrypted(const LBlowfishKey& key, std::string data) {
    LBlowfishEncryptBuffer(key, reinterpret_cast<unsigned char*>(data.data()), data.size());
    return data;
}

std::string Decrypted(const LBlowfishKey& key, std::string data) {
    LBlowfishDecryptBuffer(key, reinterpret_cast<unsigned char*>(data.data()), data.size());
    return data;
}

// Some entries come from random bytes and may hold NUL, so every test that uses them runs NoNul
// before expanding.
const std::vector<std::string> kKeys = {
    "a",
    "password",
    "Zef secret \xE4\xF6\xFC \xFF",                    // bytes above 0x7F are unsigned
    std::string(56, 'k'),                              // the classic maximum
    zeftest::RandomBytes(72, 11).replace(10, 1, "x"),  // exactly one schedule's worth
    "a key that is much longer than seventy-two bytes, so its tail never reaches P",
};

// Replaces each NUL with '@', so the C-string path and the length-based path see the same bytes
// and the same length.
std::string NoNul(std::string s) {
    for (auto& c : s) {
        if (c == '\0')
            c = '@';
    }
    return s;
}

}  // namespace

TEST(Blowfish, MatchesPublishedCipherWithHalvesByteReversed) {
    const std::string plain = zeftest::RandomBytes(4096, 1);
    // Each key is copied so that NoNul can change it; the trace shows only its length, since the
    // key may hold unprintable bytes.
    for (std::string keyString : kKeys) {
        keyString = NoNul(keyString);
        SCOPED_TRACE(keyString.size());
        const LBlowfishKey key = Expanded(keyString);

        // The expanded context itself equals the reference schedule.
        BF_KEY ref;
        BF_set_key(&ref, static_cast<int>(keyString.size()),
                   reinterpret_cast<const unsigned char*>(keyString.data()));
        // Comparing the schedules before any data is enciphered separates a key-expansion mismatch
        // from a data-path one.
        ASSERT_EQ(0, std::memcmp(key.P, ref.P, sizeof key.P));
        ASSERT_EQ(0, std::memcmp(key.S, ref.S, sizeof key.S));

        const std::string ours = Encrypted(key, plain);
        std::string reversed = plain;
        // OpenSSL reads each half big-endian, so its input is reversed per half and its output
        // reversed back before the two ciphertexts are compared.
        ReverseHalves(reversed);
        std::string theirs = OpenSslEcb(keyString, reversed, BF_ENCRYPT);
        ReverseHalves(theirs);
        EXPECT_EQ(ours, theirs);
        // Without the byte reversal the two disagree.
        EXPECT_NE(ours, OpenSslEcb(keyString, plain, BF_ENCRYPT));

        // The way back is checked twice: once through OpenSSL with the same reversal, and once
        // through the project's own decryption.
        std::string back = ours;
        ReverseHalves(back);
        back = OpenSslEcb(keyString, back, BF_DECRYPT);
        ReverseHalves(back);
        EXPECT_EQ(plain, back);
        EXPECT_EQ(plain, Decrypted(key, ours));
    }
}

TEST(Blowfish, BlockFunctionsUseLittleEndianHalves) {
    const LBlowfishKey key = Expanded("block");
    const std::string plain = zeftest::RandomBytes(8, 2);
    // Byte 0 ends up least significant: plaintext bytes 01 02 03 04 give left 0x04030201.
    uint32_t left = 0, right = 0;
    for (int i = 3; i >= 0; --i) {
        left = left << 8 | static_cast<unsigned char>(plain[i]);
        right = right << 8 | static_cast<unsigned char>(plain[4 + i]);
    }
    LBlowfishEncryptBlock(key, left, right);
    const std::string cipher = Encrypted(key, plain);
    uint32_t wantLeft, wantRight;
    std::memcpy(&wantLeft, cipher.data(), 4);  // the test host is little-endian
    std::memcpy(&wantRight, cipher.data() + 4, 4);
    EXPECT_EQ(wantLeft, left);
    EXPECT_EQ(wantRight, right);
    // Deciphering the pair must give the original words, and these equal the plaintext memory only
    // because the host is little-endian.
    LBlowfishDecryptBlock(key, left, right);
    EXPECT_EQ(0, std::memcmp(&left, plain.data(), 4));
    EXPECT_EQ(0, std::memcmp(&right, plain.data() + 4, 4));
}

TEST(Blowfish, KeyLengthEdges) {
    // Repeating the key to 72 bytes or more changes nothing; bytes after the
    // 72nd are never used.
    for (const std::string& base :
         std::vector<std::string>{"k", "abc", "seven77", std::string(50, 'q') + "Z"}) {
        // Example: "abc" is repeated 34 times to 102 bytes, which is past 72, so both key strings
        // must expand alike.
        std::string repeated;
        while (repeated.size() < 100)
            repeated += base;
        EXPECT_TRUE(SameContext(Expanded(base), Expanded(repeated))) << base;
    }
    const std::string longKey = NoNul(zeftest::RandomBytes(200, 3));
    EXPECT_TRUE(SameContext(Expanded(longKey), Expanded(longKey.substr(0, 72))));
    // Cutting to 71 bytes must change the context, which shows that the 72nd byte is still used.
    EXPECT_FALSE(SameContext(Expanded(longKey.substr(0, 72)), Expanded(longKey.substr(0, 71))));

    // An empty key leaves whatever the context held.
    LBlowfishKey key = Expanded("previous");
    LBlowfishSetKey(key, "");
    EXPECT_TRUE(SameContext(key, Expanded("previous")));
}

TEST(Blowfish, BuffersRoundTripAndLeaveTrailingPartialBlock) {
    const LBlowfishKey key = Expanded("round trip");
    for (size_t length : {8u, 16u, 24u, 40u, 8192u}) {
        const std::string plain = zeftest::RandomBytes(length, static_cast<unsigned>(length));
        const std::string cipher = Encrypted(key, plain);
        EXPECT_NE(plain, cipher);
        EXPECT_EQ(plain, Decrypted(key, cipher));
    }
    // ECB: equal plaintext blocks give equal ciphertext blocks.
    const std::string twice = Encrypted(key, std::string(16, 'x'));
    EXPECT_EQ(twice.substr(0, 8), twice.substr(8));

    const std::string original = zeftest::RandomBytes(16, 9);
    std::string data = original;
    // Only 13 bytes are passed: the first 8 make one block and are enciphered, and bytes 8 to 15
    // stay as they were.
    LBlowfishEncryptBuffer(key, reinterpret_cast<unsigned char*>(data.data()), 13);
    EXPECT_EQ(Encrypted(key, original.substr(0, 8)), data.substr(0, 8));
    EXPECT_EQ(original.substr(8), data.substr(8));
}

TEST(Blowfish, CachedKeyEqualsFreshExpansionAcrossThreads) {
    const std::vector<std::string> keys = {"one", "two", "three", "four"};
    std::vector<std::thread> threads;
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t) {
        // Eight threads each ask for the four keys in turn, 50 rounds each, so the cache is filled
        // and read at the same time. Each thread writes only its own mismatch slot.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                const std::string& k = keys[(t + round) % keys.size()];
                if (!SameContext(LBlowfishCachedKey(k.c_str()), Expanded(k)))
                    ++mismatches[t];
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int m : mismatches)
        EXPECT_EQ(0, m);
    // The same text at two different addresses must give the same cached object, so lookups go by
    // the key's content.
    EXPECT_EQ(&LBlowfishCachedKey("one"), &LBlowfishCachedKey(std::string("one").c_str()));
    LBlowfishKey initial;
    LBlowfishInitialKey(initial);
    // An empty key gives the initial context, which matches LBlowfishSetKey leaving a context
    // unchanged for "".
    EXPECT_TRUE(SameContext(LBlowfishCachedKey(""), initial));
}
