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

// 0 when the application was built, 2 when it could not be. Makes no
// status, progress or stop calls. Existing files at the output path are
// overwritten and an earlier container there is replaced.
LProcessResult Process(LProcessInterface& process, const LPackFileData& data);
