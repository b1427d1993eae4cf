// The encryption's folder walk with folders listed ahead on the pool must
// see exactly what a walk that lists each folder when it gets there sees.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "container/FolderLister.h"
#include "support/TestEnv.h"

using namespace zeftest;

namespace {

// A walk that goes deep first, like the encryption's, written down as
// one line per folder: its path, then each entry with its kind and size.
std::string Walk(const std::string& root,
                 const std::function<LFolderListing(const std::string&)>& list,
                 const std::function<void(const std::vector<std::string>&)>& ahead) {
    std::string transcript;
    std::function<void(const std::string&)> visit = [&](const std::string& folder) {
        const LFolderListing listing = list(folder);
        transcript += folder + " open=" + std::to_string(listing.openError) +
                      " list=" + std::to_string(listing.listError) + ":";
        std::vector<std::string> below;
        for (const LFolderEntry& e : listing.entries) {
            transcript += " " + e.name +
                          (e.error           ? "!"
                           : S_ISDIR(e.mode) ? "/"
                           : S_ISLNK(e.mode) ? "@"
                                             : "") +
                          std::to_string(e.size * !S_ISDIR(e.mode));
            if (e.error == 0 && S_ISDIR(e.mode))
                below.push_back(folder + "/" + e.name);
        }
        transcript += "\n";
        ahead(below);
        for (const std::string& sub : below)
            visit(sub);
    };
    visit(root);
    return transcript;
}

}  // namespace

TEST(FolderLister, ListingAheadChangesNothingTheWalkSees) {
    ScratchFolder dir;
    const std::string root = dir / "tree";
    // More folders side by side than are kept ahead, each with folders of
    // its own, a chain deeper than that, files, links and an empty folder.
    for (int i = 0; i < 20; ++i) {
        const std::string top = root + "/t" + std::to_string(i);
        for (int j = 0; j < 3; ++j) {
            ASSERT_TRUE(WriteFile(top + "/s" + std::to_string(j) + "/f",
                                  std::string(static_cast<size_t>(i * 10 + j), 'x')));
        }
        ASSERT_TRUE(WriteFile(top + "/g", "g"));
    }
    std::string deep = root + "/deep";
    for (int i = 0; i < 40; ++i)
        deep += "/d" + std::to_string(i);
    ASSERT_TRUE(WriteFile(deep + "/last", "last"));
    ASSERT_EQ(mkdir((root + "/empty").c_str(), 0755), 0);
    ASSERT_EQ(symlink("t1", (root + "/to-t1").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (root + "/dangling").c_str()), 0);

    const std::string plain = Walk(root, LListFolder, [](const std::vector<std::string>&) {});
    ASSERT_NE(plain.find("d39 open=0 list=0: last4"), std::string::npos) << plain;
    for (unsigned workers : {1u, 3u}) {
        SCOPED_TRACE(workers);
        LWorkerPool pool(workers);
        for (int round = 0; round < 5; ++round) {
            LFolderLister lister(pool);
            const std::string ahead = Walk(
                root, [&](const std::string& p) { return lister.Take(p); },
                [&](const std::vector<std::string>& paths) { lister.Ahead(paths); });
            EXPECT_EQ(ahead, plain);
        }
    }
}

TEST(FolderLister, FailuresAndFoldersNeverTaken) {
    ScratchFolder dir;
    ASSERT_TRUE(WriteFile(dir / "a/file", "x"));
    LWorkerPool pool(2);
    LFolderLister lister(pool);
    // Announced and listed ahead (or still under way) but never taken:
    // neither the walk nor the end of the lister waits for them.
    std::vector<std::string> unused;
    for (int i = 0; i < 40; ++i)
        unused.push_back(dir / ("missing" + std::to_string(i)));
    lister.Ahead(unused);
    lister.Ahead({dir / "a", dir / "a/file", dir / "gone"});
    const LFolderListing a = lister.Take(dir / "a");
    EXPECT_EQ(a.openError, 0);
    ASSERT_EQ(a.entries.size(), 1u);
    EXPECT_EQ(a.entries[0].name, "file");
    EXPECT_EQ(a.entries[0].size, 1);
    EXPECT_EQ(lister.Take(dir / "a/file").openError, ENOTDIR);
    EXPECT_EQ(lister.Take(dir / "gone").openError, ENOENT);
    // Never announced: listed when taken.
    EXPECT_EQ(lister.Take(dir.Path()).entries.size(), 1u);
}
