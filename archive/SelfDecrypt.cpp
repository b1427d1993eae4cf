#include "archive/SelfDecrypt.h"

#include <sys/stat.h>

#include "archive/ZipTool.h"
#include "util/Folder.h"
#include "util/Path.h"
#include "util/Resources.h"
#include "util/TempFile.h"

LProcessResult Process(LProcessInterface& process, const LPackFileData& data) {
    (void)process;
    if (data.outputPath.empty() || data.containerPath.empty())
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
    std::string templateApp = LPathJoin(unpacked.Path(), "template.app");
    if (!LPathIsFolder(templateApp) || LPathIsSymbolicLink(templateApp))
        return eProcessError;

    // The copy keeps the template's modes (the launcher and the program stay
    // executable); nothing is opened up for other users.
    if (!LCopyTree(templateApp, data.outputPath))
        return eProcessError;

    std::string target = LPathJoin(data.outputPath, kSelfDecryptContainerName);
    if (!LCreateFolder(LPathFolderPart(target), true))
        return eProcessError;
    if (!LMoveAcrossFileSystems(data.containerPath, target))
        return eProcessError;
    if (chmod(target.c_str(), 0666 & ~LCurrentUmask()) != 0)
        return eProcessError;
    return eProcessSuccess;
}
