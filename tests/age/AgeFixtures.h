#pragma once
// Helpers of the age tests: the real age program driven through a
// pseudo-terminal, tree snapshots and small file helpers.

#include <map>
#include <string>
#include <vector>

#include "container/age/AgeContainer.h"

namespace agetest {

// Runs age with the arguments, answering each passphrase prompt with the
// passphrase. Returns the exit status (-1 when it did not run or hung).
int RunAge(const std::vector<std::string>& args, const std::string& passphrase,
           std::string* transcript = nullptr);
bool HaveAge();

// Every entry below the folder: "F <sha256>", "D", or "L <target>".
std::map<std::string, std::string> Snapshot(const std::string& folder);
std::string Sha256Hex(const std::string& data);

// Writes an age file of the inputs with Zef's writer.
LAgeResult ZefEncrypt(const std::vector<std::string>& inputs, const std::string& output,
                      const std::string& password, int workFactor = zefage::kWriteWorkFactor);
LAgeResult ZefDecrypt(const std::string& agePath, const std::string& outputFolder,
                      const std::string& password);

// Names of the entries directly in a folder.
std::vector<std::string> List(const std::string& folder);

}  // namespace agetest
