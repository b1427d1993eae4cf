/*
 * Implements the progress window that hosts a job. RunModal shows the window, runs MainFunction to
 * its end on the calling thread, then hides it. Each status, progress or stop call the job makes
 * on the user-interface thread goes through Dispatch, which processes pending events at a
 * throttled rate, so Cancel clicks and close requests get handled while the job runs. Cancel sets
 * the atomic stop flag and the stop signal together. Calls from other threads skip all widget
 * work, and IsToStop and the waits then only read the flag or wait on the signal.
 */
#include "ui/ProgressDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>
#include <cmath>

#include "task/Thread.h"
#include "task/UserDialogs.h"
#include "task/qt/EventWait.h"

// A one-line label that elides a long text (a deep file path) in the
// middle instead of widening the window; the whole text is its tool tip.
class LElidedLabel : public QWidget {
public:
    // Expands horizontally with a fixed height, so a long path is clipped by painting rather than
    // widening the window.
    explicit LElidedLabel(QWidget* parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setText(const QString& text) {
        // Skips the escaping and the repaint when a job reports the same status again.
        if (text == text_)
            return;
        text_ = text;
        // a name is never markup, also where it looks like some
        setToolTip(Qt::mightBeRichText(text)
                       ? QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>")
                       : text);
        update();
    }
    const QString& text() const { return text_; }
    QSize sizeHint() const override {
        // Asks for about forty average characters of width, but the 40-pixel minimum lets the
        // layout shrink it, and eliding then takes over.
        return {fontMetrics().averageCharWidth() * 40, fontMetrics().height() + 2};
    }
    QSize minimumSizeHint() const override { return {40, fontMetrics().height() + 2}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Custom painting must choose the colour itself, so a disabled label still draws in the
        // disabled text colour.
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                       QPalette::WindowText));
        // Elides to the current width on every paint, so resizing the window re-elides the text
        // without another setText call.
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text_, Qt::ElideMiddle, width()));
    }

private:
    QString text_;
};

LProgressDialog::LProgressDialog(QWidget* parent, const char* caption)
    : QDialog(parent ? parent->window() : nullptr), caption_(caption ? caption : "") {
    setWindowTitle(QString::fromUtf8(caption_.c_str()));
    setSizeGripEnabled(true);

    status_[0] = new LElidedLabel(this);
    status_[1] = new LElidedLabel(this);
    // The second line uses 90% of the point size (10 pt becomes 9 pt); a font sized in pixels
    // reports a negative point size and is left unchanged.
    QFont small = status_[1]->font();
    if (small.pointSizeF() > 0)
        small.setPointSizeF(small.pointSizeF() * 0.9);
    status_[1]->setFont(small);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    // Neither auto-default nor default, so Enter never presses Cancel by accident; Escape still
    // reaches reject.
    cancel_->setAutoDefault(false);
    cancel_->setDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &LProgressDialog::Cancel);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(8);
    layout->addWidget(status_[0]);
    layout->addWidget(status_[1]);
    layout->addWidget(bar_);
    layout->addSpacing(4);
    layout->addLayout(buttons);
    setMinimumWidth(460);
    resize(520, sizeHint().height());
}

LProgressDialog::~LProgressDialog() = default;

LProcessResult LProgressDialog::RunModal() {
    // Without a widget application or off the user-interface thread no window can be shown, so the
    // job is not run at all.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || !LIsUserInterfaceThread())
        return eProcessError;
    QWidget* owner = parentWidget();
    sheet_ = false;
    // A sheet only over a visible, non-tool parent; the parent is activated first so the
    // window-modal dialog attaches to it.
    if (owner && owner->isVisible() && owner->windowType() != Qt::Tool) {
        if (QApplication::activeWindow() != owner)
            owner->activateWindow();
        sheet_ = true;
    }
    setWindowModality(sheet_ ? Qt::WindowModal : Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
    // Clears the stop state and re-enables Cancel, so a dialog object that is run again starts
    // fresh.
    stop_ = false;
    stopSignal_.Reset();
    cancel_->setEnabled(true);
    // A forced dispatch so the window paints before the job's first block of work.
    Dispatch(true);
    MainFunction();
    // Returns success even when the job was stopped; the job's own outcome comes from Result in
    // the subclasses.
    hide();
    Dispatch(true);
    return eProcessSuccess;
}

void LProgressDialog::Dispatch(bool always) {
    if (!LIsUserInterfaceThread())
        return;
    // Jobs call in per block of data and a dispatch costs microseconds, so
    // routine calls dispatch at most every few milliseconds (still far more
    // often than a person notices).
    unsigned long long now = LMonotonicMilliseconds();
    // With lastDispatch_ at 1000, a call at 1003 is skipped and one at 1005 dispatches.
    if (!always && now - lastDispatch_ < kDispatchIntervalMs)
        return;
    lastDispatch_ = now;
    ProcessPendingEvents();
}

QString LProgressDialog::StatusText(int line) const {
    return status_[line < 1 ? 0 : 1]->text();
}

QString LProgressDialog::StatusToolTip(int line) const {
    return status_[line < 1 ? 0 : 1]->toolTip();
}

void LProgressDialog::Cancel() {
    cancel_->setEnabled(false);
    stop_ = true;
    stopSignal_.Set();
}

// Escape goes to reject; calling Cancel instead of the base reject keeps the window open until the
// job ends.
void LProgressDialog::reject() {
    Cancel();
}

void LProgressDialog::closeEvent(QCloseEvent* event) {
    // Closing the window asks the job to stop; the window goes when the job ends.
    event->ignore();
    Cancel();
}

bool LProgressDialog::IsToStop() {
    // Dispatches first, so a Cancel click queued since the last dispatch is seen in this query.
    Dispatch();
    return stop_.load();
}

bool LProgressDialog::ProcessWait(unsigned int milliseconds) {
    // On the user-interface thread the wait keeps processing events and uses this object as the
    // handler that reports a stop.
    if (LIsUserInterfaceThread())
        return ProcessEventsWait(*this, milliseconds);
    return stopSignal_.Wait(milliseconds);
}

LProcessResult LProgressDialog::ProcessWaitSignal(LSignalObjectRef signal,
                                                  unsigned int milliseconds) {
    if (LIsUserInterfaceThread())
        return ProcessEventsWaitSignal(*this, signal, milliseconds);
    // Waits for either the job's signal or the stop signal. A failed or timed-out wait gives
    // eProcessError. Otherwise the flag decides, so stop wins when both are set.
    LSignalObjectGroup group;
    group.Add(signal);
    group.Add(stopSignal_);
    if (!group.Wait(milliseconds))
        return eProcessError;
    return stop_.load() ? eProcessStopped : eProcessSuccess;
}

LProcessResult LProgressDialog::ProcessWaitSignalObjectGroup(LSignalObjectGroup& group,
                                                             unsigned int milliseconds) {
    if (LIsUserInterfaceThread())
        return ProcessEventsWaitGroup(*this, group, milliseconds);
    // Works on a copy, so the caller's group does not keep the stop signal after the call.
    LSignalObjectGroup withStop = group;
    withStop.Add(stopSignal_);
    if (!withStop.Wait(milliseconds))
        return eProcessError;
    return stop_.load() ? eProcessStopped : eProcessSuccess;
}

void LProgressDialog::SetError(const char* text) {
    if (!LIsUserInterfaceThread())
        return;  // a box needs the user-interface thread
    LMessageBoxRequest request;
    request.title = caption_;
    request.text = text ? text : "";
    request.buttons = {"OK"};
    request.icon = LMessageIcon::Critical;
    LDialogs().MessageBox(request);
    // Dispatches once the box closes, so the progress window repaints at once.
    Dispatch(true);
}

void LProgressDialog::SetStatus(const char* text, int line) {
    if (!LIsUserInterfaceThread())
        return;
    LElidedLabel* label = status_[line < 1 ? 0 : 1];
    label->setText(QString::fromUtf8(text ? text : ""));
    label->setEnabled(true);
    Dispatch();
}

void LProgressDialog::SetProgress(double fraction) {
    if (!LIsUserInterfaceThread())
        return;
    // A maximum of 0 means indeterminate mode; a fraction report switches the bar back to 0..100.
    if (bar_->maximum() == 0)
        bar_->setRange(0, 100);
    double percent = fraction * 100.0;
    // Truncation and clamping: 0.4567 shows 45, 1.2 shows 100, -0.1 shows 0, and NaN or infinity
    // shows 0.
    int value = std::isfinite(percent) ? static_cast<int>(std::trunc(percent)) : 0;
    bar_->setValue(value < 0 ? 0 : value > 100 ? 100 : value);
    Dispatch();
}

void LProgressDialog::SetProgressIndeterminateOn() {
    if (!LIsUserInterfaceThread())
        return;
    // A range of 0..0 makes the bar show a busy indicator instead of a fill.
    bar_->setRange(0, 0);
    Dispatch();
}

void LProgressDialog::SetProgressIndeterminateOff() {
    if (!LIsUserInterfaceThread())
        return;
    bar_->setRange(0, 100);
    Dispatch();
}
