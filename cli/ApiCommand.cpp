/*
 * Carries out API commands given as word lists. DispatchAPICommand answers -testapi and -version
 * itself and hands everything else to EvAPICommand; LEvAPICommand parses the words into an
 * LApiCommandState and runs the email, decrypt or encrypt mode it selects, each writing its reply
 * text and a status. The status of the latest command stays in gLastStatus for
 * LLastApiCommandStatus. In headless use, a question that would have needed a dialog turns into an
 * error reply. LPrintReply then sends a reply to stderr or stdout depending on how it begins.
 */
#include "cli/ApiCommand.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cli/CommandWords.h"
#include "cli/EmailMode.h"
#include "cli/Headless.h"
#include "cli/InputProblemLines.h"
#include "cli/TerminalProgress.h"
#include "container/CryptJob.h"
#include "container/Flows.h"
#include "container/age/AgeContainer.h"
#include "settings/SettingsKeys.h"
#include "task/JobRunner.h"
#include "task/QuitSignal.h"
#include "task/UserDialogs.h"
#include "util/Path.h"
#include "util/TerminalProgressLine.h"

namespace {

// The reply limit is passed only by DispatchAPICommand's own replies.
constexpr size_t kMaxDispatchReplyLength = 8191;

// Reset to 0 at the start of every command and set to 1 on failure, so it always describes the
// latest command.
int gLastStatus = 0;

// Runs a job under the current runner (a progress window, the console),
// with its progress also on the terminal when the command asks for that.
template <typename Job>
LProcessResult RunJobShowingProgress(const char* caption, Job& job, bool terminalProgress) {
    // The runner's interface is wrapped so that progress may also be drawn on the terminal when
    // the command asked for it.
    return LCurrentJobRunner().Run(caption, [&job, terminalProgress](LProcessInterface& p) {
        LTerminalProgressInterface progress(p, terminalProgress);
        return Process(progress, job);
    });
}

void RunDecryptMode(LApiCommandState& s, std::string& reply, LApiHost& host) {
    LCryptJobData& job = s.job;
    // Without overwriteAll the chosen-file flow does everything, and the password and destination
    // given here are not used.
    if (!job.overwriteAll) {
        // The main window's flow asks for everything itself.
        s.status = LDecryptChosenFile(job.path) == eProcessSuccess ? 0 : 1;
        return;
    }
    if (job.password.empty() && host.ApiHeadless()) {
        LSetApiReply(reply, "Error. Please specify password after -password argument.");
        s.status = 1;
        return;
    }
    // A file that cannot be a container, or is cut inside its header, is
    // said to be so, by name, before anything is asked.
    std::string problem = LContainerOpenProblem(job.path);
    // The header check runs only for containers that are not age files and only when the file
    // could be opened.
    if (problem.empty() && !LIsAgeFile(job.path))
        problem = LContainerHeaderProblem(job.path);
    if (!problem.empty()) {
        if (host.ApiHeadless()) {
            LPutTextLine(stderr, problem);
            LSetApiReply(reply, "Decryption aborted due to errors.");
        } else {
            LSetApiReply(reply, "Decryption aborted due to errors. " + problem);
        }
        s.status = 1;
        return;
    }
    if (job.password.empty()) {
        std::optional<std::string> password = LAskDecryptPassword();
        if (!password) {
            s.status = 1;
            // skipExit keeps the host open after a cancelled password question, even in headless
            // use or with exitAfter.
            s.skipExit = true;
            return;
        }
        job.password = std::move(*password);
    }
    std::string destination = s.destination;
    if (destination.empty()) {
        const int type = LGetSetting(zefsettings::kOutputLocationType);
        // Output location types 0 and 1 both mean the container's own folder, 2 the saved folder,
        // and any other value leaves the destination empty.
        if (type == 0 || type == 1) {
            destination = LPathFolderPart(job.path);
        } else if (type == 2) {
            destination = LGetSetting(zefsettings::kOutputLocation);
        }
    }
    if (destination.empty() && host.ApiHeadless()) {
        LSetApiReply(reply, "Error. Please specify destination after -destination argument.");
        s.status = 1;
        return;
    }
    job.outputFolder = LApiFullPath(destination);
    LDecryptProcess decrypt{&job};
    LProcessResult result;
    std::string errors;
    if (host.ApiHeadless()) {
        // The console runner: like the silent interface, with errors on stderr.
        result = RunJobShowingProgress("Decrypting files", decrypt, s.terminalProgress);
    } else {
        // No window: the job's error texts (which files could not be
        // created, and why) go into the reply, and a quit signal stops it.
        class Collecting final : public LProcessInterfaceSilent {
        public:
            // Collects the job's error texts joined by single spaces, ignoring null or empty
            // texts, and IsToStop lets a quit signal end the job.
            explicit Collecting(std::string& errors) : errors_(errors) {}
            bool IsToStop() override { return LQuitSignalRaised(); }
            void SetError(const char* text) override {
                if (text && *text)
                    errors_ += std::string(errors_.empty() ? "" : " ") + text;
            }

        private:
            std::string& errors_;
        } collecting(errors);
        LTerminalProgressInterface progress(collecting, s.terminalProgress);
        result = Process(progress, decrypt);
    }
    // A successful job leaves the reply untouched and the status as it was.
    if (result == eProcessStopped) {
        // Stopped (by a signal), not failed: said on standard error.
        LSetApiReply(reply, errors.empty() ? std::string("Error. Decryption stopped.")
                                           : "Error. Decryption stopped. " + errors);
        s.status = 1;
    } else if (result != eProcessSuccess) {
        LSetApiReply(reply, errors.empty() ? std::string("Decryption aborted due to errors.")
                                           : "Decryption aborted due to errors. " + errors);
        s.status = 1;
    }
}

void RunEncryptMode(LApiCommandState& s, std::string& reply, LApiHost& host) {
    LCryptJobData& job = s.job;
    // An empty name (an unset variable in a script, a list file of blank
    // lines) names nothing: without any other name there is nothing to
    // encrypt, which is an error rather than an empty container.
    if (std::all_of(s.files.begin(), s.files.end(),
                    [](const std::string& file) { return file.empty(); })) {
        // Nothing to encrypt, and nothing to name the container after.
        LSetApiReply(reply, "Error. Please specify files to encrypt after -encrypt argument.");
        s.status = 1;
        return;
    }
    // The output is named after the names given, the empty ones left out
    // (a blank first line of a list file would name a hidden ".zef").
    std::vector<std::string> named;
    // At least one name survives here, which front() below relies on.
    std::copy_if(s.files.begin(), s.files.end(), std::back_inserter(named),
                 [](const std::string& file) { return !file.empty(); });
    const bool age = job.algorithm == kCryptAlgorithmAge;
    if (age && job.selfDecrypt) {
        LSetApiReply(reply, std::string("Error. ") + kAgeNoSelfDecrypt);
        s.status = 1;
        return;
    }
    const char* extension = job.selfDecrypt ? ".app" : age ? ".age" : ".zef";
    std::string output;
    if (!s.destination.empty()) {
        // A folder (or a name ending in '/') takes the output inside it.
        const std::string destination = LApiFullPath(s.destination);
        // When this gives an empty name, the destination is taken as the container's own name with
        // its extension replaced.
        output = LCryptOutputInFolder(destination, named, job.selfDecrypt);
        if (output.empty())
            output = LPathReplaceExtension(destination, extension);
    } else {
        const int type = LGetSetting(zefsettings::kOutputLocationType);
        // Type 0 asks with a dialog (an error in headless use), type 1 writes next to the first
        // named input, and any other type puts that input's file name in the saved folder.
        if (type == 0) {
            if (host.ApiHeadless()) {
                LSetApiReply(reply,
                             "Error. Please specify destination after -destination argument.");
                s.status = 1;
                return;
            }
            std::optional<std::string> chosen = LDialogs().SaveFile(
                "Please specify where to save encrypted file",
                LGetSetting(zefsettings::kCryptoLastFolder), "",
                age ? LFileFilter{"age files", {"age"}} : LFileFilter{"ZEF files", {"zef"}});
            if (!chosen) {
                s.status = 1;
                return;
            }
            output = *chosen;
            LSetSetting(zefsettings::kCryptoLastFolder, LPathFolderPart(output));
        } else if (type == 1) {
            output = LPathReplaceExtension(named.front(), extension);
        } else {
            output = LPathReplaceExtension(
                LPathJoin(LGetSetting(zefsettings::kOutputLocation), LPathFileName(named.front())),
                extension);
        }
    }
    // All names, empty ones included, go to the job; only the output name was built from the
    // non-empty ones.
    job.inputItems = s.files;
    job.path = output;
    if (job.password.empty()) {
        if (host.ApiHeadless()) {
            LSetApiReply(reply, "Error. Please specify password after -password argument.");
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
    const LProcessResult result =
        RunJobShowingProgress("Encrypting files", encrypt, s.terminalProgress);
    switch (result) {
        case eProcessSuccess:
            LSetApiReply(reply, "Encryption finished successfully.");
            break;
        case eProcessStopped:
            LSetApiReply(reply, "Encryption is stopped by user.");
            break;
        default: {
            // On failure the job's input problems are printed before the reply, which ends with
            // the job's own error text.
            LPutInputProblemLines(job.inputProblems);
            LSetApiReply(reply, "Encryption aborted due to errors. " + job.errorText);
            break;
        }
    }
    s.status = result == eProcessSuccess ? 0 : 1;
}

}  // namespace

// Returns -2 for no words, -1 for -testapi without data and 0 when it answers itself; e.g.
// {"-testapi", "x"} replies "API Test OK [x].".
int LQORAPIServerHandler::DispatchAPICommand(int count, const char* const* words,
                                             std::string& reply) {
    gLastStatus = 0;
    if (count < 1) {
        LSetApiReply(reply, "Command Not Specified.", kMaxDispatchReplyLength);
        gLastStatus = 1;
        return -2;
    }
    const std::string_view first = words[0];
    if (first == "-testapi") {
        if (count < 2) {
            LSetApiReply(reply, "API Test Fail (No data).", kMaxDispatchReplyLength);
            gLastStatus = 1;
            return -1;
        }
        LSetApiReply(reply, "API Test OK [" + std::string(words[1]) + "].",
                     kMaxDispatchReplyLength);
        return 0;
    }
    if (first == "-version") {
        LSetApiReply(reply, LVersionText(), kMaxDispatchReplyLength);
        return 0;
    }
    return EvAPICommand(count, words, reply);
}

// Always returns 0 and reports failure only through the reply and gLastStatus; no words means no
// reply at all.
int LEvAPICommand(int count, const char* const* words, std::string& reply, LApiHost& host) {
    gLastStatus = 0;
    if (count <= 0)
        return 0;
    const bool headless = host.ApiHeadless();
    if (headless)
        LHeadlessTakeRefusedQuestion();  // forget what an earlier command left

    LApiCommandState state;
    LParseApiCommandWords(count, words, reply, host, state);

    if (!state.ended) {
        // -to, -subject and -body are an error without -email; otherwise email wins over decrypt,
        // and decrypt over encrypt.
        if (!state.email && (state.emailTo || state.emailSubject || state.emailBody)) {
            LSetApiReply(reply, "Error. -to, -subject and -body belong to -email.");
            state.status = 1;
        } else if (state.email) {
            LRunApiEmailMode(state, reply, host);
        } else if (state.decrypt) {
            RunDecryptMode(state, reply, host);
        } else if (state.encrypt) {
            RunEncryptMode(state, reply, host);
        }
    }

    if (headless) {
        if (std::optional<std::string> question = LHeadlessTakeRefusedQuestion()) {
            LSetApiReply(reply, "Error. This command needs a dialog (\"" + *question +
                                    "\"), which cannot be shown without a display.");
            state.status = 1;
        }
    }

    gLastStatus = state.status;
    // The host is closed with the status after every headless command, or when the command asked
    // for it, unless skipExit was set.
    if ((state.exitAfter || headless) && !state.skipExit)
        host.ApiClose(state.status);
    return 0;
}

std::string LVersionText() {
    return ZEF_VERSION_STRING;
}

int LLastApiCommandStatus() {
    return gLastStatus;
}

// Matched by the fixed openings the reply helpers above write, so a changed reply text must keep
// its prefix for it to reach stderr.
bool LReplyGoesToStandardError(const std::string& reply) {
    // A job that failed or was stopped answers on standard error too.
    return reply.starts_with("Error.") || reply.starts_with("Encryption aborted due to errors.") ||
           reply.starts_with("Decryption aborted due to errors.") ||
           reply.starts_with("Encryption is stopped by user.") ||
           reply.starts_with("Sending is stopped by user.");
}

bool LPrintReply(const std::string& reply) {
    // An empty reply prints nothing and counts as written.
    if (reply.empty())
        return true;
    return LPutTextLine(LReplyGoesToStandardError(reply) ? stderr : stdout, reply);
}
