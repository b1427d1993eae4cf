#pragma once
// Pieces of the MIME message that both transports write.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "task/ProcessInterface.h"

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

// ---- helpers shared by the SMTP client and the sendmail transport ----

// True when an address can go into a header or an envelope command as it
// is: not empty, no control characters, spaces, '<', '>', ',' or ';'.
bool LIsSendableAddress(std::string_view address);
bool LHasLineBreak(std::string_view text);

// The first "gc0p4Jq0M2Yt08jU534c<N>" (N = 0, 1, ...) not contained in text.
std::string LChooseMimeBoundary(const std::string& text);

// The body for SMTP DATA: every line break (CR LF, a bare LF or a bare CR)
// as CR LF, lines of 701 characters or more cut after the last space among
// their first 700 characters (or at 700), and a '.' doubled at the start
// of every line. Nothing is added after the last line.
std::string LFormatSmtpBodyText(std::string_view body);

// "audio/wav", "audio/mpeg" or "application/octet-stream" by extension.
std::string LAttachmentContentType(const std::string& fileName);
// The Content-Type name and Content-Disposition filename parameters:
// name="x.zef" for plain printable names (with '"' and '\' escaped), the
// RFC 2231 form name*=utf-8''... for anything else.
std::string LMimeNameParameter(const std::string& parameter, const std::string& fileName);

// "<random@domain>".
std::string LMakeMessageId(const std::string& domain);

// Bytes of data as Base64 lines of 76 characters, each with CR LF.
unsigned long long LBase64LinesSize(unsigned long long bytes);

// An attachment opened before anything is sent, so that an unreadable file
// is reported before the message goes out and the message size is known.
struct LOpenAttachment {
    std::string path;
    std::string fileName;  // the part after the last '/' or '\'
    int fd = -1;
    unsigned long long size = 0;
    LOpenAttachment() = default;
    LOpenAttachment(LOpenAttachment&& o) noexcept;
    LOpenAttachment& operator=(LOpenAttachment&& o) noexcept;
    ~LOpenAttachment();
};
// Opens every attachment (regular files only). False with error naming the
// first file that cannot be read.
bool LOpenAttachments(const std::vector<std::string>& paths,
                      std::vector<LOpenAttachment>& attachments, std::string& error);

// Where message bytes go (a socket, a pipe, a counter).
class LMessageSink {
public:
    virtual LProcessResult Write(std::string_view data) = 0;

protected:
    ~LMessageSink() = default;
};

// Streams an open attachment as Base64 lines (76 characters and CR LF) in
// blocks of many lines, with progress from progressStart over progressSpan
// and a stop check after each block. A read error gives 2 with error set.
LProcessResult LStreamBase64(LProcessInterface& process, LMessageSink& sink,
                             LOpenAttachment& attachment, double progressStart, double progressSpan,
                             std::string& error);
