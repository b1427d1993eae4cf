#include <gtest/gtest.h>

#include "ui/PasswordStrength.h"

namespace {

TEST(PasswordStrength, Table) {
    struct Case {
        const char* password;
        int strength;
    };
    const Case cases[] = {
        {"", kPasswordWeak},
        {"abc", kPasswordWeak},              // three letters
        {"abc1", kPasswordWeak},             // three letters and a digit
        {"abcdefgh", kPasswordWeak},         // eight letters
        {"abcdefg1", kPasswordMedium},       // seven letters and a digit
        {"123456", kPasswordMedium},         // six digits
        {"ab!", kPasswordWeak},              // symbol only
        {"abcd1!", kPasswordStrong},         // four letters, a digit, a punctuation mark
        {"abcde\xc3\xa9", kPasswordMedium},  // five letters and an accented letter
        {"a1\xc3\xa9", kPasswordMedium},     // bytes above 127 count as symbols
        {"a b c1", kPasswordStrong},         // a blank is a symbol
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PasswordStrength(c.password), c.strength) << c.password;
    }
}

TEST(PasswordStrength, MeterLines) {
    LPasswordMeterView empty = LPasswordMeter("", nullptr);
    EXPECT_EQ(empty.strengthText, "");
    EXPECT_TRUE(empty.match);

    struct Case {
        const char* password;
        const char* text;
        LRgb16 colour;
    };
    const Case lines[] = {
        {"abc", "Strength: Weak", LRgb16{0xFF00, 0, 0}},
        {"123456", "Strength: Medium", LRgb16{0xFF00, 0xBF00, 0}},
        {"abcd1!", "Strength: Strong", LRgb16{0, 0x8000, 0}},
    };
    for (const Case& c : lines) {
        LPasswordMeterView view = LPasswordMeter(c.password, nullptr);
        EXPECT_EQ(view.strengthText, c.text);
        EXPECT_EQ(view.strengthColour, c.colour);
        EXPECT_EQ(view.matchText, "");  // no confirm field: no match line
    }

    std::string_view none = "";
    std::string_view same = "Secret1";
    std::string_view other = "secret1";
    EXPECT_EQ(LPasswordMeter("Secret1", &none).matchText, "");
    LPasswordMeterView match = LPasswordMeter("Secret1", &same);
    EXPECT_EQ(match.matchText, "Passwords match");
    EXPECT_EQ(match.matchColour, kStrengthStrongColour);
    EXPECT_TRUE(match.match);
    LPasswordMeterView differ = LPasswordMeter("Secret1", &other);  // case matters
    EXPECT_EQ(differ.matchText, "Passwords do not match");
    EXPECT_EQ(differ.matchColour, kStrengthWeakColour);
    EXPECT_FALSE(differ.match);
}

}  // namespace
