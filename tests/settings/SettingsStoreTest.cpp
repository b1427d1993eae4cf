/*
 * Tests the per-user settings store, an INI file under XDG_CONFIG_HOME, through its public get,
 * set and delete calls and through the key table in zefsettings. The tests cover how flags and
 * numbers are parsed, clamping, section names, whole-string round trips, the enciphered entry
 * forms and their fallbacks, and writes from another process. They also cover the file's mode and
 * what happens when a pipe or folder sits where the store or its lock belongs. All tests share one
 * store file, so each keeps its keys in its own section. The two helpers rebuild the file path and
 * the enciphered text independently of the store code, so a test can check the raw stored form.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

#include "crypto/Blowfish.h"
#include "settings/Settings.h"
#include "settings/SettingsKeys.h"
#include "support/TestEnv.h"
#include "util/Base64.h"

namespace {

// Reads the variable at each call, so the path follows any change a test makes to XDG_CONFIG_HOME.
std::string StoreFile() {
    return std::string(getenv("XDG_CONFIG_HOME")) + "/qorsoftware/zef.ini";
}

// The stored form of an enciphered value, built from the primitives.
std::string Enciphered(std::string value, const char* key = "commonsettingz905") {
    // Pads with NUL bytes to a whole number of 8-byte Blowfish blocks: 8 bytes stay 8, 9 become
    // 16, and an empty value stays empty.
    value.resize((value.size() + 7) / 8 * 8, '\0');
    LBlowfishKey k;
    LBlowfishSetKey(k, key);
    LBlowfishEncryptBuffer(k, reinterpret_cast<unsigned char*>(value.data()), value.size());
    return LBase64Encode(value);
}

// Only an empty stored value gives the default, which is why "" is the one row whose two columns
// differ. Otherwise only a leading '0' reads false, so "-1" and "yes" read true and "0abc" reads
// false.
TEST(SettingsStore, FlagsReadTheFirstCharacter) {
    const struct {
        const char* stored;
        bool withTrue;
        bool withFalse;
    } cases[] = {
        {"1", true, true},   {"0", false, false}, {"0abc", false, false},
        {"yes", true, true}, {"-1", true, true},  {"", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        LUserSettingSetString("FlagTest", "Flag", c.stored);
        EXPECT_EQ(LUserSettingGet<bool>("FlagTest", "Flag", true), c.withTrue);
        EXPECT_EQ(LUserSettingGet<bool>("FlagTest", "Flag", false), c.withFalse);
    }
    // Writing a flag stores "1" or "0", and deleting the entry brings the default back.
    LUserSettingSet<bool>("FlagTest", "Flag", true);
    EXPECT_EQ(LUserSettingGetString("FlagTest", "Flag"), "1");
    LUserSettingSet<bool>("FlagTest", "Flag", false);
    EXPECT_EQ(LUserSettingGetString("FlagTest", "Flag"), "0");
    LUserSettingDelete("FlagTest", "Flag");
    EXPECT_TRUE(LUserSettingGet<bool>("FlagTest", "Flag", true));
}

// Leading blanks and a sign are accepted and trailing text is ignored. No digits at all read as 0,
// while an empty value gives the default of 42. Values beyond int saturate to INT_MAX or INT_MIN
// instead of wrapping.
TEST(SettingsStore, NumbersParseLikeStrtolAndClamp) {
    const struct {
        const char* stored;
        int expected;
    } cases[] = {
        {"12abc", 12},
        {"abc", 0},
        {" -7", -7},
        {"\t+5", 5},
        {"-", 0},
        {"", 42},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        LUserSettingSetString("NumTest", "N", c.stored);
        EXPECT_EQ(LUserSettingGet<int>("NumTest", "N", 42), c.expected);
    }
    LUserSettingSet<int>("NumTest", "N", -123);
    EXPECT_EQ(LUserSettingGetString("NumTest", "N"), "-123");

    // The bounds are inclusive: -5 becomes 0 and 250 becomes 100, while 0, 50 and 100 pass
    // unchanged.
    const std::pair<int, int> clamps[] = {{-5, 0}, {250, 100}, {0, 0}, {50, 50}, {100, 100}};
    for (auto [stored, expected] : clamps) {
        LUserSettingSet<int>("NumTest", "C", stored);
        EXPECT_EQ(LUserSettingGetInt("NumTest", "C", 7, 0, 100), expected) << stored;
    }
    LUserSettingDelete("NumTest", "C");
    // With the entry missing, the default is clamped as well: 500 comes back as 100, while 7 is in
    // range and comes back as is.
    EXPECT_EQ(LUserSettingGetInt("NumTest", "C", 500, 0, 100), 100);
    EXPECT_EQ(LUserSettingGetInt("NumTest", "C", 7, 0, 100), 7);
}

// "Crypto/" and "Crypto" name the same section, and the table key kOutputLocationType reads and
// writes that same entry.
TEST(SettingsStore, EntryNamesAndTheTrailingSlash) {
    LUserSettingSet<int>("Crypto/", "OutputLocationType", 2);
    EXPECT_EQ(LUserSettingGet<int>("Crypto", "OutputLocationType", 0), 2);
    EXPECT_EQ(LGetSetting(zefsettings::kOutputLocationType), 2);
    LSetSetting(zefsettings::kOutputLocationType, 1);
    EXPECT_EQ(LUserSettingGet<int>("Crypto/", "OutputLocationType", 0), 1);
    // The file text is checked directly: the section header is written without the trailing slash.
    std::string ini = zeftest::ReadFile(StoreFile());
    EXPECT_NE(ini.find("[Crypto]"), std::string::npos) << ini;
    EXPECT_NE(ini.find("OutputLocationType=1"), std::string::npos) << ini;
    LDeleteSetting(zefsettings::kOutputLocationType);
    EXPECT_EQ(LGetSetting(zefsettings::kOutputLocationType), 0);
}

// The values carry commas, edge spaces, an "@Variant(" prefix, quotes, a backslash, a newline and
// multibyte UTF-8, and each must come back byte for byte.
TEST(SettingsStore, StringsRoundTripWhole) {
    const char* values[] = {"/home/u/My Files, 2024", " lead and trail ",         "@Variant(x)",
                            "a;b=c\"d'e\\f",          "caf\xC3\xA9 \xE2\x82\xAC", "line1\nline2",
                            ".zip .jpg .png "};
    for (const char* v : values) {
        SCOPED_TRACE(v);
        LUserSettingSetString("StrTest", "S", v);
        std::string out;
        EXPECT_TRUE(LUserSettingGetString("StrTest", "S", "dflt", out));
        EXPECT_EQ(out, v);
    }
    std::string out;
    EXPECT_FALSE(LUserSettingGetString("StrTest", "Missing", "dflt", out));
    EXPECT_EQ(out, "dflt");
    LUserSettingSetString("StrTest", "Empty", "");
    EXPECT_TRUE(LUserSettingGetString("StrTest", "Empty", "dflt", out));
    EXPECT_EQ(out, "dflt");  // an empty value gives the default

    // Long texts come back whole: an output folder deeper than 259 bytes
    // is that folder, not a shorter one beside it.
    const std::string folder = "/home/u/" + std::string(150, 'a') + "/" + std::string(150, 'b');
    LUserSettingSetString("StrTest", "Long", folder.c_str());
    EXPECT_EQ(LUserSettingGetString("StrTest", "Long"), folder);
    // 100 euro signs make 300 bytes of UTF-8, so this passes the same 259-byte length with
    // characters that must not be split.
    std::string euros;
    for (int i = 0; i < 100; ++i) {
        euros += "\xE2\x82\xAC";
    }
    LUserSettingSetString("StrTest", "Long", euros.c_str());
    EXPECT_EQ(LUserSettingGetString("StrTest", "Long"), euros);

    // Text that is not UTF-8 is still stored (as the locale reads it).
    LUserSettingSetString("StrTest", "Latin", "caf\xE9");
    // Only non-emptiness is checked, because the stored text depends on how the locale reads the
    // byte 0xE9.
    EXPECT_FALSE(LUserSettingGetString("StrTest", "Latin").empty());
}

TEST(SettingsStore, EncipheredEntryFormAndFallbacks) {
    // The 8- and 9-byte passwords sit on either side of the block boundary, and "x" and the long
    // phrase need padding.
    for (const char* password : {"12345678", "123456789", "x", "a much longer pass phrase!"}) {
        SCOPED_TRACE(password);
        LUserSettingSetEncrypted("EncTest", "Pw", password);
        // The enciphered form lives under the key name with a "__" prefix, and its raw text must
        // equal the helper's independent encoding.
        std::string stored = LUserSettingGetString("EncTest", "__Pw");
        EXPECT_EQ(stored, Enciphered(password));
        EXPECT_EQ(LUserSettingGetEncrypted("EncTest", "Pw", "dflt"), password);
    }
    LUserSettingSetEncrypted("EncTest", "Pw", "12345678");
    EXPECT_EQ(LUserSettingGetString("EncTest", "__Pw").size(), 12u);
    LUserSettingSetEncrypted("EncTest", "Pw", "123456789");
    EXPECT_EQ(LUserSettingGetString("EncTest", "__Pw").size(), 24u);
    // The plain entry is left alone.
    EXPECT_FALSE(LHasSetting("EncTest", "Pw"));
    // Long values read back whole although their stored text is longer
    // than any text value handed back.
    for (size_t length : {200u, 259u}) {
        const std::string longValue(length, 'p');
        LUserSettingSetEncrypted("EncTest", "Pw", longValue.c_str());
        // Padded, 200 bytes stay 200 and encode to 268 characters; 259 bytes pad to 264 and encode
        // to 352. Both exceed 259, yet the value must come back whole.
        EXPECT_TRUE(LUserSettingGetEncrypted("EncTest", "Pw", "dflt") == longValue) << length;
    }

    // An empty value is stored empty, so reading falls back.
    LUserSettingSetEncrypted("EncTest", "Pw", "");
    // Clearing leaves an empty "__Pw" entry in place, and an empty value reads as the given
    // default "?".
    EXPECT_TRUE(LHasSetting("EncTest", "__Pw"));
    EXPECT_EQ(LUserSettingGetString("EncTest", "__Pw", "?"), "?");
    EXPECT_EQ(LUserSettingGetEncrypted("EncTest", "Pw", "dflt"), "dflt");
    // With "__Pw" empty, reading falls back to the single-underscore "_Pw" form, and with that
    // deleted, to the plain "Pw" entry as it stands.
    LUserSettingSetString("EncTest", "_Pw", Enciphered("old form").c_str());
    EXPECT_EQ(LUserSettingGetEncrypted("EncTest", "Pw", "dflt"), "old form");
    LUserSettingDelete("EncTest", "_Pw");
    LUserSettingSetString("EncTest", "Pw", "plain text");
    EXPECT_EQ(LUserSettingGetEncrypted("EncTest", "Pw", "dflt"), "plain text");
    // A new value ends the older forms: no password stays in plain text
    // beside it, and clearing it does not bring an old one back.
    LUserSettingSetString("EncTest", "_Pw", Enciphered("old form").c_str());
    // Setting an enciphered value deletes both the "_Pw" and the plain "Pw" entries.
    LUserSettingSetEncrypted("EncTest", "Pw", "new");
    EXPECT_FALSE(LHasSetting("EncTest", "Pw"));
    EXPECT_FALSE(LHasSetting("EncTest", "_Pw"));
    EXPECT_EQ(LUserSettingGetEncrypted("EncTest", "Pw", "dflt"), "new");
    LUserSettingSetEncrypted("EncTest", "Pw", "");
    // Because the older forms are gone, clearing the new value gives the caller's default instead
    // of reviving "old form".
    EXPECT_EQ(LUserSettingGetEncrypted("EncTest", "Pw", "dflt"), "dflt");

    // Stored text that is not Base64 reads as empty, not as garbage.
    LUserSettingSetString("EncTest", "__Pw", "not*base64!");
    // Here the entry is non-empty, so there is no fallback to the default: text that fails to
    // decode gives an empty string.
    EXPECT_EQ(LUserSettingGetEncrypted("EncTest", "Pw", "dflt"), "");

    // The key table entry, and the key taken from its own setting.
    LSetSetting(zefsettings::kSMTPPassword, "secret");
    // The table entry kSMTPPassword is stored enciphered as Email/__SMTPPassword, here under the
    // default key.
    EXPECT_EQ(LUserSettingGetString("Email", "__SMTPPassword"), Enciphered("secret"));
    LSetSetting(zefsettings::kSettingsCipherKey, "another key");
    LSetSetting(zefsettings::kSMTPPassword, "secret");
    EXPECT_EQ(LUserSettingGetString("Email", "__SMTPPassword"),
              Enciphered("secret", "another key"));
    EXPECT_EQ(LGetSetting(zefsettings::kSMTPPassword), "secret");
    LDeleteSetting(zefsettings::kSettingsCipherKey);
    // Deleting the key setting brings back the default key, the same one Enciphered uses by
    // default.
    EXPECT_EQ(LGetSetting(zefsettings::kSettingsCipherKey), "commonsettingz905");
}

TEST(SettingsStore, OtherProcessesSeeWritesAtOnce) {
    for (int round = 0; round < 5; ++round) {
        // Same length each time, so only the content tells the values apart.
        LUserSettingSetString("XProc", "V", ("parent" + std::to_string(round)).c_str());
        // The parent writes before forking, so its read after the child exits must show the
        // child's write, not a copy the parent held.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            LUserSettingSetString("XProc", "V", ("child_" + std::to_string(round)).c_str());
            // _exit ends the child without running exit handlers or the test framework's shutdown
            // code.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(LUserSettingGetString("XProc", "V"), "child_" + std::to_string(round));
    }
}

// umask is set to 0 for the write, so a 0600 mode can only come from the store code. After a chmod
// to 0644, the next write narrows the mode to 0600 again.
TEST(SettingsStore, FileIsPrivateAndFollowsTheEnvironment) {
    std::string saved = getenv("XDG_CONFIG_HOME");
    zeftest::ScratchFolder scratch;
    setenv("XDG_CONFIG_HOME", scratch.Path().c_str(), 1);
    mode_t old = umask(0);
    LUserSettingSetString("ModeTest", "K", "v");
    umask(old);
    std::string file = scratch / "qorsoftware/zef.ini";
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    LUserSettingSet<int>("ModeTest", "N", 1);
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(LUserSettingGetString("ModeTest", "K"), "v");
    // Once the variable is restored, the store is the earlier file again, which never held
    // ModeTest/K.
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    EXPECT_EQ(LUserSettingGetString("ModeTest", "K", "elsewhere"), "elsewhere");
}

// Something other than a file where the store or its lock belongs (a pipe,
// a folder) gives the defaults and keeps nothing, instead of holding every
// start of Zef: each case runs in a child with an alarm clock.
TEST(SettingsStore, APipeOrFolderInTheStoresPlaceGivesDefaults) {
    // Each case makes a fresh scratch folder with a FIFO or a directory placed where zef.ini or
    // zef.ini.lock goes.
    std::string saved = getenv("XDG_CONFIG_HOME");
    const struct {
        const char* what;
        const char* name;
        bool fifo;
    } cases[] = {
        {"a pipe as the store", "zef.ini", true},
        {"a pipe as its lock", "zef.ini.lock", true},
        {"a folder as its lock", "zef.ini.lock", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zeftest::ScratchFolder scratch;
        ASSERT_EQ(mkdir((scratch / "qorsoftware").c_str(), 0700), 0);
        const std::string odd = scratch / "qorsoftware/" + c.name;
        ASSERT_EQ(c.fifo ? mkfifo(odd.c_str(), 0600) : mkdir(odd.c_str(), 0700), 0);
        setenv("XDG_CONFIG_HOME", scratch.Path().c_str(), 1);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // If the store blocks (for example, opening a FIFO with no writer), SIGALRM kills the
            // child after 10 seconds, and WIFEXITED is then false.
            alarm(10);
            LUserSettingSetString("Odd", "K", "v");
            // The exit code is 0 only if the write was not kept and the read gave the default.
            _exit(LUserSettingGetString("Odd", "K", "default") == "default" ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status)) << "held up until the alarm";
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    }
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

// The table supplies its own defaults, and a second argument such as kUseSMTPHostDialogDefault
// overrides the table's value. kLastEmails maps to Settings/LastEmails in the store.
TEST(SettingsKeys, TableDefaults) {
    using namespace zefsettings;
    EXPECT_TRUE(LGetSetting(kMainWindowShownAtStartup));
    EXPECT_TRUE(LGetSetting(kUseSMTPHost));
    EXPECT_FALSE(LGetSetting(kUseSMTPHost, kUseSMTPHostDialogDefault));
    EXPECT_EQ(LGetSetting(kOutputLocation, "."), ".");
    EXPECT_EQ(LGetSetting(kCryptoAlg), 0);
    LSetSetting(kLastEmails, "a@b.c, d@e.f");
    EXPECT_EQ(LGetSetting(kLastEmails), "a@b.c, d@e.f");
    EXPECT_EQ(LUserSettingGetString("Settings", "LastEmails"), "a@b.c, d@e.f");
}

}  // namespace
