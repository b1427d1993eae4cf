#pragma once
// Base64 with the published alphabet and '=' padding.

#include <string>
#include <string_view>
#include <vector>

// With lineBreaks, every full line of 76 characters ends with CR LF (the
// last one too when it is full); nothing follows a shorter last line.
std::string LBase64Encode(const void* data, size_t length, bool lineBreaks = true);
inline std::string LBase64Encode(std::string_view data, bool lineBreaks = true) {
    return LBase64Encode(data.data(), data.size(), lineBreaks);
}
// The value of one character of the alphabet, or -1.
int LBase64DecodeChar(char c);
// Decodes, skipping CR and LF. False (out cleared) when the text is not
// valid Base64.
bool LBase64Decode(std::string_view text, std::vector<unsigned char>& out);
