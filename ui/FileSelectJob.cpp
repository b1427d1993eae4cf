/*
 * Expands a list of chosen paths into a flat list of files by walking folders depth first. Process
 * clears the output and starts AddPaths with an empty chain of folder identities. AddPaths stats
 * each path, lists a folder's entries and recurses into them under a sub-process that covers that
 * path's share of the progress. While a folder is being walked, its device and inode stay on the
 * chain, so a link back to an ancestor is skipped. Anything that is not a folder, including a path
 * that stat cannot read, is appended as met, so the output follows input order and then readdir
 * order.
 */
#include "ui/FileSelectJob.h"

#include <dirent.h>
#include <sys/stat.h>

#include <utility>

namespace {

// A folder's identity, which stays the same whichever path or symbolic link reaches it.
struct FolderId {
    dev_t device;
    ino_t inode;
};

using FolderChain = std::vector<FolderId>;

// A linear scan is enough because the chain only holds the folders on the current branch, one per
// level of depth.
bool OnChain(const FolderChain& chain, const struct stat& st) {
    for (const FolderId& id : chain) {
        if (id.device == st.st_dev && id.inode == st.st_ino) {
            return true;
        }
    }
    return false;
}

// Adds a separator only when one is missing, so "/home" and "a" give "/home/a", while "/" and "a"
// give "/a".
std::string JoinEntry(const std::string& folder, const char* name) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') {
        path.push_back('/');
    }
    path.append(name);
    return path;
}

LProcessResult AddPaths(LProcessInterface& process, const std::vector<std::string>& paths,
                        std::vector<std::string>& files, FolderChain& chain) {
    process.SetStatus("Creating file list...", 0);
    const size_t count = paths.size();
    for (size_t i = 0; i < count; ++i) {
        const std::string& path = paths[i];
        process.SetStatus(path.c_str(), 1);
        if (process.IsToStop()) {
            return eProcessStopped;
        }
        struct stat st;
        // stat follows symbolic links, so a link to a folder is walked as a folder, and the chain
        // check below is what keeps this from looping.
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            // A link that leads back into a folder being listed would never end.
            if (!OnChain(chain, st)) {
                // All entries are collected and the folder is closed before recursing, so only one
                // directory handle is open at a time however deep the tree is.
                std::vector<std::string> entries;
                if (DIR* dir = opendir(path.c_str())) {
                    while (struct dirent* entry = readdir(dir)) {
                        std::string_view name = entry->d_name;
                        if (name == "." || name == "..") {
                            continue;
                        }
                        if (process.IsToStop()) {
                            closedir(dir);
                            return eProcessStopped;
                        }
                        entries.push_back(JoinEntry(path, entry->d_name));
                    }
                    closedir(dir);
                }
                // An empty or unreadable folder adds nothing and never goes on the chain.
                if (!entries.empty()) {
                    chain.push_back({st.st_dev, st.st_ino});
                    // The sub-process gets start i/count and width 1/count of this level's range,
                    // e.g. start 0.25 and width 0.25 for the second of four paths.
                    LProcessInterfaceRecursiveSubProcess sub(
                        process, static_cast<double>(i) / static_cast<double>(count),
                        1.0 / static_cast<double>(count));
                    LProcessResult result = AddPaths(sub, entries, files, chain);
                    // Popped after the branch, so a sibling branch may walk the same folder again;
                    // only ancestors are blocked.
                    chain.pop_back();
                    if (result != eProcessSuccess) {
                        return result;
                    }
                }
            }
        } else {
            files.push_back(path);
        }
        // Counted, not summed: shares added one by one fall short of 1.0.
        process.SetProgress(static_cast<double>(i + 1) / static_cast<double>(count));
        if (process.IsToStop()) {
            return eProcessStopped;
        }
    }
    return eProcessSuccess;
}

}  // namespace

LProcessResult Process(LProcessInterface& process, LFileSelectData& job) {
    // Cleared first, so running the same job again replaces the list instead of adding to it.
    job.files.clear();
    FolderChain chain;
    return AddPaths(process, job.items, job.files, chain);
}
