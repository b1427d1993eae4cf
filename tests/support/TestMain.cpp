#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TestEnv.h"

int main(int argc, char** argv) {
    zeftest::IsolationRoot();  // before anything reads HOME or XDG folders
    // The modes the tests expect are those of the usual umask; Zef reduces
    // every mode by it. Tests of other umasks set and restore their own.
    umask(022);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    zeftest::RemoveIsolationRoot();
    return status;
}
