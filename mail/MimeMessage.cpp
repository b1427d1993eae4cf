/*
 * Builds the pieces of an outgoing MIME message that the transports put together: recipient
 * splitting, encoded header words, the Date header, a boundary absent from the body, dot-stuffed
 * SMTP body text, file name parameters and message identifiers. LOpenAttachments opens and sizes
 * every attachment up front, and each LOpenAttachment owns its descriptor through move-only
 * handling. LStreamBase64 later rewinds each attachment and writes its 57-byte input lines as
 * 76-character Base64 lines to an LMessageSink, in blocks, with progress and stop checks.
 */
#include "mail/MimeMessage.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

namespace {

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kHex[] = "0123456789ABCDEF";

// Cuts at either separator, so "C:\dir\a.wav" and "/tmp/a.wav" both give "a.wav". A path ending in
// a separator gives "".
std::string FileNameOf(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

std::vector<std::string> LSplitEmailAddressList(const std::string& list) {
    std::vector<std::string> addresses;
    size_t start = 0;
    bool afterSeparator = false;
    for (size_t i = 0; i <= list.size(); ++i) {
        if (i == list.size() || list[i] == ',' || list[i] == ';') {
            std::string address = list.substr(start, i - start);
            if (afterSeparator && !address.empty() && address.front() == ' ')
                address.erase(0, 1);
            if (!address.empty())
                addresses.push_back(address);
            start = i + 1;
            afterSeparator = true;
        }
    }
    return addresses;
}

std::string GetServerFromEmailAddress(const std::string& address) {
    size_t at = address.rfind('@');
    if (at == std::string::npos)
        return "";
    return address.substr(at + 1);
}

std::string EncodeEmailHeaderText(const std::string& text) {
    bool plain = true;
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F) {
            plain = false;
            break;
        }
    }
    if (plain)
        return text;
    // Encoded words of at most 75 characters ("=?utf-8?q?" + 63 + "?="),
    // never splitting a UTF-8 sequence, joined by a folding line break.
    const size_t kPayload = 75 - 12;
    std::string result;
    std::string word;
    auto flush = [&] {
        if (word.empty())
            return;
        if (!result.empty())
            result += "\r\n ";
        result += "=?utf-8?q?" + word + "?=";
        word.clear();
    };
    size_t i = 0;
    while (i < text.size()) {
        // One character: a UTF-8 lead byte and its continuation bytes.
        size_t end = i + 1;
        // A character is at most four bytes: the lead byte plus up to three continuation bytes
        // (10xxxxxx). A stray continuation byte counts as a character of its own.
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80 &&
               end - i < 4)
            ++end;
        std::string encoded;
        for (size_t k = i; k < end; ++k) {
            unsigned char c = static_cast<unsigned char>(text[k]);
            // Space, '?', '_', '=' and every byte outside 33..126 become =XX. For example, "é" (C3
            // A9) becomes "=C3=A9" and a space becomes "=20".
            if (c > 32 && c < 127 && c != '?' && c != '_' && c != '=') {
                encoded += static_cast<char>(c);
            } else {
                encoded += '=';
                encoded += kHex[c >> 4];
                encoded += kHex[c & 15];
            }
        }
        // A character is never split between words. If its codes would push the word past 63
        // characters, the word is closed and a new one begins.
        if (word.size() + encoded.size() > kPayload)
            flush();
        word += encoded;
        i = end;
    }
    flush();
    return result;
}

std::string LEmailDateHeader() {
    static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // tm_gmtoff is the local offset east of UTC in seconds, so 3600 prints +0100 and -19800 prints
    // -0530.
    long offset = local.tm_gmtoff;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0)
        offset = -offset;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %.2d %s %d %.2d:%.2d:%.2d %c%.2ld%.2ld",
                  kDays[local.tm_wday % 7], local.tm_mday, kMonths[local.tm_mon % 12],
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, sign,
                  offset / 3600, offset / 60 % 60);
    return text;
}

bool LIsSendableAddress(std::string_view address) {
    if (address.empty())
        return false;
    for (unsigned char c : address) {
        // Spaces and control characters are refused, as are the list and angle-bracket characters,
        // which would split or close an address in a header or an envelope command.
        if (c <= 0x20 || c == 0x7F || c == '<' || c == '>' || c == ',' || c == ';')
            return false;
    }
    return true;
}

bool LHasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

std::string LChooseMimeBoundary(const std::string& text) {
    // Counts up until the candidate does not occur in the text, so a body that already contains
    // the form ending in 0 gets the form ending in 1. The loop ends because a finite text cannot
    // contain every numbered form.
    for (unsigned n = 0;; ++n) {
        std::string boundary = "gc0p4Jq0M2Yt08jU534c" + std::to_string(n);
        if (text.find(boundary) == std::string::npos)
            return boundary;
    }
}

std::string LFormatSmtpBodyText(std::string_view body) {
    std::string out;
    out.reserve(body.size() + body.size() / 64 + 16);
    auto emitLine = [&](std::string_view line, bool lineEnd) {
        // Cut lines of 701 characters or more.
        while (line.size() > 700) {
            size_t cut = 700;
            // A line whose only space is its first character is cut at 700 instead, so the space
            // never becomes a one-character line of its own.
            size_t space = line.substr(0, 700).rfind(' ');
            if (space != std::string_view::npos && space > 0)
                cut = space + 1;
            // Every piece of a cut line becomes a line of its own on the wire, so each piece gets
            // its leading '.' doubled.
            if (line.front() == '.')
                out += '.';
            out.append(line.substr(0, cut));
            out += "\r\n";
            line.remove_prefix(cut);
        }
        if (!line.empty() && line.front() == '.')
            out += '.';
        out.append(line);
        if (lineEnd)
            out += "\r\n";
    };
    size_t start = 0;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\r' || body[i] == '\n') {
            emitLine(body.substr(start, i - start), true);
            // A CR LF pair counts as one break, and a bare CR or LF also counts as one. "a\r\r\nb"
            // gives "a", an empty line and "b".
            if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    // The text after the last break gets no CR LF, so a body that ends in a break ends in exactly
    // one CR LF.
    emitLine(body.substr(start), false);
    return out;
}

std::string LAttachmentContentType(const std::string& fileName) {
    size_t dot = fileName.rfind('.');
    if (dot != std::string::npos) {
        std::string extension = fileName.substr(dot);
        // The extension is compared in lower case, so "Clip.WAV" gives "audio/wav".
        for (char& c : extension)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (extension == ".wav")
            return "audio/wav";
        if (extension == ".mp3")
            return "audio/mpeg";
    }
    return "application/octet-stream";
}

std::string LMimeNameParameter(const std::string& parameter, const std::string& fileName) {
    bool plain = true;
    for (unsigned char c : fileName) {
        if (c < 0x20 || c >= 0x7F) {
            plain = false;
            break;
        }
    }
    if (plain) {
        std::string quoted;
        for (char c : fileName) {
            if (c == '"' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        return parameter + "=\"" + quoted + "\"";
    }
    std::string encoded = parameter + "*=utf-8''";
    // Every byte outside letters, digits and the listed marks is percent-encoded, so "é.zef" gives
    // name*=utf-8''%C3%A9.zef. A zero byte is excluded because strchr would match the string's
    // terminating null.
    for (unsigned char c : fileName) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::strchr("!#$&+-.^_`|~", c) != nullptr;
        if (keep && c != 0) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    return encoded;
}

std::string LMakeMessageId(const std::string& domain) {
    unsigned char random[16];
    if (RAND_bytes(random, sizeof random) != 1) {
        // Time and process number still make the identifier unique enough.
        unsigned long long t = static_cast<unsigned long long>(time(nullptr));
        unsigned long long p = static_cast<unsigned long long>(getpid());
        std::memcpy(random, &t, 8);
        std::memcpy(random + 8, &p, 8);
    }
    // The 16 bytes become 32 upper-case hex digits before the '@'. An empty domain is replaced by
    // localhost.
    std::string id = "<";
    for (unsigned char c : random) {
        id += kHex[c >> 4];
        id += kHex[c & 15];
    }
    id += '@';
    id += domain.empty() ? "localhost" : domain;
    id += '>';
    return id;
}

unsigned long long LBase64LinesSize(unsigned long long bytes) {
    // For 100 bytes: 34 groups give 136 characters, which fill two lines of at most 76 characters,
    // so the size is 136 + 4 = 140.
    unsigned long long chars = (bytes + 2) / 3 * 4;
    unsigned long long lines = (chars + 75) / 76;
    return chars + 2 * lines;
}

// Moving hands over the descriptor and sets the source's descriptor to -1, so only one object
// closes it.
LOpenAttachment::LOpenAttachment(LOpenAttachment&& o) noexcept
    : path(std::move(o.path)),
      fileName(std::move(o.fileName)),
      fd(std::exchange(o.fd, -1)),
      size(o.size) {}

LOpenAttachment& LOpenAttachment::operator=(LOpenAttachment&& o) noexcept {
    if (this != &o) {
        if (fd >= 0)
            ::close(fd);
        path = std::move(o.path);
        fileName = std::move(o.fileName);
        fd = std::exchange(o.fd, -1);
        size = o.size;
    }
    return *this;
}

LOpenAttachment::~LOpenAttachment() {
    if (fd >= 0)
        ::close(fd);
}

bool LOpenAttachments(const std::vector<std::string>& paths,
                      std::vector<LOpenAttachment>& attachments, std::string& error) {
    // On failure, attachments holds the files opened before the faulty one. The faulty one's
    // descriptor is closed by its local object's destructor on return.
    attachments.clear();
    for (const auto& path : paths) {
        LOpenAttachment a;
        a.path = path;
        a.fileName = FileNameOf(path);
        // O_NONBLOCK keeps the open from waiting on a FIFO or a device; such files are then
        // refused as not regular.
        a.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        struct stat st;
        if (a.fd < 0) {
            error = "The attachment \"" + path + "\" cannot be read: " + std::strerror(errno) + ".";
            return false;
        }
        if (fstat(a.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            error = "The attachment \"" + path + "\" is not a file.";
            return false;
        }
        a.size = static_cast<unsigned long long>(st.st_size);
        attachments.push_back(std::move(a));
    }
    return true;
}

LProcessResult LStreamBase64(LProcessInterface& process, LMessageSink& sink,
                             LOpenAttachment& attachment, double progressStart, double progressSpan,
                             std::string& error) {
    // 1024 lines of 57 bytes per block: about 80 KB of text per write.
    const size_t kLines = 1024;
    const size_t kBlock = 57 * kLines;
    std::vector<unsigned char> in(kBlock);
    std::string out;
    out.reserve(kLines * 78);
    unsigned long long position = 0;
    // Rewinding lets a later call stream the same attachment again from its start.
    if (lseek(attachment.fd, 0, SEEK_SET) < 0) {
        error = "The attachment \"" + attachment.path + "\" cannot be read.";
        return eProcessError;
    }
    for (;;) {
        size_t filled = 0;
        // Each block is filled completely before encoding. Only the last block can end in a
        // partial 57-byte line, so only it can get '=' padding.
        while (filled < kBlock) {
            ssize_t r = ::read(attachment.fd, in.data() + filled, kBlock - filled);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0) {
                error = "The attachment \"" + attachment.path +
                        "\" cannot be read: " + std::strerror(errno) + ".";
                return eProcessError;
            }
            if (r == 0)
                break;
            filled += static_cast<size_t>(r);
        }
        if (filled == 0)
            return eProcessSuccess;
        position += filled;
        out.clear();
        // Each 57 input bytes make 19 groups, giving 76 characters plus CR LF, which matches
        // LBase64LinesSize.
        for (size_t line = 0; line < filled; line += 57) {
            size_t n = filled - line < 57 ? filled - line : 57;
            const unsigned char* p = in.data() + line;
            size_t i = 0;
            for (; i + 3 <= n; i += 3) {
                unsigned v = (unsigned(p[i]) << 16) | (unsigned(p[i + 1]) << 8) | p[i + 2];
                char quad[4] = {kBase64[v >> 18], kBase64[(v >> 12) & 63], kBase64[(v >> 6) & 63],
                                kBase64[v & 63]};
                out.append(quad, 4);
            }
            // One leftover byte gives two characters and "=="; two leftover bytes give three
            // characters and "=".
            if (i < n) {
                unsigned v = unsigned(p[i]) << 16;
                if (n - i == 2)
                    v |= unsigned(p[i + 1]) << 8;
                char quad[4] = {kBase64[v >> 18], kBase64[(v >> 12) & 63],
                                n - i == 2 ? kBase64[(v >> 6) & 63] : '=', '='};
                out.append(quad, 4);
            }
            out += "\r\n";
        }
        LProcessResult r = sink.Write(out);
        if (r != eProcessSuccess)
            return r;
        if (process.IsToStop())
            return eProcessStopped;
        // An empty file skips progress, which avoids a division by zero. A file that has grown
        // since it was opened is capped at full progress.
        if (attachment.size > 0) {
            double done = static_cast<double>(position) / static_cast<double>(attachment.size);
            process.SetProgress(progressStart + progressSpan * (done > 1 ? 1 : done));
        }
        // A short block means the read reached the end of the file, so no further read is made.
        if (filled < kBlock)
            return eProcessSuccess;
    }
}
