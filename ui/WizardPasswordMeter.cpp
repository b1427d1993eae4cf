/*
 * Keeps a password field's strength line, and optionally a match line, in step with the typed
 * text. The binding connects textChanged of each field to Update. Update converts the texts to
 * UTF-8, asks LPasswordMeter for a view, writes the view's texts and colours into the labels and
 * emits Updated. The last view is kept for the accessors.
 */
#include "ui/WizardPasswordMeter.h"

#include <QLabel>
#include <QLineEdit>
#include <QPalette>

// Only the WindowText role changes, so the rest of the label's palette is kept; the colour arrives
// as 16-bit channels.
void LSetLabelColour(QLabel* label, const LRgb16& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText,
                     QColor::fromRgba64(colour.red, colour.green, colour.blue));
    label->setPalette(palette);
}

LPasswordMeterBinding::LPasswordMeterBinding(QLineEdit* password, QLabel* strength,
                                             QLineEdit* confirm, QLabel* match, QObject* parent)
    : QObject(parent), password_(password), strength_(strength), confirm_(confirm), match_(match) {
    connect(password_, &QLineEdit::textChanged, this, &LPasswordMeterBinding::Update);
    // Without a confirm field, only changes to the password trigger updates.
    if (confirm_) {
        connect(confirm_, &QLineEdit::textChanged, this, &LPasswordMeterBinding::Update);
    }
    // Running once here fills the labels before any typing.
    Update();
}

void LPasswordMeterBinding::Update() {
    const QByteArray password = password_->text().toUtf8();
    // The views point into the local byte arrays, so they are valid only during this call.
    const std::string_view passwordView(password.constData(), password.size());
    QByteArray confirm;
    std::string_view confirmView;
    if (confirm_) {
        confirm = confirm_->text().toUtf8();
        confirmView = std::string_view(confirm.constData(), confirm.size());
    }
    // A null confirm pointer tells the meter there is no confirm field, which differs from an
    // empty confirm text.
    view_ = LPasswordMeter(passwordView, confirm_ ? &confirmView : nullptr);
    strength_->setText(QString::fromStdString(view_.strengthText));
    LSetLabelColour(strength_, view_.strengthColour);
    if (match_) {
        match_->setText(QString::fromStdString(view_.matchText));
        LSetLabelColour(match_, view_.matchColour);
    }
    emit Updated();
}
