#pragma once
// The "Preferences" dialog with its page "General": algorithm, output
// location and folder, and the extensions never compressed.

class QWidget;

// Runs the dialog modally over parent; true when the options were saved.
bool LRunPreferencesDialog(QWidget* parent);
