/*
 * Checks the project's DES under two key schedules. LDesSetKeyPublished gives the standard
 * schedule, which is checked against the worked FIPS example and against OpenSSL in both
 * directions. LDesSetKey gives a variant whose round keys are the published ones with the bit
 * order changed. RoundKeyBits unpacks round keys to show this bit by bit. The remaining tests
 * cover which key bits matter, how a password fills keyBuffer, and how the buffer functions
 * rebuild round keys from keyBuffer and the direction on each call.
 */
#include <gtest/gtest.h>
#include <openssl/des.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/Des.h"
#include "support/TestEnv.h"

namespace {

// Turns each pair of hex digits into one byte, and drops an odd trailing digit: "0A1" gives the
// single byte 0x0A.
std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

// Only a view of the string's bytes; it stays valid only while that string lives.
const unsigned char* U(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

LDesKey KeyOf(const std::string& password) {
    LDesKey key;
    LDesFillKey(key, password.c_str());
    return key;
}

// The whole buffer is zeroed before the 8 bytes are copied, so any bytes after the eighth are zero
// and two keys made from the same bytes compare alike.
LDesKey RawKey(const std::string& eightBytes) {
    LDesKey key;
    std::memset(key.keyBuffer, 0, sizeof key.keyBuffer);
    std::memcpy(key.keyBuffer, eightBytes.data(), 8);
    return key;
}

// The key is taken by value, so round keys set during the call stay out of the caller's key.
std::string Encrypted(LDesKey key, std::string data) {
    LDesEncryptBuffer(key, reinterpret_cast<unsigned char*>(data.data()), data.size());
    return data;
}

std::string Decrypted(LDesKey key, std::string data) {
    LDesDecryptBuffer(key, reinterpret_cast<unsigned char*>(data.data()), data.size());
    return data;
}

// Both copies are set for encryption from their keyBuffer alone, so earlier round keys or
// directions cannot affect the comparison.
bool SameRoundKeys(LDesKey a, LDesKey b) {
    LDesSetKey(a, LDesDirection::Encrypt);
    LDesSetKey(b, LDesDirection::Encrypt);
    return std::memcmp(a.roundKeys, b.roundKeys, sizeof a.roundKeys) == 0;
}

}  // namespace

TEST(Des, DataPathIsPublishedDesUnderThePublishedSchedule) {
    // The worked FIPS 46-3 example.
    LDesKey key = RawKey(FromHex("133457799BBCDFF1"));
    LDesSetKeyPublished(key, LDesDirection::Encrypt);
    unsigned char out[8];
    LDesBlock(key, U(FromHex("0123456789ABCDEF")), out);
    EXPECT_EQ(FromHex("85E813540F0AB405"), std::string(reinterpret_cast<char*>(out), 8));

    // And OpenSSL for many keys and blocks, both directions.
    for (unsigned seed = 0; seed < 200; ++seed) {
        const std::string k = zeftest::RandomBytes(8, seed);
        const std::string block = zeftest::RandomBytes(8, 1000 + seed);
        DES_cblock keyBlock;
        std::memcpy(keyBlock, k.data(), 8);
        DES_key_schedule schedule;
        // The unchecked setter takes any parity bits, because the random keys are not adjusted to
        // odd parity.
        DES_set_key_unchecked(&keyBlock, &schedule);
        DES_cblock input, want;
        std::memcpy(input, block.data(), 8);
        DES_ecb_encrypt(&input, &want, &schedule, DES_ENCRYPT);

        LDesKey ours = RawKey(k);
        LDesSetKeyPublished(ours, LDesDirection::Encrypt);
        LDesBlock(ours, U(block), out);
        ASSERT_EQ(0, std::memcmp(out, want, 8)) << seed;
        LDesSetKeyPublished(ours, LDesDirection::Decrypt);
        // Input and output are the same buffer here, so LDesBlock must work in place.
        LDesBlock(ours, out, out);
        ASSERT_EQ(0, std::memcmp(out, block.data(), 8)) << seed;
    }
}

// The 48 bits of round key `round` (first bit at index 0), unpacked from
// the pair-of-words form documented in the header.
std::vector<int> RoundKeyBits(const LDesKey& key, int round) {
    std::vector<int> bits;
    // Even groups come from word 2*round and odd groups from 2*round+1, and g/2 picks the byte
    // from the top. Example: g = 3 reads word 2*round+1 shifted right by 16, which gives bits 16
    // to 21. Each group is pushed top bit first.
    for (int g = 0; g < 8; ++g) {
        const uint32_t word = key.roundKeys[2 * round + g % 2];
        const uint32_t group = (word >> (24 - 8 * (g / 2))) & 0x3F;
        for (int b = 5; b >= 0; --b)
            bits.push_back((group >> b) & 1);
    }
    return bits;
}

TEST(Des, VariantScheduleIsPublishedScheduleWithBothBitOrdersChanged) {
    // Reversing the bits inside every key byte and then each 24-bit half of
    // every published round key must give the variant's round keys.
    for (unsigned seed = 0; seed < 50; ++seed) {
        const std::string k = zeftest::RandomBytes(8, 500 + seed);
        std::string reversed(8, '\0');
        for (int i = 0; i < 8; ++i) {
            // Reverses the bits of one key byte: 0x01 becomes 0x80, and 0x03 becomes 0xC0.
            unsigned b = static_cast<unsigned char>(k[i]), r = 0;
            for (int j = 0; j < 8; ++j)
                r |= ((b >> j) & 1) << (7 - j);
            reversed[i] = static_cast<char>(r);
        }
        LDesKey published = RawKey(reversed);
        LDesSetKeyPublished(published, LDesDirection::Encrypt);
        LDesKey variant = RawKey(k);
        LDesSetKey(variant, LDesDirection::Encrypt);
        LDesKey variantDecrypt = RawKey(k);
        LDesSetKey(variantDecrypt, LDesDirection::Decrypt);
        for (int round = 0; round < 16; ++round) {
            std::vector<int> want = RoundKeyBits(published, round);
            std::reverse(want.begin(), want.begin() + 24);
            std::reverse(want.begin() + 24, want.end());
            ASSERT_EQ(want, RoundKeyBits(variant, round)) << seed << "/" << round;
            // The decryption schedule must hold the same round keys in reverse order, so its round
            // 15 - r matches encryption round r.
            ASSERT_EQ(want, RoundKeyBits(variantDecrypt, 15 - round)) << seed << "/" << round;
        }
    }
    // So the variant does not reproduce published DES.
    const std::string plain = FromHex("0123456789ABCDEF");
    EXPECT_NE(FromHex("85E813540F0AB405"), Encrypted(RawKey(FromHex("133457799BBCDFF1")), plain));
}

TEST(Des, KeyBitsAndPasswordLength) {
    const std::string base = "Pa$$w0rd";
    for (int i = 0; i < 8; ++i) {
        std::string msb = base, lsb = base;
        // Flipping the top bit of any byte must leave the round keys alone, while flipping the
        // lowest bit must change them. In this variant the bit that DES drops from each key byte
        // is the top one.
        msb[i] = static_cast<char>(msb[i] ^ 0x80);
        lsb[i] = static_cast<char>(lsb[i] ^ 0x01);
        EXPECT_TRUE(SameRoundKeys(RawKey(base), RawKey(msb))) << i;
        EXPECT_FALSE(SameRoundKeys(RawKey(base), RawKey(lsb))) << i;
    }
    // Password characters after the eighth are ignored, but a seventh-character password must
    // differ from an eighth-character one.
    EXPECT_TRUE(SameRoundKeys(KeyOf("12345678"), KeyOf("12345678 and more")));
    EXPECT_FALSE(SameRoundKeys(KeyOf("1234567"), KeyOf("12345678")));
    // Shorter passwords are padded with zero bytes.
    EXPECT_TRUE(SameRoundKeys(KeyOf("abc"), RawKey(std::string("abc\0\0\0\0\0", 8))));
}

TEST(Des, BuffersRoundTripAndReuseRoundKeys) {
    const std::string plain = zeftest::RandomBytes(8192, 3);
    LDesKey key = KeyOf("secret");
    std::string data = plain;
    auto* p = reinterpret_cast<unsigned char*>(data.data());
    LDesEncryptBuffer(key, p, data.size());
    EXPECT_NE(plain, data);
    EXPECT_EQ(data, Encrypted(KeyOf("secret"), plain));
    // The kept round keys follow a changed key buffer and direction.
    const std::string first = data;
    // Encrypting the ciphertext again with the same key object must equal a fresh double
    // encryption. The two decryptions that follow undo both, so the stored direction is switched
    // on each call.
    LDesEncryptBuffer(key, p, data.size());
    EXPECT_EQ(Encrypted(KeyOf("secret"), first), data);
    LDesDecryptBuffer(key, p, data.size());
    LDesDecryptBuffer(key, p, data.size());
    EXPECT_EQ(plain, data);
    // After keyBuffer is refilled, the next call must use the new password and not the round keys
    // kept from "secret".
    LDesFillKey(key, "other");
    LDesEncryptBuffer(key, p, data.size());
    EXPECT_EQ(Encrypted(KeyOf("other"), plain), data);
    EXPECT_EQ(plain, Decrypted(KeyOf("other"), data));

    // The buffer functions give what LDesBlock gives block by block.
    const std::string some = plain.substr(0, 40);
    const std::string bulk = Encrypted(KeyOf("other"), some);
    LDesKey single = KeyOf("other");
    LDesSetKey(single, LDesDirection::Encrypt);
    // Enciphers 40 bytes, five blocks, one at a time with LDesBlock, and each must match the same
    // block of the bulk result.
    for (size_t i = 0; i < some.size(); i += 8) {
        unsigned char out[8];
        LDesBlock(single, U(some) + i, out);
        EXPECT_EQ(bulk.substr(i, 8), std::string(reinterpret_cast<char*>(out), 8)) << i;
    }

    // Only whole blocks are touched.
    std::string partial = plain.substr(0, 16);
    // With 12 bytes, only the first 8 form a whole block; the last 4 given and the rest of the
    // string stay unchanged.
    LDesEncryptBuffer(key, reinterpret_cast<unsigned char*>(partial.data()), 12);
    EXPECT_EQ(Encrypted(KeyOf("other"), plain.substr(0, 8)), partial.substr(0, 8));
    EXPECT_EQ(plain.substr(8, 8), partial.substr(8));
}
