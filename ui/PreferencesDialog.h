#pragma once
// The "Preferences" dialog with its page "General": algorithm, output
// location and folder, and the extensions never compressed.

#include <functional>

class QWidget;

// Runs the dialog modally over parent; true when the options were saved.
bool LRunPreferencesDialog(QWidget* parent);

// The actions behind "Email Settings..." and "Send Test Email", installed
// by the e-mail settings; the buttons stay disabled while none is set.
using LPreferencesAction = std::function<void(QWidget* dialog)>;
void LSetPreferencesEmailActions(LPreferencesAction emailSettings, LPreferencesAction testEmail);
