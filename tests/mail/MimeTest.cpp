// The message pieces both transports write.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "mail/MimeMessage.h"

namespace {

// Semicolons and commas both split the list, and empty pieces between or after separators are
// dropped. Only one space after a separator is removed, so a second space stays part of the next
// address.
TEST(Mime, RecipientListsSplitAtBothSeparators) {
    struct Case {
        std::string list;
        std::vector<std::string> addresses;
    } cases[] = {
        {"a@x.org", {"a@x.org"}},
        {"a@x.org;b@y.org", {"a@x.org", "b@y.org"}},
        {"a@x.org, b@y.org", {"a@x.org", "b@y.org"}},
        {"a@x.org;b@y.org,", {"a@x.org", "b@y.org"}},
        {",,a@x.org;;", {"a@x.org"}},
        {"a@x.org,  b@y.org", {"a@x.org", " b@y.org"}},  // only one space is dropped
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LSplitEmailAddressList(c.list), c.addresses) << c.list;

    // The server part is what follows the last '@'. No '@', or nothing after it, gives an empty
    // string.
    EXPECT_EQ(GetServerFromEmailAddress("a@b@mail.example.org"), "mail.example.org");
    EXPECT_EQ(GetServerFromEmailAddress("nobody"), "");
    EXPECT_EQ(GetServerFromEmailAddress("nobody@"), "");
    EXPECT_TRUE(LIsSendableAddress("a@x.org"));
    // A space, an angle bracket or a line break makes an address unsendable. The last case would
    // carry a second RCPT TO command into the SMTP dialogue.
    for (const char* bad : {"", "a b@x.org", "a@x.org>", "<a@x.org", "a@x.org\r\nRCPT TO:<b@x>"})
        EXPECT_FALSE(LIsSendableAddress(bad)) << bad;
}

TEST(Mime, SubjectsBecomeEncodedWordsOnlyWhenNeeded) {
    // Text that is all ASCII passes through as typed, even though '_', '=' and '?' have meanings
    // inside an encoded word.
    EXPECT_EQ(EncodeEmailHeaderText("Plain subject, with spaces"), "Plain subject, with spaces");
    // Any non-ASCII byte turns the text into a Q-encoded word, with each such byte written as =XX
    // in upper-case hex.
    EXPECT_EQ(EncodeEmailHeaderText("R\xC3\xA9sum\xC3\xA9"), "=?utf-8?q?R=C3=A9sum=C3=A9?=");
    EXPECT_EQ(EncodeEmailHeaderText("a_b=c?"), "a_b=c?");  // ASCII stays as typed
    // A line break never starts a header line of its own.
    std::string injected = EncodeEmailHeaderText("Hi\r\nBcc: victim@example.org");
    // CR LF become =0D=0A and the space becomes =20, so the Bcc text stays inside the Subject
    // value.
    EXPECT_EQ(injected, "=?utf-8?q?Hi=0D=0ABcc:=20victim@example.org?=");
    // Long text: encoded words of at most 75 characters, folded, and no
    // UTF-8 character split between two words.
    std::string longText;
    // 60 two-byte characters are 120 bytes, or 720 characters once Q-encoded. That is far more
    // than one 75-character word holds, so the text must fold.
    for (int i = 0; i < 60; ++i)
        longText += "\xC3\xA9";
    std::string encoded = EncodeEmailHeaderText(longText);
    // Each word may hold only whole =C3=A9 pairs, which shows that no character was split between
    // words.
    std::regex word("=\\?utf-8\\?q\\?((=C3=A9)+)\\?=");
    size_t start = 0, words = 0;
    // A fold is CR LF and one space, so the next piece starts three characters after the fold is
    // found.
    while (start < encoded.size()) {
        size_t end = encoded.find("\r\n ", start);
        std::string piece = encoded.substr(start, end == std::string::npos ? end : end - start);
        EXPECT_LE(piece.size(), 75u);
        EXPECT_TRUE(std::regex_match(piece, word)) << piece;
        ++words;
        start = end == std::string::npos ? encoded.size() : end + 3;
    }
    EXPECT_GT(words, 1u);
}

TEST(Mime, BodyLinesAreStuffedCutAndNormalised) {
    struct Case {
        std::string body, sent;
    } cases[] = {
        {"Hello\r\nWorld", "Hello\r\nWorld"},
        {".\r\nend", "..\r\nend"},                     // a dot line, also the first
        {"a\r\n.hidden\r\n.", "a\r\n..hidden\r\n.."},  // and the last, without a line end
        {"bare\nfeeds\rand\r\nmixed", "bare\r\nfeeds\r\nand\r\nmixed"},
        {"\r\n.\r\n", "\r\n..\r\n"},  // no terminator inside the body
    };
    for (const auto& c : cases)
        EXPECT_EQ(LFormatSmtpBodyText(c.body), c.sent) << c.body;

    // 1500 characters with no space are cut hard every 700 characters: 700 + 700 + 100.
    std::string noSpaces(1500, 'x');
    EXPECT_EQ(LFormatSmtpBodyText(noSpaces + "\r\n"), std::string(700, 'x') + "\r\n" +
                                                          std::string(700, 'x') + "\r\n" +
                                                          std::string(100, 'x') + "\r\n");
    // The break goes after the space at position 650, and the space stays at the end of the first
    // line. The 849 z's are then cut at 700, leaving 149.
    std::string spaced = std::string(650, 'y') + " " + std::string(849, 'z');
    EXPECT_EQ(LFormatSmtpBodyText(spaced), std::string(650, 'y') + " \r\n" + std::string(700, 'z') +
                                               "\r\n" + std::string(149, 'z'));
    // A space at position 0 is not used as a break, which would leave a one-character line. The
    // cut falls at 700 instead.
    std::string leadingSpace = " " + std::string(800, 'w');
    EXPECT_EQ(LFormatSmtpBodyText(leadingSpace).substr(0, 702),
              leadingSpace.substr(0, 700) + "\r\n");
    // A 700-dot line gains one stuffing dot, making 701, and the extra dot does not cause a
    // further cut.
    EXPECT_EQ(LFormatSmtpBodyText(std::string(700, '.')), "." + std::string(700, '.'));
}

TEST(Mime, BoundaryNamesAndTypes) {
    // The boundary is the fixed stem with the lowest number from 0 up that the text does not
    // contain. With 0 to 99 all present, the result is 100.
    EXPECT_EQ(LChooseMimeBoundary("body"), "gc0p4Jq0M2Yt08jU534c0");
    EXPECT_EQ(LChooseMimeBoundary("has gc0p4Jq0M2Yt08jU534c0 inside"), "gc0p4Jq0M2Yt08jU534c1");
    std::string all;
    for (int i = 0; i < 100; ++i)
        all += "gc0p4Jq0M2Yt08jU534c" + std::to_string(i) + " ";
    EXPECT_EQ(LChooseMimeBoundary(all), "gc0p4Jq0M2Yt08jU534c100");

    // The extension is matched without regard to case. Unknown extensions fall back to
    // application/octet-stream.
    EXPECT_EQ(LAttachmentContentType("song.MP3"), "audio/mpeg");
    EXPECT_EQ(LAttachmentContentType("a.wav"), "audio/wav");
    EXPECT_EQ(LAttachmentContentType("email.zef"), "application/octet-stream");
    // ASCII names are quoted, with '"' and '\' escaped by a backslash. Non-ASCII or control bytes
    // switch to the RFC 2231 form, with percent-encoded bytes.
    EXPECT_EQ(LMimeNameParameter("name", "email.zef"), "name=\"email.zef\"");
    EXPECT_EQ(LMimeNameParameter("name", "a\"b\\c"), "name=\"a\\\"b\\\\c\"");
    EXPECT_EQ(LMimeNameParameter("filename", "na\xC3\xAFve\r\n.zef"),
              "filename*=utf-8''na%C3%AFve%0D%0A.zef");
    // 57 bytes make one 76-character base64 line plus CR LF, which is 78. A 58th byte adds a
    // 4-character line plus CR LF, which is 6 more. Zero bytes make no lines.
    EXPECT_EQ(LBase64LinesSize(57), 78u);
    EXPECT_EQ(LBase64LinesSize(58), 78u + 6u);
    EXPECT_EQ(LBase64LinesSize(0), 0u);
}

TEST(Mime, DateHeaderForm) {
    std::regex form(
        "(Sun|Mon|Tue|Wed|Thu|Fri|Sat), [0-3][0-9] "
        "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) 20[0-9][0-9] "
        "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [+-][0-9]{4}");
    EXPECT_TRUE(std::regex_match(LEmailDateHeader(), form)) << LEmailDateHeader();
    // Each call gives a new ID: 32 upper-case hex digits, '@' and the given domain, in angle
    // brackets.
    EXPECT_NE(LMakeMessageId("x.org"), LMakeMessageId("x.org"));
    EXPECT_TRUE(std::regex_match(LMakeMessageId("x.org"), std::regex("<[0-9A-F]{32}@x\\.org>")));
}

}  // namespace
