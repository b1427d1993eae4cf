#pragma once
// The job behind the encrypt wizard's file page: expands the chosen files
// and folders into the list of every file they hold.

#include <string>
#include <vector>

#include "task/ProcessInterface.h"

struct LFileSelectData {
    std::vector<std::string> items;  // input: chosen files and folders, full paths
    std::vector<std::string> files;  // output: every file, in the order found
};

// Status line 0 "Creating file list...", line 1 the path at work. Folders
// are followed through symbolic links (each folder only once along one
// branch, so a link back into its own tree ends); empty folders add
// nothing. 0 when done, 1 when stopped.
LProcessResult Process(LProcessInterface& process, LFileSelectData& job);
