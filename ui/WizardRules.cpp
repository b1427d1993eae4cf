/*
 * Holds the widget-free rules behind the encrypt wizard and the preferences. These cover keeping
 * the chosen file and folder list free of repeats and nested entries, proposing and checking the
 * output name, and parsing, adding to and storing the compression ignore list. Paths are
 * '/'-separated strings compared byte for byte, except that file names are compared ignoring case
 * when a file is added. Adding a folder does not drop the items inside it, so callers follow each
 * addition with LWizardTidyItems.
 */
#include "ui/WizardRules.h"

#include "util/Path.h"

namespace {

// Every byte up to and including the space, plus DEL, counts as blank; bytes of 0x80 and above,
// such as UTF-8 sequences, do not.
bool IsBlankOrControl(unsigned char c) {
    return c <= ' ' || c == 0x7F;
}

// True when folder (followed by "/") is a proper prefix of path. Paths are
// compared exactly: on this system /A and /a are different folders.
bool FolderContains(std::string_view folder, std::string_view path) {
    // Appending '/' makes /a contain /a/b but not /ab; a folder already ending in '/', such as the
    // root, is used as is.
    std::string prefix(folder);
    if (prefix.empty()) {
        return false;
    }
    if (prefix.back() != '/') {
        prefix.push_back('/');
    }
    // The strict size test keeps a folder from containing itself: "/a" does not contain "/a/".
    return path.size() > prefix.size() && path.substr(0, prefix.size()) == prefix;
}

std::string TrimBlanks(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlankOrControl(static_cast<unsigned char>(text[begin]))) {
        ++begin;
    }
    while (end > begin && IsBlankOrControl(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    return std::string(text.substr(begin, end - begin));
}

}  // namespace

std::string LWizardNormalizeItem(std::string path) {
    // For example, "/x/y//" becomes "/x/y", and "/" stays "/" because the loop stops at one
    // character.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

LAddItemResult LWizardAddFile(std::vector<std::string>& items, const std::string& file) {
    const std::string name = LPathFileName(file);
    // Each item is tested for a matching name before containment, so the first item that matches
    // either way decides the result. With "/x/Report.txt" listed, adding "/y/report.TXT" gives
    // kDuplicateName.
    for (const std::string& item : items) {
        if (LEqualsIgnoreCase(LPathFileName(item), name)) {
            return LAddItemResult::kDuplicateName;
        }
        if (item.size() < file.size() && FolderContains(item, file)) {
            return LAddItemResult::kAlreadyCovered;
        }
    }
    items.push_back(file);
    return LAddItemResult::kAdded;
}

LAddItemResult LWizardAddFolder(std::vector<std::string>& items, const std::string& folder) {
    // Only equality and containment by a listed folder are checked here. Listed items with the
    // same name, or listed items inside the new folder, are left for LWizardTidyItems.
    for (const std::string& item : items) {
        if (item == folder || FolderContains(item, folder)) {
            return LAddItemResult::kAlreadyCovered;
        }
    }
    items.push_back(folder);
    return LAddItemResult::kAdded;
}

void LWizardTidyItems(std::vector<std::string>& items) {
    size_t i = 0;
    // i stays put after an erase because the next item has moved into slot i. With two equal
    // items, the first is erased as covered by the second, and the survivor then has no equal, so
    // exactly one copy stays.
    while (i < items.size()) {
        bool covered = false;
        for (size_t j = 0; j < items.size() && !covered; ++j) {
            covered = j != i && (items[j] == items[i] || FolderContains(items[j], items[i]));
        }
        if (covered) {
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

std::string LWizardProposedOutput(const std::vector<std::string>& items, int outputLocationType,
                                  const std::string& outputLocation, bool age) {
    std::string folder;
    // Only type 2 uses the fixed folder. Any other value uses the first item's folder, and with no
    // items the folder stays empty.
    if (outputLocationType == 2) {
        folder = outputLocation.empty() ? "." : outputLocation;
    } else if (!items.empty()) {
        folder = LPathFolderPart(items.front());
    }
    std::string name = "untitled";
    if (items.size() == 1) {
        // For example, the single item "/home/u/notes.txt" gives the name "notes", so the proposal
        // is that item's folder joined with "notes.zef".
        name = LPathReplaceExtension(LPathFileName(items.front()), "");
        // A hidden item (".ssh") is not proposed as a hidden output, which
        // the page would refuse as a name.
        name.erase(0, name.find_first_not_of('.'));
        // A name made only of dots, such as "...", is erased entirely and falls back to
        // "untitled".
        if (name.empty()) {
            name = "untitled";
        }
    }
    const std::string extension = age ? ".age" : ".zef";
    // With no folder the proposal is a bare file name, such as "untitled.zef" for an empty list.
    if (folder.empty()) {
        return name + extension;
    }
    return LPathJoin(folder, name + extension);
}

bool LIsBlankText(std::string_view text) {
    for (char c : text) {
        if (!IsBlankOrControl(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

bool LWizardOutputNameValid(std::string_view text) {
    if (text.empty() || LIsBlankText(text)) {
        return false;
    }
    // The stem test refuses names like ".zef", whose part before the extension is either empty or
    // starts with a dot.
    std::string stem = LPathReplaceExtension(LPathFileName(text), "");
    return !stem.empty() && stem.front() != '.';
}

std::string LWizardOutputWithExtension(std::string_view text, bool selfDecrypting, bool age) {
    // Self-decrypting wins over age: with both flags true, the result gets ".app".
    return LPathReplaceExtension(text, selfDecrypting ? ".app" : age ? ".age" : ".zef");
}

LExtensionAddResult LIgnoreListAdd(std::vector<std::string>& list, std::string_view text) {
    // The trimmed, lower-cased text is first compared whole with the rows, so typing a listed
    // extension such as ".txt" is reported before it is parsed.
    const std::string lower = LToLower(TrimBlanks(text));
    for (const std::string& row : list) {
        if (row == lower) {
            return LExtensionAddResult::kAlreadyListed;
        }
    }
    std::string extension;
    // Only the part from the last dot on counts: "Archive.TAR.GZ" yields ".gz", and "txt" with no
    // dot yields ".txt".
    size_t dot = lower.rfind('.');
    if (dot != std::string::npos) {
        extension = lower.substr(dot);
        // A text ending in a dot, such as "." or "name.", leaves nothing after the dot and is
        // refused.
        if (LIsBlankText(std::string_view(extension).substr(1))) {
            return LExtensionAddResult::kInvalid;
        }
    } else {
        if (LIsBlankText(lower)) {
            return LExtensionAddResult::kInvalid;
        }
        extension = "." + lower;
    }
    // The list is stored separated by blanks: an extension cannot hold one.
    for (char c : extension) {
        if (IsBlankOrControl(static_cast<unsigned char>(c))) {
            return LExtensionAddResult::kInvalid;
        }
    }
    // This second check catches texts that differ from every row but reduce to one, such as
    // "photo.JPG" when ".jpg" is listed.
    for (const std::string& row : list) {
        if (row == extension) {
            return LExtensionAddResult::kAlreadyListed;
        }
    }
    list.push_back(extension);
    return LExtensionAddResult::kAdded;
}

std::vector<std::string> LIgnoreListSplit(std::string_view stored) {
    std::vector<std::string> list;
    std::string current;
    // Runs of blanks and control characters separate rows and produce no empty rows, so leading,
    // trailing or repeated blanks do no harm.
    for (char c : stored) {
        if (IsBlankOrControl(static_cast<unsigned char>(c))) {
            if (!current.empty()) {
                list.push_back(current);
                current.clear();
            }
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) {
        list.push_back(current);
    }
    return list;
}

std::string LIgnoreListJoin(const std::vector<std::string>& list) {
    std::string stored;
    for (const std::string& row : list) {
        stored += row;
        // LIgnoreListSplit drops the blank left after the last row, so joining and splitting give
        // the list back; an empty list is stored as the empty string.
        stored += ' ';
    }
    return stored;
}

bool LPreferencesFolderTextValid(std::string_view text) {
    // A text with neither separator is refused outright.
    if (text.find_first_of("/\\") == std::string_view::npos) {
        return false;
    }
    // After that, one character that is neither a control character nor a listed symbol is enough.
    // A lone slash or backslash is refused, while "/tmp" passes at its 't'.
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        bool bad = u < 0x20 || u == 0x7F ||
                   std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos;
        if (!bad) {
            return true;
        }
    }
    return false;
}
