#pragma once
// The hash validation dialog ("Validate hash...").

class QWidget;

// Runs the dialog modally over parent.
void LRunChecksumDialog(QWidget* parent);
