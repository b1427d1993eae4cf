#include "cli/ApiCommand.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Headless.h"
#include "cli/ListFile.h"
#include "container/CryptJob.h"
#include "container/Flows.h"
#include "hash/FileDigest.h"
#include "settings/SettingsKeys.h"
#include "task/JobRunner.h"
#include "task/UserDialogs.h"
#include "util/Path.h"

namespace {

// Values of the words live in 260-byte fields in the command's records:
// longer ones are refused rather than cut.
constexpr size_t kMaxValueLength = 259;
constexpr size_t kMaxReplyLength = 259;
constexpr size_t kMaxDispatchReplyLength = 8191;

int gLastStatus = 0;

void SetReply(std::string& reply, std::string text, size_t limit = kMaxReplyLength) {
    if (text.size() > limit)
        text.resize(limit);
    reply = std::move(text);
}

bool IsWord(std::string_view word, std::string_view name) {
    return LEqualsIgnoreCase(word, name);
}

// Paths given on the command line are relative to the caller's working
// folder; the jobs work with full paths.
std::string FullPath(const std::string& path) {
    if (path.empty() || path.front() == '/')
        return path;
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(path, ec);
    return ec ? path : full.string();
}

// An input item: full, without "." and ".." steps and without a trailing
// separator, so that its folder part is its real parent.
std::string FullInputPath(const std::string& path) {
    if (path.empty())
        return path;
    std::string full = std::filesystem::path(FullPath(path)).lexically_normal().string();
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

struct LCommandState {
    bool exitAfter = false;
    bool decrypt = false;
    bool encrypt = false;
    bool email = false;
    std::string destination;
    std::vector<std::string> files;
    LCryptJobData job;

    bool ended = false;     // an error reply or a hash command ended the parsing
    bool skipExit = false;  // the quiet decryption's password dialog was cancelled
    int status = 0;
};

class LCommandParser {
public:
    LCommandParser(int count, const char* const* words, std::string& reply, LApiHost& host,
                   LCommandState& state)
        : count_(count), words_(words), reply_(reply), host_(host), s_(state) {}

    void Parse() {
        for (i_ = 1; i_ < count_ && !s_.ended; ++i_)
            ParseWord();
    }

private:
    void Fail(std::string text) {
        SetReply(reply_, std::move(text));
        s_.status = 1;
        s_.ended = true;
    }

    // The argument after the current word, or nothing (with the reply).
    std::optional<std::string> Argument(const char* missingReply) {
        if (i_ + 1 >= count_) {
            Fail(missingReply);
            return std::nullopt;
        }
        std::string value = words_[++i_];
        if (value.size() > kMaxValueLength) {
            Fail(std::string("Error. The argument after ") + words_[i_ - 1] +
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
            if (auto v = Argument("Error. Please specify filename to decrypt.")) {
                s_.job.path = FullPath(*v);
                s_.decrypt = true;
            }
        } else if (IsWord(word, "-password")) {
            if (auto v = Argument("Error. Please specify password after -password argument.")) {
                s_.job.password = *v;
            }
        } else if (IsWord(word, "-destination")) {
            if (auto v =
                    Argument("Error. Please specify destination after -destination argument.")) {
                s_.destination = *v;
            }
        } else if (IsWord(word, "-encrypt")) {
            s_.encrypt = true;
            while (i_ + 1 < count_ && words_[i_ + 1][0] != '-') {
                std::string file = words_[++i_];
                if (file.size() > kMaxValueLength) {
                    Fail("Error. A file name after -encrypt is longer than 259 characters.");
                    return;
                }
                s_.files.push_back(FullInputPath(file));
            }
        } else if (IsWord(word, "-list")) {
            if (auto v = Argument("Error. Please specify list file after -list argument.")) {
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
            }
            // Any other argument is parsed as a word of its own.
        } else if (IsWord(word, "-selfdecrypt")) {
            s_.job.selfDecrypt = true;
        } else if (IsWord(word, "-compress")) {
            s_.job.compress = true;
        } else if (IsWord(word, "-email")) {
            s_.email = true;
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
        if (!LReadListFile(FullPath(listPath), lines))
            return;  // adds nothing, says nothing
        for (size_t n = 0; n < lines.size(); ++n) {
            if (lines[n].size() > kMaxValueLength) {
                Fail("Error. Line " + std::to_string(n + 1) + " of the list file " + listPath +
                     " is longer than 259 characters.");
                return;
            }
            s_.files.push_back(FullInputPath(lines[n]));
        }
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
        auto file = Argument("Error. Please specify filename for hash calculation.");
        if (!file)
            return;
        std::string hash;
        LProcessInterfaceSilent silent;
        digest(silent, FullPath(*file).c_str(), hash);
        if (!check) {
            SetReply(reply_, "Hash: " + hash);
            s_.status = hash.empty() ? 1 : 0;  // the file could not be read
            return;
        }
        auto expected = Argument("Error. Please specify hash for comparison.");
        if (!expected)
            return;
        const bool valid = LEqualsIgnoreCase(*expected, hash);
        SetReply(reply_, valid ? "Hash is valid." : "Hash is not valid.");
        s_.status = valid ? 0 : 1;
    }

    int count_;
    const char* const* words_;
    std::string& reply_;
    LApiHost& host_;
    LCommandState& s_;
    int i_ = 1;
};

void RunDecryptMode(LCommandState& s, std::string& reply, LApiHost& host) {
    LCryptJobData& job = s.job;
    if (!job.overwriteAll) {
        // The main window's flow asks for everything itself.
        s.status = LDecryptChosenFile(job.path) == eProcessSuccess ? 0 : 1;
        return;
    }
    if (job.password.empty()) {
        if (host.ApiHeadless()) {
            SetReply(reply, "Error. Please specify password after -password argument.");
            s.status = 1;
            return;
        }
        std::optional<std::string> password = LAskDecryptPassword();
        if (!password) {
            s.status = 1;
            s.skipExit = true;
            return;
        }
        job.password = std::move(*password);
    }
    std::string destination = s.destination;
    if (destination.empty()) {
        const int type = LGetSetting(zefsettings::kOutputLocationType);
        if (type == 0 || type == 1) {
            destination = LPathFolderPart(job.path);
        } else if (type == 2) {
            destination = LGetSetting(zefsettings::kOutputLocation);
        }
    }
    if (destination.empty() && host.ApiHeadless()) {
        SetReply(reply, "Error. Please specify destination after -destination argument.");
        s.status = 1;
        return;
    }
    job.outputFolder = FullPath(destination);
    LDecryptProcess decrypt{&job};
    LProcessResult result;
    if (host.ApiHeadless()) {
        // The console runner: like the silent interface, with errors on stderr.
        result = LRunJob("Decrypting files", decrypt);
    } else {
        LProcessInterfaceSilent silent;
        result = Process(silent, decrypt);
    }
    if (result != eProcessSuccess) {
        SetReply(reply, "Decryption aborted due to errors.");
        s.status = 1;
    }
}

void RunEncryptMode(LCommandState& s, std::string& reply, LApiHost& host) {
    LCryptJobData& job = s.job;
    if (s.files.empty()) {
        // Nothing to encrypt, and nothing to name the container after.
        SetReply(reply, "Error. Please specify files to encrypt after -encrypt argument.");
        s.status = 1;
        return;
    }
    const char* extension = job.selfDecrypt ? ".app" : ".zef";
    std::string output;
    if (!s.destination.empty()) {
        output = LPathReplaceExtension(FullPath(s.destination), extension);
    } else {
        const int type = LGetSetting(zefsettings::kOutputLocationType);
        if (type == 0) {
            if (host.ApiHeadless()) {
                SetReply(reply, "Error. Please specify destination after -destination argument.");
                s.status = 1;
                return;
            }
            std::optional<std::string> chosen = LDialogs().SaveFile(
                "Please specify where to save encrypted file",
                LGetSetting(zefsettings::kCryptoLastFolder), "", LFileFilter{"ZEF files", {"zef"}});
            if (!chosen) {
                s.status = 1;
                return;
            }
            output = *chosen;
            LSetSetting(zefsettings::kCryptoLastFolder, LPathFolderPart(output));
        } else if (type == 1) {
            output = LPathReplaceExtension(s.files.front(), extension);
        } else {
            output = LPathReplaceExtension(LPathJoin(LGetSetting(zefsettings::kOutputLocation),
                                                     LPathFileName(s.files.front())),
                                           extension);
        }
    }
    job.inputItems = s.files;
    job.path = output;
    if (job.password.empty()) {
        if (host.ApiHeadless()) {
            SetReply(reply, "Error. Please specify password after -password argument.");
            s.status = 1;
            return;
        }
        std::optional<std::string> password = LAskEncryptPassword();
        if (!password) {
            s.status = 1;
            return;
        }
        job.password = std::move(*password);
    }
    LEncryptProcess encrypt{&job};
    const LProcessResult result = LRunJob("Encrypting files", encrypt);
    switch (result) {
        case eProcessSuccess:
            SetReply(reply, "Encryption finished successfully.");
            break;
        case eProcessStopped:
            SetReply(reply, "Encryption is stopped by user.");
            break;
        default:
            SetReply(reply, "Encryption aborted due to errors. " + job.errorText);
            break;
    }
    s.status = result == eProcessSuccess ? 0 : 1;
}

}  // namespace

int LQORAPIServerHandler::DispatchAPICommand(int count, const char* const* words,
                                             std::string& reply) {
    gLastStatus = 0;
    if (count < 1) {
        SetReply(reply, "Command Not Specified.", kMaxDispatchReplyLength);
        gLastStatus = 1;
        return -2;
    }
    const std::string_view first = words[0];
    if (first == "-testapi") {
        if (count < 2) {
            SetReply(reply, "API Test Fail (No data).", kMaxDispatchReplyLength);
            gLastStatus = 1;
            return -1;
        }
        SetReply(reply, "API Test OK [" + std::string(words[1]) + "].", kMaxDispatchReplyLength);
        return 0;
    }
    if (first == "-version") {
        SetReply(reply, ZEF_VERSION_STRING, kMaxDispatchReplyLength);
        return 0;
    }
    return EvAPICommand(count, words, reply);
}

int LEvAPICommand(int count, const char* const* words, std::string& reply, LApiHost& host) {
    gLastStatus = 0;
    if (count <= 0)
        return 0;
    const bool headless = host.ApiHeadless();
    if (headless)
        LHeadlessTakeRefusedQuestion();  // forget what an earlier command left

    LCommandState state;
    for (int i = 1; i < count; ++i) {
        if (IsWord(words[i], "-exit"))
            state.exitAfter = true;
    }
    LCommandParser(count, words, reply, host, state).Parse();

    if (!state.ended) {
        if (state.email) {
            SetReply(reply, "Error. E-mail is not available in this build.");
            state.status = 1;
        } else if (state.decrypt) {
            RunDecryptMode(state, reply, host);
        } else if (state.encrypt) {
            RunEncryptMode(state, reply, host);
        }
    }

    if (headless) {
        if (std::optional<std::string> question = LHeadlessTakeRefusedQuestion()) {
            SetReply(reply, "Error. This command needs a dialog (\"" + *question +
                                "\"), which cannot be shown without a display.");
            state.status = 1;
        }
    }

    gLastStatus = state.status;
    if ((state.exitAfter || headless) && !state.skipExit)
        host.ApiClose(state.status);
    return 0;
}

int LLastApiCommandStatus() {
    return gLastStatus;
}

void LPrintReply(const std::string& reply) {
    if (reply.empty())
        return;
    FILE* stream = reply.starts_with("Error.") ? stderr : stdout;
    std::fputs(reply.c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}
