#include "archive/SelfDecrypt.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "archive/ZipTool.h"
#include "util/FileDescriptor.h"
#include "util/Folder.h"
#include "util/Path.h"
#include "util/Resources.h"
#include "util/TempFile.h"

namespace {

std::string AbsoluteWithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    std::error_code error;
    if (!path.empty() && path[0] != '/') {
        std::filesystem::path absolute = std::filesystem::absolute(path, error);
        if (!error)
            path = absolute.string();
    }
    return path;
}

// Puts the finished application at output. Whatever was there before is
// replaced only now, when the new application is complete, so a failed
// build leaves it as it was.
bool PutInPlace(const std::string& built, const std::string& output, const std::string& scratch) {
    // Nothing there yet (or an empty folder).
    if (rename(built.c_str(), output.c_str()) == 0)
        return true;
    // An earlier build or another entry: swap atomically; the old entry
    // then lies in the scratch folder, which the caller removes.
    if (renameat2(AT_FDCWD, built.c_str(), AT_FDCWD, output.c_str(), RENAME_EXCHANGE) == 0)
        return true;
    // File systems without the exchange: move the old entry aside first.
    const std::string old = LPathJoin(scratch, "previous");
    if (rename(output.c_str(), old.c_str()) != 0)
        return false;
    if (rename(built.c_str(), output.c_str()) != 0) {
        rename(old.c_str(), output.c_str());
        return false;
    }
    return true;
}

// Flushes every regular file of a tree to the disk (links not followed).
bool SyncTree(const std::string& path, int depth = 0) {
    struct stat st;
    if (depth > 64 || lstat(path.c_str(), &st) != 0)
        return false;
    if (S_ISREG(st.st_mode)) {
        LFileDescriptor file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        return file.IsValid() && LFsync(file.Get());
    }
    if (!S_ISDIR(st.st_mode))
        return true;
    std::error_code error;
    bool ok = true;
    for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
        if (!SyncTree(entry.path().string(), depth + 1))
            ok = false;
    }
    return ok && !error;
}

}  // namespace

bool LIsSelfDecryptingApplication(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return lstat(LPathJoin(path, "AppRun").c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           lstat(LPathJoin(path, kSelfDecryptContainerName).c_str(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

LProcessResult Process(LProcessInterface& process, const LPackFileData& data) {
    if (data.outputPath.empty() || data.containerPath.empty())
        return eProcessError;
    const std::string output = AbsoluteWithoutTrailingSlash(data.outputPath);
    if (output == "/")
        return eProcessError;

    std::string templateArchive = LFindResource(kSelfDecryptTemplateResource);
    if (templateArchive.empty())
        return eProcessError;

    // The unpacked template lives only for this build.
    LTempFolder unpacked;
    if (!unpacked.IsValid())
        return eProcessError;
    if (!LZipExtractAll(templateArchive, unpacked.Path()))
        return eProcessError;
    const std::string templateApp = LPathJoin(unpacked.Path(), "template.app");
    if (!LPathIsFolder(templateApp) || LPathIsSymbolicLink(templateApp))
        return eProcessError;

    // The application is put together in a private folder beside the
    // output (same file system, so it can be renamed into place). The copy
    // keeps the template's modes: the launcher and the program stay
    // executable and nothing is opened up for other users.
    const std::string parent = LPathFolderPart(output);
    if (!LCreateFolder(parent, true))
        return eProcessError;
    LTempFolder scratch(parent);
    if (!scratch.IsValid())
        return eProcessError;
    const std::string built = LPathJoin(scratch.Path(), "application");
    if (!LCopyTree(templateApp, built))
        return eProcessError;

    const std::string target = LPathJoin(built, kSelfDecryptContainerName);
    if (!LCreateFolder(LPathFolderPart(target), true))
        return eProcessError;
    if (!LMoveAcrossFileSystems(data.containerPath, target,
                                [&process] { return process.IsToStop(); }))
        return errno == ECANCELED ? eProcessStopped : eProcessError;
    if (chmod(target.c_str(), 0666 & ~LCurrentUmask()) != 0)
        return eProcessError;
    // An application that replaces an earlier one is on the disk first; a
    // folder that is not one of ours is never replaced.
    struct stat existing;
    if (lstat(output.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode) && !LIsSelfDecryptingApplication(output))
            return eProcessError;
        if (!SyncTree(built))
            return eProcessError;
        // A stop that came while it was flushed keeps the earlier one.
        if (process.IsToStop())
            return eProcessStopped;
    }
    if (!PutInPlace(built, output, scratch.Path()))
        return eProcessError;
    return eProcessSuccess;
}
