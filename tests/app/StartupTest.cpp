/*
 * Tests two startup steps. The first is argument copying, which drops an argument starting "-psn"
 * only when it comes right after the program path. The second is the install step, which copies
 * the data folder's "install" content into the shared folder and records version settings. The
 * InstallStep fixture clears the four version settings and points ZEF_DATA_DIR at a scratch
 * folder. It also creates a program file dated an hour back, so LIsVersionInstalled always
 * compares against a known modification time. The tests run LRunInstallStep repeatedly against
 * this shared settings state, so each check depends on what earlier steps wrote.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "app/Arguments.h"
#include "app/InstallStep.h"
#include "settings/Settings.h"
#include "settings/SettingsKeys.h"
#include "support/TestEnv.h"

namespace {

using zeftest::ScratchFolder;

// {"zef","-psn_0_12345","x","-version"} becomes {"zef","x","-version"}; "-ps" is too short to
// match and "-PSN" differs in case, so both stay.
TEST(Arguments, DesktopAddedPsnArgumentIsDropped) {
    struct Case {
        std::vector<const char*> argv;
        std::vector<std::string> expected;
    } cases[] = {
        {{"zef", "-psn_0_12345", "x", "-version"}, {"zef", "x", "-version"}},
        {{"zef", "-psn"}, {"zef"}},
        {{"zef", "x", "-psn_0_1"}, {"zef", "x", "-psn_0_1"}},  // only right after the path
        {{"zef", "-PSN_0_1"}, {"zef", "-PSN_0_1"}},            // case counts
        {{"zef", "-ps"}, {"zef", "-ps"}},
        {{"zef"}, {"zef"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LCopyArguments(static_cast<int>(c.argv.size()), c.argv.data()), c.expected);
    }
}

// Each test starts with no version entries and a data folder of its own.
class InstallStep : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* key : {"InstallDate", "CurrentVersion", "PreviousVersion", "Thanks"}) {
            LUserSettingDelete("Settings", key);
        }
        // Saved so TearDown can put the variable back after the scratch folder replaces it.
        oldDataDir_ = std::getenv("ZEF_DATA_DIR") ? std::getenv("ZEF_DATA_DIR") : "";
        setenv("ZEF_DATA_DIR", (data_ / "share").c_str(), 1);
        program_ = data_ / "program";
        ASSERT_TRUE(zeftest::WriteFile(program_, "x"));
        // An hour in the past, so the program predates the install date that LRunInstallStep
        // records, which the tests expect to read as installed.
        SetMtime(program_, std::time(nullptr) - 3600);
    }
    void TearDown() override { setenv("ZEF_DATA_DIR", oldDataDir_.c_str(), 1); }

    // Sets both access and modification times to `when`, with whole seconds only.
    static void SetMtime(const std::string& path, time_t when) {
        struct timeval times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(utimes(path.c_str(), times), 0);
    }
    static std::string Setting(const char* key) {
        // "<missing>" marks an absent key, so it is never confused with an empty stored value.
        return LUserSettingGetString("Settings", key, "<missing>");
    }

    ScratchFolder data_;
    std::string program_;
    std::string oldDataDir_;
};

TEST_F(InstallStep, FirstRunCopiesTheInstallContentAndRecordsTheVersion) {
    ASSERT_TRUE(zeftest::WriteFile(data_ / "share/install/readme.txt", "hello"));
    ASSERT_TRUE(zeftest::WriteFile(data_ / "share/install/sub/deep.dat", "deep"));
    ASSERT_EQ(symlink("readme.txt", (data_ / "share/install/link").c_str()), 0);
    EXPECT_FALSE(LIsVersionInstalled(program_));

    const time_t before = std::time(nullptr);
    LRunInstallStep();
    const std::string shared = GetSharedFolder();
    EXPECT_EQ(zeftest::ReadFile(shared + "/readme.txt"), "hello");
    EXPECT_EQ(zeftest::ReadFile(shared + "/sub/deep.dat"), "deep");
    char target[64] = {};
    ASSERT_GT(readlink((shared + "/link").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "readme.txt");
    // Nothing is opened up to other users.
    struct stat st;
    ASSERT_EQ(stat(shared.c_str(), &st), 0);
    // 0022 selects the group and other write bits, which must both be clear.
    EXPECT_EQ(st.st_mode & 0022, 0u);
    ASSERT_EQ(stat((shared + "/readme.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0022, 0u);

    EXPECT_EQ(Setting("CurrentVersion"), "2.16");
    EXPECT_EQ(Setting("PreviousVersion"), "<missing>");
    // InstallDate is stored as text seconds since the epoch and must be no earlier than the time
    // taken before the run.
    const long date = std::atol(Setting("InstallDate").c_str());
    EXPECT_GE(date, static_cast<long>(before));
    EXPECT_TRUE(LIsVersionInstalled(program_));
}

TEST_F(InstallStep, WhenItRunsAgain) {
    // No "install" folder: the entries are still written.
    LRunInstallStep();
    EXPECT_EQ(Setting("CurrentVersion"), "2.16");
    EXPECT_TRUE(LIsVersionInstalled(program_));

    // The same version again: no PreviousVersion appears.
    LRunInstallStep();
    EXPECT_EQ(Setting("PreviousVersion"), "<missing>");

    // A newer program than the recorded install date.
    SetMtime(program_, std::time(nullptr) + 3600);
    EXPECT_FALSE(LIsVersionInstalled(program_));
    SetMtime(program_, std::time(nullptr) - 3600);

    // An older version ran last: it becomes PreviousVersion.
    LUserSettingSetString("Settings", "CurrentVersion", "2.15");
    EXPECT_FALSE(LIsVersionInstalled(program_));
    LRunInstallStep();
    EXPECT_EQ(Setting("PreviousVersion"), "2.15");
    EXPECT_EQ(Setting("CurrentVersion"), "2.16");
    EXPECT_TRUE(LIsVersionInstalled(program_));

    // "InstallDate" missing: not installed, whatever the version says.
    LUserSettingDelete("Settings", "InstallDate");
    EXPECT_FALSE(LIsVersionInstalled(program_));
}

}  // namespace
