#pragma once
// The application's job runner: every job a flow starts through LRunJob
// runs under a progress window over the given parent.
//
//   LQtJobRunner runner(mainWindow);
//   LSetJobRunner(&runner);   // for the application's lifetime

#include <QPointer>
#include <QWidget>

#include "task/JobRunner.h"

class LQtJobRunner : public LJobRunner {
public:
    explicit LQtJobRunner(QWidget* parent = nullptr) : parent_(parent) {}
    void SetParent(QWidget* parent) { parent_ = parent; }
    LProcessResult Run(const char* caption,
                       const std::function<LProcessResult(LProcessInterface&)>& body) override;

private:
    QPointer<QWidget> parent_;
};
