#pragma once
// The encrypt wizard: three pages (files, output, password) that fill the
// encryption job record, then run the job and report its outcome.

#include <string>
#include <vector>

class QWidget;

// Runs the wizard modally over parent; initialFiles pre-fill the file list
// (the same duplicate and folder rules as "Add File(s)..." apply).
void LRunEncryptWizard(QWidget* parent, const std::vector<std::string>& initialFiles = {});
