/*
 * Checks the MD5, SHA-1 and Tiger digests of in-memory data against published vectors. It also
 * checks that feeding the same bytes in pieces of any size gives the same hex text as the one-call
 * functions. A null entry in a vector means that algorithm has no expected value for that input,
 * and its check is skipped.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/Digest.h"
#include "support/TestEnv.h"

namespace {

// Each digest field is either the expected lowercase hex text or nullptr when that algorithm is
// not checked for this input.
struct Vector {
    std::string input;
    const char* md5;
    const char* sha1;
    const char* tiger;
};

const std::string kDigits80 =
    "12345678901234567890123456789012345678901234567890123456789012345678901234567890";

// Published test vectors (RFC 1321, FIPS 180-1, the Tiger reference page);
// the Tiger texts are the result bytes in order.
const std::vector<Vector> kVectors = {
    {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "3293ac630c13f0245f92bbb1766e16167a4e58492dde73f3"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
     "2aab1484e8c158f2bfb8c5ff41b57a525129131c957b5f93"},
    {"Tiger", nullptr, nullptr, "dd00230799f5009fec6debc838bb6a27df2b9d6f110c7937"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", nullptr, nullptr},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", nullptr,
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1", nullptr},
    {kDigits80, "57edf4a22be3c955ac49da2e2107b67a", nullptr, nullptr},
    {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21",
     "34aa973cd4c4daa4f61eeb2bdbad27316534016f", nullptr},
};

}  // namespace

TEST(Digest, PublishedVectors) {
    for (const auto& v : kVectors) {
        // Only the first 20 characters go into the trace, so the million-byte input does not flood
        // the output.
        SCOPED_TRACE(v.input.substr(0, 20));
        if (v.md5) {
            EXPECT_EQ(v.md5, LMD5CreateDigest(v.input.data(), v.input.size()));
        }
        if (v.sha1) {
            EXPECT_EQ(v.sha1, LSHA1CreateDigest(v.input.data(), v.input.size()));
        }
        if (v.tiger) {
            EXPECT_EQ(v.tiger, LTigerCreateDigest(v.input.data(), v.input.size()));
        }
    }
    // The one-argument form takes a C string, and must agree with the two-argument form on "abc".
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", LMD5CreateDigest("abc"));
}

TEST(Digest, PiecewiseFeedingAndReuseGiveTheSameText) {
    // Around the block and padding boundaries (55/56/63/64 bytes) the result
    // must not depend on how the input is split.
    const std::string data = zeftest::RandomBytes(300, 5);
    for (size_t length : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 300u}) {
        // A step of 1000 is longer than every length, so the whole input goes in one Update. A
        // length of 0 makes no Update at all and must give the empty-input digest.
        for (size_t step : {1u, 7u, 64u, 1000u}) {
            SCOPED_TRACE(std::to_string(length) + "/" + std::to_string(step));
            LMD5 md5;
            LSHA1 sha1;
            LTiger tiger;
            for (size_t off = 0; off < length; off += step) {
                const size_t n = std::min(step, length - off);
                md5.Update(data.data() + off, n);
                sha1.Update(data.data() + off, n);
                tiger.Update(data.data() + off, n);
            }
            // Each piecewise result is compared with the one-call digest of the same prefix, not
            // with a fixed vector.
            EXPECT_EQ(LMD5CreateDigest(data.data(), length), md5.FinalHex());
            EXPECT_EQ(LSHA1CreateDigest(data.data(), length), sha1.FinalHex());
            EXPECT_EQ(LTigerCreateDigest(data.data(), length), tiger.FinalHex());
            // Final leaves a fresh context.
            EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", md5.FinalHex());
            EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", sha1.FinalHex());
            EXPECT_EQ("3293ac630c13f0245f92bbb1766e16167a4e58492dde73f3", tiger.FinalHex());
        }
    }
}
