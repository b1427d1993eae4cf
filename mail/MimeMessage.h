#pragma once
// Pieces of the MIME message that both transports write.

#include <string>
#include <vector>

// Splits a recipient list at ',' and ';', drops one space after a
// separator and skips empty entries.
std::vector<std::string> LSplitEmailAddressList(const std::string& list);

// The domain of an address: the text after its last '@'; "" when there is
// no '@' or nothing follows it.
std::string GetServerFromEmailAddress(const std::string& address);

// A Subject header value: printable ASCII text unchanged, anything else
// (8-bit bytes, control characters, line breaks) as RFC 2047 encoded words
// in the "utf-8" Q encoding, folded so that no encoded word exceeds 75
// characters and no header line is ever started by the text.
std::string EncodeEmailHeaderText(const std::string& text);

// The Date header value for now, local time: "Sun, 13 Dec 2026 02:15:06 +0100".
std::string LEmailDateHeader();
