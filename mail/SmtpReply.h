#pragma once
// SMTP replies: "250-first line", ..., "250 last line". The reader takes
// bytes as they arrive (any split, CR LF or a bare LF), keeps bytes after
// the end of a reply for the next one, and bounds what it keeps: a line is
// cut at kMaxLineLength characters, a reply at kMaxLines lines. It never
// reads outside the buffer it is given.

#include <cstddef>
#include <string>
#include <vector>

struct LSmtpReply {
    int code = 0;                    // 0 when the last line had no three-digit code
    std::vector<std::string> lines;  // the text after "ddd-" / "ddd " of each line

    // EHLO keywords: the first word of each line after the first, upper case.
    bool HasExtension(const std::string& keyword) const;
    // The words after an EHLO keyword ("AUTH" -> {"LOGIN", "PLAIN"}), upper case.
    std::vector<std::string> ExtensionParameters(const std::string& keyword) const;
    // All lines joined with single spaces.
    std::string Text() const;
};

class LSmtpReplyReader {
public:
    static constexpr size_t kMaxLineLength = 512;
    static constexpr size_t kMaxLines = 128;
    // A line that runs on past this many bytes without a line feed ends
    // the reply without a code, as too many lines do.
    static constexpr size_t kMaxRawLineBytes = 1024 * 1024;

    // Takes received bytes. Returns the number of bytes used; it is less
    // than length when a reply ended inside the data (keep the rest for
    // the next reply). Once Complete(), takes nothing until Reset().
    size_t Feed(const char* data, size_t length);
    bool Complete() const { return complete_; }
    // More than kMaxLines lines, or a line past kMaxRawLineBytes: the
    // reply is not one a mail server sends.
    bool Overlong() const { return overlong_; }
    const LSmtpReply& Reply() const { return reply_; }
    void Reset();

private:
    void EndLine();

    std::string line_;
    size_t lineBytes_ = 0;  // of the line so far, the dropped ones too
    LSmtpReply reply_;
    bool complete_ = false;
    bool overlong_ = false;
};

// Parses one reply from the start of a buffer (for tests and fuzzing).
// Returns the bytes used; complete tells whether a whole reply was there.
size_t LParseSmtpReply(const char* data, size_t length, LSmtpReply& reply, bool& complete);
