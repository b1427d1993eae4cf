#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <cstdlib>

#include "TestEnv.h"

int main(int argc, char** argv) {
    zeftest::IsolationRoot();  // before anything reads HOME or XDG folders
    // The modes the tests expect are those of the usual umask; Zef reduces
    // every mode by it. Tests of other umasks set and restore their own.
    umask(022);
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    zeftest::RemoveIsolationRoot();
    return status;
}
