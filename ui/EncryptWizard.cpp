#include "ui/EncryptWizard.h"

void LRunEncryptWizard(QWidget*, const std::vector<std::string>&) {}
