#pragma once
// Every settings entry Zef reads or writes, with its type and default, in
// one place. Code reads and writes settings through these constants so a
// misspelt section or key cannot pass silently. Where one reader passes a
// different default than the others, the overloads taking an explicit
// default are used with the value noted beside the entry.

#include <string>

struct LBoolSetting {
    const char* section;
    const char* key;
    bool defaultValue;
};
struct LIntSetting {
    const char* section;
    const char* key;
    int defaultValue;
};
struct LStringSetting {
    const char* section;
    const char* key;
    const char* defaultValue;
};
// A string stored enciphered (read with the "__"/"_"/plain fall-backs).
struct LEncryptedSetting {
    const char* section;
    const char* key;
    const char* defaultValue;
};

namespace zefsettings {

// --- Crypto -----------------------------------------------------------
// Output location: 0 ask for a folder, 1 the input's own folder, 2 OutputLocation.
inline constexpr LIntSetting kOutputLocationType{"Crypto", "OutputLocationType", 0};
inline constexpr int kOutputLocationAsk = 0;
inline constexpr int kOutputLocationSameFolder = 1;
inline constexpr int kOutputLocationFixed = 2;
// Fixed output folder for type 2 (the encrypt wizard's output page reads it
// with the default ".").
inline constexpr LStringSetting kOutputLocation{"Crypto", "OutputLocation", ""};
// Start folder of the encryption job's save dialog; written after it.
inline constexpr LStringSetting kCryptoLastFolder{"Crypto", "LastFolder", ""};
// Start folder of the decryption's output-folder dialog; written after it.
inline constexpr LStringSetting kLastOutputFolder{"Crypto", "LastOutputFolder", ""};
// Extensions never compressed, each with its dot, each followed by a blank.
inline constexpr LStringSetting kCompressionIgnoreList{"Crypto", "CompressionIgnoreList", ""};

// --- Settings ---------------------------------------------------------
// Cipher: 0 Blowfish, 1 DES variant.
inline constexpr LIntSetting kCryptoAlg{"Settings", "CryptoAlg", 0};
// Last folder of the encrypt wizard's file and folder choosers (the file
// chooser reads it with the user's Documents folder as default).
inline constexpr LStringSetting kLastFolder{"Settings", "LastFolder", ""};
inline constexpr LStringSetting kLastInputFolder{"Settings", "LastInputFolder", ""};
inline constexpr LStringSetting kLastEncryptedOutputFolder{"Settings", "LastEncryptedOutputFolder",
                                                           ""};
inline constexpr LStringSetting kLastAlwaysLocation{"Settings", "LastAlwaysLocation", ""};
inline constexpr LStringSetting kLastValidateFolder{"Settings", "LastValidateFolder", ""};
inline constexpr LStringSetting kLastAttachmentsFolder{"Settings", "LastAttachmentsFolder", ""};
// Recently used recipients, comma-separated, newest first.
inline constexpr LStringSetting kLastEmails{"Settings", "LastEmails", ""};
// "Do not show again." on the encryption success message.
inline constexpr LBoolSetting kShowSuccessEncrypt{"Settings", "ShowSuccessEncrypt", false};
inline constexpr LBoolSetting kMainWindowShownAtStartup{"Settings", "MainWindowShownAtStartup",
                                                        true};
inline constexpr LStringSetting kCurrentVersion{"Settings", "CurrentVersion", ""};
inline constexpr LStringSetting kPreviousVersion{"Settings", "PreviousVersion", ""};
// Seconds since 1970 at the first start of this version.
inline constexpr LIntSetting kInstallDate{"Settings", "InstallDate", 0};
// Window appearance: 1 textured, -1 plain, 0 the window's own.
inline constexpr LIntSetting kMetal{"Settings", "Metal", 0};
inline constexpr LStringSetting kSelectedTab{"Settings", "SelectedTab", ""};
// Fixed key of the enciphered entries (the SMTP password).
inline constexpr LStringSetting kSettingsCipherKey{"Settings", "SettingsCipherKey",
                                                   "commonsettingz905"};
// Maker's services.
inline constexpr LBoolSetting kFirstRun{"Settings", "FirstRun", false};
inline constexpr LIntSetting kThanks{"Settings", "Thanks", 0};
inline constexpr LIntSetting kRuns{"Settings", "Runs", 0};
inline constexpr LBoolSetting kRelatedProgramsInstalled{"Settings", "RelatedProgramsInstalled",
                                                        false};
inline constexpr LStringSetting kSoftwareRef{"Software", "Ref", ""};
inline constexpr LStringSetting kSoftwareSVar{"Software", "SVar", ""};
inline constexpr LStringSetting kSoftwareToolbar{"Software", "Toolbar", ""};

// --- Main window placement (defaults come from the window itself) -------
inline constexpr LIntSetting kMainWindowX{"MainWindow", "X", 0};
inline constexpr LIntSetting kMainWindowY{"MainWindow", "Y", 0};
inline constexpr LBoolSetting kMainWindowMaximized{"MainWindow", "Maximized", false};

// --- Email (defaults as the send job reads them; the Email Settings dialog
// reads UseSMTPHost and SendDirect with the default false) ----------------
inline constexpr LBoolSetting kUseSendMail{"Email", "UseSendMail", false};
inline constexpr LBoolSetting kUseSMTPHost{"Email", "UseSMTPHost", true};
inline constexpr LBoolSetting kSendDirect{"Email", "SendDirect", true};
inline constexpr bool kUseSMTPHostDialogDefault = false;
inline constexpr bool kSendDirectDialogDefault = false;
inline constexpr LStringSetting kMailSMTPHost{"Email", "MailSMTPHost", ""};
inline constexpr LBoolSetting kSMTPAuthOn{"Email", "SMTPAuthOn", false};
inline constexpr LStringSetting kSMTPUserName{"Email", "SMTPUserName", ""};
inline constexpr LEncryptedSetting kSMTPPassword{"Email", "SMTPPassword", ""};
inline constexpr LBoolSetting kUseSSL{"Email", "UseSSL", false};
inline constexpr LBoolSetting kSMTPDownSend{"Email", "SMTPDownSend", false};
inline constexpr LStringSetting kReplyToEmail{"Email", "ReplyToEmail", ""};
inline constexpr LBoolSetting kUseMAPI{"Email", "UseMAPI", true};
inline constexpr LBoolSetting kSetViewed{"Email", "SetViewed", false};
inline constexpr LBoolSetting kDefaultsSet{"Email", "DefaultsSet", false};

// --- Shared settings file (maker's services) ------------------------------
inline constexpr LIntSetting kSharedRelatedRuns{"Settings", "RelatedRuns", 0};
inline constexpr LStringSetting kSharedDistributorURL{"Distributor", "URL", ""};
inline constexpr const char* kSharedComponentVersionsSection = "ComponentVersions";

}  // namespace zefsettings

bool LGetSetting(const LBoolSetting& s);
int LGetSetting(const LIntSetting& s);
std::string LGetSetting(const LStringSetting& s);
std::string LGetSetting(const LEncryptedSetting& s);
// The same with a default other than the table's.
bool LGetSetting(const LBoolSetting& s, bool defaultValue);
int LGetSetting(const LIntSetting& s, int defaultValue);
std::string LGetSetting(const LStringSetting& s, const char* defaultValue);
// True when the entry exists (a value was stored, possibly empty).
bool LHasSetting(const char* section, const char* key);
void LSetSetting(const LBoolSetting& s, bool value);
void LSetSetting(const LIntSetting& s, int value);
void LSetSetting(const LStringSetting& s, const std::string& value);
void LSetSetting(const LEncryptedSetting& s, const std::string& value);
void LDeleteSetting(const LBoolSetting& s);
void LDeleteSetting(const LIntSetting& s);
void LDeleteSetting(const LStringSetting& s);
