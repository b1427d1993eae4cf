#include <gtest/gtest.h>

#include "TestEnv.h"

int main(int argc, char** argv) {
    zeftest::IsolationRoot();  // before anything reads HOME or XDG folders
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
