#pragma once
// The encrypted e-mail flow plugs into the main window through this
// registration: the e-mail button, its menu item and its drop target use
// the handler registered here. Until one is registered they are disabled.

#include <functional>
#include <string>
#include <vector>

class QWidget;

using LEncryptEmailHandler =
    std::function<void(QWidget* parent, const std::vector<std::string>& attachments)>;

// Registers the flow (an empty function removes it).
void LRegisterEncryptEmailHandler(LEncryptEmailHandler handler);
// The registered flow; empty when e-mail is not available.
const LEncryptEmailHandler& LRegisteredEncryptEmailHandler();

// Registers the optional features this build has; called once by start-up
// before the main window is created.
void LRegisterOptionalFeatures();

// Tooltip of the e-mail button and menu item while no flow is registered.
inline constexpr const char* kEmailUnavailableText = "E-mail is not available in this build.";
