/*
 * Stores per-user preferences as "section/key" entries in a QSettings INI file, and shared values
 * as attributes in an XML file under the XDG data folder. Each typed getter or setter builds the
 * entry name with EntryName and goes through ReadEntry or WriteEntry. Those take a process-wide
 * mutex, open the file afresh, sync, and for writes flush and re-apply mode 0600. Enciphered
 * entries are Blowfish over zero-padded bytes, then Base64. The cipher key is itself read from the
 * store, so enciphering and deciphering run outside the mutex. Shared values load the whole XML
 * document, find or add the section and key elements, and save it whole.
 */
#include "settings/Settings.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>
#include <QString>
#include <QStringList>
#include <mutex>
#include <vector>

#include "crypto/Blowfish.h"
#include "settings/SettingsKeys.h"
#include "settings/Xml.h"
#include "util/Base64.h"
#include "util/Folder.h"
#include "util/Path.h"

namespace {

// Applies to deciphered texts and shared-file values only; plain entries from ReadEntry come back
// at full length.
constexpr size_t kValueLimit = 259;  // longest text handed back
constexpr size_t kNameLimit = 519;   // longest entry name

// A function-local static, so it is built on first use; it serialises threads of this process
// only, not other processes using the same file.
std::mutex& StoreMutex() {
    static std::mutex mutex;
    return mutex;
}

// An unset or empty HOME gives "/", so the XDG fallbacks below never start with an empty folder.
std::string HomeFolder() {
    const char* home = getenv("HOME");
    return home && *home ? home : "/";
}

// An XDG base folder: the variable when it holds an absolute path, else
// the fallback below HOME.
std::string XdgFolder(const char* variable, const char* fallback) {
    // A relative value such as "cfg" is ignored like an unset one, and the fallback under HOME is
    // used.
    const char* value = getenv(variable);
    if (value && value[0] == '/') {
        return value;
    }
    return LPathJoin(HomeFolder(), fallback);
}

// The INI file QSettings uses for organisation "qorsoftware", application
// "zef"; looked up on every call so a changed XDG_CONFIG_HOME is honoured.
std::string StoreFilePath() {
    return XdgFolder("XDG_CONFIG_HOME", ".config") + "/qorsoftware/zef.ini";
}

// Examples: ("Email", "UseSSL") gives "Email/UseSSL", ("Email/", "UseSSL") adds no second slash,
// and a null section gives just the key. Names over 519 bytes are truncated.
std::string EntryName(const char* section, const char* key) {
    std::string name = section ? section : "";
    if (!name.empty() && name.back() != '/') {
        name.push_back('/');
    }
    name += key ? key : "";
    if (name.size() > kNameLimit) {
        name.resize(kNameLimit);
    }
    return name;
}

// Rejects overlong forms, surrogates and values above 0x10FFFF. For example "\xC3\xA9" decodes to
// 0xE9 and passes, while "\xC0\x80" decodes to 0, below the minimum 0x80, and fails.
bool IsValidUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t extra;
        unsigned minimum;
        unsigned value;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, minimum = 0x80, value = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, minimum = 0x800, value = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, minimum = 0x10000, value = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra, so it must be below size. A two-byte lead
        // as the final byte (i + 1 == size) is refused.
        if (i + extra >= s.size()) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) {
                return false;
            }
            value = (value << 6) | (d & 0x3F);
        }
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// Text that is not valid UTF-8 is taken as the local 8-bit encoding, so a name or value is never
// dropped for bad bytes.
QString ToPlatform(const std::string& s) {
    if (IsValidUtf8(s)) {
        return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    }
    return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size()));
}

// Cuts a text at the value limit without leaving half a UTF-8 sequence.
std::string CutValue(std::string s) {
    if (s.size() <= kValueLimit) {
        return s;
    }
    // Example: when byte 258 starts a two-byte sequence, s[259] is a continuation byte. end steps
    // back to 258 and the cut text has 258 bytes.
    size_t end = kValueLimit;
    // s[end] is the first byte dropped; when it continues a sequence, drop
    // the whole sequence.
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) {
        --end;
    }
    s.resize(end);
    return s;
}

// False when something other than a file stands at the store's place or
// its lock's (a pipe would hold every start of Zef in open(), a folder as
// the lock in the lock's retries): the defaults are used and nothing is
// saved, instead of waiting for ever.
bool StoreUsable(const std::string& path) {
    // A path that does not exist fails stat and counts as usable, so a first start still creates
    // the store.
    for (const std::string& p : {path, path + ".lock"}) {
        struct stat st {};
        if (stat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            return false;
        }
    }
    return true;
}

// Reads an entry whole (a folder path has no length limit); false when it
// does not exist.
bool ReadEntry(const std::string& name, std::string& value) {
    // The whole read runs under the mutex, so a concurrent WriteEntry in this process cannot
    // interleave with it.
    std::lock_guard<std::mutex> lock(StoreMutex());
    const std::string path = StoreFilePath();
    if (!StoreUsable(path)) {
        return false;
    }
    QSettings store(QString::fromStdString(path), QSettings::IniFormat);
    // Syncing before reading picks up what another process wrote since the file was last read.
    store.sync();
    QVariant v = store.value(ToPlatform(name));
    if (!v.isValid()) {
        return false;
    }
    QString text;
    if (v.typeId() == QMetaType::QStringList) {
        // A list form only arises from a hand-edited file; keep the text.
        text = v.toStringList().join(QStringLiteral(", "));
    } else {
        text = v.toString();
    }
    value = text.toUtf8().toStdString();
    return true;
}

void PrepareStoreFile(const std::string& path) {
    // The folder is created before open(), which does not create missing parents.
    LCreateFolder(LPathFolderPart(path), true);
    // Created private before the first value goes in; QSettings keeps the
    // mode of an existing file when it rewrites it.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd >= 0) {
        close(fd);
    }
}

void WriteEntry(const std::string& name, const std::string* value) {
    std::lock_guard<std::mutex> lock(StoreMutex());
    std::string path = StoreFilePath();
    // The file is prepared before the usability check, so on a first write the check sees the new
    // regular file.
    PrepareStoreFile(path);
    if (!StoreUsable(path)) {
        return;
    }
    {
        QSettings store(QString::fromStdString(path), QSettings::IniFormat);
        store.sync();
        // A null value means delete; LUserSettingDelete relies on this.
        if (value) {
            store.setValue(ToPlatform(name), ToPlatform(*value));
        } else {
            store.remove(ToPlatform(name));
        }
        store.sync();
    }
    // Re-applied after every write, so the file is owner-only whatever mode it had before.
    chmod(path.c_str(), 0600);
}

// Base-10 with optional leading white space and sign, stopping at the first
// non-digit; no digits give 0. Saturates at the int range.
int ParseNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Clamping at 2^31 during the loop keeps long digit strings from overflowing. "-99999999999"
    // gives -2147483648 and "99999999999" gives 2147483647. "  +42abc" gives 42.
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 2147483648LL) {
            value = 2147483648LL;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > 2147483647LL) {
        value = 2147483647LL;
    }
    return static_cast<int>(value);
}

std::string NumberText(int value) {
    // Sixteen bytes hold the longest int text, "-2147483648", with its terminator.
    char buffer[16];
    snprintf(buffer, sizeof buffer, "%d", value);
    return buffer;
}

// Reads through ReadEntry, which locks the mutex. It must not be called while the mutex is held,
// since std::mutex is not recursive. An empty stored key falls back to the table default.
std::string CipherKey() {
    std::string key = LUserSettingGetString(zefsettings::kSettingsCipherKey.section,
                                            zefsettings::kSettingsCipherKey.key,
                                            zefsettings::kSettingsCipherKey.defaultValue);
    return key.empty() ? zefsettings::kSettingsCipherKey.defaultValue : key;
}

std::string Encipher(const std::string& plain) {
    if (plain.empty()) {
        return std::string();
    }
    std::vector<unsigned char> buffer(plain.begin(), plain.end());
    // Rounds up to whole 8-byte blocks with zero bytes, e.g. 5 bytes become 8 and 8 stay 8.
    buffer.resize((buffer.size() + 7) / 8 * 8, 0);
    LBlowfishKey key;
    LBlowfishSetKey(key, CipherKey().c_str());
    LBlowfishEncryptBuffer(key, buffer.data(), buffer.size());
    return LBase64Encode(buffer.data(), buffer.size());
}

std::string Decipher(const std::string& stored) {
    std::vector<unsigned char> buffer;
    // Stored text that is not valid Base64 deciphers to an empty string.
    if (!LBase64Decode(stored, buffer)) {
        return std::string();
    }
    buffer.resize((buffer.size() + 7) / 8 * 8, 0);
    LBlowfishKey key;
    LBlowfishSetKey(key, CipherKey().c_str());
    LBlowfishDecryptBuffer(key, buffer.data(), buffer.size());
    std::string text;
    // The deciphered text ends at the first zero byte, which drops the padding Encipher added.
    for (unsigned char c : buffer) {
        if (c == 0) {
            break;
        }
        text.push_back(static_cast<char>(c));
    }
    return CutValue(text);
}

// ---- shared settings file ------------------------------------------------

std::string AppSupportPath(const char* product) {
    return XdgFolder("XDG_DATA_HOME", ".local/share") + "/QOR Software/" +
           (product && *product ? product : "Zef");
}

std::string SharedFilePath() {
    return LPathJoin(LPathJoin(AppSupportPath("Zef"), "Shared"), "SharedSettings.xml");
}

// The value text of section/key, false when it is not there.
bool ReadShared(const char* section, const char* key, std::string& value) {
    // A missing file, section, key or value attribute gives false, and the callers then use their
    // default. Load errors are not reported.
    std::string path = SharedFilePath();
    if (!LPathExists(path)) {
        return false;
    }
    LXMLElement document;
    std::string error;
    LXMLLoadFile(document, path, error);
    LXMLElement* sectionElement = LXMLElementFindChild(document, section ? section : "");
    if (!sectionElement) {
        return false;
    }
    LXMLElement* keyElement = LXMLElementFindChild(*sectionElement, key ? key : "");
    if (!keyElement) {
        return false;
    }
    for (const LXMLAttribute& a : keyElement->attributes) {
        if (a.name == "value") {
            value = CutValue(a.value);
            return true;
        }
    }
    return false;
}

// Element names are written as they are: a name that would not read back
// as one element name is refused.
bool IsWritableName(const char* name) {
    if (!name || !*name || name[0] == '?' || name[0] == '!') {
        return false;
    }
    for (const char* p = name; *p; ++p) {
        // Any control byte, blank or markup character refuses the name. For example "My Key" and
        // "a/b" are not written, and the call does nothing.
        if (static_cast<unsigned char>(*p) <= ' ' || strchr("<>&\"'/=", *p)) {
            return false;
        }
    }
    return strlen(name) <= 259;
}

void WriteShared(const char* section, const char* key, const std::string& value) {
    if (!IsWritableName(section) || !IsWritableName(key)) {
        return;
    }
    // Creates the support, company and Shared folders before the save, since the file may not
    // exist yet.
    GetSharedFolder();
    std::string path = SharedFilePath();
    LXMLElement document;
    if (LPathExists(path)) {
        std::string error;
        LXMLLoadFile(document, path, error);
    }
    LXMLElement* sectionElement = LXMLElementFindChild(document, section);
    if (!sectionElement) {
        sectionElement = LXMLElementAddChild(document, LXMLElement::MakeElement(section));
    }
    LXMLElement* keyElement = LXMLElementFindChild(*sectionElement, key);
    if (!keyElement) {
        keyElement = LXMLElementAddChild(*sectionElement, LXMLElement::MakeElement(key));
    }
    // An existing value attribute is replaced, so a key keeps one value. Other elements of the
    // document are saved back unchanged.
    LXMLElementSetAttribute(*keyElement, "value", value);
    LXMLSaveFile(document, path);
}

}  // namespace

// ---- per-user preferences ------------------------------------------------

template <>
bool LUserSettingGet<bool>(const char* section, const char* key, bool defaultValue) {
    std::string text;
    // A missing or empty entry gives the default. Any text not starting with '0' is true, so "0"
    // is false and both "1" and "false" are true.
    if (!ReadEntry(EntryName(section, key), text) || text.empty()) {
        return defaultValue;
    }
    return text[0] != '0';
}

template <>
void LUserSettingSet<bool>(const char* section, const char* key, bool value) {
    std::string text = value ? "1" : "0";
    WriteEntry(EntryName(section, key), &text);
}

template <>
int LUserSettingGet<int>(const char* section, const char* key, int defaultValue) {
    std::string text;
    if (!ReadEntry(EntryName(section, key), text) || text.empty()) {
        return defaultValue;
    }
    return ParseNumber(text);
}

template <>
void LUserSettingSet<int>(const char* section, const char* key, int value) {
    std::string text = NumberText(value);
    WriteEntry(EntryName(section, key), &text);
}

int LUserSettingGetInt(const char* section, const char* key, int defaultValue, int minimum,
                       int maximum) {
    int v = LUserSettingGet<int>(section, key, defaultValue);
    // Clamps to the range, e.g. with 0..10 a stored 15 gives 10 and -3 gives 0. A value equal to a
    // bound returns that bound.
    if (v <= minimum) {
        return minimum;
    }
    if (v < maximum) {
        return v;
    }
    return maximum;
}

bool LUserSettingGetString(const char* section, const char* key, const char* defaultValue,
                           std::string& out) {
    std::string text;
    // The result reports existence, but an existing empty entry still hands out the default.
    bool exists = ReadEntry(EntryName(section, key), text);
    if (exists && !text.empty()) {
        out = text;
    } else {
        out = defaultValue ? defaultValue : "";
    }
    return exists;
}

std::string LUserSettingGetString(const char* section, const char* key, const char* defaultValue) {
    std::string out;
    LUserSettingGetString(section, key, defaultValue, out);
    return out;
}

void LUserSettingSetString(const char* section, const char* key, const char* value) {
    std::string text = value ? value : "";
    WriteEntry(EntryName(section, key), &text);
}

void LUserSettingDelete(const char* section, const char* key) {
    WriteEntry(EntryName(section, key), nullptr);
}

std::string LUserSettingGetEncrypted(const char* section, const char* key,
                                     const char* defaultValue) {
    // Only the deciphered text is cut (a password has at most 259 bytes).
    std::string plainKey = key ? key : "";
    std::string stored;
    // The newest form "__key" is tried first, then "_key". The plain key is read only when both
    // are missing or empty, and it is returned as stored, not deciphered.
    ReadEntry(EntryName(section, ("__" + plainKey).c_str()), stored);
    if (stored.empty()) {
        ReadEntry(EntryName(section, ("_" + plainKey).c_str()), stored);
    }
    if (stored.empty()) {
        return LUserSettingGetString(section, key, defaultValue);
    }
    return Decipher(stored);
}

void LUserSettingSetEncrypted(const char* section, const char* key, const char* value) {
    // Cut before enciphering, so a value read back never exceeds 259 bytes. An empty value stores
    // an empty "__" entry.
    std::string plain = CutValue(value ? value : "");
    std::string stored = Encipher(plain);
    const std::string plainKey = key ? key : "";
    LUserSettingSetString(section, ("__" + plainKey).c_str(), stored.c_str());
    // The older forms are read only while no new value was set: once it is,
    // they go, so that a password in plain text is not kept beside it and
    // clearing the value does not bring an old one back.
    for (const std::string& older : {"_" + plainKey, plainKey}) {
        // LHasSetting reports an entry even when its value is empty, so empty older entries are
        // removed as well.
        if (LHasSetting(section, older.c_str()))
            LUserSettingDelete(section, older.c_str());
    }
}

// ---- shared settings -----------------------------------------------------

template <>
int LSharedSettingGet<int>(const char* section, const char* key, int defaultValue) {
    std::string text;
    if (!ReadShared(section, key, text) || text.empty()) {
        return defaultValue;
    }
    return ParseNumber(text);
}

template <>
void LSharedSettingSet<int>(const char* section, const char* key, int value) {
    WriteShared(section, key, NumberText(value));
}

std::string LSharedSettingGetString(const char* section, const char* key,
                                    const char* defaultValue) {
    std::string text;
    if (!ReadShared(section, key, text)) {
        // The default is cut too, so every result of this getter stays within 259 bytes like a
        // stored value.
        return CutValue(defaultValue ? defaultValue : "");
    }
    return text;
}

void LSharedSettingSetString(const char* section, const char* key, const char* value) {
    WriteShared(section, key, value ? value : "");
}

std::string LGetAppSupportFolder(const char* product) {
    std::string base = XdgFolder("XDG_DATA_HOME", ".local/share");
    // Each level is created in turn, parent first, so the product folder always has its parents.
    LCreateFolder(base, true);
    std::string company = base + "/QOR Software";
    LCreateFolder(company, false);
    std::string folder = AppSupportPath(product);
    LCreateFolder(folder, false);
    return folder;
}

std::string GetSharedFolder() {
    std::string folder = LPathJoin(LGetAppSupportFolder("Zef"), "Shared");
    LCreateFolder(folder, false);
    return folder;
}

std::string GetSharedFileWithinSharedFolder() {
    return LPathJoin(GetSharedFolder(), "SharedSettings.xml");
}

void LSharedFolderMigrate() {
    // There is no older shared folder on this platform: only the marker is
    // written, once.
    std::string marker =
        LPathJoin(LPathJoin(AppSupportPath("Zef"), "Shared"), ".SharedFolderMigrated");
    // The marker makes this a one-time step. Later calls return after this check.
    if (LPathExists(marker)) {
        return;
    }
    GetSharedFolder();
    // O_EXCL makes a second creator fail quietly when two processes race, and the marker then
    // exists either way.
    int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
        close(fd);
    }
}

// ---- the key table -------------------------------------------------------

bool LGetSetting(const LBoolSetting& s) {
    // Each one-argument getter passes the table's default on to the two-argument form.
    return LGetSetting(s, s.defaultValue);
}
int LGetSetting(const LIntSetting& s) {
    return LGetSetting(s, s.defaultValue);
}
std::string LGetSetting(const LStringSetting& s) {
    return LGetSetting(s, s.defaultValue);
}
std::string LGetSetting(const LEncryptedSetting& s) {
    return LUserSettingGetEncrypted(s.section, s.key, s.defaultValue);
}
bool LGetSetting(const LBoolSetting& s, bool defaultValue) {
    return LUserSettingGet<bool>(s.section, s.key, defaultValue);
}
int LGetSetting(const LIntSetting& s, int defaultValue) {
    return LUserSettingGet<int>(s.section, s.key, defaultValue);
}
std::string LGetSetting(const LStringSetting& s, const char* defaultValue) {
    return LUserSettingGetString(s.section, s.key, defaultValue);
}
bool LHasSetting(const char* section, const char* key) {
    std::string text;
    // True for an existing entry even when its value is empty, and false when the store is not
    // usable.
    return ReadEntry(EntryName(section, key), text);
}
void LSetSetting(const LBoolSetting& s, bool value) {
    LUserSettingSet<bool>(s.section, s.key, value);
}
void LSetSetting(const LIntSetting& s, int value) {
    LUserSettingSet<int>(s.section, s.key, value);
}
void LSetSetting(const LStringSetting& s, const std::string& value) {
    LUserSettingSetString(s.section, s.key, value.c_str());
}
void LSetSetting(const LEncryptedSetting& s, const std::string& value) {
    LUserSettingSetEncrypted(s.section, s.key, value.c_str());
}
void LDeleteSetting(const LBoolSetting& s) {
    LUserSettingDelete(s.section, s.key);
}
void LDeleteSetting(const LIntSetting& s) {
    LUserSettingDelete(s.section, s.key);
}
void LDeleteSetting(const LStringSetting& s) {
    LUserSettingDelete(s.section, s.key);
}
