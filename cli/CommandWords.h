#pragma once
// Parsing the words of one command: what they ask for, before a mode runs.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli/ApiCommand.h"
#include "container/CryptJob.h"

// Passwords, subjects, addresses and hashes for comparison live in 260-byte
// fields: longer ones are refused rather than cut. Paths have no limit. The
// reply holds at most 259 characters.
inline constexpr std::size_t kMaxApiValueLength = 259;
inline constexpr std::size_t kMaxApiReplyLength = 259;

// before + path + after as a reply: a path too long for the reply's room
// keeps both its ends ("head...tail"), so that what comes after it (the
// reason) still shows.
std::string LApiReplyNaming(const std::string& before, const std::string& path,
                            const std::string& after);

struct LApiCommandState {
    bool exitAfter = false;  // "-exit" occurs among the words
    bool quiet = false;      // "-quiet" occurs among the words
    // Jobs draw their progress line on standard error (when it is a
    // terminal): without a display or with "-quiet".
    bool terminalProgress = false;
    bool decrypt = false;
    bool encrypt = false;
    bool email = false;
    // The e-mail texts of a script ("-to", "-subject", "-body").
    std::optional<std::string> emailTo;
    std::optional<std::string> emailSubject;
    std::optional<std::string> emailBody;
    std::string destination;         // as given
    std::vector<std::string> files;  // from "-encrypt" and "-list", full paths
    // path (full), password, algorithm, selfDecrypt, compress, overwriteAll
    LCryptJobData job;

    bool ended = false;     // an error reply or a hash command ended the parsing
    bool skipExit = false;  // the quiet decryption's password dialog was cancelled
    int status = 0;         // 0 success, 1 failure
};

// Parses words[1] to words[count - 1] into state. "-show" and "-quiet" act
// on host at once; the hash commands run at once. An error or a hash
// command writes the reply and sets state.ended.
void LParseApiCommandWords(int count, const char* const* words, std::string& reply, LApiHost& host,
                           LApiCommandState& state);

// Writes a reply cut at limit bytes.
void LSetApiReply(std::string& reply, std::string text, std::size_t limit = kMaxApiReplyLength);

// A path of the command line made full against the working folder (no
// change to an empty or absolute one).
std::string LApiFullPath(const std::string& path);
