/*
 * Tests the Qt progress window by running bodies supplied by the tests as jobs under
 * ProcessRunAsDialog. ScriptJob carries a body, and the Process entry receives the window as the
 * job's process interface, casts it back and hands it to the body, which checks the window from
 * inside the running job. Cancel clicks are queued as timer events, so they land only when the
 * body's stop queries or waits dispatch events. The tests cover cancelling by button, Escape and
 * close, status lines and the progress bar, the error box, waits that end on a signal or on a
 * stop, a worker thread, modality, the Qt job runner, and the free event-wait helpers.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <functional>
#include <thread>

#include "support/ScriptedDialogs.h"
#include "task/JobRunner.h"
#include "task/Thread.h"
#include "task/qt/EventWait.h"
#include "ui/ProgressDialog.h"
#include "ui/QtJobRunner.h"

namespace {

// A job whose body is given by the test; it sees the progress window.
struct ScriptJob {
    // Receives the window and returns the job's result.
    std::function<LProcessResult(LProgressDialog&)> body;
    bool ran = false;
};

LProcessResult Process(LProcessInterface& p, ScriptJob& job) {
    job.ran = true;
    // If the interface is not a progress window, the test fails and the job reports eProcessError.
    auto* dialog = dynamic_cast<LProgressDialog*>(&p);
    EXPECT_NE(dialog, nullptr);
    return dialog ? job.body(*dialog) : eProcessError;
}

LProcessResult RunUnderWindow(std::function<LProcessResult(LProgressDialog&)> body,
                              QWidget* parent = nullptr, const char* caption = "Working") {
    ScriptJob job{std::move(body)};
    LProcessResult r = ProcessRunAsDialog(parent, caption, job);
    // ran proves that the body was reached and did not just get skipped.
    EXPECT_TRUE(job.ran);
    return r;
}

// Clicks Cancel the way the user does: an event the job's calls dispatch.
void ClickLater(QPushButton* button, int milliseconds = 0) {
    // Using the button as the timer's context drops the click if the button is destroyed first.
    QTimer::singleShot(milliseconds, button, [button] { button->click(); });
}

}  // namespace

TEST(ProgressWindow, CancelRaisesStopAndDisablesItself) {
    // checks counts the polls needed before the click was dispatched.
    int checks = 0;
    LProcessResult r = RunUnderWindow([&](LProgressDialog& d) {
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.windowTitle(), "Working");
        EXPECT_EQ(d.CancelButton()->text(), "Cancel");
        EXPECT_TRUE(d.CancelButton()->isEnabled());
        EXPECT_FALSE(d.IsToStop());
        ClickLater(d.CancelButton());
        // Stop queries dispatch events at most every few milliseconds, so
        // bound the loop by time rather than by a count of queries.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!d.IsToStop()) {
            ++checks;
            if (std::chrono::steady_clock::now() > deadline)
                return eProcessError;
        }
        EXPECT_FALSE(d.CancelButton()->isEnabled());
        EXPECT_TRUE(d.IsToStop()) << "nothing lowers the flag during the run";
        return eProcessStopped;
    });
    EXPECT_EQ(r, eProcessStopped);
}

TEST(ProgressWindow, EscapeAndCloseRequestCancelButKeepTheWindow) {
    // Each pass runs a new window: an Escape key press in one, close() in the other; both must
    // raise the stop flag and disable Cancel while the window stays shown.
    for (bool useEscape : {true, false}) {
        LProcessResult r = RunUnderWindow([&](LProgressDialog& d) {
            if (useEscape) {
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(&d, &escape);
            } else {
                d.close();
            }
            EXPECT_TRUE(d.IsToStop());
            EXPECT_TRUE(d.isVisible());
            EXPECT_FALSE(d.CancelButton()->isEnabled());
            return eProcessStopped;
        });
        EXPECT_EQ(r, eProcessStopped) << (useEscape ? "Escape" : "close");
    }
}

TEST(ProgressWindow, StatusLinesAndProgressBar) {
    RunUnderWindow([](LProgressDialog& d) {
        // The test expects index -1 to land on the first status line and index 5 on the second.
        d.SetStatus("main", -1);
        d.SetStatus("detail", 5);
        EXPECT_EQ(d.StatusText(0), "main");
        EXPECT_EQ(d.StatusText(1), "detail");
        d.SetStatus("second", 0);
        d.SetStatus("third", 1);
        EXPECT_EQ(d.StatusText(0), "second");
        EXPECT_EQ(d.StatusText(1), "third");
        EXPECT_EQ(d.StatusToolTip(1), "third");
        d.SetStatus("<b>bold</b> & co.txt", 1);  // a file name, shown as it is
        // The tool tip escapes the markup and wraps it in <qt>, so the name is shown as plain
        // text.
        EXPECT_EQ(d.StatusToolTip(1), "<qt>&lt;b&gt;bold&lt;/b&gt; &amp; co.txt</qt>");

        struct {
            double fraction;
            int value;
        } cases[] = {{0.0, 0}, {0.5, 50}, {0.999, 99}, {1.0, 100}, {0.0049, 0}};
        for (auto c : cases) {
            d.SetProgress(c.fraction);
            EXPECT_EQ(d.ProgressBar()->value(), c.value) << c.fraction;
        }
        d.SetProgressIndeterminateOn();
        // A maximum of 0 is Qt's busy-indicator mode, and turning it off restores the range 0 to
        // 100.
        EXPECT_EQ(d.ProgressBar()->maximum(), 0);
        d.SetProgressIndeterminateOff();
        EXPECT_EQ(d.ProgressBar()->maximum(), 100);
        d.SetProgressIndeterminateOn();
        d.SetProgress(0.25);  // leaves the indeterminate mode
        EXPECT_EQ(d.ProgressBar()->maximum(), 100);
        EXPECT_EQ(d.ProgressBar()->value(), 25);
        return eProcessSuccess;
    });
}

TEST(ProgressWindow, SetErrorShowsABoxTitledWithTheCaption) {
    zeftest::ScriptedDialogs dialogs;
    // The scripted OK answers the error box that SetError shows.
    dialogs.Button("OK");
    LProcessResult r = RunUnderWindow(
        [](LProgressDialog& d) {
            d.SetError("Invalid password");
            return eProcessError;
        },
        nullptr, "Decrypting files");
    EXPECT_EQ(r, eProcessError);
    auto last = dialogs.Last();
    EXPECT_EQ(last.title, "Decrypting files");
    EXPECT_EQ(last.text, "Invalid password");
    EXPECT_EQ(last.buttons, std::vector<std::string>{"OK"});
}

TEST(ProgressWindow, WaitsDispatchEventsAndAnswerStop) {
    RunUnderWindow([](LProgressDialog& d) {
        LSignalObject signal;
        // With no stop requested and no signal, waits end at their timeout: ProcessWait returns
        // false and ProcessWaitSignal gives eProcessError.
        EXPECT_FALSE(d.ProcessWait(0));
        EXPECT_FALSE(d.ProcessWait(10));
        EXPECT_EQ(d.ProcessWaitSignal(signal, 10), eProcessError);

        std::thread setter([&] {
            Sleep(20);
            signal.Set();
        });
        EXPECT_EQ(d.ProcessWaitSignal(signal, kWaitForever), eProcessSuccess);
        setter.join();
        // The signal stays set after a wait has seen it, until Reset.
        EXPECT_EQ(d.ProcessWaitSignal(signal, 0), eProcessSuccess);  // still set

        LSignalObject other;
        LSignalObjectGroup group;
        group.Add(other);
        // The group wait ends with the one member's signal.
        EXPECT_EQ(d.ProcessWaitSignalObjectGroup(group, 10), eProcessError);
        other.Set();
        EXPECT_EQ(d.ProcessWaitSignalObjectGroup(group, kWaitForever), eProcessSuccess);

        // A Cancel click arriving while waiting ends the waits.
        signal.Reset();
        ClickLater(d.CancelButton(), 20);
        // The click queued 20 milliseconds ahead is dispatched during the wait and ends it as
        // eProcessStopped; from then on ProcessWait returns true at once, even without a timeout.
        EXPECT_EQ(d.ProcessWaitSignal(signal, kWaitForever), eProcessStopped);
        EXPECT_TRUE(d.ProcessWait(kWaitForever));
        EXPECT_TRUE(d.ProcessWait(0));
        return eProcessStopped;
    });
}

TEST(ProgressWindow, WorkerThreadSeesCancel) {
    class Worker : public LProcessThread {
    public:
        explicit Worker(LProcessInterface& ui) : ui_(ui) {}
        // Stop in the destructor makes sure the thread has ended before ui_, the window, goes
        // away.
        ~Worker() override { Stop(); }
        std::atomic<bool> sawCancel{false};

    protected:
        void Run() override {
            // Off the user-interface thread the window's calls only read the flag.
            ui_.SetStatus("ignored here", 0);
            while (!ui_.IsToStop())
                ui_.ProcessWait(5);
            sawCancel = true;
        }

    private:
        LProcessInterface& ui_;
    };
    LProcessResult r = RunUnderWindow([](LProgressDialog& d) {
        Worker worker(d);
        worker.Start(31);
        ClickLater(d.CancelButton(), 10);
        // The user-interface thread keeps dispatching events here so that the queued click can
        // fire; the worker only sees the raised flag.
        while (worker.Running())
            d.ProcessWait(5);
        worker.Stop();
        EXPECT_TRUE(worker.sawCancel);
        // The worker's SetStatus had no effect, so the first line stays empty.
        EXPECT_EQ(d.StatusText(0), "");
        return eProcessStopped;
    });
    EXPECT_EQ(r, eProcessStopped);
}

TEST(ProgressWindow, SheetOnAVisibleParentOtherwiseApplicationModal) {
    QWidget parent;
    parent.resize(300, 200);
    parent.show();
    RunUnderWindow(
        [&](LProgressDialog& d) {
            EXPECT_TRUE(d.IsSheet());
            // A shown parent makes the window a sheet on it, modal to that window only; a hidden
            // parent or no parent gives an application-modal window that is not a sheet.
            EXPECT_EQ(d.windowModality(), Qt::WindowModal);
            EXPECT_EQ(d.parentWidget(), &parent);
            return eProcessSuccess;
        },
        &parent);
    parent.hide();
    RunUnderWindow(
        [&](LProgressDialog& d) {
            EXPECT_FALSE(d.IsSheet());
            EXPECT_EQ(d.windowModality(), Qt::ApplicationModal);
            return eProcessSuccess;
        },
        &parent);
    RunUnderWindow([&](LProgressDialog& d) {
        EXPECT_FALSE(d.IsSheet());
        return eProcessSuccess;
    });
}

TEST(ProgressWindow, JobRunnerRunsFlowsUnderTheWindow) {
    LQtJobRunner runner;
    // LSetJobRunner returns the runner it replaces, which is put back at the end so later tests
    // see the same runner as before.
    LJobRunner* before = LSetJobRunner(&runner);
    ScriptJob job{[](LProgressDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Encrypting files");
        return eProcessStopped;
    }};
    // LRunJob goes through the Qt runner, which uses the job's caption as the window title.
    EXPECT_EQ(LRunJob("Encrypting files", job), eProcessStopped);
    EXPECT_TRUE(job.ran);
    LSetJobRunner(before);
}

namespace {
// An event handler whose stop answer the test sets directly.
struct Flag : LProcessEventsHandler {
    bool stop = false;
    bool IsProcessEventHandlerToStop() const override { return stop; }
};
}  // namespace

TEST(EventWaits, DispatchWhileWaiting) {
    Flag flag;
    int fired = 0;
    QTimer::singleShot(0, [&] { ++fired; });
    // With no stop raised, the wait runs for its full 30 milliseconds, returns false, and
    // dispatches the zero-delay timer exactly once.
    EXPECT_FALSE(ProcessEventsWait(flag, 30));
    EXPECT_EQ(fired, 1);

    QTimer::singleShot(10, [&] { flag.stop = true; });
    // The timer raises the stop during a wait with no limit, which then returns true.
    EXPECT_TRUE(ProcessEventsWait(flag, kWaitForever));

    flag.stop = false;
    LSignalObject signal;
    QTimer::singleShot(10, [&] { signal.Set(); });
    EXPECT_EQ(ProcessEventsWaitSignal(flag, signal, kWaitForever), eProcessSuccess);
    EXPECT_EQ(ProcessEventsWaitSignal(flag, signal, 0), eProcessSuccess);
    signal.Reset();
    // After Reset, a wait of 0 finds the signal unset and gives eProcessError; with stop raised,
    // even a wait with no limit returns eProcessStopped.
    EXPECT_EQ(ProcessEventsWaitSignal(flag, signal, 0), eProcessError);
    flag.stop = true;
    EXPECT_EQ(ProcessEventsWaitSignal(flag, signal, kWaitForever), eProcessStopped);
}
