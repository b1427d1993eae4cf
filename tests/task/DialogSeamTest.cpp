/*
 * Checks the dialog seam behind LDialogs and the password prompts, and the ScriptedDialogs double
 * used to drive it. With no double in scope every dialog answers as cancelled. A ScriptedDialogs
 * object takes over for its lifetime and answers from a queue filled by chained calls, records
 * each request in order, and reports a nonfatal gtest failure for a question it has no fitting
 * answer for or for an answer that is never used. The password tests use it to step through the
 * retry loops of the decrypt and encrypt prompts.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "support/ScriptedDialogs.h"
#include "task/UserDialogs.h"

using zeftest::DialogKind;
using zeftest::ScriptedDialogs;

TEST(DialogSeam, DefaultAnswersEverythingAsCancelled) {
    EXPECT_FALSE(LAskDecryptPassword().has_value());
    EXPECT_FALSE(LAskEncryptPassword().has_value());
    // A button index of -1 is the cancelled answer of a message box.
    EXPECT_EQ(LDialogs().MessageBox({}).button, -1);
    EXPECT_FALSE(LDialogs().OpenFile("t", "", {}).has_value());
    EXPECT_FALSE(LDialogs().ChooseFolder("t", "").has_value());
}

TEST(PasswordChecks, DecryptAsksAgainAfterAnEmptyPassword) {
    ScriptedDialogs dialogs;
    // The script answers three questions in order: an empty password, OK to the box that refuses
    // it, then "secret".
    dialogs.Password("").Button("OK").Password("secret");
    EXPECT_EQ(LAskDecryptPassword(), "secret");
    auto requests = dialogs.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].kind, DialogKind::Password);
    EXPECT_EQ(requests[0].title, "Enter Password");
    EXPECT_FALSE(requests[0].confirm);
    EXPECT_EQ(requests[1].title, "ZEF Encryption Software");
    EXPECT_EQ(requests[1].text, "Empty passwords are not allowed.");
    EXPECT_EQ(requests[1].buttons, std::vector<std::string>{"OK"});
}

TEST(PasswordChecks, EncryptRefusesEmptyMismatchedAndTooLong) {
    ScriptedDialogs dialogs;
    // Password with two arguments answers both the entry and its confirmation; each refused round
    // costs one OK to a box, and 260 bytes is refused while 259 is accepted.
    dialogs.Password("", "")
        .Button("OK")
        .Password("one", "two")
        .Button("OK")
        .Password(std::string(260, 'p'))
        .Button("OK")
        .Password(std::string(259, 'p'));
    EXPECT_EQ(LAskEncryptPassword(), std::string(259, 'p'));
    EXPECT_TRUE(dialogs.Requests(DialogKind::Password)[0].confirm);
    auto boxes = dialogs.Requests(DialogKind::MessageBox);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].text, "Empty passwords are not allowed.");
    EXPECT_EQ(boxes[1].text, "Passwords do not match.");
    EXPECT_EQ(boxes[2].text, "The password is too long: at most 259 bytes are allowed.");
    for (const auto& box : boxes)
        EXPECT_EQ(box.title, "ZEF Encryption Software");
}

TEST(PasswordChecks, CancelEndsTheLoop) {
    ScriptedDialogs dialogs;
    // Cancelling the second prompt ends the loop without another question, which would otherwise
    // fail as unscripted.
    dialogs.Password("").Button("OK").Cancel();
    EXPECT_FALSE(LAskEncryptPassword().has_value());
}

TEST(ScriptedDialogsDouble, AnswersInOrderAndRecords) {
    ScriptedDialogs dialogs;
    // Button with a label picks the index of that label among the box's buttons, here 1 in
    // {"Cancel", "Continue"}, and true ticks the check box; the four answers serve the box, the
    // save chooser, the folder chooser and the alert.
    dialogs.Button("Continue", true).File("/a/b").Cancel().Button(0);
    LMessageBoxRequest box;
    box.title = "T";
    box.text = "Go on?";
    box.buttons = {"Cancel", "Continue"};
    box.checkBoxText = "Apply to all";
    LMessageBoxAnswer a = LDialogs().MessageBox(box);
    EXPECT_EQ(a.button, 1);
    EXPECT_TRUE(a.checked);
    EXPECT_EQ(LDialogs().SaveFile("Save as", "/start", "x.zef", {"ZEF files", {"zef"}}), "/a/b");
    EXPECT_FALSE(LDialogs().ChooseFolder("Folder", "/").has_value());
    // The field note takes no answer from the queue, yet it is recorded, so four answers meet five
    // requests and none is left pending.
    LDialogs().FieldNote({"ZEF Encryption", "File does not exist", "Filename:", nullptr});
    LAlert("Done", "All files decrypted successfully.");
    EXPECT_EQ(dialogs.PendingAnswers(), 0u);
    // Texts gathers the texts of boxes and notes in the order shown; the choosers add none.
    EXPECT_EQ(dialogs.Texts(), (std::vector<std::string>{"Go on?", "File does not exist",
                                                         "All files decrypted successfully."}));
    EXPECT_TRUE(dialogs.Shown("File does not exist"));
    auto requests = dialogs.Requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].checkBoxText, "Apply to all");
    EXPECT_EQ(requests[1].kind, DialogKind::SaveFile);
    EXPECT_EQ(requests[1].proposedName, "x.zef");
    EXPECT_EQ(requests[1].startFolder, "/start");
    EXPECT_EQ(requests[3].field, "Filename:");
    EXPECT_EQ(dialogs.Last().title, "Done");
}

TEST(ScriptedDialogsDouble, FailsLoudlyOnUnscriptedOrMismatchedQuestions) {
    // Each block must raise exactly one nonfatal failure containing the given words: no answer
    // queued, a file answer for a box, a label missing from LAlert's buttons, and an answer still
    // queued when the double is destroyed.
    EXPECT_NONFATAL_FAILURE(
        {
            ScriptedDialogs dialogs;
            LAlert("T", "unexpected");
        },
        "unscripted message box \"T\" text \"unexpected\"");
    EXPECT_NONFATAL_FAILURE(
        {
            ScriptedDialogs dialogs;
            dialogs.File("/x");
            LAlert("T", "x");
        },
        "does not fit");
    EXPECT_NONFATAL_FAILURE(
        {
            ScriptedDialogs dialogs;
            dialogs.Button("Continue");
            LAlert("T", "x");
        },
        "no button \"Continue\"");
    EXPECT_NONFATAL_FAILURE(
        {
            ScriptedDialogs dialogs;
            dialogs.Cancel();
        },
        "never asked for");
}

TEST(ScriptedDialogsDouble, RestoresThePreviousDialogs) {
    ScriptedDialogs outer;
    {
        ScriptedDialogs inner;
        inner.Button(0);
        // The inner double answers and records this alert; when it is destroyed the outer one
        // takes over again, so outer sees only its own request.
        LAlert("inner", "x");
    }
    outer.Button(0);
    LAlert("outer", "y");
    EXPECT_EQ(outer.Requests().size(), 1u);
    EXPECT_EQ(outer.Last().title, "outer");
}

TEST(ScriptedDialogsDouble, AnswerEveryBoxAfterTheQueue) {
    ScriptedDialogs dialogs;
    dialogs.Button("No").AnswerEveryBox("Yes");
    LMessageBoxRequest box;
    box.buttons = {"Yes", "No"};
    // The queued "No" is used first (index 1); after that each box gets "Yes" (index 0), but the
    // standing answer covers only message boxes, so the folder chooser still fails.
    EXPECT_EQ(LDialogs().MessageBox(box).button, 1);
    EXPECT_EQ(LDialogs().MessageBox(box).button, 0);
    EXPECT_EQ(LDialogs().MessageBox(box).button, 0);
    EXPECT_NONFATAL_FAILURE(LDialogs().ChooseFolder("Folder", ""), "unscripted folder chooser");
}

TEST(ScriptedDialogsDouble, SeveralFilesFromOneChooser) {
    ScriptedDialogs dialogs;
    // Files hands several paths to one OpenFiles call, File gives a list of one, and Cancel gives
    // an empty list.
    dialogs.Files({"/a", "/b"}).File("/c").Cancel();
    EXPECT_EQ(LDialogs().OpenFiles("Select file(s)", "/", {}),
              (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(LDialogs().OpenFiles("Select file(s)", "/", {}), std::vector<std::string>{"/c"});
    EXPECT_TRUE(LDialogs().OpenFiles("Select file(s)", "/", {}).empty());
    EXPECT_TRUE(dialogs.Requests()[0].multiple);
    dialogs.Files({"/a", "/b"});
    // A single-file chooser cannot take two scripted paths, and the failure names their count.
    EXPECT_NONFATAL_FAILURE(LDialogs().OpenFile("One", "/", {}), "2 paths scripted");
}
