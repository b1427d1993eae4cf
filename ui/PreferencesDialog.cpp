#include "ui/PreferencesDialog.h"

bool LRunPreferencesDialog(QWidget*) { return false; }
