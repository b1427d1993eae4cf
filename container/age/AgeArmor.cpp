#include "container/age/AgeArmor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string_view>
#include <vector>

#include "container/age/AgeCrypto.h"
#include "util/TempFile.h"

namespace zefage {

namespace {

constexpr std::string_view kBegin = "-----BEGIN AGE ENCRYPTED FILE-----";
constexpr std::string_view kEnd = "-----END AGE ENCRYPTED FILE-----";
constexpr size_t kColumns = 64;

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The file's lines, one at a time, read in blocks.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    // Skips whitespace; false at the end of the file or on an error.
    bool SkipSpace() {
        for (;;) {
            if (at_ == buffer_.size() && !Fill())
                return false;
            if (!IsSpace(buffer_[at_]))
                return true;
            ++at_;
        }
    }
    // The next line without its LF (or CR LF). False at the end of the
    // file, on an error, or when the line is longer than limit.
    bool Next(std::string& line, size_t limit) {
        line.clear();
        for (;;) {
            if (at_ == buffer_.size() && !Fill())
                return !line.empty() && !failed_;  // the last line may lack its LF
            const char c = buffer_[at_++];
            if (c == '\n') {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return true;
            }
            if (line.size() > limit) {
                tooLong_ = true;
                return false;
            }
            line.push_back(c);
        }
    }
    bool Failed() const { return failed_; }
    // The last Next met a line longer than its limit.
    bool TooLong() const { return tooLong_; }

private:
    bool Fill() {
        buffer_.resize(64 * 1024);
        ssize_t n;
        do {
            n = pread(fd_, buffer_.data(), buffer_.size(), offset_);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            failed_ = n < 0;
            buffer_.clear();
            at_ = 0;
            return false;
        }
        offset_ += n;
        buffer_.resize(size_t(n));
        at_ = 0;
        return true;
    }

    int fd_;
    off_t offset_ = 0;
    std::vector<char> buffer_;
    size_t at_ = 0;
    bool failed_ = false;
    bool tooLong_ = false;
};

}  // namespace

bool LooksArmored(int fd) {
    LineReader lines(fd);
    std::string first;
    return lines.SkipSpace() && lines.Next(first, kBegin.size()) && first == kBegin;
}

LFileDescriptor Dearmor(int fd, std::string& problem, const std::function<bool()>& stop) {
    problem.clear();
    const auto refuse = [&problem](const char* why) {
        problem = why;
        return LFileDescriptor();
    };
    LineReader lines(fd);
    std::string line;
    if (!lines.SkipSpace() || !lines.Next(line, kBegin.size()) || line != kBegin)
        return refuse("it does not begin with the armor's first line");

    // Ciphertext only: a private file without a name, in the temporary root.
    const std::string path = LMakeTempFile();
    if (path.empty())
        return LFileDescriptor();
    LFileDescriptor out(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    const int openError = errno;
    unlink(path.c_str());
    if (!out.IsValid()) {
        errno = openError;
        return LFileDescriptor();
    }

    bool lastSeen = false;  // a short or padded line ends the data
    bool ended = false;
    std::vector<unsigned char> bytes;
    // Written in blocks, not a line (48 bytes) at a time.
    std::vector<unsigned char> pending;
    constexpr size_t kBlock = 64 * 1024;
    const auto flush = [&] {
        const bool written = LWriteFull(out.Get(), pending.data(), pending.size());
        pending.clear();
        return written;
    };
    for (size_t count = 0; lines.Next(line, kColumns); ++count) {
        if (count % 4096 == 0 && stop && stop()) {
            problem.clear();
            errno = ECANCELED;
            return LFileDescriptor();
        }
        if (line == kEnd) {
            ended = true;
            break;
        }
        if (lastSeen || line.empty() || line.size() > kColumns || line.size() % 4 != 0)
            return refuse("a line of its Base64 text has the wrong length");
        std::string_view text(line);
        size_t padding = 0;
        while (padding < 2 && !text.empty() && text.back() == '=') {
            text.remove_suffix(1);
            ++padding;
        }
        if (padding > 0 || line.size() < kColumns)
            lastSeen = true;
        if (!Base64Decode(text, bytes))
            return refuse("its Base64 text is not valid");
        pending.insert(pending.end(), bytes.begin(), bytes.end());
        if (pending.size() >= kBlock && !flush())
            return LFileDescriptor();
    }
    if (lines.Failed())
        return refuse("it could not be read");
    if (lines.TooLong())
        return refuse("a line of its Base64 text has the wrong length");
    if (!ended)
        return refuse("its last line is missing");
    if (!flush())
        return LFileDescriptor();
    if (lines.SkipSpace() || lines.Failed())
        return refuse("it has text after its last line");
    if (lseek(out.Get(), 0, SEEK_SET) != 0)
        return LFileDescriptor();
    return out;
}

}  // namespace zefage
