// The text of the terminal progress line: what fits, what is cut, what is
// never sent to a terminal.
#include <gtest/gtest.h>

#include "util/TerminalProgressLine.h"

namespace {

TEST(TerminalProgressLine, FormatsWithinTheWidth) {
    const struct {
        double fraction;
        const char* status;
        const char* item;
        std::size_t width;
        const char* expected;
    } cases[] = {
        {0.0, "Encrypting...", "a.txt", 80, "  0% Encrypting...  a.txt"},
        {0.426, "Encrypting...", "a.txt", 80, " 42% Encrypting...  a.txt"},
        {1.0, "Decrypting...", "", 80, "100% Decrypting..."},
        {-1, "Creating Hash", "f.iso", 80, "Creating Hash  f.iso"},
        // The item is shortened in its middle to the width less one column.
        {0.5, "Encrypting...", "a-very-long-file-name-of-a-report.txt", 40,
         " 50% Encrypting...  a-very-l...port.txt"},
        // Multi-byte characters count as one column and are never split.
        {0.5, "Encrypting...", "äöüäöüäöüäöüäöüäöüäöüäöü.txt", 30, " 50% Encrypting...  äöü...txt"},
        // A status longer than the line is cut and the item left out.
        {0.5, "Encrypting...", "a.txt", 10, " 50% Encr"},
        // Terminal commands in a (hostile) name show as '?'.
        {0.1, "Decrypting...", "evil\x1b]0;x\x07\n\xc2\x9b.txt", 80,
         " 10% Decrypting...  evil?]0;x???.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LTerminalProgressLine::Format(c.fraction, c.status, c.item, c.width), c.expected)
            << c.item << " width " << c.width;
    }
}

}  // namespace
