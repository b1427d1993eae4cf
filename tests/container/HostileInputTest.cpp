// Hostile containers and archives: what a crafted file can make the
// decryption and the unpacking of "crypted.zip" do to the user's files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "ContainerFixtures.h"
#include "archive/ZipTool.h"
#include "container/Flows.h"
#include "container/format/ContainerReader.h"
#include "settings/SettingsKeys.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnv.h"
#include "util/Folder.h"

using namespace zeftest;

namespace {

uint32_t Crc32(const std::string& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int i = 0; i < 8; ++i)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A stored (uncompressed) zip archive made on Unix: each member carries
// its mode (file type included) in the external attributes.
class RawZip {
public:
    RawZip& Add(const std::string& name, const std::string& data, uint32_t mode,
                bool wrongChecksum = false) {
        const uint32_t offset = static_cast<uint32_t>(local_.size());
        const uint32_t crc = Crc32(data) ^ (wrongChecksum ? 1u : 0u);
        const auto common = [&](std::string& out) {
            U16(out, 20), U16(out, 0), U16(out, 0), U16(out, 0), U16(out, 0x21);
            U32(out, crc), U32(out, uint32_t(data.size())), U32(out, uint32_t(data.size()));
            U16(out, uint16_t(name.size())), U16(out, 0);
        };
        U32(local_, 0x04034B50u);
        common(local_);
        local_ += name + data;
        U32(central_, 0x02014B50u);
        U16(central_, 0x031E);
        common(central_);
        U16(central_, 0), U16(central_, 0), U16(central_, 0);
        U32(central_, mode << 16), U32(central_, offset);
        central_ += name;
        ++count_;
        return *this;
    }
    std::string Bytes() const {
        std::string end;
        U32(end, 0x06054B50u), U16(end, 0), U16(end, 0), U16(end, count_), U16(end, count_);
        U32(end, uint32_t(central_.size())), U32(end, uint32_t(local_.size())), U16(end, 0);
        return local_ + central_ + end;
    }

private:
    static void U16(std::string& out, uint16_t v) {
        out.push_back(char(v & 0xFF)), out.push_back(char(v >> 8));
    }
    static void U32(std::string& out, uint32_t v) {
        U16(out, uint16_t(v)), U16(out, uint16_t(v >> 16));
    }
    std::string local_, central_;
    uint16_t count_ = 0;
};

LContainerReadResult ReadInto(const std::string& container, const std::string& output) {
    LContainerReadOptions options;
    options.password = "pw";
    options.outputFolder = output;
    options.overwriteAll = true;
    LProcessInterfaceSilent silent;
    return LContainerRead(container, options, silent);
}

}  // namespace

// A container decrypted into its own folder that holds a file of its own
// name must not replace itself while it is being read; the entry left out
// is named.
TEST(HostileInput, ContainerNeverOverwritesItself) {
    ScratchFolder dir;
    RawContainer raw("pw");
    raw.Header(2).Name(0, "/x/box.zef").Payload("replacement").Name(0, "/x/after").Payload("a");
    ASSERT_TRUE(WriteFile(dir / "box.zef", raw.Data()));
    ASSERT_EQ(link((dir / "box.zef").c_str(), (dir / "hard.zef").c_str()), 0);
    for (const char* name : {"box.zef", "hard.zef"}) {
        SCOPED_TRACE(name);
        LContainerReadResult r = ReadInto(dir / name, dir.Path());
        EXPECT_EQ(r.error, LContainerReadError::NotCreated);
        EXPECT_EQ(r.errorText, "1 file could not be created: " + dir / "box.zef" +
                                   " (it is the encrypted file being read).");
        EXPECT_TRUE(ReadFile(dir / "box.zef") == raw.Data()) << "the container was replaced";
        EXPECT_EQ(ReadFile(dir / "after"), "a");
    }
}

// Members of "crypted.zip" that leave the output folder, go through a link
// the archive made, ask for modes the umask forbids, or fail their checksum
// (unzip leaves such a member behind, with its mode): none is written where
// it must not be, an old file is kept, and those left out are named.
TEST(HostileInput, UnpackingAHostileArchive) {
    LZipSetPauseMilliseconds(0);
    LSetSetting(zefsettings::kOutputLocationType, 0);
    ScratchFolder dir;
    std::filesystem::create_directories(dir / "outside");
    const std::string victim = dir / "outside/victim";
    RawZip zip;
    zip.Add("open", "anyone may write", 0100777)
        .Add("damaged", "wrong checksum", 0100777, true)
        .Add("existing", "wrong checksum", 0100777, true)
        .Add("l", victim, 0120777)
        .Add("l", "through the link", 0100644)
        .Add("l/x", "below the link", 0100644)
        .Add("../up", "up", 0100644)
        .Add(dir / "outside/abs", "absolute", 0100644);
    RawContainer raw("pw");
    raw.Header(1).Name(0, "/x/crypted.zip").Payload(zip.Bytes());
    ASSERT_TRUE(WriteFile(dir / "box.zef", raw.Data()));
    ASSERT_TRUE(WriteFile(dir / "check.zip", zip.Bytes()));
    ASSERT_EQ(LZipFileIterator(dir / "check.zip").Names().size(), 8u);

    ASSERT_TRUE(WriteFile(dir / "out/existing", "overwritten"));
    ScriptedDialogs dialogs;
    dialogs.Password("pw").File(dir / "out").Button("Decompress").AnswerEveryBox();
    // Every member left out is named; an old file stays as it was.
    EXPECT_EQ(LDecryptChosenFile(dir / "box.zef"), eProcessError);
    EXPECT_EQ(dialogs.Last().text,
              "5 files could not be extracted from \"crypted.zip\": damaged (unzip could not "
              "extract it), existing (unzip could not extract it), l/x (\"l\" is not a folder), "
              "../up (its name leads out of the output folder), " +
                  dir / "outside/abs" + " (its name is not a relative path).");
    EXPECT_EQ(ReadFile(dir / "out/existing"), "overwritten");
    EXPECT_EQ(ReadFile(dir / "out/open"), "anyone may write");
    for (const char* name : {"open", "existing"}) {
        SCOPED_TRACE(name);
        struct stat st {};
        ASSERT_EQ(stat((dir / "out/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777 & ~(0777 & ~LCurrentUmask()), 0u) << std::oct << st.st_mode;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "out/damaged")) << "a failed member stays";
    EXPECT_FALSE(std::filesystem::exists(victim));
    EXPECT_FALSE(std::filesystem::exists(dir / "up"));
    EXPECT_FALSE(std::filesystem::exists(dir / "outside/abs"));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "outside"))
        ADD_FAILURE() << "written outside: " << entry.path();
}
