#pragma once
// Zef's private temporary folders carry their maker in their name,
// "zef-PID-START-SYSTEM-XXXXXX": the process id, the process start time
// (so a reused process id is told apart), and a tag of the host and process
// id namespace (so a folder made on another machine or in another container
// sharing the folder is never judged by our process table). A folder whose
// maker is gone, after a crash or a kill, is stale: it may hold plaintext
// (a "crypted.zip" of a compressing encryption), and the next start of Zef
// removes it.

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "util/TempFile.h"

struct LTempFolderMaker {
    pid_t pid = 0;
    uint64_t startTime = 0;  // clock ticks since boot; 0 when unknown
    uint32_t system = 0;     // host and process id namespace tag
};

// The running process.
LTempFolderMaker LThisTempFolderMaker();
// The start time of a process (clock ticks since boot); false when it
// cannot be read.
bool LProcessStartTime(pid_t pid, uint64_t& startTime);
// "zef-PID-START-SYSTEM-": the name of a private folder without its six
// random characters.
std::string LTempFolderPrefix(const LTempFolderMaker& maker);
// Reads the maker back from a folder name; false when the name is not one
// of a folder made by LMakeTempFolder.
bool LParseTempFolderName(const std::string& name, LTempFolderMaker& maker);
// True only when the maker is known to have ended: it ran on this system,
// and no process has its id, or the one that has is a zombie or started at
// another time.
bool LTempFolderMakerGone(const LTempFolderMaker& maker);

// Removes, directly inside folder, the stale temporary folders of this user:
// folders (never links, never files) with a marked name, owned by the
// effective user, whose maker is gone. Nothing else is touched. Returns the
// number of folders removed.
int LRemoveStaleTempFolders(const std::string& folder = LTempRoot());
