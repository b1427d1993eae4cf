#include <gtest/gtest.h>

#include "TestEnv.h"

int main(int argc, char** argv) {
    zeftest::IsolationRoot();  // before anything reads HOME or XDG folders
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    zeftest::RemoveIsolationRoot();
    return status;
}
