#pragma once
// The round "?" button of a dialog and the local help page it opens.

class QToolButton;
class QWidget;

// A round "?" tool button (tooltip "Help") that Enter presses while it has
// the focus.
QToolButton* LMakeHelpButton(QWidget* parent);

// Opens "help/<topic>.html" of the data folder in the desktop's browser,
// or says that the topic is not installed.
void LShowHelpPage(const char* topic);
