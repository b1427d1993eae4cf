#pragma once
// Answers modal windows that a flow opens with exec(): whenever a visible
// top-level window of type W appears, the next scripted action runs on it
// (filling fields, pressing OK or Cancel). For flows that open real
// dialogs of their own, such as the e-mail settings with their test loop.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>

namespace zeftest {

template <typename W>
class ModalDriver {
public:
    using Action = std::function<void(W&)>;
    // Only windows for which filter answers true are handled.
    explicit ModalDriver(std::function<bool(W&)> filter = nullptr) : filter_(std::move(filter)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }
    ~ModalDriver() {
        EXPECT_TRUE(actions_.empty()) << actions_.size() << " window action(s) never used";
    }
    ModalDriver& Then(Action action) {
        actions_.push_back(std::move(action));
        return *this;
    }
    int Handled() const { return handled_; }

private:
    void Poll() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* window = qobject_cast<W*>(widget);
            if (!window || !window->isVisible() || window->property("zeftestHandled").toBool())
                continue;
            if (filter_ && !filter_(*window))
                continue;
            window->setProperty("zeftestHandled", true);
            ++handled_;
            if (actions_.empty()) {
                ADD_FAILURE() << "a window was shown once more than scripted";
                window->close();
                return;
            }
            Action action = std::move(actions_.front());
            actions_.pop_front();
            action(*window);
            return;
        }
    }

    std::function<bool(W&)> filter_;
    QTimer timer_;
    std::deque<Action> actions_;
    int handled_ = 0;
};

}  // namespace zeftest
