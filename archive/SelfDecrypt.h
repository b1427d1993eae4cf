#pragma once
// Builds a self-decrypting application: a copy of the template application
// (resources/zip/template.zip, folder template.app) that carries a
// container at Contents/Resources/target.zef.

#include <string>

#include "task/ProcessInterface.h"

struct LPackFileData {
    std::string outputPath;     // the application to create, NAME.app
    std::string containerPath;  // the finished container; moved, not copied
};

// The place of the container inside an application.
inline constexpr const char kSelfDecryptContainerName[] = "Contents/Resources/target.zef";
// The template archive among the product's resources.
inline constexpr const char kSelfDecryptTemplateResource[] = "resources/zip/template.zip";

// True when path is a self-decrypting application made here: a folder
// (not a link) with AppRun and Contents/Resources/target.zef in it.
bool LIsSelfDecryptingApplication(const std::string& path);

// 0 when the application was built, 2 when it could not be, 1 when a stop
// ended the copy of the container onto another file system (the only stop
// query; no status or progress calls). An earlier application at the
// output path is replaced; any other folder there is left alone (result 2).
LProcessResult Process(LProcessInterface& process, const LPackFileData& data);
