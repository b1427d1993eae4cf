/*
 * Joins finished zip archives by copying their bytes, not by running the tool again. ReadPart
 * opens each archive and keeps it open in a Part; it loads the central directory after checking
 * the end record and every entry. LZipJoin then moves each entry's local-header offset by the
 * member bytes of the earlier parts. It writes every part's members, then every part's directory,
 * then one new end record.
 */
#include "archive/ZipJoin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "util/FileDescriptor.h"

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEntrySignature = 0x02014b50;
// The end record is 22 bytes when it has no comment. A directory entry is 46 bytes before its
// name, extra field and comment.
constexpr size_t kEndSize = 22;
constexpr size_t kEntrySize = 46;
// 16- and 32-bit fields at their largest mean "see the 64-bit record".
constexpr uint32_t kMax32 = 0xFFFFFFFF;
constexpr uint16_t kMax16 = 0xFFFF;

// Zip fields are little-endian.
uint16_t Get16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Get32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Put16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void Put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The descriptor stays open from ReadPart until LZipJoin has copied this part's members.
struct Part {
    LFileDescriptor fd;
    uint64_t membersSize = 0;              // bytes before the directory
    std::vector<unsigned char> directory;  // its entries, offsets still its own
    uint32_t entries = 0;
};

// The end record must be exactly the last 22 bytes. A comment or trailing data makes the archive
// fail the checks below.
bool ReadPart(const std::string& path, Part& part) {
    part.fd.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (!part.fd.IsValid() || fstat(part.fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size < static_cast<off_t>(kEndSize))
        return false;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    unsigned char end[kEndSize];
    if (pread(part.fd.Get(), end, kEndSize, static_cast<off_t>(size - kEndSize)) !=
        static_cast<ssize_t>(kEndSize))
        return false;
    const uint32_t entries = Get16(end + 10);
    const uint64_t directorySize = Get32(end + 12);
    const uint64_t directoryAt = Get32(end + 16);
    // One disk, all entries on it, no comment, and the directory right
    // before the end record (so no 64-bit records between them).
    if (Get32(end) != kEndSignature || Get16(end + 4) != 0 || Get16(end + 6) != 0 ||
        Get16(end + 8) != entries || entries == kMax16 || Get16(end + 20) != 0 ||
        directoryAt == kMax32 || directoryAt + directorySize != size - kEndSize)
        return false;
    part.membersSize = directoryAt;
    part.entries = entries;
    part.directory.resize(directorySize);
    if (directorySize > 0 &&
        pread(part.fd.Get(), part.directory.data(), directorySize,
              static_cast<off_t>(directoryAt)) != static_cast<ssize_t>(directorySize))
        return false;
    // Every entry whole, none with 64-bit fields or on another disk.
    size_t at = 0;
    // Each entry is checked to fit in what is left of the directory. Its local-header offset, at
    // byte 42, must point before the directory.
    for (uint32_t i = 0; i < entries; ++i) {
        if (directorySize - at < kEntrySize)
            return false;
        const unsigned char* e = part.directory.data() + at;
        const size_t length = kEntrySize + Get16(e + 28) + Get16(e + 30) + Get16(e + 32);
        if (Get32(e) != kEntrySignature || directorySize - at < length || Get32(e + 20) == kMax32 ||
            Get32(e + 24) == kMax32 || Get16(e + 34) != 0 || Get32(e + 42) >= directoryAt)
            return false;
        at += length;
    }
    return at == directorySize;
}

// Copies the first `length` bytes of `from`, starting at offset 0, in 1 MiB reads. Each part's
// members begin at its byte 0.
bool CopyRange(int from, uint64_t length, int to) {
    std::vector<unsigned char> buffer(1 << 20);
    off_t position = 0;
    while (length > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(length, buffer.size()));
        const ssize_t n = pread(from, buffer.data(), want, position);
        if (n <= 0)
            return false;
        if (!LWriteFull(to, buffer.data(), static_cast<size_t>(n)))
            return false;
        position += n;
        length -= static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace

bool LZipJoin(const std::vector<std::string>& parts, const std::string& output) {
    std::vector<Part> read(parts.size());
    uint64_t membersSize = 0;
    uint64_t directorySize = 0;
    uint64_t entries = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (!ReadPart(parts[i], read[i]))
            return false;
        // This part's members start where the earlier ones end.
        size_t at = 0;
        for (uint32_t k = 0; k < read[i].entries; ++k) {
            unsigned char* e = read[i].directory.data() + at;
            // Worked example: the parts have 100 and 200 member bytes. An entry at 30 in the
            // second part becomes 130 in the joined archive.
            const uint64_t offset = Get32(e + 42) + membersSize;
            // An offset of 0xFFFFFFFF or more would need a 64-bit record, so the join is refused.
            if (offset >= kMax32)
                return false;
            Put32(e + 42, static_cast<uint32_t>(offset));
            at += kEntrySize + Get16(e + 28) + Get16(e + 30) + Get16(e + 32);
        }
        membersSize += read[i].membersSize;
        directorySize += read[i].directory.size();
        entries += read[i].entries;
    }
    // Every total must stay below its field's largest value, which would otherwise mean "see the
    // 64-bit record".
    if (entries >= kMax16 || membersSize >= kMax32 || directorySize >= kMax32 ||
        membersSize + directorySize >= kMax32)
        return false;

    // O_EXCL makes an existing output a failure instead of overwriting it.
    LFileDescriptor out(
        open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out.IsValid())
        return false;
    bool ok = true;
    for (Part& part : read)
        ok = ok && CopyRange(part.fd.Get(), part.membersSize, out.Get());
    // The directories come after all the members, in part order, matching the order of the moved
    // offsets.
    for (Part& part : read)
        ok = ok && LWriteFull(out.Get(), part.directory.data(), part.directory.size());
    unsigned char end[kEndSize] = {};
    Put32(end, kEndSignature);
    // The join is on one disk, so the entries on this disk equal the total entries.
    Put16(end + 8, static_cast<uint32_t>(entries));
    Put16(end + 10, static_cast<uint32_t>(entries));
    Put32(end + 12, static_cast<uint32_t>(directorySize));
    // The directory starts right after all members, so its offset equals their total size.
    Put32(end + 16, static_cast<uint32_t>(membersSize));
    ok = ok && LWriteFull(out.Get(), end, sizeof end) && out.Close();
    // A partly written archive is removed so that nothing usable is left at output.
    if (!ok)
        unlink(output.c_str());
    return ok;
}
