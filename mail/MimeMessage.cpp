#include "mail/MimeMessage.h"

std::vector<std::string> LSplitEmailAddressList(const std::string& list) {
    (void)list;
    return {};
}

std::string GetServerFromEmailAddress(const std::string& address) {
    (void)address;
    return "";
}

std::string EncodeEmailHeaderText(const std::string& text) {
    return text;
}

std::string LEmailDateHeader() {
    return "";
}
