/*
 * Builds the dialogs' round help button and opens a help topic's HTML page, falling back to
 * informational alerts when the page is missing or cannot be opened.
 */
#include "ui/HelpPage.h"

#include <QDesktopServices>
#include <QUrl>
#include <string>

#include "task/UserDialogs.h"
#include "ui/EnterToolButton.h"
#include "util/Resources.h"

QToolButton* LMakeHelpButton(QWidget* parent) {
    auto* help = new LEnterToolButton(parent);
    help->setText(QStringLiteral("?"));
    help->setToolTip(QStringLiteral("Help"));
    // A fixed 26 by 26 size with a 13px radius makes the border draw a circle.
    help->setFixedSize(26, 26);
    help->setStyleSheet(
        QStringLiteral("QToolButton { border: 1px solid palette(mid); "
                       "border-radius: 13px; font-weight: bold; }"));
    return help;
}

void LShowHelpPage(const char* topic) {
    // The code treats an empty result as "not found" and reports the topic as not installed.
    const std::string page = LFindResource(std::string("help/") + topic + ".html");
    if (page.empty()) {
        LAlert("Help", std::string("The help topic \"") + topic + "\" is not installed.",
               LMessageIcon::Information);
        return;
    }
    // Returns silently once the desktop accepts the file URL; only a refusal reaches the alert
    // below.
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(page))))
        return;
    // The page is there, but nothing on this system opens web pages
    // (no xdg-open to hand it to): say where it is.
    LAlert("Help",
           "No program was found to show the help page. It is the file \"" + page +
               "\"; open it in a web browser.",
           LMessageIcon::Information);
}
