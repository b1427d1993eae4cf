#include "app/InstallStep.h"

#include <sys/stat.h>

#include <ctime>

#include "settings/Settings.h"
#include "settings/SettingsKeys.h"
#include "util/Folder.h"
#include "util/Resources.h"

bool LIsVersionInstalled(const std::string& programPath) {
    // A missing entry reads -1, so a first run never counts as installed.
    const int installDate =
        LUserSettingGet<int>(zefsettings::kInstallDate.section, zefsettings::kInstallDate.key, -1);
    if (installDate < 0) {
        return false;
    }
    if (LGetSetting(zefsettings::kCurrentVersion) != kZefVersion) {
        return false;
    }
    struct stat st;
    if (!programPath.empty() && stat(programPath.c_str(), &st) == 0 &&
        static_cast<long long>(installDate) < static_cast<long long>(st.st_mtime)) {
        return false;  // a newer program than the one that was installed
    }
    return true;
}

bool LIsVersionInstalled() {
    return LIsVersionInstalled(LProgramPath());
}

void LRunInstallStep() {
    // The content is copied with the user's own permissions: the shared
    // folder is private to this user, so nothing is opened up to others.
    const std::string content = LFindResource("install");
    if (!content.empty()) {
        const std::string shared = GetSharedFolder();
        if (!shared.empty()) {
            LCopyTree(content, shared);
        }
    }

    const std::string previous = LGetSetting(zefsettings::kCurrentVersion);
    LUserSettingDelete(zefsettings::kThanks.section, zefsettings::kThanks.key);
    LSetSetting(zefsettings::kInstallDate, static_cast<int>(std::time(nullptr)));
    if (!previous.empty() && previous != kZefVersion) {
        LSetSetting(zefsettings::kPreviousVersion, previous);
    }
    LSetSetting(zefsettings::kCurrentVersion, std::string(kZefVersion));
}
