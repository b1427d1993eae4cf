#pragma once
// The password strength meter's rule, without any widget: how strong a
// password is, and what the strength and match lines show for the current
// texts of a password page or dialog.

#include <cstdint>
#include <string>
#include <string_view>

enum LPasswordStrengthLevel : int {
    kPasswordWeak = 0,
    kPasswordMedium = 1,
    kPasswordStrong = 2,
};

// A colour as 16-bit red, green and blue.
struct LRgb16 {
    uint16_t red;
    uint16_t green;
    uint16_t blue;
    friend bool operator==(const LRgb16&, const LRgb16&) = default;
};

inline constexpr LRgb16 kStrengthWeakColour{0xFF00, 0, 0};
inline constexpr LRgb16 kStrengthMediumColour{0xFF00, 0xBF00, 0};
inline constexpr LRgb16 kStrengthStrongColour{0, 0x8000, 0};

// One point each for a digit, a symbol (neither a digit nor an ASCII
// letter; bytes above 127 count as symbols) and a length of 6 bytes or
// more. 0 or 1 point: weak; 2: medium; 3: strong.
int PasswordStrength(std::string_view password);

// What the meter shows.
struct LPasswordMeterView {
    int strength = kPasswordWeak;
    std::string strengthText;  // "" for an empty password
    LRgb16 strengthColour = kStrengthWeakColour;
    bool match = true;
    std::string matchText;  // "" while the confirm field is empty
    LRgb16 matchColour = kStrengthStrongColour;
};

// The meter for a password and its confirmation; confirm is null when the
// page has no confirm field (the texts then count as matching).
LPasswordMeterView LPasswordMeter(std::string_view password, const std::string_view* confirm);
