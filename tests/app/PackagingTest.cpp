// The files the package installs for the desktop pass the desktop's own
// checks, as the target system runs them.

#include <gtest/gtest.h>

#include <string>

#include "support/TestEnv.h"

TEST(Packaging, TheDesktopEntryValidates) {
    std::string out;
    const std::string entry = zeftest::SourceDir() + "/packaging/linux/com.qorsoftware.zef.desktop";
    EXPECT_EQ(zeftest::RunProgram({"desktop-file-validate", entry}, &out), 0) << out;
    EXPECT_EQ(out.find("error:"), std::string::npos) << out;
}
