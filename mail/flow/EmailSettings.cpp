#include "mail/flow/EmailSettings.h"

#include "settings/SettingsKeys.h"

void EmailSettingsSetDefaults() {
    using namespace zefsettings;
    if (LGetSetting(kDefaultsSet))
        return;
    LSetSetting(kDefaultsSet, true);
    // No Internet preferences to read on Linux: the host and the account
    // are stored empty.
    LSetSetting(kMailSMTPHost, std::string());
    LSetSetting(kReplyToEmail, std::string());
}

bool LEmailUseMAPI() {
    return false;
}
