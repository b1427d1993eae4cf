// Changed, cut and extended age files end in an error with a clear text
// and leave nothing in the output folder; hostile archives inside an
// authentic age file write nothing outside the output folder.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "AgeFixtures.h"
#include "support/RecordingProcess.h"
#include "support/TestEnv.h"

using namespace zefage;

namespace {

constexpr const char* kPassword = "tamper";
// The tests below that edit the header expect this factor to appear as the two digits "10", and a
// low factor keeps each key derivation short.
constexpr int kFastWorkFactor = 10;

// Byte offsets into a sealed age file, all found by text search in Parse. chunk(i) skips the
// 16-byte payload nonce after the header, then i sealed chunks; for example chunk(2) is headerEnd
// + 16 + 2 * kSealedChunkSize.
struct Layout {
    size_t headerEnd;  // first byte after the MAC line
    size_t saltAt;     // first character of the salt
    size_t bodyAt;     // first character of the stanza body
    size_t macAt;      // first character of the MAC
    size_t chunk(size_t i) const { return headerEnd + 16 + i * kSealedChunkSize; }
};

// The file must hold a "-> scrypt " stanza and a "--- " MAC line. The offsets are meaningful only
// for files these tests sealed themselves.
Layout Parse(const std::string& file) {
    Layout l{};
    const size_t stanza = file.find("-> scrypt ");
    // "-> scrypt " is 10 characters, so the salt begins right after it.
    l.saltAt = stanza + 10;
    l.bodyAt = file.find('\n', stanza) + 1;
    // The 5 characters of "\n--- " are skipped, so macAt points at the MAC itself.
    l.macAt = file.find("\n--- ") + 5;
    l.headerEnd = file.find('\n', l.macAt) + 1;
    return l;
}

// The string is taken by value, so the caller's original stays untouched and each case gets its
// own changed copy.
std::string Flip(std::string s, size_t at, unsigned char bit = 0x01) {
    s[at] = static_cast<char>(s[at] ^ bit);
    return s;
}

// One change can be caught at different stages, so a case lists every error it accepts. fullChunks
// picks the file of exactly three full chunks, where bytes added at the end are extra data rather
// than part of a short last chunk.
struct Case {
    const char* what;
    bool fullChunks;  // the file of three full chunks instead of 2.5
    std::function<std::string(const std::string&, const Layout&)> change;
    std::vector<AgeError> expected;  // any of these
};

// Two files are sealed: one of 2.5 chunks and one of exactly 3 chunks. Each is first shown to
// decrypt untouched, so a later failure comes from the change alone.
TEST(AgeTamper, EveryChangeFailsCleanly) {
    zeftest::ScratchFolder scratch;
    std::string files[2];
    for (int full = 0; full < 2; ++full) {
        const std::string input = scratch / (full ? "full.bin" : "short.bin");
        ASSERT_TRUE(zeftest::WriteFile(
            input, zeftest::RandomBytes(full ? 3 * kChunkSize : 2 * kChunkSize + 1000, 11)));
        const std::string ageFile = input + ".age";
        ASSERT_EQ(agetest::ZefEncrypt({input}, ageFile, kPassword, kFastWorkFactor).result,
                  eProcessSuccess);
        files[full] = zeftest::ReadFile(ageFile);
        // the untouched file decrypts
        const LAgeResult ok = agetest::ZefDecrypt(ageFile, scratch / "ok", kPassword);
        ASSERT_EQ(ok.result, eProcessSuccess) << ok.errorText;
    }

    using E = AgeError;
    const std::vector<Case> cases = {
        {"version line", false, [](auto s, auto&) { return Flip(s, 0); }, {E::NotAge}},
        {"salt",
         false,
         [](auto s, auto& l) { return Flip(s, l.saltAt + 2, 0x20); },
         {E::WrongPassword, E::BadHeader}},
        {"work factor",
         false,
         [](auto s, auto& l) { return Flip(s, s.find(' ', l.saltAt) + 2); },  // 10 -> 11
         {E::WrongPassword}},
        {"work factor above the limit",
         false,
         [](auto s, auto& l) { return s.replace(s.find(' ', l.saltAt) + 1, 2, "23"); },
         {E::WorkFactor}},
        {"stanza body",
         false,
         [](auto s, auto& l) { return Flip(s, l.bodyAt + 5, 0x20); },
         {E::WrongPassword, E::BadHeader}},
        {"MAC",
         false,
         [](auto s, auto& l) { return Flip(s, l.macAt + 7, 0x20); },
         {E::HeaderChanged, E::BadHeader}},
        {"cut inside the header",
         false,
         [](auto s, auto& l) { return s.substr(0, l.macAt); },
         {E::BadHeader}},
        {"payload nonce",
         false,
         [](auto s, auto& l) { return Flip(s, l.headerEnd + 3); },
         {E::ChunkDamaged}},
        {"first chunk",
         false,
         [](auto s, auto& l) { return Flip(s, l.chunk(0) + 100); },
         {E::ChunkDamaged}},
        {"middle chunk",
         false,
         [](auto s, auto& l) { return Flip(s, l.chunk(1) + 65000); },
         {E::ChunkDamaged}},
        {"last chunk",
         false,
         [](auto s, auto& l) { return Flip(s, l.chunk(2) + 10); },
         {E::ChunkDamaged}},
        {"last tag", false, [](auto s, auto&) { return Flip(s, s.size() - 1); }, {E::ChunkDamaged}},
        {"two chunks swapped",
         false,
         [](auto s, auto& l) {
             // The first chunk is copied out before the next line overwrites it; without the copy,
             // both places would end up holding chunk 1.
             const std::string first = s.substr(l.chunk(0), kSealedChunkSize);
             s.replace(l.chunk(0), kSealedChunkSize, s.substr(l.chunk(1), kSealedChunkSize));
             return s.replace(l.chunk(1), kSealedChunkSize, first);
         },
         {E::ChunkDamaged}},
        {"cut at a chunk boundary",
         false,
         [](auto s, auto& l) { return s.substr(0, l.chunk(2)); },
         {E::Truncated}},
        {"cut inside a chunk",
         false,
         [](auto s, auto& l) { return s.substr(0, l.chunk(1) + 500); },
         {E::ChunkDamaged}},
        {"cut after the nonce",
         false,
         [](auto s, auto& l) { return s.substr(0, l.headerEnd + 16); },
         {E::Truncated}},
        {"cut inside the nonce",
         false,
         [](auto s, auto& l) { return s.substr(0, l.headerEnd + 8); },
         {E::BadHeader}},
        {"bytes appended after a full last chunk",
         true,
         [](auto s, auto&) { return s + "more"; },
         {E::TrailingData}},
        {"a whole chunk appended",
         true,
         [](auto s, auto& l) { return s + s.substr(l.chunk(1), kSealedChunkSize); },
         {E::TrailingData}},
        {"bytes appended after a short last chunk",
         false,
         [](auto s, auto&) { return s + "more"; },
         {E::ChunkDamaged}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string& original = files[c.fullChunks ? 1 : 0];
        const std::string changed = c.change(original, Parse(original));
        // A change that left the bytes as they were would decrypt cleanly and prove nothing, so it
        // stops the case here.
        ASSERT_NE(changed, original);
        const std::string path = scratch / "changed.age";
        ASSERT_TRUE(zeftest::WriteFile(path, changed));
        const std::string out = scratch / "out";
        const LAgeResult r = agetest::ZefDecrypt(path, out, kPassword);
        EXPECT_EQ(r.result, eProcessError);
        // The case passes if the reported error matches any one of the accepted ones.
        bool known = false;
        for (AgeError e : c.expected)
            known = known || r.error == e;
        EXPECT_TRUE(known) << r.errorText;
        EXPECT_FALSE(r.errorText.empty());
        EXPECT_TRUE(agetest::List(out).empty()) << "something was left in the output folder";
    }
    // the work factor is named in its text
    const Layout l = Parse(files[0]);
    std::string high = files[0];
    // The first space after the salt comes before the work factor, so +1 is its first digit. Both
    // digits of "10" are replaced, which turns it into 23, one above the limit of 22 named in the
    // expected text.
    high.replace(high.find(' ', l.saltAt) + 1, 2, "23");
    ASSERT_TRUE(zeftest::WriteFile(scratch / "high.age", high));
    EXPECT_EQ(agetest::ZefDecrypt(scratch / "high.age", scratch / "o", kPassword).errorText,
              "The age file asks for a password work factor of 2^23, above the accepted limit "
              "of 2^22.");
}

// A tar archive with the given entries: {name, type, content or link target}.
struct TarEntry {
    // Holds the file content, or the target for a symbolic or hard link.
    std::string name;
    mode_t type;
    std::string data;
    bool hardlink = false;
    mode_t perm = 0;  // 0: 0755 for a folder, 0644 else
};

// Writes a pax tar with libarchive. It returns false only when the file can't be opened; header
// and data writes are not checked.
bool WriteTar(const std::string& path, const std::vector<TarEntry>& entries) {
    archive* a = archive_write_new();
    archive_write_set_format_pax(a);
    if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK)
        return false;
    for (const TarEntry& t : entries) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, t.name.c_str());
        archive_entry_set_filetype(e, t.type);
        archive_entry_set_perm(e, t.perm ? t.perm : t.type == AE_IFDIR ? 0755 : 0644);
        if (t.hardlink)
            archive_entry_set_hardlink(e, t.data.c_str());
        else if (t.type == AE_IFLNK)
            archive_entry_set_symlink(e, t.data.c_str());
        else if (t.type == AE_IFREG)
            archive_entry_set_size(e, la_int64_t(t.data.size()));
        archive_write_header(a, e);
        if (t.type == AE_IFREG && !t.hardlink)
            archive_write_data(a, t.data.data(), t.data.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    return true;
}

// A folder next to the output holds keep.txt. Each row packs a tar, seals it, and decrypts it.
// Afterwards the folder must be unchanged, and the scratch folder must hold only its four expected
// names, so nothing escaped next to them.
TEST(AgeTamper, HostileArchiveWritesNothingOutsideTheOutputFolder) {
    zeftest::ScratchFolder scratch;
    const std::string outside = scratch / "outside";
    ASSERT_TRUE(zeftest::WriteFile(outside + "/keep.txt", "precious"));
    struct Row {
        const char* what;
        std::vector<TarEntry> entries;
        bool succeeds;
    };
    // The two link rows are expected to succeed: the extractor replaces the link with a real entry
    // instead of writing through it.
    const std::vector<Row> rows = {
        {"dot-dot name", {{"ok.txt", AE_IFREG, "fine"}, {"../escape.txt", AE_IFREG, "x"}}, false},
        {"dot-dot inside a name", {{"a/../../escape.txt", AE_IFREG, "x"}}, false},
        {"absolute name", {{outside + "/abs.txt", AE_IFREG, "x"}}, false},
        {"link to a folder, then a file through it",
         {{"lnk", AE_IFLNK, outside}, {"lnk/through.txt", AE_IFREG, "x"}},
         true},
        {"link to a file, then a file of its name",
         {{"lnk2", AE_IFLNK, outside + "/keep.txt"}, {"lnk2", AE_IFREG, "replaced"}},
         true},
        {"hard link out of the archive", {{"h", AE_IFREG, "../outside/keep.txt", true}}, false},
        {"a name nested deeper than a path may be",
         {{[] {
               // 4200 levels of "a/" plus "secret.txt" make a name of 8410 characters.
               std::string deep;
               for (int i = 0; i < 4200; ++i)
                   deep += "a/";
               return deep + "secret.txt";
           }(),
           AE_IFREG, "x"}},
         false},
    };
    // Taken once, so every row is compared against the state from before the first row.
    const auto before = agetest::Snapshot(outside);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string tarFile = scratch / "hostile.tar";
        ASSERT_TRUE(WriteTar(tarFile, row.entries));
        const std::string ageFile = scratch / "hostile.age";
        ASSERT_EQ(agetest::ZefEncrypt({tarFile}, ageFile, kPassword, kFastWorkFactor).result,
                  eProcessSuccess);
        const std::string out = scratch / "out";
        const LAgeResult r = agetest::ZefDecrypt(ageFile, out, kPassword);
        EXPECT_EQ(r.result, row.succeeds ? eProcessSuccess : eProcessError) << r.errorText;
        if (!row.succeeds) {
            EXPECT_TRUE(agetest::List(out).empty());
        }
        EXPECT_EQ(agetest::Snapshot(outside), before);
        EXPECT_EQ(agetest::List(scratch.Path()),
                  (std::vector<std::string>{"hostile.age", "hostile.tar", "out", "outside"}));
        // a link in the way is replaced, never followed
        struct stat st {};
        // lstat looks at the entry itself rather than a link target. If "lnk" exists, it must be
        // the folder made for lnk/through.txt, not the link.
        if (lstat((out + "/lnk").c_str(), &st) == 0) {
            EXPECT_TRUE(S_ISDIR(st.st_mode));
        }
        // "lnk2" must have become the regular file holding "replaced", with the link gone.
        if (lstat((out + "/lnk2").c_str(), &st) == 0) {
            EXPECT_TRUE(S_ISREG(st.st_mode));
        }
        zeftest::RunProgram({"rm", "-rf", out});
    }
}

// The mode of the entry name below folder, reached by descriptors (the
// whole path may be longer than a path may be); 07777 when not found.
mode_t ModeBelow(const std::string& folder, const std::string& name) {
    // Descends one component at a time with openat, so no single call is given the full over-long
    // path. Each step closes the descriptor it came from.
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t begin = 0;
    mode_t mode = 07777;
    // The loop ends either when a folder on the way can't be opened (dir < 0, mode stays 07777) or
    // at the last component.
    while (dir >= 0) {
        const size_t end = name.find('/', begin);
        // With npos as the length, substr takes the rest of the name, so the last part needs no
        // special length.
        const std::string part = name.substr(begin, end == std::string::npos ? end : end - begin);
        if (end == std::string::npos) {
            struct stat st {};
            // AT_SYMLINK_NOFOLLOW reports a link's own mode, not its target's. The mask keeps the
            // permission bits and the setuid, setgid and sticky bits. For "x/y", "x" is opened
            // first and then "y" is looked up with fstatat.
            if (fstatat(dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                mode = st.st_mode & 07777;
            close(dir);
            break;
        }
        const int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(dir);
        dir = next;
        begin = end + 1;
    }
    return mode;
}

// A read-only folder deep down (the whole path longer than a path may be)
// gets its mode once in place, and so does a read-only file in it.
TEST(AgeTamper, ReadOnlyEntriesDeepDownGetTheirModes) {
    zeftest::ScratchFolder scratch;
    std::string deep;
    // 16 components of 254 characters plus a slash give 4080 characters, each component short
    // enough to be a valid name. With the output folder in front, the whole path passes 4096.
    for (int i = 0; i < 16; ++i)
        deep += std::string(254, 'b') + "/";
    ASSERT_TRUE(WriteTar(scratch / "deep.tar", {{deep + "ro", AE_IFDIR, "", false, 0555},
                                                {deep + "ro/f", AE_IFREG, "x", false, 0444}}));
    const std::string ageFile = scratch / "deep.age";
    ASSERT_EQ(
        agetest::ZefEncrypt({scratch / "deep.tar"}, ageFile, kPassword, kFastWorkFactor).result,
        eProcessSuccess);
    const LAgeResult r = agetest::ZefDecrypt(ageFile, scratch / "out", kPassword);
    EXPECT_EQ(r.result, eProcessSuccess) << r.errorText;
    EXPECT_EQ(ModeBelow(scratch / "out", deep + "ro"), 0555u);
    EXPECT_EQ(ModeBelow(scratch / "out", deep + "ro/f"), 0444u);
    // Gives write permission back to the read-only folder and file so the tree can be removed
    // afterwards.
    zeftest::RunProgram({"chmod", "-R", "u+w", scratch / "out"});
}

// An archive that authenticates but is broken in itself (cut inside a
// file) is said to be that, not a changed age file; nothing is placed.
TEST(AgeTamper, ABrokenArchiveIsNamedAsSuch) {
    zeftest::ScratchFolder scratch;
    const std::string tarFile = scratch / "whole.tar";
    ASSERT_TRUE(WriteTar(tarFile, {{"first.txt", AE_IFREG, "first"},
                                   {"big.bin", AE_IFREG, std::string(100000, 'b')}}));
    // The full tar is longer than big.bin's 100000 bytes, so keeping 4096 bytes cuts inside an
    // entry. The cut tar is sealed intact, so the age layer authenticates.
    ASSERT_TRUE(
        zeftest::WriteFile(scratch / "cut.tar", zeftest::ReadFile(tarFile).substr(0, 4096)));
    const std::string ageFile = scratch / "cut.age";
    ASSERT_EQ(
        agetest::ZefEncrypt({scratch / "cut.tar"}, ageFile, kPassword, kFastWorkFactor).result,
        eProcessSuccess);
    const LAgeResult r = agetest::ZefDecrypt(ageFile, scratch / "out", kPassword);
    EXPECT_EQ(r.result, eProcessError);
    EXPECT_EQ(r.error, AgeError::BadArchive);
    EXPECT_EQ(r.errorText, AgeErrorText(AgeError::BadArchive));
    EXPECT_TRUE(agetest::List(scratch / "out").empty());
}

}  // namespace

namespace {

// The armor of a binary age file, as "age -a" writes it.
std::string Armor(const std::string& binary, const std::string& eol = "\n") {
    // Base64 text is padded with '=' to a multiple of 4 and wrapped at 64 columns, with a shorter
    // last line. If the encoder already pads, (4 - 0) % 4 adds none; for example, 7 unpadded
    // characters get one '='.
    std::string text = "-----BEGIN AGE ENCRYPTED FILE-----" + eol;
    const std::string base64 =
        Base64Encode(reinterpret_cast<const unsigned char*>(binary.data()), binary.size());
    std::string padded = base64 + std::string((4 - base64.size() % 4) % 4, '=');
    for (size_t at = 0; at < padded.size(); at += 64)
        text += padded.substr(at, 64) + eol;
    return text + "-----END AGE ENCRYPTED FILE-----" + eol;
}

}  // namespace

// The same armor with lines of 76 columns (what base64(1) writes).
std::string Armor76(const std::string& binary) {
    // Takes the Base64 text between the first line and the END line, drops its line breaks, and
    // wraps it again at 76 columns. The strict reader is expected to reject these lines.
    std::string body;
    const std::string armored = Armor(binary);
    const size_t begin = armored.find('\n') + 1;
    const size_t end = armored.rfind("-----END");
    for (char c : armored.substr(begin, end - begin))
        if (c != '\n')
            body += c;
    std::string text = armored.substr(0, begin);
    for (size_t at = 0; at < body.size(); at += 76)
        text += body.substr(at, 76) + "\n";
    return text + armored.substr(end);
}

// Armored files decrypt in their accepted forms; damaged armor is named
// as such and leaves nothing in the output folder.
TEST(AgeTamper, ArmorIsReadStrictly) {
    zeftest::ScratchFolder scratch;
    const std::string input = scratch / "data.bin";
    const std::string plain = zeftest::RandomBytes(kChunkSize + 77, 5);
    ASSERT_TRUE(zeftest::WriteFile(input, plain));
    ASSERT_EQ(
        agetest::ZefEncrypt({input}, scratch / "data.bin.age", kPassword, kFastWorkFactor).result,
        eProcessSuccess);
    const std::string binary = zeftest::ReadFile(scratch / "data.bin.age");
    const std::string armored = Armor(binary);
    // Start of the first Base64 line. The short-line case keeps its first 60 characters and
    // resumes at column 64, so a 60-character line comes before the end.
    const size_t secondLine = armored.find('\n') + 1;
    const struct {
        const char* what;
        std::string text;
        std::string error;  // empty: decrypts
    } cases[] = {
        {"as age writes it", armored, ""},
        {"CR LF line ends", Armor(binary, "\r\n"), ""},
        {"whitespace around", "\n  \n" + armored + "\n\n", ""},
        {"no last line", armored.substr(0, armored.rfind("-----END")),
         "The armored age file is damaged: its last line is missing."},
        {"a short line before the end",
         armored.substr(0, secondLine + 60) + "\n" + armored.substr(secondLine + 64),
         "The armored age file is damaged: a line of its Base64 text has the wrong length."},
        {"a character outside Base64", Flip(armored, secondLine + 3, 0x80),
         "The armored age file is damaged: its Base64 text is not valid."},
        {"text after the end", armored + "more\n",
         "The armored age file is damaged: it has text after its last line."},
        {"lines of 76 columns", Armor76(binary),
         "The armored age file is damaged: a line of its Base64 text has the wrong length."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zeftest::ScratchFolder folder;
        const std::string path = folder / "data.bin.age";
        ASSERT_TRUE(zeftest::WriteFile(path, c.text));
        // Even damaged armor is still recognized as an age file, so each expected error comes from
        // decoding, not from detection.
        EXPECT_TRUE(LIsAgeFile(path));
        const LAgeResult r = agetest::ZefDecrypt(path, folder / "out", kPassword);
        if (c.error.empty()) {
            ASSERT_EQ(r.result, eProcessSuccess) << r.errorText;
            EXPECT_EQ(zeftest::ReadFile(folder / "out/data.bin"), plain);
        } else {
            EXPECT_EQ(r.result, eProcessError);
            EXPECT_EQ(r.errorText, c.error);
            EXPECT_TRUE(agetest::List(folder / "out").empty());
        }
    }
    // A stop is taken while the armor is decoded.
    ASSERT_TRUE(zeftest::WriteFile(scratch / "armored.age", armored));
    LAgeReadOptions options;
    options.password = kPassword;
    options.outputFolder = scratch / "stopped";
    zeftest::RecordingProcess process;
    // Asks for a stop at the first check. Success then means the run ended as stopped, created no
    // output folder, and never reached key derivation.
    process.StopAfterChecks(0);
    EXPECT_EQ(LAgeReadFile(scratch / "armored.age", options, process).result, eProcessStopped);
    EXPECT_FALSE(std::filesystem::exists(scratch / "stopped"));
    // before the key: the stop came while the armor was read
    const std::vector<std::string> shown = process.Status(1);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Deriving the key..."), 0);
}

// A file that asks for a high work factor is stopped while the key is
// derived, not after: here 2^20, which would take seconds (and then fail
// the header's MAC, since the number was changed).
TEST(AgeTamper, AStopEndsTheKeyDerivation) {
    zeftest::ScratchFolder scratch;
    ASSERT_TRUE(zeftest::WriteFile(scratch / "f.txt", "f"));
    ASSERT_EQ(
        agetest::ZefEncrypt({scratch / "f.txt"}, scratch / "f.txt.age", kPassword, kFastWorkFactor)
            .result,
        eProcessSuccess);
    std::string file = zeftest::ReadFile(scratch / "f.txt.age");
    // The factor is the last two characters of the salt's line, so the newline after the salt
    // minus 2 is its first digit.
    const size_t factor = file.find('\n', Parse(file).saltAt) - 2;
    ASSERT_EQ(file.substr(factor, 2), "10");
    // The factor 20 is not what the header's MAC covers, so if derivation finished the file would
    // fail anyway. The test passes only if the stop comes during derivation.
    file.replace(factor, 2, "20");
    ASSERT_TRUE(zeftest::WriteFile(scratch / "slow.age", file));
    LAgeReadOptions options;
    options.password = kPassword;
    options.outputFolder = scratch / "out";
    zeftest::RecordingProcess process;
    // The stop is requested as soon as this status is shown, which is at the start of key
    // derivation.
    process.StopAtStatus("Deriving the key...");
    const LAgeResult r = LAgeReadFile(scratch / "slow.age", options, process);
    EXPECT_EQ(r.result, eProcessStopped) << r.errorText;
    EXPECT_EQ(r.error, AgeError::Stopped);
    EXPECT_FALSE(std::filesystem::exists(scratch / "out"));
}

// The key a password check unwrapped decrypts its own file without the
// key being derived again; for another file (the one checked was replaced
// since) the password decides, as if there were no key.
TEST(AgeTamper, AKeyFromThePasswordCheckServesOnlyItsOwnFile) {
    zeftest::ScratchFolder scratch;
    for (const char* name : {"a", "b"}) {
        const std::string plain = scratch / name;
        ASSERT_TRUE(zeftest::WriteFile(plain, name));
        ASSERT_EQ(agetest::ZefEncrypt({plain}, plain + ".age", kPassword, kFastWorkFactor).result,
                  eProcessSuccess);
    }
    // Filled by LAgeCheckPassword with the key unwrapped from a.age; each case below hands it to
    // LAgeReadFile.
    std::shared_ptr<const LAgeFileKey> key;
    zeftest::RecordingProcess checking;
    ASSERT_EQ(LAgeCheckPassword(scratch / "a.age", kPassword, checking, &key),
              std::optional<bool>(true));
    ASSERT_TRUE(key);

    struct Case {
        const char* file;
        const char* password;
        AgeError error;  // None: the file's own text comes back
        bool derived;
    };
    // For "a", the key matches, so even a wrong password decrypts with no derivation. For "b", the
    // key is not used, so derivation runs once and the password alone decides.
    for (const Case& c : {Case{"a", "not the password", AgeError::None, false},
                          Case{"b", kPassword, AgeError::None, true},
                          Case{"b", "not the password", AgeError::WrongPassword, true}}) {
        SCOPED_TRACE(std::string(c.file) + " with " + c.password);
        const std::string out = scratch / "out";
        // Each case starts with no output folder, so content from an earlier case can't satisfy
        // the ReadFile check.
        std::filesystem::remove_all(out);
        LAgeReadOptions options;
        options.password = c.password;
        options.fileKey = key;
        options.outputFolder = out;
        zeftest::RecordingProcess process;
        const LAgeResult r =
            LAgeReadFile(scratch / (std::string(c.file) + ".age"), options, process);
        EXPECT_EQ(r.error, c.error) << r.errorText;
        if (c.error == AgeError::None) {
            EXPECT_EQ(zeftest::ReadFile(out + "/" + c.file), c.file);
        }
        const std::vector<std::string> shown = process.Status(1);
        EXPECT_EQ(std::count(shown.begin(), shown.end(), "Deriving the key..."), c.derived ? 1 : 0);
    }
}
