#pragma once
// Typed access to the per-user preferences store ("Section/Key" entries in
// QSettings, organisation "qorsoftware", application "zef"). Nothing is
// cached: every read syncs from the file and every write is flushed, so
// another process sees it at once. Texts come back whole (folder paths have
// no length limit); enciphered values and shared settings are cut at 259
// bytes.

#include <string>

template <typename T>
T LUserSettingGet(const char* section, const char* key, T defaultValue);
template <typename T>
void LUserSettingSet(const char* section, const char* key, T value);

template <>
bool LUserSettingGet<bool>(const char* section, const char* key, bool defaultValue);
template <>
void LUserSettingSet<bool>(const char* section, const char* key, bool value);
template <>
int LUserSettingGet<int>(const char* section, const char* key, int defaultValue);
template <>
void LUserSettingSet<int>(const char* section, const char* key, int value);

int LUserSettingGetInt(const char* section, const char* key, int defaultValue, int minimum,
                       int maximum);
// Copies the stored text (or defaultValue) into out; true when the entry exists.
bool LUserSettingGetString(const char* section, const char* key, const char* defaultValue,
                           std::string& out);
// The same, returning the text.
std::string LUserSettingGetString(const char* section, const char* key,
                                  const char* defaultValue = "");
void LUserSettingSetString(const char* section, const char* key, const char* value);
void LUserSettingDelete(const char* section, const char* key);

// The enciphered entry ("__" + key, with the "_" + key and plain fall-backs).
std::string LUserSettingGetEncrypted(const char* section, const char* key,
                                     const char* defaultValue);
void LUserSettingSetEncrypted(const char* section, const char* key, const char* value);

// The shared settings file "SharedSettings.xml" in the shared folder.
template <typename T>
T LSharedSettingGet(const char* section, const char* key, T defaultValue);
template <typename T>
void LSharedSettingSet(const char* section, const char* key, T value);
template <>
int LSharedSettingGet<int>(const char* section, const char* key, int defaultValue);
template <>
void LSharedSettingSet<int>(const char* section, const char* key, int value);
std::string LSharedSettingGetString(const char* section, const char* key, const char* defaultValue);
void LSharedSettingSetString(const char* section, const char* key, const char* value);

// Folders: "$XDG_DATA_HOME/QOR Software/<product>", its "Shared" folder and
// the shared settings file; each level is created when missing.
std::string LGetAppSupportFolder(const char* product = "Zef");
std::string GetSharedFolder();
std::string GetSharedFileWithinSharedFolder();
void LSharedFolderMigrate();
