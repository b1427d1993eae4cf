#include "cli/CommandWords.h"

#include <errno.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "cli/ListFile.h"
#include "cli/PasswordFile.h"
#include "cli/TerminalProgress.h"
#include "hash/FileDigest.h"
#include "mail/flow/EmailMessage.h"
#include "task/QuitSignal.h"
#include "util/Path.h"

std::string LApiReplyNaming(const std::string& before, const std::string& path,
                            const std::string& after) {
    const size_t fixed = before.size() + after.size() + 3;  // 3: "..."
    return before +
           LPathShortened(path, kMaxApiReplyLength > fixed ? kMaxApiReplyLength - fixed : 0) +
           after;
}

namespace {

// Paths are taken whole, however long.
constexpr size_t kNoLimit = std::string::npos;

bool IsWord(std::string_view word, std::string_view name) {
    return LEqualsIgnoreCase(word, name);
}

// An input item: full, without "." and ".." steps and without a trailing
// separator, so that its folder part is its real parent. A ".." is
// resolved by the file system, not as text: after a link ("link/../x")
// it leads to the link target's parent, as it does for every program.
std::string FullInputPath(const std::string& path) {
    if (path.empty())
        return path;
    namespace fs = std::filesystem;
    const fs::path given(LApiFullPath(path));
    bool climbs = false;
    for (const fs::path& part : given) {
        if (part == "..")
            climbs = true;
    }
    std::string full;
    if (climbs) {
        // The folder as the system finds it; the last component stays as
        // given (a link there is stored as a link).
        fs::path normal = given;
        while (normal.has_relative_path() && normal.filename().empty())
            normal = normal.parent_path();  // trailing separators
        const fs::path last = normal.filename();
        const bool lastIsStep = last == "." || last == "..";
        std::error_code ec;
        const fs::path folder = fs::canonical(lastIsStep ? normal : normal.parent_path(), ec);
        if (ec)
            full = given.string();  // named as given: the job reports it
        else
            full = lastIsStep ? folder.string() : (folder / last).string();
    } else {
        full = given.lexically_normal().string();
    }
    while (full.size() > 1 && full.back() == '/')
        full.pop_back();
    return full;
}

LFileDigestFunction DigestByName(std::string_view name) {
    if (IsWord(name, "md5"))
        return &LMD5FileCreateDigestProcess;
    if (IsWord(name, "sha1"))
        return &LSHA1FileCreateDigestProcess;
    if (IsWord(name, "tiger"))
        return &LTigerFileCreateDigestProcess;
    return nullptr;
}

class LCommandParser {
public:
    LCommandParser(int count, const char* const* words, std::string& reply, LApiHost& host,
                   LApiCommandState& state)
        : count_(count), words_(words), reply_(reply), host_(host), s_(state) {}

    void Parse() {
        for (i_ = 1; i_ < count_ && !s_.ended; ++i_)
            ParseWord();
    }

private:
    void Fail(std::string text) {
        LSetApiReply(reply_, std::move(text));
        s_.status = 1;
        s_.ended = true;
    }

    // The argument after the current word, or nothing (with the reply).
    // tooLongReply names a value that is not the argument of the word before it.
    std::optional<std::string> Argument(const char* missingReply,
                                        const char* tooLongReply = nullptr,
                                        size_t limit = kMaxApiValueLength) {
        if (i_ + 1 >= count_) {
            Fail(missingReply);
            return std::nullopt;
        }
        std::string value = words_[++i_];
        if (value.size() > limit) {
            Fail(tooLongReply ? std::string(tooLongReply)
                              : std::string("Error. The argument after ") + words_[i_ - 1] +
                                    " is longer than 259 characters.");
            return std::nullopt;
        }
        return value;
    }

    void ParseWord() {
        const std::string_view word = words_[i_];
        if (IsWord(word, "-calculatehash") || IsWord(word, "-checkhash")) {
            HashCommand(IsWord(word, "-checkhash"));
        } else if (IsWord(word, "-decrypt")) {
            if (auto v =
                    Argument("Error. Please specify filename to decrypt.", nullptr, kNoLimit)) {
                s_.job.path = LApiFullPath(*v);
                s_.decrypt = true;
            }
        } else if (IsWord(word, "-password")) {
            if (auto v = Argument("Error. Please specify password after -password argument.")) {
                s_.job.password = *v;
            }
        } else if (IsWord(word, "-passwordfile")) {
            if (i_ + 1 >= count_) {
                Fail("Error. Please specify password file after -passwordfile argument.");
                return;
            }
            const std::string file = words_[++i_];
            LPasswordFileResult read =
                LReadPasswordFile(file == "-" ? file : LApiFullPath(file), kMaxApiValueLength);
            if (!read.ok) {
                Fail(read.error);
                return;
            }
            s_.job.password = std::move(read.password);
        } else if (IsWord(word, "-destination")) {
            if (auto v = Argument("Error. Please specify destination after -destination argument.",
                                  nullptr, kNoLimit)) {
                s_.destination = *v;
            }
        } else if (IsWord(word, "-encrypt")) {
            s_.encrypt = true;
            while (i_ + 1 < count_ && words_[i_ + 1][0] != '-') {
                s_.files.push_back(FullInputPath(words_[++i_]));
            }
        } else if (IsWord(word, "-list")) {
            if (auto v = Argument("Error. Please specify list file after -list argument.", nullptr,
                                  kNoLimit)) {
                AppendListFile(*v);
            }
        } else if (IsWord(word, "-alg")) {
            if (i_ + 1 >= count_) {
                Fail("Error. Please specify algorithm after -alg argument.");
            } else if (IsWord(words_[i_ + 1], "blowfish")) {
                s_.job.algorithm = 0;
                ++i_;
            } else if (IsWord(words_[i_ + 1], "des")) {
                s_.job.algorithm = 1;
                ++i_;
            } else if (IsWord(words_[i_ + 1], "age")) {
                s_.job.algorithm = kCryptAlgorithmAge;
                ++i_;
            }
            // Any other argument is parsed as a word of its own.
        } else if (IsWord(word, "-selfdecrypt")) {
            s_.job.selfDecrypt = true;
        } else if (IsWord(word, "-compress")) {
            s_.job.compress = true;
        } else if (IsWord(word, "-email")) {
            s_.email = true;
        } else if (IsWord(word, "-to")) {
            if (auto v = Argument("Error. Please specify addresses after -to argument."))
                s_.emailTo = *v;
        } else if (IsWord(word, "-subject")) {
            if (auto v = Argument("Error. Please specify subject after -subject argument."))
                s_.emailSubject = *v;
        } else if (IsWord(word, "-body")) {
            if (auto v = Argument("Error. Please specify message body after -body argument.",
                                  "Error. The message body after -body is longer than 1 MiB.",
                                  kMaxEmailBodyBytes))
                s_.emailBody = *v;
        } else if (IsWord(word, "-show")) {
            host_.ApiShowMainWindow();
        } else if (IsWord(word, "-quiet")) {
            host_.ApiHideMainWindow();
            s_.job.overwriteAll = true;
        } else if (IsWord(word, "-exit")) {
            // found by the pre-scan
        } else {
            Fail("Error. Unknown command:" + std::string(word) + ".");
        }
    }

    void AppendListFile(const std::string& listPath) {
        std::vector<std::string> lines;
        std::string problem;
        if (!LReadListFile(LApiFullPath(listPath), lines, &problem)) {
            // Never passed over: the files it names would be missing from
            // an encryption that reports success.
            Fail(LApiReplyNaming("Error. The list file ", listPath, " " + problem + "."));
            return;
        }
        // Each line whole: a path cut short would name another file.
        for (const std::string& line : lines)
            s_.files.push_back(FullInputPath(line));
    }

    void HashCommand(bool check) {
        // A hash command ends the parsing whatever happens.
        s_.ended = true;
        if (i_ + 1 >= count_) {
            Fail("Error. Please specify hash algorithm for hash calculation.");
            return;
        }
        const LFileDigestFunction digest = DigestByName(words_[++i_]);
        if (!digest) {
            Fail("Error. Unsupported hash algorithm.");
            return;
        }
        auto file =
            Argument("Error. Please specify filename for hash calculation.", nullptr, kNoLimit);
        if (!file)
            return;
        std::string hash;
        int error = 0;
        {
            // No window: a quit signal is the only stop.
            class LQuitSignalStop final : public LProcessInterfaceSilent {
            public:
                bool IsToStop() override { return LQuitSignalRaised(); }
            } silent;
            LTerminalProgressInterface progress(silent, s_.terminalProgress);
            progress.SetStatus(check ? "Validating Hash" : "Creating Hash", 0);
            progress.SetStatus(LPathFileName(*file).c_str(), 1);
            progress.SetProgress(0.0);
            error = digest(progress, LApiFullPath(*file).c_str(), hash);
        }
        if (error == ECANCELED) {
            Fail("Error. Hash calculation stopped.");
            return;
        }
        if (!check) {
            // An unreadable file has no hash: said as an error, naming it.
            if (error != 0) {
                Fail(LApiReplyNaming("Error. Could not read \"", *file,
                                     "\": " + std::string(std::strerror(error)) + "."));
                return;
            }
            LSetApiReply(reply_, "Hash: " + hash);
            s_.status = 0;
            return;
        }
        auto expected = Argument("Error. Please specify hash for comparison.",
                                 "Error. The hash for comparison is longer than 259 characters.");
        if (!expected)
            return;
        // A file that could not be read has no hash to match.
        const bool valid = !hash.empty() && LEqualsIgnoreCase(*expected, hash);
        LSetApiReply(reply_, valid ? "Hash is valid." : "Hash is not valid.");
        s_.status = valid ? 0 : 1;
    }

    int count_;
    const char* const* words_;
    std::string& reply_;
    LApiHost& host_;
    LApiCommandState& s_;
    int i_ = 1;
};

}  // namespace

void LSetApiReply(std::string& reply, std::string text, std::size_t limit) {
    if (text.size() > limit)
        text.resize(limit);
    reply = std::move(text);
}

// Paths given on the command line are relative to the caller's working
// folder; the jobs work with full paths.
std::string LApiFullPath(const std::string& path) {
    return LPathAbsolute(path);
}

void LParseApiCommandWords(int count, const char* const* words, std::string& reply, LApiHost& host,
                           LApiCommandState& state) {
    for (int i = 1; i < count; ++i) {
        if (IsWord(words[i], "-exit"))
            state.exitAfter = true;
        if (IsWord(words[i], "-quiet"))
            state.quiet = true;
    }
    state.terminalProgress = LTerminalProgressWanted(host.ApiHeadless(), state.quiet);
    LCommandParser(count, words, reply, host, state).Parse();
}
