#include "container/Flows.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "archive/ZipTool.h"
#include "container/CryptJob.h"
#include "container/age/AgeContainer.h"
#include "settings/SettingsKeys.h"
#include "task/JobRunner.h"
#include "task/UserDialogs.h"
#include "util/FileDescriptor.h"
#include "util/Folder.h"
#include "util/Path.h"
#include "util/TempFile.h"

namespace {

constexpr const char* kAppTitle = "ZEF Encryption Software";
constexpr const char* kEachFile = "Do this for each file or folder.";

LProcessResult ShowSuccessfulDecryption() {
    LAlert("Decryption Successful", "All files decrypted successfully.");
    return eProcessSuccess;
}

bool EntryExists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// An archive entry may be extracted when its name stays inside the output
// folder and none of its folders there is anything but a folder (unzip
// would write through a link). "" when it may; otherwise why not.
std::string EntryProblem(const std::string& outputFolder, const std::string& name) {
    if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos)
        return "its name is not a relative path";
    std::string folder = outputFolder;
    size_t begin = 0;
    for (;;) {
        const size_t end = name.find('/', begin);
        const std::string part = name.substr(begin, end == std::string::npos ? end : end - begin);
        if (part == "..")
            return "its name leads out of the output folder";
        if (end == std::string::npos)
            return std::string();
        folder = LPathJoin(folder, part);
        struct stat st {};
        if (lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            return "\"" + name.substr(0, end) + "\" is not a folder";
        begin = end + 1;
    }
}

// Creates the folders of an entry's name below the output folder (each
// checked to be a folder, never a link).
bool MakeEntryFolders(const std::string& outputFolder, const std::string& name) {
    std::string folder = outputFolder;
    for (size_t end = name.find('/'); end != std::string::npos; end = name.find('/', end + 1)) {
        folder = LPathJoin(outputFolder, name.substr(0, end));
        if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
        struct stat st {};
        if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
    }
    return true;
}

// Flushes a regular file to disk (before it replaces an old one). The
// archive may give it a mode without read permission: then it is opened
// for writing.
bool FlushFile(const std::string& path) {
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    LFileDescriptor fd(open(path.c_str(), O_RDONLY | kFlags));
    if (!fd.IsValid() && errno == EACCES)
        fd.Reset(open(path.c_str(), O_WRONLY | kFlags));
    if (!fd.IsValid())
        return errno == ELOOP;  // a link: nothing to flush
    return LFsync(fd.Get());
}

// Offers to unpack "crypted.zip" in the output folder. Stopped when the
// user cancelled an overwrite question; an error (already shown, naming
// the entries) when some entries could not be extracted.
LProcessResult OfferDecompress(const std::string& outputFolder) {
    const std::string archive = LPathJoin(outputFolder, "crypted.zip");
    struct stat archiveStat {};
    if (lstat(archive.c_str(), &archiveStat) != 0 || !S_ISREG(archiveStat.st_mode))
        return eProcessSuccess;
    LMessageBoxRequest offer;
    offer.title = "Decompress";
    offer.text =
        "Some of the files were compressed before encryption.  would you like to extract them "
        "now?";
    offer.buttons = {"Decompress", "Leave Compressed"};
    offer.icon = LMessageIcon::Question;
    if (LDialogs().MessageBox(offer).button != 0)
        return eProcessSuccess;

    LZipFileIterator entries(archive);
    if (!entries.IsValid()) {
        // Damaged or cut short: there is nothing to unpack, and no success
        // to report either.
        LAlert(kAppTitle,
               "Could not extract \"crypted.zip\": it is not a readable zip archive. It is left "
               "in \"" +
                   outputFolder + "\".",
               LMessageIcon::Critical);
        return eProcessError;
    }
    // Each entry is unpacked into a private folder inside the output folder
    // (same file system) and renamed into place when whole: an old file is
    // replaced only by a complete new one, a planted file or link is
    // replaced, never written through.
    LTempFolder staging(outputFolder);
    if (!staging.IsValid()) {
        LAlert(kAppTitle,
               "Could not extract \"crypted.zip\": no temporary folder could be made in \"" +
                   outputFolder + "\".",
               LMessageIcon::Critical);
        return eProcessError;
    }
    std::vector<std::pair<std::string, std::string>> failed;  // entry name, reason
    const std::vector<std::string> names = entries.Names();
    // Under a progress window: one unzip run for each entry takes a while
    // for many files, and a stop ends it between entries or inside one.
    const auto unpack = [&](LProcessInterface& process) {
        bool forAll = false;
        int lastAnswer = 0;  // 0 Overwrite, 1 Skip
        for (size_t i = 0; i < names.size(); ++i) {
            if (process.IsToStop())
                return eProcessStopped;
            process.SetProgress(double(i) / double(names.size()));
            const std::string& name = names[i];
            if (name.empty() || name.back() == '/')
                continue;  // folders come with their files
            process.SetStatus(name.c_str(), 0);
            const std::string problem = EntryProblem(outputFolder, name);
            if (!problem.empty()) {
                failed.emplace_back(name, problem);
                continue;
            }
            const std::string target = LPathJoin(outputFolder, name);
            // An entry of the archive's own name would replace it while
            // the entries after it are still in it.
            struct stat there {};
            if (lstat(target.c_str(), &there) == 0 && there.st_dev == archiveStat.st_dev &&
                there.st_ino == archiveStat.st_ino) {
                failed.emplace_back(name, "it is the archive being extracted");
                continue;
            }
            const bool existed = EntryExists(target);
            if (existed) {
                int answer = lastAnswer;
                if (!forAll) {
                    LMessageBoxRequest box;
                    box.title = "File Exists";
                    box.text =
                        "File \"" + name + "\" already exists.  Click 'Overwrite' to overwrite it.";
                    box.buttons = {"Overwrite", "Skip", "Cancel"};
                    box.checkBoxText = kEachFile;
                    box.icon = LMessageIcon::Question;
                    LMessageBoxAnswer reply = LDialogs().MessageBox(box);
                    if (reply.button != 0 && reply.button != 1)
                        return eProcessStopped;
                    answer = reply.button;
                    if (reply.checked) {
                        forAll = true;
                        lastAnswer = answer;
                    }
                }
                if (answer == 1)
                    continue;
            }
            // unzip leaves a member it fails on (cut short, a wrong checksum)
            // behind: here only in the private folder, which is emptied.
            const std::string staged = LPathJoin(staging.Path(), name);
            const LProcessResult extracted = LZipExtract(process, archive, name, staging.Path());
            if (extracted == eProcessStopped) {
                LDeleteTree(staged);
                return eProcessStopped;
            }
            if (extracted != eProcessSuccess) {
                failed.emplace_back(name, "unzip could not extract it");
                LDeleteTree(staged);
                continue;
            }
            struct stat st {};
            if (lstat(staged.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
                failed.emplace_back(name, "unzip could not extract it");
                LDeleteTree(staged);
                continue;
            }
            // unzip restores the modes stored in the archive; like every
            // file Zef writes, an extracted file gets no mode bits that the
            // umask takes away (the staging folder is private).
            LLimitModeToUmask(staged);
            if (!MakeEntryFolders(outputFolder, name)) {
                failed.emplace_back(name, "its folder could not be created");
                LDeleteTree(staged);
                continue;
            }
            struct stat old {};
            if (lstat(target.c_str(), &old) == 0 && S_ISDIR(old.st_mode)) {
                failed.emplace_back(name, "a folder of that name is in the way");
                LDeleteTree(staged);
                continue;
            }
            if ((existed && !FlushFile(staged)) || !LRename(staged.c_str(), target.c_str())) {
                failed.emplace_back(name, std::strerror(errno));
                LDeleteTree(staged);
            }
        }
        process.SetProgress(1.0);
        return eProcessSuccess;
    };
    const LProcessResult unpacked = LCurrentJobRunner().Run("Decompressing files", unpack);
    if (unpacked == eProcessStopped)
        return eProcessStopped;
    if (unpacked != eProcessSuccess && failed.empty()) {
        LAlert(kAppTitle, "Could not extract \"crypted.zip\".", LMessageIcon::Critical);
        return eProcessError;
    }
    if (!failed.empty()) {
        std::string text = std::to_string(failed.size()) +
                           (failed.size() == 1 ? " file" : " files") +
                           " could not be extracted from \"crypted.zip\": ";
        constexpr size_t kShown = 10;
        for (size_t i = 0; i < failed.size() && i < kShown; ++i)
            text += (i > 0 ? ", " : "") + failed[i].first + " (" + failed[i].second + ")";
        if (failed.size() > kShown)
            text += ", and " + std::to_string(failed.size() - kShown) + " more";
        LAlert(kAppTitle, text + ".", LMessageIcon::Critical);
        return eProcessError;
    }
    return eProcessSuccess;
}

bool HasExtension(const std::string& path, const char* extension) {
    return LEqualsIgnoreCase(LPathExtension(path), extension);
}

}  // namespace

LProcessResult LEncryptDroppedFiles(const std::vector<std::string>& paths) {
    if (paths.empty())
        return eProcessStopped;
    LCryptJobData data;
    data.inputItems = paths;
    // A folder may come with a trailing '/': the output is named after the
    // folder, not after an empty last component (".zef").
    std::string first = paths.front();
    while (first.size() > 1 && first.back() == '/')
        first.pop_back();
    const std::string outputName = LPathReplaceExtension(first, ".zef");
    switch (LGetSetting(zefsettings::kOutputLocationType)) {
        case 1:
            data.path = outputName;
            break;
        case 2:
            data.path =
                LPathJoin(LGetSetting(zefsettings::kOutputLocation), LPathFileName(outputName));
            break;
        default: {
            std::optional<std::string> folder = LDialogs().ChooseFolder(
                "Browse for output folder", LGetSetting(zefsettings::kCryptoLastFolder));
            if (!folder)
                return eProcessStopped;
            data.path = LPathJoin(*folder, LPathFileName(outputName));
            break;
        }
    }
    // The name comes from the first dropped file alone: an earlier
    // container of another file of that name (photo.png and photo.jpg)
    // is not replaced without asking.
    if (LPathExists(data.path)) {
        LMessageBoxRequest box;
        box.title = "Output File Conflict";
        box.text = "File \"" + data.path + "\" already exists. Do you wish to overwrite it?";
        box.buttons = {"Overwrite", "Cancel"};
        box.icon = LMessageIcon::Question;
        if (LDialogs().MessageBox(box).button != 0)
            return eProcessStopped;
    }
    std::optional<std::string> password = LAskEncryptPassword();
    if (!password)
        return eProcessStopped;
    data.password = *password;

    LEncryptProcess job{&data};
    const LProcessResult result = LRunJob("Encrypting files", job);
    if (result == eProcessStopped)
        return eProcessStopped;
    if (result != eProcessSuccess) {
        // The reason (for example the files left out) follows the message.
        LAlert(kAppTitle,
               data.errorText.empty() ? std::string("Encryption aborted due to errors")
                                      : "Encryption aborted due to errors\n" + data.errorText,
               LMessageIcon::Critical);
        return eProcessError;
    }
    if (!LGetSetting(zefsettings::kShowSuccessEncrypt)) {
        LMessageBoxRequest box;
        box.title = "ZEF Encryption";
        box.text = "Encrypt process finished successfully";
        box.checkBoxText = "Do not show again.";
        box.icon = LMessageIcon::Information;
        LMessageBoxAnswer answer = LDialogs().MessageBox(box);
        LSetSetting(zefsettings::kShowSuccessEncrypt, answer.checked);
    }
    return eProcessSuccess;
}

LProcessResult LDecryptChosenFile(const std::string& chosenPath) {
    std::string path = chosenPath;
    if (path.empty()) {
        std::optional<std::string> chosen = LDialogs().OpenFile(
            "Select file to decrypt", LGetSetting(zefsettings::kLastInputFolder),
            LFileFilter{"ZEF files", {"zef", "age"}});
        if (!chosen)
            return eProcessStopped;
        path = *chosen;
    }
    if (!HasExtension(path, ".zef") && !HasExtension(path, ".cry") && !HasExtension(path, ".age")) {
        LAlert(kAppTitle, "Not a valid ZEF or CRY file", LMessageIcon::Warning);
        return eProcessError;
    }
    LCryptJobData data;
    data.path = path;
    LSetSetting(zefsettings::kLastInputFolder, LPathFolderPart(path));

    // A pipe or device is refused before anything waits on it.
    // So is a container too damaged to check a password against: no
    // password would ever fit.
    const std::string problem =
        LIsAgeFile(path) ? LContainerOpenProblem(path) : LContainerHeaderProblem(path);
    if (!problem.empty()) {
        LAlert(kAppTitle, problem, LMessageIcon::Warning);
        return eProcessError;
    }
    // After a wrong password the user may try again; Cancel ends.
    std::optional<std::string> password;
    for (;;) {
        password = LAskDecryptPassword();
        if (!password)
            return eProcessStopped;
        bool fits = true;
        if (LIsAgeFile(path)) {
            // The key takes a while to derive (longer still for a high work
            // factor): under a progress window with Cancel, not a frozen one.
            // The key unwrapped here goes to the decryption, which would
            // otherwise derive it a second time.
            std::optional<bool> checked;
            const LProcessResult ran =
                LCurrentJobRunner().Run("Checking the password", [&](LProcessInterface& process) {
                    checked = LAgeCheckPassword(path, *password, process, &data.ageFileKey);
                    return checked ? eProcessSuccess : eProcessStopped;
                });
            if (!checked && ran == eProcessStopped)
                return eProcessStopped;
            // Not run at all (no window to run it under): the decryption
            // tells about a wrong password.
            fits = checked.value_or(true);
        } else {
            fits = LCryptCheckPassword(path, *password);
        }
        if (fits)
            break;
        LAlert(kAppTitle, "Invalid Password", LMessageIcon::Warning);
    }

    std::string folder;
    switch (LGetSetting(zefsettings::kOutputLocationType)) {
        case 1:
            folder = LPathFolderPart(path);
            break;
        case 2:
            folder = LGetSetting(zefsettings::kOutputLocation);
            break;
        default: {
            std::optional<std::string> chosen =
                LDialogs().ChooseFolder("Please specify folder to decrypt files to.",
                                        LGetSetting(zefsettings::kLastOutputFolder));
            if (!chosen)
                return eProcessStopped;
            folder = *chosen;
            LSetSetting(zefsettings::kLastOutputFolder, folder);
            break;
        }
    }
    data.outputFolder = folder;
    data.password = *password;

    LDecryptProcess job{&data};
    const LProcessResult result = LRunJob("Decrypting files", job);
    if (result == eProcessStopped)
        return eProcessStopped;
    if (result != eProcessSuccess) {
        LAlert(kAppTitle, "Decryption aborted due to errors", LMessageIcon::Critical);
        return eProcessError;
    }
    const LProcessResult unpacked = OfferDecompress(data.outputFolder);
    if (unpacked != eProcessSuccess)
        return unpacked;
    return ShowSuccessfulDecryption();
}

LProcessResult LDecryptDroppedFiles(const std::vector<std::string>& paths) {
    bool failed = false;
    bool anyContainer = false;
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        if (!HasExtension(path, ".zef") && !HasExtension(path, ".age"))
            continue;
        anyContainer = true;
        LCryptJobData data;
        data.path = path;
        LDecryptProcess job{&data};
        const LProcessResult result = LRunJob("Decrypting files", job);
        if (result == eProcessStopped)
            return eProcessStopped;
        if (result == eProcessSuccess)
            continue;
        if (i + 1 == paths.size()) {
            LAlert("Decryption Error", "Decryption of file \"" + path + "\" failed due to error.",
                   LMessageIcon::Critical);
            return eProcessError;
        }
        LMessageBoxRequest box;
        box.title = "Decryption Error";
        box.text = "Decryption of file \"" + path +
                   "\" failed due to error.  Continue decrypting other files?";
        box.buttons = {"Continue", "Cancel"};
        box.icon = LMessageIcon::Critical;
        if (LDialogs().MessageBox(box).button != 0)
            return eProcessError;
        failed = true;  // continued, but the drop as a whole did not succeed
    }
    if (failed)
        return eProcessError;
    if (!anyContainer) {
        // Nothing was decrypted: no success to report.
        LAlert("Decryption Error", kNoDroppedContainerText, LMessageIcon::Warning);
        return eProcessError;
    }
    return ShowSuccessfulDecryption();
}

LProcessResult LDecryptContainerByPath(const std::string& path) {
    LCryptJobData data;
    data.path = path;
    LDecryptProcess job{&data};
    const LProcessResult result = LRunJob("Decrypting files", job);
    if (result != eProcessSuccess && result != eProcessStopped) {
        LAlert(kAppTitle, "Decryption aborted due to errors", LMessageIcon::Critical);
        return eProcessError;
    }
    return result;
}
