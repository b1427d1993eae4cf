#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "TestEnv.h"

int main(int argc, char** argv) {
    zeftest::IsolationRoot();  // before anything reads HOME or XDG folders
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    zeftest::RemoveIsolationRoot();
    return status;
}
