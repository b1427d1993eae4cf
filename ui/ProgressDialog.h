#pragma once
// The modal progress window every long job runs under.
//
//   LDigestProcess job{...};
//   LProcessResult r = ProcessRunAsDialog(this, "Creating MD5 Hash", job);
//
// The job runs on the calling (user-interface) thread; every call it makes
// on the window (status, progress, stop query, waits) dispatches pending
// events (the routine calls at most every 5 ms, since jobs make them per
// block of data), so the window stays alive and Cancel raises the stop flag that
// the job sees at its next stop query. The window is a window-modal sheet
// on a visible parent, otherwise application-modal. Worker threads may call
// IsToStop and the waits too: off the user-interface thread those only
// read the stop flag (or wait on its signal) and never dispatch events.

#include <QDialog>
#include <QPointer>
#include <atomic>
#include <functional>
#include <string>

#include "task/ProcessInterface.h"

class QLabel;
class QProgressBar;
class QPushButton;
class LElidedLabel;

class LProgressDialog : public QDialog, public LProcessInterface, public LProcessEventsHandler {
    Q_OBJECT
public:
    LProgressDialog(QWidget* parent, const char* caption);
    ~LProgressDialog() override;

    // Shows the window, runs MainFunction to its end and closes the
    // window; eProcessError (without running the job) when no window can
    // be shown.
    LProcessResult RunModal();

    // LProcessInterface
    bool IsToStop() override;
    bool ProcessWait(unsigned int milliseconds) override;
    LProcessResult ProcessWaitSignal(LSignalObjectRef signal, unsigned int milliseconds) override;
    LProcessResult ProcessWaitSignalObjectGroup(LSignalObjectGroup& group,
                                                unsigned int milliseconds) override;
    void SetError(const char* text) override;
    void SetStatus(const char* text, int line) override;
    void SetProgress(double fraction) override;
    void SetProgressIndeterminateOn() override;
    void SetProgressIndeterminateOff() override;

    // LProcessEventsHandler
    bool IsProcessEventHandlerToStop() const override { return stop_.load(); }

    // The stop flag, without dispatching events.
    bool StopRequested() const { return stop_.load(); }
    bool IsSheet() const { return sheet_; }
    const std::string& Caption() const { return caption_; }

    // For tests and screenshots.
    QString StatusText(int line) const;
    QString StatusToolTip(int line) const;
    QProgressBar* ProgressBar() const { return bar_; }
    QPushButton* CancelButton() const { return cancel_; }

public slots:
    // The user's cancel (button, Escape, close request): disables Cancel
    // and raises the stop flag.
    void Cancel();

protected:
    // Runs the job; returns true when it ran.
    virtual bool MainFunction() = 0;
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Dispatches pending events (routine calls at most every few ms).
    void Dispatch(bool always = false);
    static constexpr unsigned long long kDispatchIntervalMs = 5;
    unsigned long long lastDispatch_ = 0;

    bool sheet_ = false;
    std::atomic<bool> stop_{false};
    std::string caption_;
    LSignalObject stopSignal_;  // set with the flag, for waits off the UI thread
    LElidedLabel* status_[2] = {nullptr, nullptr};
    QProgressBar* bar_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// Runs Process(*this, job) as the window's main function.
template <typename Job>
class LProcessDialog : public LProgressDialog {
public:
    LProcessDialog(QWidget* parent, const char* caption, Job& job)
        : LProgressDialog(parent, caption), job_(&job) {}
    LProcessResult Result() const { return result_; }

protected:
    bool MainFunction() override {
        result_ = Process(static_cast<LProcessInterface&>(*this), *job_);
        return true;
    }

private:
    LProcessResult result_ = eProcessError;
    Job* job_;
};

// Runs any body under the window (used by the application's job runner).
class LFunctionProcessDialog : public LProgressDialog {
public:
    LFunctionProcessDialog(QWidget* parent, const char* caption,
                           std::function<LProcessResult(LProcessInterface&)> body)
        : LProgressDialog(parent, caption), body_(std::move(body)) {}
    LProcessResult Result() const { return result_; }

protected:
    bool MainFunction() override {
        result_ = body_(*this);
        return true;
    }

private:
    std::function<LProcessResult(LProcessInterface&)> body_;
    LProcessResult result_ = eProcessError;
};

// Runs the job under a progress window owned by parent (may be null) and
// returns its result; 2 when the window could not be shown.
template <typename Job>
LProcessResult ProcessRunAsDialog(QWidget* parent, const char* caption, Job& job) {
    LProcessDialog<Job> dialog(parent, caption, job);
    if (dialog.RunModal() != eProcessSuccess)
        return eProcessError;
    return dialog.Result();
}
