#pragma once
// One progress line on a terminal, redrawn in place: percentage, status
// and the current item, shortened to the terminal's width. It draws only
// when its descriptor is a terminal, at most a few times a second, and is
// erased when it ends, so that a script reading a pipe sees nothing of it.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// The text with each control character (C0, DEL and the C1 range in UTF-8)
// shown as '?': names from a container must not drive the terminal or fake
// lines of a report.
std::string LPrintableText(std::string_view text);

// Writes the text and a line end to the stream and flushes it. On a
// terminal, control characters other than the line ends of the text show
// as '?' (a name in an error text must not drive the terminal); into a
// file or a pipe the text goes as it is, for the script that reads it.
// False when it could not be written (a full disk, a closed pipe).
bool LPutTextLine(std::FILE* stream, std::string_view text);

class LTerminalProgressLine {
public:
    // Draws on fd when enabled and fd is a terminal.
    explicit LTerminalProgressLine(int fd, bool enabled = true);
    ~LTerminalProgressLine();  // erases the line
    LTerminalProgressLine(const LTerminalProgressLine&) = delete;
    LTerminalProgressLine& operator=(const LTerminalProgressLine&) = delete;

    bool Active() const { return active_; }

    // fraction in [0, 1]; a negative fraction means "unknown" (no percentage).
    // The line is first drawn at the first call.
    void SetFraction(double fraction);
    void SetStatus(std::string_view status);
    void SetItem(std::string_view item);

    // Draws a change that came too soon after the last drawing once the
    // redraw interval has passed. Called while a job waits or polls for a
    // stop, so that the line does not keep an old state until the next
    // change.
    void DrawPending();

    // Removes the line from the screen (for a message of its own); the
    // next change draws it again.
    void Erase();

    // The text of one line: "NN% status  item" in at most width columns,
    // the item shortened in its middle. Control characters (a hostile file
    // name could carry terminal commands) show as '?'.
    static std::string Format(double fraction, std::string_view status, std::string_view item,
                              std::size_t width);

    // Between two redraws.
    static constexpr std::chrono::milliseconds kRedrawInterval{250};

private:
    void Changed();
    void Draw();
    std::size_t Width() const;

    int fd_;
    bool active_;
    bool shown_ = false;
    bool started_ = false;
    bool pending_ = false;  // a change not drawn yet
    double fraction_ = -1;
    std::string status_;
    std::string item_;
    std::string drawn_;
    std::chrono::steady_clock::time_point lastDraw_{};
};
