/*
 * Keeps one progress line on a terminal and rewrites it in place, and provides helpers that mask
 * control bytes before text reaches a terminal. The setters store the fraction, status and item,
 * then call Changed. Changed draws at once unless the last drawing was less than kRedrawInterval
 * ago; in that case it only marks the change pending for DrawPending or a later setter. Draw
 * formats the text for the current width and writes a carriage return, the line and an
 * erase-to-end sequence, skipping text identical to what is shown. Erase, which the destructor
 * calls, clears the line, so the next change draws it again without waiting.
 */
#include "util/TerminalProgressLine.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

// Columns a UTF-8 text takes, counted as one per character (continuation
// bytes take none).
std::size_t Columns(std::string_view text) {
    // A byte starts a character unless its top two bits are 10, so a two-byte character counts
    // once.
    std::size_t n = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80)
            ++n;
    }
    return n;
}

// The first count characters of text.
std::string_view HeadColumns(std::string_view text, std::size_t count) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // Cuts at the start byte of the character after the first count, so a multibyte
            // character is never split; shorter text comes back whole.
            if (n == count)
                return text.substr(0, i);
            ++n;
        }
    }
    return text;
}

// The last count characters of text.
std::string_view TailColumns(std::string_view text, std::size_t count) {
    if (count == 0)
        return {};
    std::size_t n = 0;
    // Walks back from the end, and the count-th start byte found marks the cut; for example, count
    // 2 on "abc" stops at 'b' and returns "bc".
    for (std::size_t i = text.size(); i-- > 0;) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (++n == count)
                return text.substr(i);
        }
    }
    return text;
}

// Loops over short writes and retries on EINTR; any other error or a zero-byte write ends the loop
// with the rest unwritten.
void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

// Whether to draw is decided once here: with a negative or non-terminal fd, Changed and Erase
// never write.
LTerminalProgressLine::LTerminalProgressLine(int fd, bool enabled)
    : fd_(fd), active_(enabled && fd >= 0 && isatty(fd)) {}

LTerminalProgressLine::~LTerminalProgressLine() {
    Erase();
}

void LTerminalProgressLine::SetFraction(double fraction) {
    // NaN would pass through std::min unchanged, so it is mapped to -1 first; values above 1 clamp
    // to 1.
    if (std::isnan(fraction))
        fraction = -1;
    fraction_ = fraction < 0 ? -1 : std::min(fraction, 1.0);
    started_ = true;
    Changed();
}

void LTerminalProgressLine::SetStatus(std::string_view status) {
    status_ = status;
    Changed();
}

void LTerminalProgressLine::SetItem(std::string_view item) {
    item_ = item;
    Changed();
}

void LTerminalProgressLine::Changed() {
    // Nothing is drawn before the first progress value: the status and
    // the item set before it appear together with it.
    if (!active_ || !started_)
        return;
    const auto now = std::chrono::steady_clock::now();
    // The first drawing, and the first after Erase, is never held back, because shown_ is false
    // then.
    if (shown_ && now - lastDraw_ < kRedrawInterval) {
        // drawn by the next change or poll after the interval
        pending_ = true;
        return;
    }
    Draw();
    lastDraw_ = now;
    pending_ = false;
}

void LTerminalProgressLine::DrawPending() {
    if (!pending_)
        return;
    const auto now = std::chrono::steady_clock::now();
    // Still too early, so the change stays pending for a later poll.
    if (now - lastDraw_ < kRedrawInterval)
        return;
    Draw();
    lastDraw_ = now;
    pending_ = false;
}

void LTerminalProgressLine::Draw() {
    std::string text = Format(fraction_, status_, item_, Width());
    if (shown_ && text == drawn_)
        return;
    // Carriage return, the line, then clear what an earlier, longer line left.
    WriteAll(fd_, "\r" + text + "\x1b[K");
    drawn_ = std::move(text);
    shown_ = true;
}

void LTerminalProgressLine::Erase() {
    if (!active_ || !shown_)
        return;
    WriteAll(fd_, "\r\x1b[K");
    shown_ = false;
    pending_ = false;  // the next change draws the line again
    drawn_.clear();
}

std::size_t LTerminalProgressLine::Width() const {
    // Width comes from the terminal first, then from COLUMNS if it parses to 1..9999, else 80.
    struct winsize size {};
    if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        const long n = std::strtol(columns, nullptr, 10);
        if (n > 0 && n < 10000)
            return static_cast<std::size_t>(n);
    }
    return 80;
}

std::string LTerminalProgressLine::Format(double fraction, std::string_view status,
                                          std::string_view item, std::size_t width) {
    // The last column stays free: writing into it makes some terminals wrap.
    const std::size_t room = width > 1 ? width - 1 : 0;
    std::string head;
    if (fraction >= 0) {
        // floor keeps 0.999 at 99, so 100% appears only at 1; for example, 0.425 gives " 42%".
        const int percent = static_cast<int>(std::floor(std::min(fraction, 1.0) * 100.0));
        head = std::to_string(percent) + "%";
        // Pads on the left to four columns, so "7%" becomes "  7%" and the status does not shift
        // as digits grow.
        head.insert(0, 4 - std::min<std::size_t>(head.size(), 4), ' ');
    }
    const std::string cleanStatus = LPrintableText(status);
    if (!cleanStatus.empty())
        head += (head.empty() ? "" : " ") + cleanStatus;
    // When the percentage and status alone fill the room, they are cut and the item is dropped.
    if (Columns(head) >= room)
        return std::string(HeadColumns(head, room));

    std::string name = LPrintableText(item);
    if (name.empty())
        return head;
    const std::string separator = head.empty() ? "" : "  ";
    // This is positive, since head is shorter than room.
    const std::size_t left = room - Columns(head);
    if (left <= separator.size())
        return head;
    const std::size_t nameRoom = left - separator.size();
    if (Columns(name) > nameRoom) {
        // Shortened in the middle: the start and the end say the most.
        const std::string ellipsis = "...";
        // With three or fewer columns, only the name's end is kept.
        if (nameRoom <= ellipsis.size()) {
            name = std::string(TailColumns(name, nameRoom));
        } else {
            // For example, with nameRoom 10, keep is 7, front is 3 and the back is 4, giving
            // "abc...wxyz".
            const std::size_t keep = nameRoom - ellipsis.size();
            const std::size_t front = keep / 2;
            name = std::string(HeadColumns(name, front)) + ellipsis +
                   std::string(TailColumns(name, keep - front));
        }
    }
    return head + separator + name;
}

std::string LPrintableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // C0 bytes and DEL become '?'; C1 controls are encoded as C2 followed by 80..9F, and both
        // bytes become one '?'. Any other byte passes through.
        if (c < 0x20 || c == 0x7F) {
            out += '?';
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
            out += '?';
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool LPutTextLine(std::FILE* stream, std::string_view text) {
    // Only on a terminal is the text split at '\n', so its own line ends survive while other
    // control bytes become '?'.
    if (isatty(fileno(stream))) {
        std::string shown;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos;
             start = end + 1) {
            shown += LPrintableText(text.substr(start, end - start)) + '\n';
        }
        shown += LPrintableText(text.substr(start));
        std::fputs(shown.c_str(), stream);
    } else {
        std::fwrite(text.data(), 1, text.size(), stream);
    }
    std::fputc('\n', stream);
    // clearerr resets the stream's flags, so a later call reports only its own failure.
    const bool flushed = std::fflush(stream) == 0;
    const bool written = flushed && !std::ferror(stream);
    std::clearerr(stream);
    return written;
}
