#pragma once
// The command line's e-mail mode ("-email"): with "-to" and "-body" a
// script sends at once, without a dialog; otherwise the Encrypt E-mail
// dialog of the application asks, with the named files as attachments.

#include <functional>
#include <string>
#include <vector>

#include "cli/CommandWords.h"
#include "task/ProcessInterface.h"

// What the command line hands to the application's e-mail dialog flow.
struct LApiEmailDialogRequest {
    std::vector<std::string> attachments;  // full paths
    std::string to;                        // prefilled texts (may be empty)
    std::string subject;
    std::string body;
    std::string password;  // from -password; empty: the flow asks
};
// Runs the dialog flow; 0 when a message went out, 1 when the dialog was
// cancelled.
using LApiEmailDialogFlow = std::function<LProcessResult(const LApiEmailDialogRequest&)>;

// Installed by the application, which has the windows (nullptr removes it).
void LSetApiEmailDialogFlow(LApiEmailDialogFlow flow);

// Runs the e-mail mode for a parsed command: writes the reply and status.
void LRunApiEmailMode(LApiCommandState& state, std::string& reply, LApiHost& host);
