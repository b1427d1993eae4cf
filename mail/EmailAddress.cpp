/*
 * Checks recipient lists character by character. The list check splits at ',' or ';', drops one
 * leading space after a separator and passes each piece to the single-address check. That check
 * needs atom characters, exactly one '@' and a domain part whose last '.' has two or more
 * characters after it.
 */
#include "mail/EmailAddress.h"

#include <string_view>

namespace {

bool IsValidEmailAddress(std::string_view address) {
    if (address.empty())
        return false;
    size_t at = std::string_view::npos;
    for (size_t i = 0; i < address.size(); ++i) {
        const char c = address[i];
        if (c == '.' || c == '@') {
            if (i == 0 || !IsEmailAtomCharacter(address[i - 1]))
                return false;
            if (c == '@') {
                if (at != std::string_view::npos)
                    return false;
                at = i;
            }
        } else if (!IsEmailAtomCharacter(c)) {
            return false;
        }
    }
    if (at == std::string_view::npos)
        return false;
    const size_t lastDot = address.rfind('.');
    return lastDot != std::string_view::npos && lastDot > at && address.size() - lastDot - 1 >= 2;
}

}  // namespace

bool IsEmailAtomCharacter(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

bool IsValidEmailAddressList(const char* text) {
    if (!text)
        return false;
    const std::string_view list(text);
    size_t begin = 0;
    bool afterSeparator = false;
    for (;;) {
        const size_t end = list.find_first_of(",;", begin);
        std::string_view address = list.substr(
            begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
        if (afterSeparator && !address.empty() && address.front() == ' ')
            address.remove_prefix(1);
        if (!IsValidEmailAddress(address))
            return false;
        if (end == std::string_view::npos || end + 1 == list.size())
            return true;  // the end, or a separator at the very end
        begin = end + 1;
        afterSeparator = true;
    }
}
