// The two parsers of untrusted network input: SMTP replies and DNS MX
// answers. Malformed input must give a clean result and never a read
// outside the buffer (the sanitizer build checks the latter).

#include <arpa/nameser.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mail/MailExchanger.h"
#include "mail/SmtpReply.h"

namespace {

TEST(SmtpReply, ReadsCodesAndLinesWhateverTheSplit) {
    struct Case {
        std::string data;
        bool complete;
        int code;
        size_t lines;
    } cases[] = {
        {"220 mail.test ESMTP\r\n", true, 220, 1},
        {"250-mail.test\r\n250-SIZE 1000\r\n250 STARTTLS\r\n", true, 250, 3},
        {"250-a\n250 b\n", true, 250, 2},     // bare LF
        {"250-a\r\n250-b\r\n", false, 0, 2},  // no last line yet
        {"354\r\n", true, 354, 1},            // code without text
        {"abc hello\r\n", true, 0, 1},        // no code
        {"25\r\n", true, 0, 1},               // short line
        {"\r\n", true, 0, 1},                 // empty line
        {"", false, 0, 0},
        {"550-x\r\n550 y\r\n250 extra\r\n", true, 550, 2},  // stops at the end of one reply
    };
    for (const auto& c : cases) {
        // Whole, and byte by byte: the same reply.
        LSmtpReply whole;
        bool complete = false;
        size_t used = LParseSmtpReply(c.data.data(), c.data.size(), whole, complete);
        EXPECT_EQ(complete, c.complete) << c.data;
        EXPECT_EQ(whole.code, c.code) << c.data;
        EXPECT_EQ(whole.lines.size(), c.lines) << c.data;
        LSmtpReplyReader reader;
        size_t fed = 0;
        for (size_t i = 0; i < c.data.size() && !reader.Complete(); ++i)
            fed += reader.Feed(&c.data[i], 1);
        EXPECT_EQ(fed, used) << c.data;
        EXPECT_EQ(reader.Reply().code, whole.code) << c.data;
        EXPECT_EQ(reader.Reply().lines, whole.lines) << c.data;
    }
}

TEST(SmtpReply, LeavesTheNextReplyAndBoundsHostileOnes) {
    std::string two = "250 first\r\n221 bye\r\n";
    LSmtpReplyReader reader;
    size_t used = reader.Feed(two.data(), two.size());
    EXPECT_EQ(two.substr(used), "221 bye\r\n");

    // A line far over the limit is cut; endless continuation lines end the
    // reply without a code.
    std::string longLine = "250 " + std::string(100000, 'x') + "\r\n";
    LSmtpReply reply;
    bool complete = false;
    LParseSmtpReply(longLine.data(), longLine.size(), reply, complete);
    EXPECT_TRUE(complete);
    EXPECT_EQ(reply.code, 250);
    EXPECT_LE(reply.lines[0].size(), LSmtpReplyReader::kMaxLineLength);

    std::string endless;
    for (int i = 0; i < 1000; ++i)
        endless += "250-more\r\n";
    LParseSmtpReply(endless.data(), endless.size(), reply, complete);
    EXPECT_TRUE(complete);
    EXPECT_EQ(reply.code, 0);

    // So does a line that never ends, however it arrives.
    const std::string unending = "220 " + std::string(LSmtpReplyReader::kMaxRawLineBytes, 'A');
    LParseSmtpReply(unending.data(), unending.size(), reply, complete);
    EXPECT_TRUE(complete);
    EXPECT_EQ(reply.code, 0);
}

TEST(SmtpReply, ExtensionsAreKeywordsOfTheEhloLines) {
    std::string ehlo =
        "250-mail.test greets STARTTLS fans\r\n250-SIZE 26214400\r\n250-auth login PLAIN\r\n"
        "250 HELP\r\n";
    LSmtpReply reply;
    bool complete = false;
    LParseSmtpReply(ehlo.data(), ehlo.size(), reply, complete);
    EXPECT_FALSE(reply.HasExtension("STARTTLS"));  // only in the greeting text
    EXPECT_TRUE(reply.HasExtension("SIZE"));
    EXPECT_EQ(reply.ExtensionParameters("SIZE"), std::vector<std::string>{"26214400"});
    EXPECT_EQ(reply.ExtensionParameters("AUTH"), (std::vector<std::string>{"LOGIN", "PLAIN"}));
}

// ---- DNS answers ----

// Builds an answer to "example.org MX" with the given records.
struct Answer {
    std::vector<unsigned char> bytes;
    void U16(unsigned v) {
        bytes.push_back(static_cast<unsigned char>(v >> 8));
        bytes.push_back(static_cast<unsigned char>(v));
    }
    void Name(const std::string& dotted) {
        size_t start = 0;
        while (start < dotted.size()) {
            size_t dot = dotted.find('.', start);
            if (dot == std::string::npos)
                dot = dotted.size();
            bytes.push_back(static_cast<unsigned char>(dot - start));
            bytes.insert(bytes.end(), dotted.begin() + start, dotted.begin() + dot);
            start = dot + 1;
        }
        bytes.push_back(0);
    }
    Answer(int answers) {
        U16(0x1234);
        U16(0x8180);
        U16(1);
        U16(answers);
        U16(0);
        U16(0);
        Name("example.org");
        U16(ns_t_mx);
        U16(ns_c_in);
    }
    void Mx(unsigned preference, const std::string& name, unsigned type = ns_t_mx) {
        U16(0xC00C);  // owner: pointer to the question name
        U16(type);
        U16(ns_c_in);
        U16(0);
        U16(300);
        std::vector<unsigned char> data;
        Answer rdata(0);
        rdata.bytes.clear();
        rdata.U16(preference);
        if (name == ".")
            rdata.bytes.push_back(0);
        else
            rdata.Name(name);
        U16(static_cast<unsigned>(rdata.bytes.size()));
        bytes.insert(bytes.end(), rdata.bytes.begin(), rdata.bytes.end());
    }
};

TEST(MxAnswer, ReadsRecordsInAnswerOrder) {
    Answer a(3);
    a.Mx(20, "mx20.example.org");
    a.Mx(10, "mx10.example.org", ns_t_a);  // not an MX record: skipped
    a.Mx(10, "mx10.example.org");
    std::vector<LMailExchanger> mx;
    ASSERT_TRUE(LParseMxAnswer(a.bytes.data(), a.bytes.size(), mx));
    ASSERT_EQ(mx.size(), 2u);
    EXPECT_EQ(mx[0].preference, 20u);
    EXPECT_EQ(mx[0].name, "mx20.example.org");
    EXPECT_EQ(mx[1].name, "mx10.example.org");

    Answer null(1);
    null.Mx(0, ".");
    ASSERT_TRUE(LParseMxAnswer(null.bytes.data(), null.bytes.size(), mx));
    ASSERT_EQ(mx.size(), 1u);
    EXPECT_EQ(mx[0].name, "");
}

TEST(MxAnswer, MalformedAnswersFailCleanly) {
    Answer good(1);
    good.Mx(10, "mx.example.org");
    std::vector<std::vector<unsigned char>> bad;
    // Every truncation of a good answer.
    for (size_t n = 0; n < good.bytes.size(); ++n)
        bad.emplace_back(good.bytes.begin(), good.bytes.begin() + n);
    // A count of answers larger than what follows.
    auto more = good.bytes;
    more[7] = 9;
    bad.push_back(more);
    // Data length pointing past the end, and shorter than a preference.
    auto longData = good.bytes;
    longData[good.bytes.size() - 20] = 0x40;  // high byte of the data length
    bad.push_back(longData);
    Answer shortData(1);
    shortData.U16(0xC00C);
    shortData.U16(ns_t_mx);
    shortData.U16(ns_c_in);
    shortData.U16(0);
    shortData.U16(300);
    shortData.U16(1);
    shortData.bytes.push_back(0);
    bad.push_back(shortData.bytes);
    // A name whose compression pointer points at itself, and one past the end.
    Answer loop(1);
    loop.U16(0xC00C);
    loop.U16(ns_t_mx);
    loop.U16(ns_c_in);
    loop.U16(0);
    loop.U16(300);
    loop.U16(4);
    loop.U16(10);
    size_t here = loop.bytes.size();
    loop.U16(0xC000 | static_cast<unsigned>(here));
    bad.push_back(loop.bytes);
    auto past = loop.bytes;
    past[here] = 0xFF;
    past[here + 1] = 0xFF;
    bad.push_back(past);

    for (size_t i = 0; i < bad.size(); ++i) {
        // A private copy of exactly that size, so a read past it is caught.
        std::vector<unsigned char> copy(bad[i]);
        std::vector<LMailExchanger> mx;
        bool ok = LParseMxAnswer(copy.empty() ? nullptr : copy.data(), copy.size(), mx);
        if (ok) {
            EXPECT_TRUE(mx.empty()) << "case " << i;
        }
    }
    std::vector<LMailExchanger> mx;
    EXPECT_TRUE(LParseMxAnswer(good.bytes.data(), good.bytes.size(), mx));
    EXPECT_EQ(mx.size(), 1u);
}

}  // namespace
