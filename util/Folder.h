#pragma once
// Folder and file-system helpers.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

// Creates the folder (mode 0777 reduced by the umask), with missing parents
// when parents is set. True when the folder exists afterwards.
bool LCreateFolder(const std::string& path, bool parents);
// Deletes a file, link or whole tree. Links are removed, never followed,
// so nothing outside the tree is touched. True when nothing is left.
bool LDeleteTree(const std::string& path);
// Deletes everything inside the folder open as dirFd, the same way; the
// folder itself stays. True when it is empty.
bool LEmptyFolderAt(int dirFd);
// Copies a tree: folders recursively (created with parents), symbolic links
// as links, regular files in 8192-byte blocks keeping modification time and
// mode (without set-id and sticky bits, reduced by the umask). Existing
// files are overwritten.
bool LCopyTree(const std::string& source, const std::string& destination);
// Copies one regular file the same way. A stop query, when given, is asked
// between blocks; a stop ends the copy (false, errno ECANCELED).
bool LCopyFile(const std::string& source, const std::string& destination,
               const std::function<bool()>& isToStop = {});
// Renames; where that fails across file systems, copies to a temporary
// name in the destination folder, renames that into place and removes the
// source. Works for files and folder trees. A stop during the copy of a
// file (isToStop, as above) removes the copy and leaves source and
// destination as they were: false with errno ECANCELED.
bool LMoveAcrossFileSystems(const std::string& source, const std::string& destination,
                            const std::function<bool()>& isToStop = {});
// Free bytes available to the user on the volume holding path
// (f_bavail * f_frsize); false when it cannot be determined.
bool LFreeBytes(const std::string& path, uint64_t& bytes);
// Size of a file (following links); false when it cannot be read.
bool LFileSize(const std::string& path, uint64_t& bytes);
// Why a file of this mode (as lstat or fstat gives it) is not read as a
// regular file: "Is a named pipe", "Is a socket", "Is a device", ...
const char* LNotRegularFileReason(mode_t mode);
// The current umask, read without leaving it changed.
mode_t LCurrentUmask();
// Takes from a regular file (not a link) the mode bits the umask takes
// away, as a tool that sets modes (unzip) may have given them. By its
// path: no permission on the file itself is needed, so the path must lie
// in a folder nobody else can change.
void LLimitModeToUmask(const std::string& path);
