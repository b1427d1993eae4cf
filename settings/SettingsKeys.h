#pragma once
// Every settings entry Zef reads or writes, with its type and default, in
// one place. Code reads and writes settings through these constants so a
// misspelt section or key cannot pass silently.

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

namespace zefsettings {
// Output location: 0 ask for a folder, 1 the input's own folder, 2 OutputLocation.
inline constexpr LIntSetting kOutputLocationType{"Crypto", "OutputLocationType", 0};
inline constexpr LStringSetting kOutputLocation{"Crypto", "OutputLocation", ""};
inline constexpr LStringSetting kCryptoLastFolder{"Crypto", "LastFolder", ""};
inline constexpr LStringSetting kLastOutputFolder{"Crypto", "LastOutputFolder", ""};
inline constexpr LStringSetting kCompressionIgnoreList{"Crypto", "CompressionIgnoreList", ""};
inline constexpr LStringSetting kLastInputFolder{"Settings", "LastInputFolder", ""};
inline constexpr LBoolSetting kShowSuccessEncrypt{"Settings", "ShowSuccessEncrypt", false};
// (completed with every other entry the product uses)
}  // namespace zefsettings

bool LGetSetting(const LBoolSetting& s);
int LGetSetting(const LIntSetting& s);
std::string LGetSetting(const LStringSetting& s);
void LSetSetting(const LBoolSetting& s, bool value);
void LSetSetting(const LIntSetting& s, int value);
void LSetSetting(const LStringSetting& s, const std::string& value);
