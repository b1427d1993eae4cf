/*
 * Scores a password from three points, then turns that score and an optional confirmation text
 * into the labels and colours the meter shows.
 */
#include "ui/PasswordStrength.h"

int PasswordStrength(std::string_view password) {
    bool digit = false;
    bool symbol = false;
    for (char c : password) {
        // Cast to unsigned, so bytes above 127 fail both range checks and count as symbols.
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= '0' && u <= '9') {
            digit = true;
        } else if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'))) {
            symbol = true;
        }
    }
    // Examples: "abcdef" scores 1 (length only), so it is weak; "abcde1" scores 2, so it is
    // medium; "abc12!" scores 3, so it is strong; "" scores 0, so it is weak.
    int score = (digit ? 1 : 0) + (symbol ? 1 : 0) + (password.size() >= 6 ? 1 : 0);
    if (score >= 3) {
        return kPasswordStrong;
    }
    return score == 2 ? kPasswordMedium : kPasswordWeak;
}

LPasswordMeterView LPasswordMeter(std::string_view password, const std::string_view* confirm) {
    LPasswordMeterView view;
    view.strength = PasswordStrength(password);
    // The strength is still computed for an empty password, but the text stays empty and the
    // colour keeps its weak default.
    if (!password.empty()) {
        switch (view.strength) {
            case kPasswordStrong:
                view.strengthText = "Strength: Strong";
                view.strengthColour = kStrengthStrongColour;
                break;
            case kPasswordMedium:
                view.strengthText = "Strength: Medium";
                view.strengthColour = kStrengthMediumColour;
                break;
            default:
                view.strengthText = "Strength: Weak";
                view.strengthColour = kStrengthWeakColour;
                break;
        }
    }
    if (confirm == nullptr) {
        view.match = true;
    } else {
        // The match is computed even while the confirm field is empty. For example, password "a"
        // with confirm "" gives match false but no match text.
        view.match = password == *confirm;
        if (!confirm->empty()) {
            view.matchText = view.match ? "Passwords match" : "Passwords do not match";
            view.matchColour = view.match ? kStrengthStrongColour : kStrengthWeakColour;
        }
    }
    return view;
}
