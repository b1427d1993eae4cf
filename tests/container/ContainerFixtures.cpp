/*
 * Builds container bytes by hand for tests and turns a folder tree into a map that tests can
 * compare. RawContainer appends every field to one string, so its calls must come in the order a
 * reader expects: Header, then for each record a Name, then a Payload where that record type
 * carries one. Header writes the fixed fields and the password check, Name enciphers a padded name
 * with the shared name key, and Payload pads to whole 8192-byte chunks and enciphers them with the
 * password. ReadTree walks a folder and maps each relative path to a short text.
 */
#include "ContainerFixtures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "container/format/ContainerFormat.h"
#include "crypto/Blowfish.h"
#include "crypto/Digest.h"
#include "support/TestEnv.h"

namespace zeftest {

// Appends the least significant byte first, so 0x01020304 becomes the bytes 04 03 02 01.
RawContainer& RawContainer::U32(uint32_t v) {
    for (int i = 0; i < 4; ++i)
        data_.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
}

RawContainer& RawContainer::U64(uint64_t v) {
    for (int i = 0; i < 8; ++i)
        data_.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
}

RawContainer& RawContainer::Header(uint32_t fileCount, uint32_t checkLength) {
    U32(zefcontainer::kMagic).U32(zefcontainer::kVersion).U32(fileCount).U32(0).U32(0);
    U32(checkLength);
    // The check is the password's MD5 digest with each byte XORed with 0xFE; it is appended whole
    // whatever checkLength says, which lets tests write a wrong length.
    std::string check = LMD5CreateDigest(password_.c_str());
    for (char& c : check)
        c = static_cast<char>(c ^ 0xFE);
    data_ += check;
    return *this;
}

RawContainer& RawContainer::Name(uint32_t type, const std::string& name) {
    U32(type).U32(static_cast<uint32_t>(name.size()));
    std::string padded = name;
    // Names are padded with NULs and enciphered with kNameKey rather than the password, so a name
    // can be read without the password.
    padded.resize(zefcontainer::PaddedLength(name.size()), '\0');
    LBlowfishEncryptBuffer(LBlowfishCachedKey(zefcontainer::kNameKey),
                           reinterpret_cast<unsigned char*>(padded.data()), padded.size());
    data_ += padded;
    return *this;
}

RawContainer& RawContainer::Payload(const std::string& plain) {
    return Payload(plain, plain.size());
}

RawContainer& RawContainer::Payload(const std::string& plain, uint64_t recordedSize) {
    std::string padded = plain;
    // Rounds up to whole 8192-byte chunks: 8193 bytes become 16384, and an empty payload stays 0
    // bytes.
    padded.resize((plain.size() + 8191) / 8192 * 8192, '\0');
    LBlowfishEncryptBuffer(LBlowfishCachedKey(password_.c_str()),
                           reinterpret_cast<unsigned char*>(padded.data()), padded.size());
    U64(recordedSize).U64(padded.size());
    data_ += padded;
    return *this;
}

std::string FileEntry(const std::string& content) {
    // Content up to 64 bytes is kept as it is; longer content becomes its MD5 text, which keeps
    // failure output short.
    return "F:" +
           (content.size() <= 64 ? content : LMD5CreateDigest(content.data(), content.size()));
}

std::map<std::string, std::string> ReadTree(const std::string& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    // A folder restored without access (mode 000) is listed, not entered:
    // only root could look inside it.
    for (auto it =
             fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        // The link test comes first because is_directory follows links, and a link to a folder
        // must be listed as L: and not D.
        if (it->is_symlink()) {
            tree[rel] = "L:" + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            tree[rel] = "D";
        } else {
            const std::string content = ReadFile(it->path().string());
            tree[rel] = FileEntry(content);
        }
    }
    return tree;
}

}  // namespace zeftest
