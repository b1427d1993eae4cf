/*
 * Queues scripted passes for the Encrypt E-mail dialog and turns them into the dialog function
 * that the e-mail flow calls each time it would show the dialog. Ok and Cancel append passes in
 * order and return the script so calls chain. Function builds a real dialog from the flow's
 * record, records what its fields show in a Shown entry, then uses up the front pass. The returned
 * function captures this, so the script must outlive every call to it; its destructor flags passes
 * left unused.
 */
#pragma once
// The person at the Encrypt E-mail dialog, for flow tests: each time the
// flow shows the (real) dialog, the next scripted pass fills its fields and
// presses OK, or presses Cancel. What the dialog showed is kept.
//
//   EmailDialogScript script;
//   script.Ok([](LEncryptEmailDialog& d) { d.ToBox()->setEditText("a@b.cc"); ... })
//         .Cancel();
//   LRunEncryptEmailFlow(record, script.Function());
//   EXPECT_EQ(script.Shown()[1].to, "a@b.cc");

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ui/EncryptEmailDialog.h"

namespace zeftest {

class EmailDialogScript {
public:
    using Fill = std::function<void(LEncryptEmailDialog&)>;
    // The dialog's state as first displayed, taken before the pass changes anything; algorithm is
    // the menu's index, not its text.
    struct Shown {
        std::string from, to, subject, body;
        std::vector<std::string> rows;
        int algorithm = 0;
        bool compress = false;
    };

    EmailDialogScript& Ok(Fill fill) {
        passes_.push_back({std::move(fill), true});
        return *this;
    }
    // Fills in the usual texts and presses OK.
    EmailDialogScript& Ok(const std::string& to, const std::string& subject,
                          const std::string& body) {
        // Captures the strings by value, so the fill still works after the caller's arguments are
        // gone.
        return Ok([=](LEncryptEmailDialog& d) {
            d.ToBox()->setEditText(QString::fromStdString(to));
            d.SubjectField()->setText(QString::fromStdString(subject));
            d.BodyField()->setPlainText(QString::fromStdString(body));
        });
    }
    EmailDialogScript& Cancel() {
        passes_.push_back({nullptr, false});
        return *this;
    }
    const std::vector<Shown>& ShownPasses() const { return shown_; }

    LEncryptEmailDialogFunction Function() {
        return [this](LEncryptEmailRecord& record) {
            LEncryptEmailDialog dialog(nullptr, record);
            // When Initialise fails, nothing is recorded and no pass is used up; the flow sees
            // false.
            if (!dialog.Initialise())
                return false;
            Shown s;
            s.from = dialog.FromField()->text().toStdString();
            s.to = dialog.ToBox()->currentText().toStdString();
            s.subject = dialog.SubjectField()->text().toStdString();
            s.body = dialog.BodyField()->toPlainText().toStdString();
            s.rows = dialog.Attachments();
            s.algorithm = dialog.AlgorithmMenu()->currentIndex();
            s.compress = dialog.CompressBox()->isChecked();
            shown_.push_back(s);
            // A showing beyond the script is still recorded in shown_, then fails the test and
            // answers as if cancelled.
            if (passes_.empty()) {
                ADD_FAILURE() << "the e-mail dialog was shown once more than scripted";
                return false;
            }
            Pass pass = std::move(passes_.front());
            passes_.pop_front();
            if (!pass.ok) {
                dialog.CancelButton()->click();
                return false;
            }
            pass.fill(dialog);
            dialog.OkButton()->click();
            // The OK click alone does not mean acceptance; result() tells whether the dialog took
            // the input, and only then does the flow get true.
            const bool accepted = dialog.result() == QDialog::Accepted;
            EXPECT_TRUE(accepted) << "the e-mail dialog refused OK";
            return accepted;
        };
    }
    ~EmailDialogScript() {
        EXPECT_TRUE(passes_.empty()) << passes_.size() << " dialog pass(es) never shown";
    }

private:
    // fill is null for a Cancel pass and is called only when ok is true.
    struct Pass {
        Fill fill;
        bool ok;
    };
    std::deque<Pass> passes_;
    std::vector<Shown> shown_;
};

}  // namespace zeftest
