#include "container/Flows.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/ZipTool.h"
#include "container/CryptJob.h"
#include "settings/SettingsKeys.h"
#include "task/JobRunner.h"
#include "task/UserDialogs.h"
#include "util/FileDescriptor.h"
#include "util/Folder.h"
#include "util/Path.h"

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
// folder and none of its folders there is a symbolic link (unzip would
// write through it).
bool EntryIsSafe(const std::string& outputFolder, const std::string& name) {
    if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos)
        return false;
    std::string folder = outputFolder;
    size_t begin = 0;
    for (;;) {
        const size_t end = name.find('/', begin);
        const std::string part = name.substr(begin, end == std::string::npos ? end : end - begin);
        if (part == "..")
            return false;
        if (end == std::string::npos)
            return true;
        folder = LPathJoin(folder, part);
        struct stat st {};
        if (lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            return false;
        begin = end + 1;
    }
}

// unzip restores the modes stored in the archive; like every file Zef
// writes, an extracted file gets no mode bits that the umask takes away.
void LimitModeToUmask(const std::string& path) {
    LFileDescriptor fd(
        open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (!fd.IsValid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    const mode_t allowed = 0777 & ~LCurrentUmask();
    if ((st.st_mode & 07777 & ~allowed) != 0)
        fchmod(fd.Get(), st.st_mode & allowed);
}

// Offers to unpack "crypted.zip" in the output folder. Stopped when the
// user cancelled an overwrite question.
LProcessResult OfferDecompress(const std::string& outputFolder) {
    const std::string archive = LPathJoin(outputFolder, "crypted.zip");
    struct stat st {};
    if (lstat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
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
    bool forAll = false;
    int lastAnswer = 0;  // 0 Overwrite, 1 Skip
    for (const std::string& name : entries.Names()) {
        if (name.empty() || name.back() == '/')
            continue;  // folders come with their files
        if (!EntryIsSafe(outputFolder, name))
            continue;
        const std::string target = LPathJoin(outputFolder, name);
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
            // a link is replaced, never written through
            struct stat st {};
            if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                unlink(target.c_str());
        }
        // unzip leaves a member it fails on (cut short, a wrong checksum)
        // in place, with the mode the archive asked for: one it created is
        // removed again.
        if (!LZipExtract(archive, name, outputFolder) && !existed)
            unlink(target.c_str());
        LimitModeToUmask(target);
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
    const std::string outputName = LPathReplaceExtension(paths.front(), ".zef");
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
            LFileFilter{"ZEF files", {"zef"}});
        if (!chosen)
            return eProcessStopped;
        path = *chosen;
    }
    if (!HasExtension(path, ".zef") && !HasExtension(path, ".cry")) {
        LAlert(kAppTitle, "Not a valid ZEF or CRY file", LMessageIcon::Warning);
        return eProcessError;
    }
    LCryptJobData data;
    data.path = path;
    LSetSetting(zefsettings::kLastInputFolder, LPathFolderPart(path));

    std::optional<std::string> password = LAskDecryptPassword();
    if (!password)
        return eProcessStopped;
    if (!LCryptCheckPassword(path, *password)) {
        LAlert(kAppTitle, "Invalid Password", LMessageIcon::Warning);
        return eProcessError;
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
    if (OfferDecompress(data.outputFolder) == eProcessStopped)
        return eProcessStopped;
    return ShowSuccessfulDecryption();
}

LProcessResult LDecryptDroppedFiles(const std::vector<std::string>& paths) {
    bool failed = false;
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        if (!HasExtension(path, ".zef"))
            continue;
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
