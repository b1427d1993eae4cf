#include "ui/QtJobRunner.h"

#include <QApplication>

#include "ui/ProgressDialog.h"

LProcessResult LQtJobRunner::Run(const char* caption,
                                 const std::function<LProcessResult(LProcessInterface&)>& body) {
    QWidget* parent = parent_.data();
    // A modal window that is up (a dialog that started the job) owns the
    // progress window in preference to the main window.
    if (QWidget* modal = QApplication::activeModalWidget())
        parent = modal;
    LFunctionProcessDialog dialog(parent, caption, body);
    if (dialog.RunModal() != eProcessSuccess)
        return eProcessError;
    return dialog.Result();
}
