/*
 * Tests the shared settings file, SharedSettings.xml under XDG_DATA_HOME. It holds one top-level
 * element per section, whose child elements carry a value attribute. The tests cover the folder
 * layout and migration marker, and that reads never create the file while the first set writes
 * exactly one section. They also check name checks for sections and keys, round trips of awkward
 * values, and that Python's XML parser can read the file. Damaged files, flock contention and
 * injected write failures must leave defaults or the old file intact. The fixture deletes the file
 * before and after every test, so each test starts without it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "settings/Settings.h"
#include "settings/SettingsKeys.h"
#include "support/TestEnv.h"
#include "util/FileDescriptor.h"
#include "util/FileFault.h"
#include "util/Folder.h"
#include "util/Path.h"

namespace {

std::string SharedFile() {
    return std::string(getenv("XDG_DATA_HOME")) + "/QOR Software/Zef/Shared/SharedSettings.xml";
}

class SharedSettings : public ::testing::Test {
protected:
    void SetUp() override { LDeleteTree(SharedFile()); }
    void TearDown() override { LDeleteTree(SharedFile()); }
};

TEST_F(SharedSettings, FoldersLiveUnderTheDataHome) {
    std::string data = getenv("XDG_DATA_HOME");
    // The app-support folder and the Shared folder below it are built from XDG_DATA_HOME, and
    // asking for the shared folder leaves it existing on disk.
    EXPECT_EQ(LGetAppSupportFolder(), data + "/QOR Software/Zef");
    EXPECT_EQ(GetSharedFolder(), data + "/QOR Software/Zef/Shared");
    EXPECT_TRUE(LPathIsFolder(GetSharedFolder()));
    EXPECT_EQ(GetSharedFileWithinSharedFolder(), SharedFile());

    std::string marker = GetSharedFolder() + "/.SharedFolderMigrated";
    LDeleteTree(marker);
    // Migration creates an empty marker and no settings file. A second call leaves the marker in
    // place.
    LSharedFolderMigrate();
    EXPECT_TRUE(LPathExists(marker));
    EXPECT_EQ(zeftest::ReadFile(marker), "");
    EXPECT_FALSE(LPathExists(SharedFile()));  // nothing else is written
    LSharedFolderMigrate();
    EXPECT_TRUE(LPathExists(marker));
}

TEST_F(SharedSettings, GetOnMissingFileCreatesNothingAndFirstSetWritesOneSection) {
    EXPECT_EQ(LSharedSettingGet<int>("Settings", "RelatedRuns", 17), 17);
    EXPECT_EQ(LSharedSettingGetString("Distributor", "URL", "none"), "none");
    EXPECT_FALSE(LPathExists(SharedFile()));

    LSharedSettingSet<int>("Settings", "RelatedRuns", 3);
    // The exact layout is a section element, then a tab-indented self-closing key element with a
    // value attribute, each on its own line.
    EXPECT_EQ(zeftest::ReadFile(SharedFile()),
              "<Settings>\n\t<RelatedRuns value=\"3\"/>\n</Settings>\n");
    EXPECT_EQ(LSharedSettingGet<int>("Settings", "RelatedRuns", 17), 3);
    EXPECT_EQ(LSharedSettingGet<int>("Settings", "Other", 17), 17);
    EXPECT_EQ(LSharedSettingGet<int>("Elsewhere", "RelatedRuns", 17), 17);

    // Names that could not be read back as element names are not written.
    std::string before = zeftest::ReadFile(SharedFile());
    // The empty name, a space, '<', a quote, a slash, and a leading '?' or '!' are all refused,
    // whether used as a section or as a key. The file must stay byte-identical.
    for (const char* bad : {"", "two words", "a<b", "a\"b", "x/y", "?pi", "!x"}) {
        LSharedSettingSet<int>("Settings", bad, 1);
        LSharedSettingSet<int>(bad, "Key", 1);
    }
    EXPECT_EQ(zeftest::ReadFile(SharedFile()), before);
}

TEST_F(SharedSettings, ValuesRoundTripAndPythonReadsTheFile) {
    const std::string tricky = "a&b <c> \"q\" 'a' caf\xC3\xA9";
    LSharedSettingSet<int>("Settings", "RelatedRuns", 1);
    LSharedSettingSetString("ComponentVersions", "openssl", "3.0.11");
    LSharedSettingSetString("Distributor", "URL", tricky.c_str());
    LSharedSettingSet<int>("Settings", "RelatedRuns", -42);  // replaces
    LSharedSettingSetString("ComponentVersions", "zip", "3.0");

    EXPECT_EQ(LSharedSettingGet<int>("Settings", "RelatedRuns", 0), -42);
    EXPECT_EQ(LSharedSettingGetString("Distributor", "URL", ""), tricky);
    EXPECT_EQ(LSharedSettingGetString("ComponentVersions", "zip", ""), "3.0");

    // No declaration and no single root: wrapped in one, any XML reader
    // sees the sections in order with their values.
    zeftest::ScratchFolder scratch;
    std::string script = scratch / "read.py";
    // The file has several top-level elements and no declaration, so the script wraps it in a root
    // element before parsing. It then prints section/key=value for every element child.
    ASSERT_TRUE(zeftest::WriteFile(
        script,
        "import sys, xml.dom.minidom\n"
        "text = open(sys.argv[1], encoding='utf-8').read()\n"
        "doc = xml.dom.minidom.parseString('<root>' + text + '</root>')\n"
        "for s in doc.documentElement.childNodes:\n"
        "    if s.nodeType != s.ELEMENT_NODE: continue\n"
        "    for k in s.childNodes:\n"
        "        if k.nodeType != k.ELEMENT_NODE: continue\n"
        "        sys.stdout.write(s.tagName + '/' + k.tagName + '=' + k.getAttribute('value') "
        "+ '|')\n"));
    std::string out;
    std::string err;
    // The reader must exit with 0, and its error output is shown if it does not.
    ASSERT_EQ(zeftest::RunProgram({"python3", script, SharedFile()}, &out, &err), 0) << err;
    EXPECT_EQ(out,
              "Settings/RelatedRuns=-42|ComponentVersions/openssl=3.0.11|"
              "ComponentVersions/zip=3.0|Distributor/URL=" +
                  tricky + "|");
}

TEST_F(SharedSettings, DamagedFilesGiveDefaults) {
    // The cases are an empty file, a cut tag, binary junk, 4096 random bytes, a key element with
    // no value attribute, and files cut inside or just after an attribute. In every case both
    // reads must give their defaults.
    const std::string damaged[] = {
        "",
        "<Settings>\n\t<RelatedRuns val",
        std::string("\x00\x01\xff garbage <<<>>> &&&", 22),
        zeftest::RandomBytes(4096, 77),
        "<Settings><RelatedRuns/></Settings>",
        // Cut inside or right after an attribute: no shortened value is used.
        "<Settings>\n\t<RelatedRuns value=\"12",
        "<Settings>\n\t<RelatedRuns value=12",
        "<Distributor>\n\t<URL value=\"http://exa",
        "<Distributor>\n\t<URL value",
        "<Distributor>\n\t<URL value=",
    };
    for (const std::string& content : damaged) {
        ASSERT_TRUE(zeftest::WriteFile(SharedFile(), content));
        EXPECT_EQ(LSharedSettingGet<int>("Settings", "RelatedRuns", 9), 9);
        EXPECT_EQ(LSharedSettingGetString("Distributor", "URL", "d"), "d");
    }
    // What survives of a cut-short file is still used; a set repairs it.
    ASSERT_TRUE(zeftest::WriteFile(SharedFile(), "<Settings><RelatedRuns value=\"5\"/><Oth"));
    EXPECT_EQ(LSharedSettingGet<int>("Settings", "RelatedRuns", 9), 5);
    LSharedSettingSet<int>("Settings", "Runs", 1);
    EXPECT_EQ(LSharedSettingGet<int>("Settings", "RelatedRuns", 9), 5);
    EXPECT_EQ(LSharedSettingGet<int>("Settings", "Runs", 9), 1);
}

TEST_F(SharedSettings, LockedFile) {
    LSharedSettingSet<int>("Settings", "RelatedRuns", 1);
    std::string before = zeftest::ReadFile(SharedFile());
    {
        // Another reader holds a shared lock: the writer gets no lock at
        // once and writes nothing; readers still read.
        LFileDescriptor other(open(SharedFile().c_str(), O_RDONLY | O_CLOEXEC));
        // LOCK_NB keeps the test itself from blocking. While this shared lock is held, the
        // writer's lock attempt fails, and the file must stay unchanged.
        ASSERT_EQ(flock(other.Get(), LOCK_SH | LOCK_NB), 0);
        LSharedSettingSet<int>("Settings", "RelatedRuns", 2);
        EXPECT_EQ(zeftest::ReadFile(SharedFile()), before);
        EXPECT_EQ(LSharedSettingGet<int>("Settings", "RelatedRuns", 0), 1);
    }
    {
        // A writer holds it: a reader goes on without the lock.
        LFileDescriptor other(open(SharedFile().c_str(), O_RDWR | O_CLOEXEC));
        // While another descriptor holds the exclusive lock, a read still returns the stored 1
        // instead of waiting.
        ASSERT_EQ(flock(other.Get(), LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(LSharedSettingGet<int>("Settings", "RelatedRuns", 0), 1);
    }
    // Once both descriptors have closed and released their locks, a write succeeds again.
    LSharedSettingSet<int>("Settings", "RelatedRuns", 2);
    EXPECT_EQ(LSharedSettingGet<int>("Settings", "RelatedRuns", 0), 2);
}

// A write that fails (a full disk) leaves the old file whole, and nothing
// of the new one beside it.
TEST_F(SharedSettings, AFailedWriteKeepsTheOldFile) {
    LSharedSettingSet<int>("Settings", "RelatedRuns", 1);
    LSharedSettingSet<int>("Settings", "Other", 7);
    const std::string before = zeftest::ReadFile(SharedFile());
    struct stat st {};
    ASSERT_EQ(stat(SharedFile().c_str(), &st), 0);
    // Each fault makes one file operation fail with the given errno: ENOSPC on write, and EIO on
    // fsync or close.
    const std::vector<LFileFault> faults = {{LFileFaultOp::Write, 5, ENOSPC},
                                            {LFileFaultOp::Fsync, 0, EIO},
                                            {LFileFaultOp::Close, 0, EIO}};
    for (const LFileFault& fault : faults) {
        {
            LScopedFileFault armed(fault);
            LSharedSettingSet<int>("Settings", "RelatedRuns", 2);
            // At least one hit shows the fault really struck the write, so the checks below test a
            // failed write and not a skipped one.
            EXPECT_GE(armed.Hits(), 1u);
        }
        EXPECT_EQ(zeftest::ReadFile(SharedFile()), before);
        // No temporary is left beside the file (a marker an earlier test
        // of this process may have left is not the write's).
        std::vector<std::string> names;
        // Every name in the Shared folder except the migration marker is collected, so any
        // leftover temporary file would show up.
        for (const auto& e : std::filesystem::directory_iterator(LPathFolderPart(SharedFile())))
            if (e.path().filename() != ".SharedFolderMigrated")
                names.push_back(e.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"SharedSettings.xml"});
    }
    // After the faults are disarmed, a write succeeds, keeps the untouched Other=7, and leaves the
    // file's permission bits as they were before.
    LSharedSettingSet<int>("Settings", "RelatedRuns", 3);
    EXPECT_EQ(LSharedSettingGet<int>("Settings", "RelatedRuns", 0), 3);
    EXPECT_EQ(LSharedSettingGet<int>("Settings", "Other", 0), 7);
    struct stat after {};
    ASSERT_EQ(stat(SharedFile().c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, st.st_mode & 07777);
}

}  // namespace
