#pragma once
// The rules of the encrypt wizard's and the preferences' fields, without
// any widget: the chosen-items list, the proposed output name, the output
// name check, and the compression ignore list.

#include <string>
#include <string_view>
#include <vector>

// ---- chosen files and folders ----

enum class LAddItemResult {
    kAdded,
    kDuplicateName,   // a chosen item has the same last component (ignoring case)
    kAlreadyCovered,  // the path is an item already, or lies inside a chosen folder
};

// "Add File(s)...": one file, compared with every item in order.
LAddItemResult LWizardAddFile(std::vector<std::string>& items, const std::string& file);
// "Add Folder...".
LAddItemResult LWizardAddFolder(std::vector<std::string>& items, const std::string& folder);
// After every addition: drops every item that another item equals or
// contains (a folder followed by "/" that is a prefix of it).
void LWizardTidyItems(std::vector<std::string>& items);
// Strips trailing slashes (the root stays "/").
std::string LWizardNormalizeItem(std::string path);

// ---- output page ----

// The proposed output path: folder (the fixed output location when the
// location type is 2, with "." for an empty one; otherwise the folder of the
// first item) + "/" + name + ".zef", where name is "untitled" for two or
// more items and the single item's last component without its extension.
// With age the extension is ".age" instead.
std::string LWizardProposedOutput(const std::vector<std::string>& items, int outputLocationType,
                                  const std::string& outputLocation, bool age = false);
// False when the text is empty, holds only blanks and control characters,
// or its last component without extension is empty or begins with a dot.
bool LWizardOutputNameValid(std::string_view text);
// The path with the extension ".app" (self-decrypting) or ".zef" (".age"
// for an age file).
std::string LWizardOutputWithExtension(std::string_view text, bool selfDecrypting,
                                       bool age = false);

// ---- preferences ----

enum class LExtensionAddResult {
    kAdded,
    kAlreadyListed,  // nothing added; the field is emptied
    kInvalid,        // "Invalid Extension"; nothing added
};
// "Add" of the ignore list: the text in lower case; the part from its last
// dot on, or "." + text when it has no dot.
LExtensionAddResult LIgnoreListAdd(std::vector<std::string>& list, std::string_view text);
// The stored list split at blanks and control characters.
std::vector<std::string> LIgnoreListSplit(std::string_view stored);
// Every row followed by one blank.
std::string LIgnoreListJoin(const std::vector<std::string>& list);

// True when the text holds only blanks and control characters.
bool LIsBlankText(std::string_view text);
// The "Always use folder" text check: false when it holds neither '/' nor
// '\', or nothing but control characters and  " * / : < > ? \ |.
bool LPreferencesFolderTextValid(std::string_view text);
