#include "container/CryptJob.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "archive/SelfDecrypt.h"
#include "archive/ZipTool.h"
#include "container/FolderLister.h"
#include "container/age/AgeContainer.h"
#include "container/format/ContainerWriter.h"
#include "settings/SettingsKeys.h"
#include "task/UserDialogs.h"
#include "util/FileDescriptor.h"
#include "util/Folder.h"
#include "util/LongPath.h"
#include "util/Path.h"
#include "util/TempFile.h"

namespace {

constexpr const char* kZipName = "crypted.zip";

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// The deepest common folder of two folders, by whole components.
std::string CommonFolder(const std::string& a, const std::string& b) {
    size_t n = 0;
    size_t lastSep = std::string::npos;
    while (n < a.size() && n < b.size() && a[n] == b[n]) {
        if (IsSeparator(a[n]))
            lastSep = n;
        ++n;
    }
    const bool aEnds = n == a.size() && (n == b.size() || IsSeparator(b[n]));
    const bool bEnds = n == b.size() && (n == a.size() || IsSeparator(a[n]));
    if (aEnds)
        return a;
    if (bEnds)
        return b;
    if (lastSep == std::string::npos)
        return "";
    return lastSep == 0 ? "/" : a.substr(0, lastSep);
}

// Path up to the first separator at or after its third character.
std::string FirstComponent(const std::string& path) {
    size_t i = 2;
    while (i < path.size() && !IsSeparator(path[i]))
        ++i;
    return path.substr(0, i);
}

void UpdateZipRoots(LCryptJobData& data, const std::string& path) {
    const std::string key = FirstComponent(path);
    const std::string folder = LPathFolderPart(path);
    for (auto& [k, value] : data.zipRoots) {
        if (k == key) {
            value = CommonFolder(value, folder);
            return;
        }
    }
    data.zipRoots.emplace_back(key, folder);
}

void AddSize(LCryptJobData& data, const std::string& path) {
    uint64_t size = 0;
    if (LFileSize(path, size))
        data.totalBytes += size;
}

// Whole mebibytes: free space (plus what an existing file there frees)
// must hold the input.
bool EnoughSpace(const std::string& folder, uint64_t existing, uint64_t needed) {
    std::string probe = folder.empty() ? "." : folder;
    while (!LPathIsFolder(probe) && probe != "/" && !probe.empty()) {
        probe = LPathFolderPart(probe);
    }
    uint64_t free = 0;
    if (!LFreeBytes(probe.empty() ? "/" : probe, free))
        return true;  // unknown: let writing tell
    return (free >> 20) + (existing >> 20) >= (needed >> 20);
}

// Removes the zip archive and its private folder when the job ends.
struct ZipCleanup {
    LCryptJobData& data;
    ~ZipCleanup() {
        if (!data.compress || data.zipPath.empty())
            return;
        LDeleteTree(LPathFolderPart(data.zipPath));
    }
};

// Of the bar, the part that compressing takes: zip reads and compresses
// the files, then the encryption reads and enciphers them once more in the
// archive, about as much work again. The encryption has the rest.
double CompressionShare(const LCryptJobData& data) {
    return data.compress && !data.compressFiles.empty() ? 0.5 : 0.0;
}

// One zip run, moving the bar from offset over scale.
LProcessResult RunZipAdd(LProcessInterface& process, const std::string& archive,
                         const std::string& base, std::vector<std::string> entries, double offset,
                         double scale) {
    if (entries.empty())
        return eProcessSuccess;
    LProcessZipFileAdd add;
    add.archivePath = archive;
    add.workingFolder = base;
    add.entries = std::move(entries);
    LProcessInterfaceRecursiveSubProcess sub(process, offset, scale);
    return Process(sub, add);
}

std::string ZipBaseOf(const LCryptJobData& data, const std::string& file,
                      const std::vector<std::string>& inputParents);
std::string ZipMemberName(std::string name);

// The folders that hold the input folders (names in the archive start
// below them when each input folder is compressed on its own).
std::vector<std::string> InputFolderParents(const LCryptJobData& data) {
    std::vector<std::string> parents;
    for (const std::string& item : data.inputItems) {
        if (LPathIsFolder(item))
            parents.push_back(LPathFolderPart(item));
    }
    return parents;
}

LProcessResult Compress(LProcessInterface& process, LCryptJobData& data) {
    process.SetStatus("Compressing...", 1);
    // How each file looked before zip read it: zip takes what it finds, so
    // one that changed meanwhile is named afterwards, as the container
    // names its own files that change while read.
    struct Seen {
        bool ok = false;
        off_t size = 0;
        struct timespec modified {};
    };
    std::vector<Seen> seen(data.compressFiles.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        struct stat st {};
        if (lstat(data.compressFiles[i].c_str(), &st) == 0)
            seen[i] = {true, st.st_size, st.st_mtim};
    }
    const std::vector<std::string> parents = InputFolderParents(data);
    // Each run takes the part of the compression's share that its files
    // are of all files to compress, after the runs before it.
    const double share = CompressionShare(data);  // 0 without files to compress
    const double total = std::max<double>(1.0, double(data.compressFiles.size()));
    size_t handed = 0;
    const auto runZip = [&](const std::string& base, std::vector<std::string> entries) {
        const double offset = share * double(handed) / total;
        const double scale = share * double(entries.size()) / total;
        handed += entries.size();
        return RunZipAdd(process, data.zipPath, base, std::move(entries), offset, scale);
    };
    LProcessResult r = eProcessSuccess;
    if (!data.compressPerInputFolder) {
        for (const auto& [key, base] : data.zipRoots) {
            std::vector<std::string> entries;
            for (const std::string& file : data.compressFiles) {
                // the whole first component: "/home" is not "/home2"
                if (file.compare(0, key.size(), key) == 0 &&
                    (file.size() == key.size() || IsSeparator(file[key.size()])))
                    entries.push_back(file);
            }
            r = runZip(base, std::move(entries));
            if (r != eProcessSuccess)
                break;
        }
    } else {
        // consecutive files with the same base go in one run
        std::string runBase;
        std::vector<std::string> run;
        for (const std::string& file : data.compressFiles) {
            std::string base = LPathFolderPart(file);
            for (const std::string& p : parents) {
                const std::string prefix = p == "/" ? p : p + "/";
                if (file.compare(0, prefix.size(), prefix) == 0) {
                    base = p;
                    break;
                }
            }
            if (!run.empty() && base != runBase) {
                r = runZip(runBase, std::move(run));
                run.clear();
                if (r != eProcessSuccess)
                    break;
            }
            runBase = base;
            run.push_back(file);
        }
        if (r == eProcessSuccess)
            r = runZip(runBase, std::move(run));
    }
    if (r == eProcessStopped)
        return r;
    if (r != eProcessSuccess) {
        data.errorText = "Compressing of files failed.";
        return eProcessError;
    }
    for (size_t i = 0; i < seen.size(); ++i) {
        const std::string& file = data.compressFiles[i];
        struct stat st {};
        if (seen[i].ok && lstat(file.c_str(), &st) == 0 &&
            (st.st_size != seen[i].size || st.st_mtim.tv_sec != seen[i].modified.tv_sec ||
             st.st_mtim.tv_nsec != seen[i].modified.tv_nsec)) {
            data.inputProblems.push_back(
                {ZipMemberName(LZipRelativeName(file, ZipBaseOf(data, file, parents))),
                 "file changed as we read it", false});
        }
    }
    data.encryptFiles.push_back(data.zipPath);
    AddSize(data, data.zipPath);
    return eProcessSuccess;
}

// Drops later mentions of a path already in the list.
void DropRepeated(std::vector<std::string>& list) {
    std::vector<bool> repeated(list.size());
    {
        // views into the list, which stays as it is meanwhile
        std::unordered_set<std::string_view> seen;
        seen.reserve(list.size());
        for (size_t i = 0; i < list.size(); ++i)
            repeated[i] = !seen.insert(list[i]).second;
    }
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        if (repeated[i])
            continue;
        if (kept != i)
            list[kept] = std::move(list[i]);
        ++kept;
    }
    list.resize(kept);
}

// The inputs as one age file, moved to the output path when complete.
LProcessResult WriteAgeFile(LProcessInterface& process, LCryptJobData& data, LFileDescriptor& out,
                            const std::string& containerPath) {
    LAgeWriteOptions options;
    // Empty entries name nothing (as for containers); a file or folder
    // named twice goes in once.
    std::copy_if(data.inputItems.begin(), data.inputItems.end(), std::back_inserter(options.inputs),
                 [](const std::string& item) { return !item.empty(); });
    DropRepeated(options.inputs);
    options.outputPath = data.path;
    options.password = data.password;
    const LAgeResult written = LAgeWriteInputs(process, out.Get(), options);
    // A stop that came after the last piece was written still counts: the
    // file is not put in place.
    if (written.result == eProcessStopped || process.IsToStop())
        return eProcessStopped;
    if (written.result != eProcessSuccess) {
        data.errorText = written.errorText;
        return eProcessError;
    }
    // The tar walk is what decides what the file holds: its list replaces
    // the one of the collection.
    data.inputProblems.clear();
    for (const LAgeInputProblem& p : written.inputProblems)
        data.inputProblems.push_back({p.name, p.reason, p.leftOut});
    // Nothing could be read: an age file with nothing in it, or only the
    // folders the files were in, is no output, and must not take the
    // place of a file that is there.
    if (!data.inputProblems.empty() && written.storedFiles == 0) {
        data.errorText = LCryptInputProblemsText(data.inputProblems);
        return eProcessError;
    }
    // Flushed to the disk only when it replaces an existing file (a new
    // file replaces nothing that a crash could lose).
    struct stat existingOutput {};
    const bool replacing = lstat(data.path.c_str(), &existingOutput) == 0;
    if ((replacing && !LFsync(out.Get())) || !out.Close()) {
        data.errorText = "Could not write encrypted file.";
        return eProcessError;
    }
    if (process.IsToStop())
        return eProcessStopped;  // came while the file was flushed
    if (!LMoveAcrossFileSystems(containerPath, data.path,
                                [&process] { return process.IsToStop(); })) {
        if (errno == ECANCELED)
            return eProcessStopped;
        data.errorText = "Could not move file to \"" + data.path + "\".";
        return eProcessError;
    }
    process.SetProgress(1.0);
    if (!data.inputProblems.empty()) {
        data.errorText = LCryptInputProblemsText(data.inputProblems);
        return eProcessError;
    }
    return eProcessSuccess;
}

// The folder that names inside the zip archive are relative to, as the
// compression step picks it.
std::string ZipBaseOf(const LCryptJobData& data, const std::string& file,
                      const std::vector<std::string>& inputParents) {
    if (!data.compressPerInputFolder) {
        for (const auto& [key, base] : data.zipRoots) {
            if (file.compare(0, key.size(), key) == 0 &&
                (file.size() == key.size() || IsSeparator(file[key.size()])))
                return base;
        }
        return LPathFolderPart(file);
    }
    for (const std::string& p : inputParents) {
        const std::string prefix = p == "/" ? p : p + "/";
        if (file.compare(0, prefix.size(), prefix) == 0)
            return p;
    }
    return LPathFolderPart(file);
}

// The member name the zip tool stores: it drops leading "../" and "/".
std::string ZipMemberName(std::string name) {
    for (;;) {
        if (name.compare(0, 3, "../") == 0)
            name.erase(0, 3);
        else if (name.compare(0, 2, "./") == 0)
            name.erase(0, 2);
        else if (!name.empty() && name[0] == '/')
            name.erase(0, 1);
        else
            return name;
    }
}

std::string_view AfterLastSlashView(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Names as the container (or the zip archive) will store them must each
// come back as one file: two inputs under one name would lose one of them,
// and a '\\' in a name would come back as a separator. Returns the error
// text, empty when all is well. Drops repeated mentions of one file.
std::string CheckStoredNames(LCryptJobData& data) {
    DropRepeated(data.encryptFiles);
    DropRepeated(data.compressFiles);
    // A folder named twice is collected twice: its files go in once.
    {
        std::unordered_set<std::string> seenFolders;
        data.folders.remove_if([&seenFolders](const LCryptFSFolder& folder) {
            return !seenFolders.insert(folder.fullPath + '\0' + folder.relativePath).second;
        });
    }
    // stored name -> the source it comes from
    std::unordered_map<std::string, const std::string*> files;
    files.reserve(data.encryptFiles.size() + 1);
    std::unordered_map<std::string, const std::string*> folders;
    std::vector<std::string> backslashed;
    std::string collision;
    const auto addFile = [&](std::string stored, const std::string& source) {
        if (AfterLastSlashView(stored).find('\\') != std::string_view::npos)
            backslashed.push_back(stored);
        auto [it, added] = files.emplace(std::move(stored), &source);
        if (!added && collision.empty())
            collision = "\"" + *it->second + "\" and \"" + source + "\" would both be stored as " +
                        Quoted(it->first) + ".";
    };
    static const std::string kZipSource = "the archive of compressed files";
    if (data.compress)
        files.emplace(kZipName, &kZipSource);
    // collected folder -> its stored path (keys view data.folders' paths)
    std::unordered_map<std::string_view, std::string> shownFolder;
    for (const LCryptFSFolder& folder : data.folders) {
        std::string rel = folder.relativePath;
        if (!rel.empty() && rel[0] == '/')
            rel.erase(0, 1);
        if (rel.find('\\') != std::string::npos)
            backslashed.push_back(rel);
        folders.emplace(rel, &folder.fullPath);
        shownFolder[folder.fullPath] = std::move(rel);
    }
    for (const std::string& file : data.encryptFiles) {
        const std::string_view name = AfterLastSlashView(file);
        auto it = shownFolder.find(LPathFolderView(file));
        if (it == shownFolder.end()) {
            addFile(std::string(name), file);
        } else {
            std::string stored;
            stored.reserve(it->second.size() + 1 + name.size());
            stored.append(it->second).append(1, '/').append(name);
            addFile(std::move(stored), file);
        }
    }
    if (collision.empty()) {
        for (const auto& [stored, source] : files) {
            auto it = folders.find(stored);
            if (it != folders.end()) {
                collision = Quoted(*source) + " and the folder " + Quoted(*it->second) +
                            " would both be stored as " + Quoted(stored) + ".";
                break;
            }
        }
    }
    if (collision.empty() && data.compress) {
        const std::vector<std::string> parents = InputFolderParents(data);
        std::unordered_map<std::string, std::string> members;
        for (const std::string& file : data.compressFiles) {
            const std::string member =
                ZipMemberName(LZipRelativeName(file, ZipBaseOf(data, file, parents)));
            // unpacked by Zef only when it names no folder of its own
            if (member.find('\\') != std::string::npos)
                backslashed.push_back(member);
            // unpacked beside the archive, over it
            if (member == kZipName) {
                collision = Quoted(file) + " and " + kZipSource + " would both be unpacked as " +
                            Quoted(member) + ".";
                break;
            }
            auto [it, added] = members.emplace(member, file);
            if (!added) {
                collision = Quoted(it->second) + " and " + Quoted(file) +
                            " would both be stored in the archive as " + Quoted(member) + ".";
                break;
            }
        }
    }
    if (!collision.empty())
        return "Two inputs have the same name, and one would replace the other: " + collision +
               " Rename one of them or encrypt them separately.";
    if (!backslashed.empty()) {
        std::string text =
            "A name holding \"\\\" cannot be stored faithfully (it would come "
            "back as a folder separator): ";
        size_t shown = 0;
        for (const std::string& name : backslashed) {
            if (shown > 0 && text.size() + name.size() > 200)
                break;
            text += (shown == 0 ? "" : ", ") + Quoted(name);
            ++shown;
        }
        if (shown < backslashed.size())
            text += " and " + std::to_string(backslashed.size() - shown) + " more";
        return text + ". Rename it or leave it out.";
    }
    return std::string();
}

}  // namespace

LProcessResult LCryptPrepareFileLists(LCryptJobData& data, const std::function<bool()>& isToStop) {
    data.collectStop = isToStop;
    data.collectEntries = 0;
    data.collectStopped = false;
    data.baseFolder.clear();
    data.collecting.clear();
    data.compressionIgnoreList.reset();
    data.compressFiles.clear();
    data.encryptFiles.clear();
    data.folders.clear();
    data.zipRoots.clear();
    data.zipPath.clear();
    data.inputProblems.clear();
    data.totalBytes = 0;
    for (const std::string& item : data.inputItems) {
        // A list of many single files is asked about as a folder's entries are.
        if (++data.collectEntries % 256 == 0 && isToStop && isToStop()) {
            data.collectStopped = true;
            break;
        }
        const bool folder = LPathIsFolder(item);
        if (!folder || LPathIsSymbolicLink(item))
            AddSize(data, item);
        if (folder) {
            // the parent of the folder, without a trailing '/' except for
            // the root (a link to a folder is treated like the folder)
            std::string trimmed = item;
            while (trimmed.size() > 1 && trimmed.back() == '/')
                trimmed.pop_back();
            data.baseFolder = LPathFolderPart(trimmed);
        }
        LCryptAddInputItem(data, item);
        if (data.collectStopped)
            break;
    }
    data.collectStop = nullptr;
    if (data.collectStopped)
        return eProcessStopped;
    // Made after the inputs were collected: a tree that holds the
    // temporary folder (all of /tmp, say) must not take in the archive.
    if (data.compress) {
        std::string folder = LMakeTempFolder();
        if (folder.empty())
            return eProcessError;
        data.zipPath = LPathJoin(folder, kZipName);
        if (!LZipCreateEmpty(data.zipPath))
            return eProcessError;
    }
    return eProcessSuccess;
}

namespace {

// The name a collected path is shown by: below a folder being collected,
// its path from that folder's parent on (as the container stores it),
// otherwise its last component.
std::string CollectedName(const LCryptJobData& data, const std::string& path) {
    const std::string& base = data.baseFolder;
    if (!data.collecting.empty() && !base.empty()) {
        if (base == "/" && path.size() > 1 && path[0] == '/')
            return path.substr(1);
        if (path.size() > base.size() + 1 && path.compare(0, base.size(), base) == 0 &&
            path[base.size()] == '/')
            return path.substr(base.size() + 1);
    }
    return LPathFileName(path);
}

void AddProblem(LCryptJobData& data, const std::string& path, const std::string& reason) {
    data.inputProblems.push_back({CollectedName(data, path), reason, true});
}

// link: the path is a symbolic link (stored as the link it is)
void AddFile(LCryptJobData& data, const std::string& path, bool link) {
    if (data.compress) {
        const std::string extension = LToLower(LPathExtension(path));
        if (!data.compressionIgnoreList)
            data.compressionIgnoreList = LToLower(LGetSetting(zefsettings::kCompressionIgnoreList));
        const std::string& ignore = *data.compressionIgnoreList;
        if (ignore.find(extension) == std::string::npos) {
            // The zip tool would fail the whole archive on a file it cannot
            // read: such a file is left out here and named.
            if (!link) {
                LFileDescriptor probe(
                    open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
                if (!probe.IsValid()) {
                    AddProblem(data, path, std::strerror(errno));
                    return;
                }
            }
            data.compressFiles.push_back(path);
            UpdateZipRoots(data, path);
            return;
        }
    }
    data.encryptFiles.push_back(path);
}

// True when the link leads to the folder or to one of its ancestors,
// found by identity, for paths too long to resolve as a whole: the folder
// and each folder above it, up to the root, against the target.
bool LeadsToAnAncestorById(const std::string& link, const std::string& folder) {
    struct stat target {};
    if (LStatAnyLength(link, &target, true) != 0 || !S_ISDIR(target.st_mode))
        return false;
    LFileDescriptor at(LOpenAnyLength(folder, O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat here {};
    while (at.IsValid() && fstatat(at.Get(), "", &here, AT_EMPTY_PATH) == 0) {
        if (here.st_dev == target.st_dev && here.st_ino == target.st_ino)
            return true;
        LFileDescriptor up(openat(at.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat above {};
        if (!up.IsValid() || fstatat(up.Get(), "", &above, AT_EMPTY_PATH) != 0 ||
            (above.st_dev == here.st_dev && above.st_ino == here.st_ino))
            return false;  // the root
        at = std::move(up);
    }
    return false;
}

// True when the link leads to the folder that holds it or to one of that
// folder's ancestors.
bool LeadsToAnAncestor(const std::string& link, const std::string& folder) {
    std::error_code error;
    const std::string target = std::filesystem::canonical(link, error).string();
    if (error)
        return error == std::errc::filename_too_long && LeadsToAnAncestorById(link, folder);
    const std::string here = std::filesystem::canonical(folder, error).string();
    if (error)
        return error == std::errc::filename_too_long && LeadsToAnAncestorById(link, folder);
    return here == target || target == "/" ||
           (here.size() > target.size() && here.compare(0, target.size(), target) == 0 &&
            here[target.size()] == '/');
}

void AddItem(LCryptJobData& data, const std::string& path, LFolderLister& lister);

std::string ChildPath(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// st: the folder's status (links followed)
void AddFolder(LCryptJobData& data, const std::string& path, const struct stat& st,
               LFolderLister& lister) {
    // a link that leads back into a folder being collected is not followed
    // (it is stored as the link it is, so nothing is lost)
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    for (const auto& visiting : data.collecting) {
        if (visiting == id) {
            if (LPathIsSymbolicLink(path))
                data.encryptFiles.push_back(path);
            return;
        }
    }
    std::string full = path;
    while (full.size() > 1 && full.back() == '/')
        full.pop_back();
    LCryptFSFolder folder;
    folder.fullPath = full;
    folder.relativePath = full;
    const std::string& base = data.baseFolder;
    if (!base.empty() && full.compare(0, base.size(), base) == 0) {
        folder.relativePath = full.substr(base == "/" ? 1 : base.size());
    }
    data.folders.push_front(folder);

    LFolderListing listing = lister.Take(full);
    if (listing.openError != 0) {
        // Its files are not in the container: say so.
        AddProblem(data, full, std::strerror(listing.openError));
        return;
    }
    if (listing.listError != 0)
        AddProblem(data, full, std::strerror(listing.listError));
    {
        // Its folders are walked next, first to last: listed meanwhile.
        std::vector<std::string> below;
        for (const LFolderEntry& item : listing.entries) {
            if (item.error == 0 && S_ISDIR(item.mode))
                below.push_back(ChildPath(full, item.name));
        }
        lister.Ahead(below);
    }
    data.collecting.push_back(id);
    for (const LFolderEntry& item : listing.entries) {
        if (data.collectStopped)
            break;
        if (++data.collectEntries % 256 == 0 && data.collectStop && data.collectStop()) {
            data.collectStopped = true;
            break;
        }
        const std::string& name = item.name;
        struct stat entry {};
        entry.st_mode = item.mode;
        entry.st_size = item.size;
        entry.st_dev = item.device;
        entry.st_ino = item.inode;
        const std::string child = ChildPath(full, name);
        if (item.error != 0) {
            AddProblem(data, child, std::strerror(item.error));  // gone meanwhile
        } else if (S_ISLNK(entry.st_mode)) {
            if (LeadsToAnAncestor(child, full)) {
                // Followed, it would take in the folders around this one.
                data.encryptFiles.push_back(child);
                continue;
            }
            AddSize(data, child);  // what the link leads to
            AddItem(data, child, lister);
        } else if (S_ISDIR(entry.st_mode)) {
            AddFolder(data, child, entry, lister);
        } else if (S_ISREG(entry.st_mode)) {
            data.totalBytes += static_cast<uint64_t>(entry.st_size);
            AddFile(data, child, false);
        } else {
            AddProblem(data, child, LNotRegularFileReason(entry.st_mode));
        }
    }
    data.collecting.pop_back();
}

void AddItem(LCryptJobData& data, const std::string& path, LFolderLister& lister) {
    if (path.empty() || data.collectStopped)
        return;  // an empty line of a list names nothing
    struct stat st {};
    if (LStatAnyLength(path, &st, true) == 0 && S_ISDIR(st.st_mode)) {
        AddFolder(data, path, st, lister);
        return;
    }
    struct stat own {};
    if (LStatAnyLength(path, &own, false) != 0) {
        AddProblem(data, path, std::strerror(errno));
    } else if (S_ISLNK(own.st_mode) || S_ISREG(own.st_mode)) {
        AddFile(data, path, S_ISLNK(own.st_mode));  // a link is stored as the link it is
    } else {
        AddProblem(data, path, LNotRegularFileReason(own.st_mode));
    }
}

}  // namespace

void LCryptAddInputItem(LCryptJobData& data, const std::string& path) {
    LFolderLister lister;
    AddItem(data, path, lister);
}

// The file system's limit on one name, checked before any work: a name
// past it would be found only when the finished output is moved there.
static std::string OutputNameTooLong(const std::string& path) {
    if (path.size() >= PATH_MAX)
        return "The path of the encrypted file is too long (" + std::to_string(path.size()) +
               " bytes; the system takes at most " + std::to_string(PATH_MAX - 1) +
               "); choose a shorter one.";
    const std::string name = LPathFileName(path);
    std::string folder = LPathFolderPart(path);
    if (folder.empty())
        folder = ".";
    errno = 0;
    long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
    if (limit <= 0)
        limit = NAME_MAX;
    if (name.size() <= static_cast<size_t>(limit))
        return "";
    return "The name of the encrypted file is too long (" + std::to_string(name.size()) +
           " bytes; the folder takes at most " + std::to_string(limit) +
           "); choose a shorter one: \"" + path + "\".";
}

std::string LCryptOutputRefusal(const std::string& path) {
    if (path.empty())
        return "";
    if (std::string tooLong = OutputNameTooLong(path); !tooLong.empty())
        return tooLong;
    struct stat st {};
    if (!LEqualsIgnoreCase(LPathExtension(path), ".app")) {
        // A folder as the output is refused, not written into: whoever
        // asked about replacing the output asked about the folder, not
        // about a file inside it (the command line picks a name inside a
        // folder itself).
        if (path.back() == '/' || (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
            return "\"" + path + "\" is a folder; the encrypted file needs a name of its own.";
    } else if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
               !LIsSelfDecryptingApplication(path)) {
        // Only an application made here is replaced.
        return "\"" + path +
               "\" is a folder but not a self-decrypting application made by "
               "Zef; it was left as it is. Choose another name.";
    }
    return "";
}

std::string LCryptOutputInFolder(const std::string& destination,
                                 const std::vector<std::string>& inputs, bool selfDecrypt) {
    if (destination.empty())
        return std::string();
    const bool slash = destination.back() == '/';
    if (!slash) {
        struct stat st {};
        if (stat(destination.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return std::string();
        // A name ending in ".app" names the application itself.
        if (LEqualsIgnoreCase(LPathExtension(destination), ".app"))
            return std::string();
    }
    std::string name = "untitled";
    if (inputs.size() == 1) {
        std::string trimmed = inputs.front();
        while (trimmed.size() > 1 && trimmed.back() == '/')
            trimmed.pop_back();
        std::string last(AfterLastSlashView(trimmed));
        if (!last.empty() && last != "/" && last != "." && last != "..")
            name = LPathReplaceExtension(last, "");
        if (name.empty())
            name = "untitled";
    }
    std::string folder = destination;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return LPathJoin(folder, name + (selfDecrypt ? ".app" : ".zef"));
}

std::string LCryptInputProblemsText(const std::vector<LCryptInputProblem>& problems,
                                    bool* shortened) {
    if (shortened)
        *shortened = false;
    // The text goes into a one-line command reply too: it stays short, and
    // what does not fit is counted.
    constexpr size_t kBudget = 220;
    std::vector<const LCryptInputProblem*> leftOut, changed;
    for (const LCryptInputProblem& p : problems)
        (p.leftOut ? leftOut : changed).push_back(&p);
    const auto sentence = [shortened](const std::vector<const LCryptInputProblem*>& list,
                                      const char* one, const char* many, size_t budget) {
        std::string text;
        if (list.empty())
            return text;
        text = std::to_string(list.size()) + (list.size() == 1 ? one : many);
        size_t shown = 0;
        for (const LCryptInputProblem* p : list) {
            // One line: a line break in a name shows as '?' and cannot fake
            // a line of its own (on a terminal the reply shows every other
            // control character so as well).
            std::string name = LOneLine(p->name);
            const std::string reason = " (" + p->reason + ")";
            const size_t tail = shown + 1 == list.size() ? 1 : 20;  // "." or " and N more."
            if (shown > 0 && text.size() + 2 + name.size() + reason.size() + tail > budget)
                break;
            // A long name keeps its beginning and its end, which tell most
            // about where the file is.
            const size_t room = budget / 2 > reason.size() + 3 ? budget / 2 - reason.size() - 3 : 0;
            if (shown == 0)
                name = LPathShortened(name, room);
            const std::string item = name + reason;
            text += (shown == 0 ? ": " : ", ") + item;
            ++shown;
        }
        if (shown < list.size()) {
            text += " and " + std::to_string(list.size() - shown) + " more";
            if (shortened)
                *shortened = true;
        }
        return text + ".";
    };
    const std::string second = sentence(changed, " file may be incomplete in the container",
                                        " files may be incomplete in the container",
                                        leftOut.empty() ? kBudget : kBudget / 2);
    const std::string first =
        sentence(leftOut, " file could not be read and is not in the container",
                 " files could not be read and are not in the container",
                 second.empty() ? kBudget : kBudget - second.size() - 1);
    if (first.empty() || second.empty())
        return first + second;
    return first + " " + second;
}

void LCryptGetTopLevelFiles(const LCryptJobData& data, std::vector<std::string>& out) {
    std::unordered_set<std::string> folders;
    for (const LCryptFSFolder& f : data.folders)
        folders.insert(f.fullPath);
    for (const std::string& file : data.encryptFiles) {
        if (!folders.count(LPathFolderPart(file)))
            out.push_back(file);
    }
}

void LCryptGetFolderFiles(const LCryptJobData& data, std::vector<std::string>& out,
                          const std::string& folderFullPath) {
    for (const std::string& file : data.encryptFiles) {
        if (LPathFolderPart(file) == folderFullPath)
            out.push_back(file);
    }
}

LProcessResult Process(LProcessInterface& process, LEncryptProcess& job) {
    LCryptJobData& data = *job.data;
    const bool age = data.algorithm == kCryptAlgorithmAge;
    if (age)
        data.compress = false;  // an age file carries a tar archive, never a zip
    ZipCleanup zipCleanup{data};
    const int locationType = LGetSetting(zefsettings::kOutputLocationType);
    process.SetStatus("Encrypting...", 0);
    process.SetStatus("Preparing to encrypt", 1);
    process.SetProgress(0.0);
    switch (LCryptPrepareFileLists(data, [&process] { return process.IsToStop(); })) {
        case eProcessSuccess:
            break;
        case eProcessStopped:
            return eProcessStopped;
        default:
            data.errorText = "Compressing of files failed.";
            return eProcessError;
    }
    if (process.IsToStop())
        return eProcessStopped;
    // Refused before anything is written.
    data.errorText = CheckStoredNames(data);
    if (!data.errorText.empty())
        return eProcessError;

    // Output path
    const std::string startFolder = locationType == 2 ? LGetSetting(zefsettings::kOutputLocation)
                                                      : LGetSetting(zefsettings::kCryptoLastFolder);
    const bool noFolder = LPathFolderPart(data.path).empty();
    if (data.path.empty() || (noFolder && locationType != 2)) {
        const std::string proposed =
            LPathReplaceExtension(LPathFileName(data.path), age ? ".age" : ".cry");
        std::optional<std::string> chosen = LDialogs().SaveFile(
            "Please specify where to save encrypted file", startFolder, proposed,
            age ? LFileFilter{"age files", {"age"}} : LFileFilter{"ZEF files", {"zef"}});
        if (!chosen)
            return eProcessStopped;
        data.path = *chosen;
        LSetSetting(zefsettings::kCryptoLastFolder, LPathFolderPart(data.path));
    } else if (noFolder) {
        data.path = LPathJoin(startFolder, data.path);
    }
    if (std::string refusal = LCryptOutputRefusal(data.path); !refusal.empty()) {
        data.errorText = std::move(refusal);
        return eProcessError;
    }
    // The output must not take the place of a file it is made from (a
    // name inside a folder picked by the command line can be the input's
    // own: "notes.zef" encrypted into its folder).
    const std::string finalPath = LEqualsIgnoreCase(LPathExtension(data.path), ".app")
                                      ? data.path
                                      : LPathReplaceExtension(data.path, age ? ".age" : ".zef");
    if (std::string tooLong = OutputNameTooLong(finalPath); !tooLong.empty()) {
        data.errorText = std::move(tooLong);
        return eProcessError;
    }
    if (struct stat out{}; stat(finalPath.c_str(), &out) == 0 && S_ISREG(out.st_mode)) {
        const auto same = [&out](const std::string& item) {
            struct stat in {};
            return !item.empty() && stat(item.c_str(), &in) == 0 && in.st_dev == out.st_dev &&
                   in.st_ino == out.st_ino;
        };
        // The named inputs, and of the files found in folders those of the
        // output's name.
        const std::string_view name = AfterLastSlashView(finalPath);
        bool taken = std::any_of(data.inputItems.begin(), data.inputItems.end(), same);
        for (const auto* list : {&data.encryptFiles, &data.compressFiles}) {
            for (auto it = list->begin(); !taken && it != list->end(); ++it)
                taken = AfterLastSlashView(*it) == name && same(*it);
        }
        if (taken) {
            data.errorText = "\"" + finalPath +
                             "\" is one of the files to encrypt; the encrypted file needs a "
                             "name of its own.";
            return eProcessError;
        }
    }
    // The application's prompt reads one line.
    if (LEqualsIgnoreCase(LPathExtension(data.path), ".app") &&
        data.password.find_first_of("\r\n") != std::string::npos) {
        data.errorText =
            "A self-decrypting application cannot use a password with a line break: it "
            "reads the password as one line. Choose another password.";
        return eProcessError;
    }

    if (data.compress) {
        LProcessResult r = Compress(process, data);
        if (r != eProcessSuccess)
            return r;
    }

    process.SetStatus("Encrypting...", 0);
    const bool selfDecrypting = LEqualsIgnoreCase(LPathExtension(data.path), ".app");
    if (selfDecrypting && age) {
        data.errorText = kAgeNoSelfDecrypt;
        return eProcessError;
    }
    data.path = finalPath;
    {
        struct stat st {};
        uint64_t existing = 0;
        if (lstat(data.path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            existing = st.st_size;
        if (!EnoughSpace(LPathFolderPart(data.path), existing, data.totalBytes)) {
            data.errorText = "Not enough free space on target drive to create encrypted file";
            return eProcessError;
        }
    }
    if (data.password.empty()) {
        data.errorText = "There is no password.";
        return eProcessError;
    }

    LTempFolder temp;
    if (!temp.IsValid()) {
        data.errorText = "Could not write encrypted file.";
        return eProcessError;
    }
    if (!EnoughSpace(temp.Path(), 0, data.totalBytes)) {
        data.errorText = "Not enough free space on drive to create temp file";
        return eProcessError;
    }
    const std::string containerPath = LPathJoin(temp.Path(), "crypto");
    LFileDescriptor out(
        open(containerPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out.IsValid()) {
        data.errorText = "Could not write encrypted file.";
        return eProcessError;
    }

    if (age)
        return WriteAgeFile(process, data, out, containerPath);

    LContainerWriter writer(out.Get(), data.algorithm, data.password);
    struct stat outputBefore {};
    writer.SetFlushFollows(!selfDecrypting && lstat(data.path.c_str(), &outputBefore) == 0);
    const auto writeFailed = [&data]() {
        data.errorText = "Could not write encrypted file.";
        return eProcessError;
    };
    if (!writer.WriteHeader())
        return writeFailed();
    // after the compression's share of the bar, if any
    const double start = CompressionShare(data);
    const double step =
        data.encryptFiles.empty() ? 0.0 : (1.0 - start) / double(data.encryptFiles.size());
    double progress = start;

    // shownName: the file as the container stores it
    const auto encrypt = [&](const std::string& file,
                             const std::string& shownName) -> LProcessResult {
        process.SetStatus(LPathFileName(file).c_str(), 1);
        const LEncryptFileResult result = writer.EncryptFile(process, file, progress, step);
        if (!writer.Problem().empty() && result != LEncryptFileResult::WriteError) {
            data.inputProblems.push_back(
                {shownName, writer.Problem(), result == LEncryptFileResult::Skipped});
        }
        switch (result) {
            case LEncryptFileResult::Written:
            case LEncryptFileResult::Skipped:
                // many small files move the bar too
                process.SetProgress(progress);
                return eProcessSuccess;
            case LEncryptFileResult::Stopped:
                return eProcessStopped;
            case LEncryptFileResult::WriteError:
                return writeFailed();
        }
        return eProcessError;
    };

    std::vector<std::string> topLevel;
    LCryptGetTopLevelFiles(data, topLevel);
    // files of each folder, in the order of encryptFiles
    // (views into encryptFiles, which stays as it is from here on)
    std::unordered_map<std::string_view, std::vector<const std::string*>> byFolder;
    for (const std::string& file : data.encryptFiles) {
        byFolder[LPathFolderView(file)].push_back(&file);
    }
    {
        // The same order as below, so that the workers open and read the
        // files ahead of the records.
        std::vector<std::string> order = topLevel;
        for (const LCryptFSFolder& folder : data.folders) {
            if (auto it = byFolder.find(folder.fullPath); it != byFolder.end()) {
                for (const std::string* file : it->second)
                    order.push_back(*file);
            }
        }
        writer.ReadAhead(std::move(order));
    }
    for (const std::string& file : topLevel) {
        if (process.IsToStop())
            return eProcessStopped;
        if (LProcessResult r = encrypt(file, LPathFileName(file)); r != eProcessSuccess)
            return r;
        if (process.IsToStop())
            return eProcessStopped;
    }
    for (const LCryptFSFolder& folder : data.folders) {
        if (process.IsToStop())
            return eProcessStopped;
        if (!writer.WriteFolder(folder.relativePath))
            return writeFailed();
        auto it = byFolder.find(folder.fullPath);
        if (it == byFolder.end())
            continue;
        std::string shownFolder = folder.relativePath;
        if (!shownFolder.empty() && shownFolder[0] == '/')
            shownFolder.erase(0, 1);
        for (const std::string* file : it->second) {
            if (process.IsToStop())
                return eProcessStopped;
            if (LProcessResult r = encrypt(*file, LPathJoin(shownFolder, LPathFileName(*file)));
                r != eProcessSuccess)
                return r;
        }
    }
    // Nothing could be read: a container with nothing in it, or only the
    // folders the files were in, is no output, and must not take the place
    // of a file that is there. (An archive of compressed files with nothing
    // in it is in the count too.)
    const uint32_t emptyArchive = data.compress && data.compressFiles.empty() ? 1 : 0;
    if (!data.inputProblems.empty() && writer.FileCount() <= emptyArchive) {
        data.errorText = LCryptInputProblemsText(data.inputProblems);
        return eProcessError;
    }
    // What replaces an existing file or application must be on the disk
    // before the rename, or a crash could leave an empty file in its place.
    struct stat existingOutput {};
    const bool replacing = lstat(data.path.c_str(), &existingOutput) == 0;
    if (!writer.Finish() || (replacing && !LFsync(out.Get())) || !out.Close())
        return writeFailed();
    // A stop that came while the file was flushed (no window is served
    // meanwhile) is still taken: the file at the output path stays.
    if (process.IsToStop())
        return eProcessStopped;

    if (!selfDecrypting) {
        // Onto another file system this is a copy, which can take long.
        if (!LMoveAcrossFileSystems(containerPath, data.path,
                                    [&process] { return process.IsToStop(); })) {
            if (errno == ECANCELED)
                return eProcessStopped;
            data.errorText = "Could not move file to \"" + data.path + "\".";
            return eProcessError;
        }
    } else {
        LPackFileData pack;
        pack.outputPath = data.path;
        pack.containerPath = containerPath;
        // The builder assembles the application beside the output and swaps
        // it in only when complete, so a failed build leaves nothing partial
        // behind and whatever the user had at the output path stays.
        const LProcessResult built = Process(process, pack);
        if (built == eProcessStopped)
            return eProcessStopped;
        if (built != eProcessSuccess) {
            data.errorText = "Could not create self unpacking file.";
            return eProcessError;
        }
    }
    process.SetProgress(1.0);
    if (!data.inputProblems.empty()) {
        // The container holds everything else; the person must know what
        // is missing before relying on it.
        data.errorText = LCryptInputProblemsText(data.inputProblems);
        return eProcessError;
    }
    return eProcessSuccess;
}

LProcessResult Process(LProcessInterface& process, LDecryptProcess& job) {
    LCryptJobData& data = *job.data;
    if (data.path.empty())
        return eProcessError;
    process.SetStatus("Decrypting...", 0);
    process.SetStatus("Preparing to decrypt", 1);
    process.SetProgress(0.0);
    // A pipe or device is refused before anything is asked or waits on it.
    const std::string problem = LContainerOpenProblem(data.path);
    if (!problem.empty()) {
        process.SetError(problem.c_str());
        return eProcessError;
    }
    const int locationType = LGetSetting(zefsettings::kOutputLocationType);

    if (data.outputFolder.empty()) {
        if (!data.selfDecrypt) {
            if (locationType == 1)
                data.outputFolder = LPathFolderPart(data.path);
            if (locationType == 2)
                data.outputFolder = LGetSetting(zefsettings::kOutputLocation);
        }
        if (data.outputFolder.empty()) {
            std::optional<std::string> chosen =
                LDialogs().ChooseFolder("Please specify folder to decrypt files to.",
                                        LGetSetting(zefsettings::kLastOutputFolder));
            if (!chosen)
                return eProcessStopped;
            data.outputFolder = *chosen;
            LSetSetting(zefsettings::kLastOutputFolder, data.outputFolder);
        }
    }
    if (data.password.empty()) {
        std::optional<std::string> password = LAskDecryptPassword();
        if (!password)
            return eProcessStopped;
        data.password = *password;
    }

    // Overwrite state of this run
    bool checked = false;
    bool skipAll = false;
    LOverwriteDecision last = LOverwriteDecision::Overwrite;
    LContainerReadOptions options;
    options.password = data.password;
    options.outputFolder = data.outputFolder;
    options.overwriteAll = data.overwriteAll;
    const auto askOverwrite = [&](const std::string& target) {
        if (checked)
            return skipAll ? LOverwriteDecision::Skip : last;
        LMessageBoxRequest box;
        box.title = "File Exists";
        box.text = "File \"" + target + "\" already exists. Click 'Overwrite' to overwrite it.";
        box.buttons = {"Overwrite", "No", "Cancel"};
        box.checkBoxText = "Do this for each file or folder.";
        box.icon = LMessageIcon::Question;
        LMessageBoxAnswer answer = LDialogs().MessageBox(box);
        checked = answer.checked;
        last = answer.button == 0   ? LOverwriteDecision::Overwrite
               : answer.button == 1 ? LOverwriteDecision::Skip
                                    : LOverwriteDecision::Cancel;
        if (last == LOverwriteDecision::Skip && checked)
            skipAll = true;
        return last;
    };

    options.askOverwrite = askOverwrite;

    if (LIsAgeFile(data.path)) {
        LAgeReadOptions ageOptions;
        ageOptions.password = data.password;
        ageOptions.fileKey = data.ageFileKey;
        ageOptions.outputFolder = data.outputFolder;
        ageOptions.overwriteAll = data.overwriteAll;
        ageOptions.askOverwrite = askOverwrite;
        const LAgeResult read = LAgeReadFile(data.path, ageOptions, process);
        if (read.result == eProcessError)
            process.SetError(read.errorText.c_str());
        else if (read.result == eProcessStopped && !read.notCreatedText.empty())
            process.SetError(read.notCreatedText.c_str());
        return read.result;
    }
    LContainerReadResult read = LContainerRead(data.path, options, process);
    switch (read.error) {
        case LContainerReadError::None:
            return eProcessSuccess;
        case LContainerReadError::Stopped:
            // What was passed over before the stop is still named.
            if (!read.errorText.empty())
                process.SetError(read.errorText.c_str());
            return eProcessStopped;
        case LContainerReadError::InvalidHeader:
            return eProcessError;
        case LContainerReadError::InvalidPassword:
        case LContainerReadError::Damaged:
        case LContainerReadError::OutputFolder:
        case LContainerReadError::NotAContainer:
        case LContainerReadError::WriteFailed:
        case LContainerReadError::NotCreated:
            process.SetError(read.errorText.c_str());
            return eProcessError;
    }
    return eProcessError;
}
