/*
 * Checks the Base64 helpers through known text and binary pairs, the line-broken form the encoder
 * gives by default, and refusal of malformed input. The local Decode wrapper turns the decoder's
 * byte vector into a string and can report the success flag, so each case compares text directly.
 */
#include <gtest/gtest.h>

#include "util/Base64.h"

namespace {

std::string Decode(const std::string& text, bool* ok = nullptr) {
    std::vector<unsigned char> out;
    bool result = LBase64Decode(text, out);
    if (ok) {
        *ok = result;
    }
    return std::string(out.begin(), out.end());
}

TEST(Base64, KnownVectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, encoded] : vectors) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(LBase64Encode(std::string_view(plain)), encoded);
        bool ok = false;
        EXPECT_EQ(Decode(encoded, &ok), plain);
        EXPECT_TRUE(ok);
    }
    std::string binary("\x00\xff\xfe\x80\x7f", 5);
    EXPECT_EQ(LBase64Encode(binary), "AP/+gH8=");
    EXPECT_EQ(Decode("AP/+gH8="), binary);
}

TEST(Base64, LineForm) {
    // 57 bytes make exactly one full line of 76 characters: it ends with CR LF.
    std::string full = LBase64Encode(std::string(57, 'a'));
    ASSERT_EQ(full.size(), 78u);
    EXPECT_EQ(full.substr(76), "\r\n");

    // A shorter last line has nothing after it.
    std::string more = LBase64Encode(std::string(58, 'a'));
    // 58 bytes make one full line from 57, then a single byte that encodes to four characters with
    // two padding signs: 76 + 2 + 4 = 82.
    EXPECT_EQ(more.size(), 76u + 2u + 4u);
    EXPECT_EQ(more.substr(76, 2), "\r\n");
    EXPECT_EQ(more.back(), '=');

    std::string two = LBase64Encode(std::string(114, 'a'));
    EXPECT_EQ(two.size(), 2u * 78u);
    EXPECT_EQ(two.substr(154), "\r\n");

    // Passing false turns line breaking off entirely.
    EXPECT_EQ(LBase64Encode(std::string(58, 'a'), false).find('\r'), std::string::npos);

    std::string data;
    // 7 shares no factor with 256, so the first 256 values of i * 7 wrap onto every byte value
    // exactly once.
    for (int i = 0; i < 1000; ++i) {
        data.push_back(static_cast<char>(i * 7));
    }
    EXPECT_EQ(Decode(LBase64Encode(data)), data);
    // Bare LF line ends are skipped as well.
    EXPECT_EQ(Decode("Zm9v\nYmFy\n"), "foobar");
}

TEST(Base64, InvalidInputIsRefused) {
    for (const char* bad :
         {"Zm9", "Zm9v!", "Zm 9v", "=Zm9", "Zm=v", "Z===", "Zg==Zg==", "Zg=", "\xC3\xA9\xC3\xA9"}) {
        SCOPED_TRACE(bad);
        // The output starts non-empty so that the check proves a refused decode clears it.
        std::vector<unsigned char> out{1, 2, 3};
        EXPECT_FALSE(LBase64Decode(bad, out));
        EXPECT_TRUE(out.empty());
    }
}

}  // namespace
