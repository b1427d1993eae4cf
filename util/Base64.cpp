/*
 * Converts between bytes and Base64 text using the standard 64-character alphabet and '=' padding.
 * Encoding packs each three bytes into 24 bits and emits four six-bit characters, optionally
 * wrapping after every 76 characters. Decoding drops CR and LF, then reverses the packing group by
 * group and accepts padding only in the final group, using LBase64DecodeChar as the reverse
 * lookup.
 */
#include "util/Base64.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

int LBase64DecodeChar(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

std::string LBase64Encode(const void* data, size_t length, bool lineBreaks) {
    const auto* in = static_cast<const unsigned char*>(data);
    std::string out;
    // Reserves four characters per started three-byte group, plus one CR LF pair per 57 input
    // bytes (57 bytes fill one 76-character line) and one spare pair. For example, 4 bytes reserve
    // 8 + 2.
    out.reserve((length + 2) / 3 * 4 + (length / 57 + 1) * 2);
    size_t lineLength = 0;
    auto put = [&](char c) {
        out.push_back(c);
        // The count runs across groups, and since 76 is a multiple of four, each break falls
        // between groups.
        if (lineBreaks && ++lineLength == 76) {
            out.append("\r\n");
            lineLength = 0;
        }
    };
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(kAlphabet[(v >> 6) & 63]);
        put(kAlphabet[v & 63]);
    }
    // One leftover byte gives two characters and "==", and two leftover bytes give three and "=".
    // For example, 4 input bytes give one full group, then 2 + 2, eight characters in all.
    size_t rest = length - i;
    if (rest > 0) {
        unsigned v = unsigned(in[i]) << 16;
        if (rest == 2) {
            v |= unsigned(in[i + 1]) << 8;
        }
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        put('=');
    }
    return out;
}

bool LBase64Decode(std::string_view text, std::vector<unsigned char>& out) {
    out.clear();
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        // Only CR and LF are skipped; spaces or other characters then fail the length check or the
        // lookup.
        if (c != '\r' && c != '\n') {
            clean.push_back(c);
        }
    }
    // Empty text passes with an empty result; any other length not divisible by four is refused.
    if (clean.size() % 4 != 0) {
        return false;
    }
    out.reserve(clean.size() / 4 * 3);
    for (size_t i = 0; i < clean.size(); i += 4) {
        bool last = i + 4 == clean.size();
        int a = LBase64DecodeChar(clean[i]);
        int b = LBase64DecodeChar(clean[i + 1]);
        int c = LBase64DecodeChar(clean[i + 2]);
        int d = LBase64DecodeChar(clean[i + 3]);
        int padding = 0;
        // '=' is padding only at the end of the last group: "xy==" yields one byte and "xyz=" two.
        // Anywhere else '=' looks up as -1 and the text is refused.
        if (last && clean[i + 3] == '=') {
            padding = clean[i + 2] == '=' ? 2 : 1;
        }
        if (a < 0 || b < 0 || (padding < 2 && c < 0) || (padding < 1 && d < 0)) {
            out.clear();
            return false;
        }
        // Padded positions enter the 24-bit value as zero, and their bytes are never appended.
        unsigned v = (unsigned(a) << 18) | (unsigned(b) << 12) | (unsigned(c < 0 ? 0 : c) << 6) |
                     unsigned(d < 0 ? 0 : d);
        out.push_back(static_cast<unsigned char>(v >> 16));
        if (padding < 2)
            out.push_back(static_cast<unsigned char>(v >> 8));
        if (padding < 1)
            out.push_back(static_cast<unsigned char>(v));
    }
    return true;
}
