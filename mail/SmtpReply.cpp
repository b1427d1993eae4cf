/*
 * Parses SMTP replies byte by byte: Feed collects characters into line_ until a line feed, then
 * EndLine strips the code prefix, stores the text and uses the fourth character to decide whether
 * the reply goes on. The reader keeps its state between Feed calls, so a reply may arrive split in
 * any way. Once Complete is true, Reset must be called before the next reply is read. The query
 * helpers on LSmtpReply look only at the lines after the first, which is where an EHLO reply lists
 * its keywords.
 */
#include "mail/SmtpReply.h"

#include <cctype>

namespace {

std::string Upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Splits only on runs of spaces and tabs. For example, "AUTH  LOGIN\tPLAIN" gives three words, and
// a line of blanks gives none.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t')
            ++i;
        if (i > start)
            words.push_back(text.substr(start, i - start));
    }
    return words;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool LSmtpReply::HasExtension(const std::string& keyword) const {
    // Starts at 1 because the first line of an EHLO reply is the server's greeting, not a keyword.
    // The keyword is compared as given, so callers must pass it in upper case.
    for (size_t i = 1; i < lines.size(); ++i) {
        auto words = Words(lines[i]);
        if (!words.empty() && Upper(words[0]) == keyword)
            return true;
    }
    return false;
}

std::vector<std::string> LSmtpReply::ExtensionParameters(const std::string& keyword) const {
    for (size_t i = 1; i < lines.size(); ++i) {
        auto words = Words(lines[i]);
        if (!words.empty() && Upper(words[0]) == keyword) {
            std::vector<std::string> parameters;
            for (size_t w = 1; w < words.size(); ++w)
                parameters.push_back(Upper(words[w]));
            return parameters;
        }
    }
    return {};
}

std::string LSmtpReply::Text() const {
    std::string text;
    for (const auto& line : lines) {
        if (!text.empty())
            text += ' ';
        text += line;
    }
    return text;
}

void LSmtpReplyReader::Reset() {
    line_.clear();
    lineBytes_ = 0;
    reply_ = LSmtpReply();
    complete_ = false;
    overlong_ = false;
}

void LSmtpReplyReader::EndLine() {
    if (!line_.empty() && line_.back() == '\r')
        line_.pop_back();
    // "250-SIZE" is coded and continued. "250" alone is coded, ends the reply and stores empty
    // text.
    bool coded = line_.size() >= 3 && IsDigit(line_[0]) && IsDigit(line_[1]) && IsDigit(line_[2]);
    bool continuation = line_.size() >= 4 && line_[3] == '-';
    std::string text = line_.size() > 4 ? line_.substr(4) : std::string();
    if (reply_.lines.size() < kMaxLines)
        reply_.lines.push_back(text);
    else
        overlong_ = true;
    if (!continuation) {
        // For example, "354 go" gives 3*100 + 5*10 + 4 = 354.
        reply_.code = coded ? (line_[0] - '0') * 100 + (line_[1] - '0') * 10 + (line_[2] - '0') : 0;
        complete_ = true;
    } else if (overlong_) {
        // Endless continuation lines: end the reply here without a code.
        reply_.code = 0;
        complete_ = true;
    }
    line_.clear();
    lineBytes_ = 0;
}

size_t LSmtpReplyReader::Feed(const char* data, size_t length) {
    size_t used = 0;
    // Stops at the byte after the closing line feed, so the returned count tells the caller where
    // this reply ends.
    while (used < length && !complete_) {
        char c = data[used++];
        if (c == '\n') {
            EndLine();
        } else if (++lineBytes_ > kMaxRawLineBytes) {
            // A line that never ends: the reply ends here without a code.
            overlong_ = true;
            reply_.code = 0;
            complete_ = true;
        } else if (line_.size() < kMaxLineLength) {
            line_.push_back(c);
        }
    }
    return used;
}

size_t LParseSmtpReply(const char* data, size_t length, LSmtpReply& reply, bool& complete) {
    LSmtpReplyReader reader;
    size_t used = reader.Feed(data, length);
    reply = reader.Reply();
    complete = reader.Complete();
    return used;
}
