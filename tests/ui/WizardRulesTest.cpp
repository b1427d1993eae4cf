/*
 * Checks the rules behind the wizard and the preferences dialog: how chosen files and folders
 * merge into one item list, which output name is proposed and which extension it gets, how
 * ignore-list entries are normalised, and which folder texts pass. AddAll replays additions the
 * way the files page does, tidying after each step, so every case shows the list as the page would
 * hold it. The remaining tests call each rule directly on plain strings.
 */
#include <gtest/gtest.h>

#include "ui/WizardRules.h"

namespace {

using Items = std::vector<std::string>;

// Adds files ("f:") and folders ("d:") in order as the files page does,
// tidying after each; returns the list and the results.
Items AddAll(const std::vector<std::string>& steps,
             std::vector<LAddItemResult>* results = nullptr) {
    Items items;
    for (const std::string& step : steps) {
        // Steps are "f:" or "d:" plus a path; the first two characters are cut off, and any first
        // character other than 'f' counts as a folder.
        std::string path = step.substr(2);
        LAddItemResult r =
            step[0] == 'f' ? LWizardAddFile(items, path) : LWizardAddFolder(items, path);
        // Tidying after each step matters: a parent folder added later replaces the items under it
        // only once the list is tidied.
        LWizardTidyItems(items);
        if (results) {
            results->push_back(r);
        }
    }
    return items;
}

TEST(WizardItems, DuplicateNamesAndFoldersCoveringFiles) {
    using R = LAddItemResult;
    struct Case {
        std::vector<std::string> steps;
        Items expected;
        std::vector<R> results;
    };
    const Case cases[] = {
        // same name in another folder: refused with the duplicate message
        {{"f:/a/report.txt", "f:/b/report.txt"}, {"/a/report.txt"}, {R::kAdded, R::kDuplicateName}},
        // names compare ignoring case
        {{"f:/a/Report.TXT", "f:/b/report.txt"}, {"/a/Report.TXT"}, {R::kAdded, R::kDuplicateName}},
        // a folder swallows the files chosen inside it; later files inside add nothing
        {{"f:/a/x.txt", "d:/a", "f:/a/y.txt"}, {"/a"}, {R::kAdded, R::kAdded, R::kAlreadyCovered}},
        // the prefix test needs the "/"
        {{"d:/a", "d:/ab"}, {"/a", "/ab"}, {R::kAdded, R::kAdded}},
        {{"d:/ab", "f:/a/x"}, {"/ab", "/a/x"}, {R::kAdded, R::kAdded}},
        // the same folder twice, and a sub-folder of a chosen one
        {{"d:/a", "d:/a", "d:/a/b"}, {"/a"}, {R::kAdded, R::kAlreadyCovered, R::kAlreadyCovered}},
        // a parent folder chosen later replaces its sub-folders and files
        {{"d:/a/b", "f:/a/c/z", "f:/q/r", "d:/a"},
         {"/q/r", "/a"},
         {R::kAdded, R::kAdded, R::kAdded, R::kAdded}},
        // the root folder covers everything
        {{"f:/etc/hosts", "d:/"}, {"/"}, {R::kAdded, R::kAdded}},
        // folders differing in case are different folders here: nothing is dropped
        {{"f:/a/x.txt", "d:/A"}, {"/a/x.txt", "/A"}, {R::kAdded, R::kAdded}},
    };
    for (const Case& c : cases) {
        std::vector<R> results;
        Items items = AddAll(c.steps, &results);
        // Failures are labelled with the last step of the case.
        EXPECT_EQ(items, c.expected) << c.steps.back();
        EXPECT_EQ(results, c.results) << c.steps.back();
    }
}

// Tidying keeps the first of equal items in place. Normalising strips trailing slashes but leaves
// the root "/" as it is.
TEST(WizardItems, TidyKeepsOneOfEqualItems) {
    Items items{"/a/x", "/a/x", "/b"};
    LWizardTidyItems(items);
    EXPECT_EQ(items, (Items{"/a/x", "/b"}));
    EXPECT_EQ(LWizardNormalizeItem("/a/b//"), "/a/b");
    EXPECT_EQ(LWizardNormalizeItem("/"), "/");
}

// Type 0 takes the first item's name with its last extension swapped ("notes.old.txt" becomes
// "notes.old.zef") and strips leading dots. Several items give "untitled". Type 2 puts the name in
// the location, or in "." when that is empty, without doubling a trailing slash.
TEST(WizardOutput, ProposedNames) {
    struct Case {
        Items items;
        int type;
        std::string location;
        std::string expected;
    };
    const Case cases[] = {
        {{"/F/notes.old.txt"}, 0, "", "/F/notes.old.zef"},
        {{"/F/a.txt", "/G/b.txt"}, 1, "", "/F/untitled.zef"},
        {{"/F/folder"}, 0, "", "/F/folder.zef"},
        {{"/F/.hidden"}, 0, "", "/F/hidden.zef"},
        {{"/F/..dots.txt"}, 0, "", "/F/dots.zef"},
        {{"/top.txt"}, 0, "", "/top.zef"},
        {{"/F/a.txt"}, 2, "", "./a.zef"},
        {{"/F/a.txt", "/F/b"}, 2, "", "./untitled.zef"},
        {{"/F/a.txt"}, 2, "/out", "/out/a.zef"},
        {{"/F/a.txt"}, 2, "/out/", "/out/a.zef"},
    };
    for (const Case& c : cases) {
        const std::string proposed = LWizardProposedOutput(c.items, c.type, c.location);
        EXPECT_EQ(proposed, c.expected) << c.items[0];
        // The page takes what it proposes.
        EXPECT_TRUE(LWizardOutputNameValid(proposed)) << proposed;
    }
}

TEST(WizardOutput, NameCheckAndExtension) {
    // Blank names, names ending in a slash and names whose last part starts with a dot are
    // refused.
    for (const char* bad : {"", "   ", "\t\n", "/x/", "/x/.zef", "/x/.secret", ".zef"}) {
        EXPECT_FALSE(LWizardOutputNameValid(bad)) << bad;
    }
    for (const char* good : {"/x/a", "/x/a.zef", "a.b.c", "/x/y/a b.zef x"}) {
        EXPECT_TRUE(LWizardOutputNameValid(good)) << good;
    }
    // Only the last part's extension is replaced, so the dot in "/x.y" is left alone; true for the
    // second argument gives ".app".
    EXPECT_EQ(LWizardOutputWithExtension("/x/report.txt", false), "/x/report.zef");
    EXPECT_EQ(LWizardOutputWithExtension("/x/report.zef", true), "/x/report.app");
    EXPECT_EQ(LWizardOutputWithExtension("/x/report.app", false), "/x/report.zef");
    EXPECT_EQ(LWizardOutputWithExtension("/x.y/report", false), "/x.y/report.zef");
    // age files: ".age", but a self-decrypting application stays ".app"
    EXPECT_EQ(LWizardOutputWithExtension("/x/report.zef", false, true), "/x/report.age");
    EXPECT_EQ(LWizardOutputWithExtension("/x/report.age", true, true), "/x/report.app");
    EXPECT_EQ(LWizardProposedOutput({"/f/notes.old.txt"}, 0, "", true), "/f/notes.old.age");
    EXPECT_EQ(LWizardProposedOutput({"/f/a", "/g/b"}, 2, "", true), "./untitled.age");
}

// Entries are trimmed, lowercased and cut to their last extension ("archive.tar.GZ" gives ".gz");
// a blank inside or nothing after the dot is refused.
TEST(IgnoreList, AddRules) {
    using R = LExtensionAddResult;
    std::vector<std::string> list;
    EXPECT_EQ(LIgnoreListAdd(list, "TXT"), R::kAdded);
    EXPECT_EQ(LIgnoreListAdd(list, ".txt"), R::kAlreadyListed);
    EXPECT_EQ(LIgnoreListAdd(list, "txt"), R::kAlreadyListed);
    EXPECT_EQ(LIgnoreListAdd(list, "."), R::kInvalid);
    EXPECT_EQ(LIgnoreListAdd(list, "photo. "), R::kInvalid);
    EXPECT_EQ(LIgnoreListAdd(list, "   "), R::kInvalid);
    EXPECT_EQ(LIgnoreListAdd(list, "a b"), R::kInvalid);
    EXPECT_EQ(LIgnoreListAdd(list, "archive.tar.GZ"), R::kAdded);
    EXPECT_EQ(LIgnoreListAdd(list, " .Jpg "), R::kAdded);
    EXPECT_EQ(list, (std::vector<std::string>{".txt", ".gz", ".jpg"}));

    // Join puts a space after every entry, the last one too; Split accepts any run of blanks, tabs
    // or newlines.
    EXPECT_EQ(LIgnoreListJoin(list), ".txt .gz .jpg ");
    EXPECT_EQ(LIgnoreListSplit(" .txt\t.gz\n\n.jpg "), list);
    EXPECT_TRUE(LIgnoreListSplit("").empty());
}

TEST(Preferences, FolderTextCheck) {
    // The check looks only at the text: "out/" passes while "folder" fails, and a root made only
    // of slashes fails.
    for (const char* bad : {"folder", "/", "///", "\\", "/:*?", "\"<>|/"}) {
        EXPECT_FALSE(LPreferencesFolderTextValid(bad)) << bad;
    }
    for (const char* good : {"/tmp", "out/", "C:\\x"}) {
        EXPECT_TRUE(LPreferencesFolderTextValid(good)) << good;
    }
}

}  // namespace
