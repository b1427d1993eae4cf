#pragma once
// Fixed values of the container file format.
//
// Layout (all integers unsigned little-endian):
//   header:  magic, version, fileCount, algorithm, reserved (5 x 4 bytes),
//            checkLength (4, always 32), checkText (32 bytes: MD5 hex of
//            the password, every character XORed with 0xFE)
//   records: recordType (4), nameLength (4), name padded with zeros to a
//            multiple of 8 and enciphered with Blowfish under kNameKey;
//            file and link records continue with fileSize (8),
//            payloadLength (8) and the payload: 8192-byte chunks enciphered
//            in ECB under the password. A link's plaintext is its target
//            followed by one NUL byte.

#include <cstddef>
#include <cstdint>

namespace zefcontainer {

inline constexpr uint32_t kMagic = 0x514F5220;    // bytes 20 52 4F 51
inline constexpr uint32_t kVersion = 0x312E3020;  // bytes 20 30 2E 31
inline constexpr uint32_t kCheckLength = 32;
inline constexpr unsigned char kCheckXor = 0xFE;
inline constexpr size_t kHeaderSize = 56;  // up to the first record
inline constexpr size_t kFileCountOffset = 8;
inline constexpr size_t kChunkSize = 8192;

inline constexpr uint32_t kRecordFile = 0;
inline constexpr uint32_t kRecordFolder = 1;
inline constexpr uint32_t kRecordLink = 2;

inline constexpr uint32_t kAlgorithmBlowfish = 0;
inline constexpr uint32_t kAlgorithmDes = 1;  // every value other than 0 reads as DES

// The key that enciphers record names in every container.
inline constexpr const char kNameKey[] = "0x5e0x1a0x9c0x330x7b0xd4";

// Names up to this length are readable by every reader of the format; the
// writer keeps file and link names within it.
inline constexpr size_t kClassicNameLimit = 256;
// The bound this reader accepts (folder paths of deep trees pass 256 bytes).
inline constexpr size_t kMaxNameLength = 65536;
// Bound for the plaintext of a link record (its target plus NUL).
inline constexpr uint64_t kMaxLinkSize = 65536;

inline constexpr size_t PaddedLength(size_t length) {
    return (length + 7) & ~size_t(7);
}

}  // namespace zefcontainer
