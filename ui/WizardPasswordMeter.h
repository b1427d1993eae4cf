#pragma once
// Binds the strength meter to the widgets of a password page or dialog:
// every change of either field updates the strength and match lines.

#include <QObject>

#include "ui/PasswordStrength.h"

class QLabel;
class QLineEdit;

class LPasswordMeterBinding : public QObject {
    Q_OBJECT
public:
    // confirm and match may be null (a page without a confirm field).
    LPasswordMeterBinding(QLineEdit* password, QLabel* strength, QLineEdit* confirm, QLabel* match,
                          QObject* parent);
    int LastStrength() const { return view_.strength; }
    bool LastMatch() const { return view_.match; }
    const LPasswordMeterView& View() const { return view_; }

public slots:
    void Update();

signals:
    void Updated();

private:
    QLineEdit* password_;
    QLabel* strength_;
    QLineEdit* confirm_;
    QLabel* match_;
    LPasswordMeterView view_;
};

// Shows a label's text in one of the meter's colours.
void LSetLabelColour(QLabel* label, const LRgb16& colour);
