#pragma once
// A tool button ("...", "?") in a dialog that Enter presses while it has
// the focus, as Enter presses a focused push button, instead of the
// dialog's default button.

#include <QKeyEvent>
#include <QToolButton>

class LEnterToolButton : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            click();
            return;
        }
        QToolButton::keyPressEvent(event);
    }
};
