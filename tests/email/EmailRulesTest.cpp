// The rules of the encrypted e-mail that need no window: the address rule,
// the message text, the recipients' history, the attachment list rule, the
// private message file and the first-use defaults.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mail/EmailAddress.h"
#include "mail/flow/EmailMessage.h"
#include "mail/flow/EmailSettings.h"
#include "settings/SettingsKeys.h"
#include "support/TestEnv.h"
#include "util/TempFile.h"

namespace {

namespace fs = std::filesystem;

TEST(EmailAddress, ListRule) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"user@example.com", true},
        {"user@example.com, user@example.com", true},  // one space after a separator
        {"user@example.com;user@example.com,", true},  // separator at the very end
        {"first.last+tag@mail.example.co", true},
        {"o'hara!#$%&*/=?^_`{|}~-@x-y.example.org", true},
        {"a@b.qx", true},
        {"a@b.q", false},  // one character after the last dot
        {"a@b.q,user@example.com", false},
        {"user@example.com, .user@example.com", false},  // '.' not after an atom character
        {"user@example..com", false},
        {"a@@b.qx", false},
        {"a.@b.qx", false},
        {"a@.b.qx", false},
        {"a@user@example.com", false},                   // two '@'
        {"a user@example.com", false},                   // space not after a separator
        {" user@example.com", false},                    // nor at the start
        {"user@example.com,  user@example.com", false},  // two spaces
        {"user@example.com, ", false},                   // a space, then nothing
        {"a@bqx", false},                                // no dot after the '@'
        {"a.b@qx", false},
        {",user@example.com", false},  // empty first address
        {"user@example.com,,user@example.com", false},
        {"user@example.com,dd.qz", false},  // a later address without '@'
        {"", false},
        {",", false},
        {"usér@example.com", false},
        {"user@example.com\n", false},
        {"<user@example.com>", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidEmailAddressList(c.text), c.valid) << '"' << c.text << '"';
    EXPECT_FALSE(IsValidEmailAddressList(nullptr));
}

TEST(EmailAddress, AtomCharacters) {
    std::string atoms;
    for (int c = 1; c < 256; ++c) {
        if (IsEmailAtomCharacter(static_cast<char>(c)))
            atoms += static_cast<char>(c);
    }
    EXPECT_EQ(atoms,
              "!#$%&'*+-/0123456789=?ABCDEFGHIJKLMNOPQRSTUVWXYZ^_`abcdefghijklmnopqrstuvwxyz{|}~");
}

TEST(EmailMessage, TextHoldsHeaderLinesBodyAndAttachmentNames) {
    const std::string head =
        "\xFF"
        "From:me@example.com\r\nTo:you@example.com\r\nSubject:Q3\r\n\r\n"
        "Line one\nLine two\r\n\r\n";
    EXPECT_EQ(
        LEmailMessageText("me@example.com", "you@example.com", "Q3", "Line one\nLine two", {}),
        head);
    EXPECT_EQ(LEmailMessageText("me@example.com", "you@example.com", "Q3", "Line one\nLine two",
                                {"/home/u/a.pdf", "rel\\b.txt", "/home/u/folder/"}),
              head + "Attached files:\r\na.pdf\r\nrel\\b.txt\r\nfolder\r\n");
}

TEST(EmailMessage, History) {
    // The entry sent to goes first, once; the others keep their order.
    EXPECT_EQ(LEmailHistoryJoin("user@example.com", {"user@example.com", "b@example.com"}),
              "user@example.com,b@example.com");
    EXPECT_EQ(LEmailHistoryJoin("c@example.com", {"a@example.com", "b@example.com"}),
              "c@example.com,a@example.com,b@example.com");
    EXPECT_EQ(LEmailHistoryJoin("c@example.com", {}), "c@example.com");
    EXPECT_EQ(LEmailHistorySplit("a@example.com,,b@example.com"),
              (std::vector<std::string>{"a@example.com", "b@example.com"}));
    EXPECT_TRUE(LEmailHistorySplit("").empty());

    // The store keeps 259 characters: old entries that do not fit are left
    // out whole, so the menu never offers half an address.
    std::vector<std::string> menu;
    for (int i = 0; i < 20; ++i)
        menu.push_back("recipient" + std::to_string(i) + "@example.com");
    const std::string history = LEmailHistoryJoin("new@example.com", menu);
    EXPECT_LE(history.size(), 259u);
    const std::vector<std::string> items = LEmailHistorySplit(history);
    ASSERT_GT(items.size(), 5u);
    EXPECT_EQ(items.front(), "new@example.com");
    for (size_t i = 1; i < items.size(); ++i)
        EXPECT_EQ(items[i], menu[i - 1]);
    LSetSetting(zefsettings::kLastEmails, history);
    EXPECT_EQ(LGetSetting(zefsettings::kLastEmails), history);
}

TEST(EmailMessage, AttachmentListRule) {
    zeftest::ScratchFolder s;
    ASSERT_TRUE(zeftest::WriteFile(s / "Docs/a.txt", "a"));
    ASSERT_TRUE(zeftest::WriteFile(s / "b.txt", "b"));
    const std::vector<std::string> rows{s / "b.txt", s / "Docs"};
    const struct {
        std::string path;
        bool listed;
    } cases[] = {
        {s / "b.txt", true},
        {s / "B.TXT", true},           // same row, other letter case
        {s / "Docs/a.txt", true},      // inside a folder row
        {s / "DOCS/new/x.txt", true},  // inside, other letter case
        {s / "Docs", true},
        {s / "Docs2/a.txt", false},  // a folder name is no prefix of another
        {s / "c.txt", false},
        {s / "b.txt/x", false},  // a file row covers nothing below it
    };
    for (const auto& c : cases)
        EXPECT_EQ(LEmailAttachmentListed(rows, c.path), c.listed) << c.path;
    EXPECT_TRUE(LEmailAttachmentListed({s / "Docs/"}, s / "docs/a.txt"));
}

TEST(EmailMessage, FileLiesAloneInAPrivateFolderAndGoesAway) {
    std::string folder;
    {
        LEmailMessageFile file;
        ASSERT_TRUE(file.Create("\xFFtext"));
        ASSERT_TRUE(file.Exists());
        EXPECT_EQ(fs::path(file.Path()).filename(), "message0.txt");
        folder = fs::path(file.Path()).parent_path();
        EXPECT_EQ(fs::path(folder).parent_path(), fs::path(LTempRoot()));
        struct stat st {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        ASSERT_EQ(lstat(file.Path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(zeftest::ReadFile(file.Path()), "\xFFtext");

        // A second message at the same time has its own folder and the
        // same name; a new text replaces the old folder.
        LEmailMessageFile other;
        ASSERT_TRUE(other.Create("x"));
        EXPECT_NE(other.Path(), file.Path());
        EXPECT_EQ(fs::path(other.Path()).filename(), "message0.txt");
        ASSERT_TRUE(file.Create("again"));
        EXPECT_FALSE(fs::exists(folder));
        folder = fs::path(file.Path()).parent_path();
        other.Remove();
        EXPECT_FALSE(other.Exists());
        EXPECT_EQ(std::distance(fs::directory_iterator(LTempRoot()), fs::directory_iterator()), 1);
    }
    EXPECT_FALSE(fs::exists(folder));
}

TEST(EmailSettings, FirstUseDefaultsAreEmptyAndStoredOnce) {
    using namespace zefsettings;
    LDeleteSetting(kDefaultsSet);
    LSetSetting(kMailSMTPHost, "old.example.com");
    EmailSettingsSetDefaults();
    EXPECT_TRUE(LGetSetting(kDefaultsSet));
    EXPECT_TRUE(LHasSetting("Email", "MailSMTPHost"));
    EXPECT_EQ(LGetSetting(kMailSMTPHost), "");
    EXPECT_TRUE(LHasSetting("Email", "ReplyToEmail"));
    EXPECT_EQ(LGetSetting(kReplyToEmail), "");
    // Once set, later calls leave the user's values alone.
    LSetSetting(kReplyToEmail, "me@example.com");
    EmailSettingsSetDefaults();
    EXPECT_EQ(LGetSetting(kReplyToEmail), "me@example.com");
    // Another desktop's mail service: off here, whatever is stored.
    LSetSetting(kUseMAPI, true);
    EXPECT_FALSE(LEmailUseMAPI());
}

}  // namespace
