// The published age test vectors that apply to passphrase files, and the
// header and payload vectors (opened with their file key): each must end
// with the expected outcome, and the payload released before a failure
// must hash to the expected value.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <map>
#include <memory>

#include "AgeFixtures.h"
#include "container/age/AgeFormat.h"
#include "container/age/StoppableScrypt.h"
#include "support/TestEnv.h"
#include "util/FileDescriptor.h"

using namespace zefage;

namespace {

// One vector's parsed form. The header is a multimap because a key such as "passphrase" can appear
// more than once, and equal_range later returns those values in file order. `file` holds every
// byte after the header's blank line, already inflated when the header has a "compressed" key.
struct Vector {
    std::multimap<std::string, std::string> fields;
    std::string file;  // the age file
};

// Decompresses a zlib stream in 64 KiB rounds and appends each round's output to `out`. The loop
// runs only while inflate returns Z_OK, so it ends at stream end or at any error. It returns true
// only for a clean end; otherwise whatever was produced stays appended.
bool Inflate(const std::string& in, std::string& out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    // zlib's next_in is not const, but inflate only reads through it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    int r = Z_OK;
    char buffer[65536];
    while (r == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        r = inflate(&z, Z_NO_FLUSH);
        // The bytes written this round are the buffer size less what is left, for example 65536 -
        // 65000 = 536.
        out.append(buffer, sizeof buffer - z.avail_out);
    }
    inflateEnd(&z);
    return r == Z_STREAM_END;
}

// Reads "key: value" lines up to the first empty line, then takes the rest of the text as the
// file.
Vector Load(const std::string& path) {
    Vector v;
    const std::string text = zeftest::ReadFile(path);
    size_t pos = 0;
    for (;;) {
        const size_t lf = text.find('\n', pos);
        const std::string line = text.substr(pos, lf - pos);
        pos = lf + 1;
        // The empty line ends the header. Whatever follows it, binary bytes included, is the file.
        if (line.empty())
            break;
        // The line splits at the first ": ", so "expect: success" gives the key "expect" and the
        // value "success".
        const size_t colon = line.find(": ");
        v.fields.emplace(line.substr(0, colon), line.substr(colon + 2));
    }
    v.file = text.substr(pos);
    if (v.fields.count("compressed")) {
        std::string plain;
        EXPECT_TRUE(Inflate(v.file, plain)) << path;
        v.file = plain;
    }
    return v;
}

std::string Field(const Vector& v, const std::string& key) {
    auto it = v.fields.find(key);
    return it == v.fields.end() ? "" : it->second;
}

// Maps reader errors onto the words the vectors use in "expect". Errors from different stages
// share a word: a file with no passphrase stanza and a wrong password are both "no match". Any
// unlisted error gives "other".
std::string Outcome(AgeError e) {
    switch (e) {
        case AgeError::None:
            return "success";
        case AgeError::NotAge:
        case AgeError::BadHeader:
        case AgeError::WorkFactor:
            return "header failure";
        case AgeError::NotPassphrase:
        case AgeError::WrongPassword:
            return "no match";
        case AgeError::HeaderChanged:
            return "HMAC failure";
        case AgeError::ChunkDamaged:
        case AgeError::Truncated:
        case AgeError::TrailingData:
            return "payload failure";
        default:
            return "other";
    }
}

// Turns two hex digits into one byte, so "7023" gives {0x70, 0x23}. A last digit without a partner
// is dropped.
std::vector<unsigned char> Hex(const std::string& text) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(AgeVectors, EveryApplicableVectorGivesItsOutcomeAndPayload) {
    zeftest::ScratchFolder scratch;
    int checked = 0;
    // LICENSE sits in the vector folder but is not a vector.
    for (const std::string& name : agetest::List(AGE_TESTKIT_DIR)) {
        if (name == "LICENSE")
            continue;
        SCOPED_TRACE(name);
        const Vector v = Load(std::string(AGE_TESTKIT_DIR) + "/" + name);
        // The file is written out so the reader works on a real descriptor.
        const std::string path = scratch / name;
        ASSERT_TRUE(zeftest::WriteFile(path, v.file));
        LFileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.IsValid());

        LWorkerPool pool(2);
        AgeReader reader(fd.Get(), pool);
        AgeError e = reader.ReadHeader();
        // Unlocking is tried only after the header is read. A header error goes straight to the
        // outcome check in `e`.
        if (e == AgeError::None) {
            if (v.fields.count("passphrase")) {
                // several passphrases: the first that opens the file counts
                auto [begin, end] = v.fields.equal_range("passphrase");
                for (auto it = begin; it != end; ++it) {
                    // with a stop question: the derivation that can be stopped
                    e = reader.Unlock(it->second, [] { return false; });
                    // The loop ends at the first result other than WrongPassword. With a wrong "a"
                    // followed by a right "b", `e` ends as None. If every passphrase is wrong, `e`
                    // stays WrongPassword, which maps to "no match".
                    if (e != AgeError::WrongPassword)
                        break;
                }
            } else {
                const std::vector<unsigned char> key = Hex(Field(v, "file key"));
                // The size is checked first so that the copy cannot run past the end of FileKey.
                ASSERT_EQ(key.size(), kFileKeySize);
                FileKey fileKey{};
                std::copy(key.begin(), key.end(), fileKey.begin());
                e = reader.UnlockWithFileKey(fileKey);
            }
        }
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
        EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr);
        // A zero length marks the end of the payload, and an error ends the loop. Only the chunks
        // released before a failure are hashed, and that is what the "payload failure" vectors
        // check.
        while (e == AgeError::None) {
            const unsigned char* data = nullptr;
            size_t length = 0;
            e = reader.Next(data, length);
            if (e != AgeError::None || length == 0)
                break;
            EVP_DigestUpdate(sha.get(), data, length);
        }
        const std::string expect = Field(v, "expect");
        EXPECT_EQ(Outcome(e), expect) << AgeErrorText(e);
        if (expect == "success" || expect == "payload failure") {
            unsigned char digest[32];
            unsigned int n = 0;
            EVP_DigestFinal_ex(sha.get(), digest, &n);
            std::string hex;
            // Writes lowercase hex, high nibble first, so the byte 0xA5 becomes "a5".
            for (unsigned char c : digest) {
                static const char* digits = "0123456789abcdef";
                hex += digits[c >> 4];
                hex += digits[c & 15];
            }
            EXPECT_EQ(hex, Field(v, "payload"));
        }
        ++checked;
    }
    // Keeps an empty or wrong vector folder from passing silently.
    EXPECT_GT(checked, 0) << "no vectors found in " << AGE_TESTKIT_DIR;
}

// The scrypt that can be stopped gives the published value and the same
// keys as the library's, and a stop ends it at once.
TEST(AgeVectors, StoppableScryptAgreesAndStops) {
    const std::string rfcSalt = "SodiumChloride";
    Key32 key{};
    // The exponent 14 means N = 2^14. The question never asks for a stop.
    ASSERT_EQ(StoppableScrypt(
                  "pleaseletmein", {rfcSalt.begin(), rfcSalt.end()}, 14, [] { return false; }, key),
              ScryptOutcome::kDone);
    EXPECT_EQ(std::vector<unsigned char>(key.begin(), key.end()),
              Hex("7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2"));
    // Password and salt lengths grow with logN (at logN 3, a 15-byte password and a 19-byte salt),
    // and each call to RandomBytes gets a different second argument.
    for (int logN = 1; logN <= 12; ++logN) {
        SCOPED_TRACE(logN);
        const std::string password = zeftest::RandomBytes(size_t(logN) * 5, logN);
        const std::string salt = zeftest::RandomBytes(16 + size_t(logN), logN + 100);
        const std::vector<unsigned char> saltBytes(salt.begin(), salt.end());
        Key32 ours{}, library{};
        // An empty function means there is no stop question at all.
        ASSERT_EQ(StoppableScrypt(password, saltBytes, logN, {}, ours), ScryptOutcome::kDone);
        ASSERT_TRUE(Scrypt(password, saltBytes, logN, library));
        EXPECT_EQ(ours, library);
    }
    // 2^20 would take seconds and 1 GiB: the third question ends it.
    int asked = 0;
    EXPECT_EQ(StoppableScrypt(
                  "pw", {'s', 'a', 'l', 't'}, 20, [&] { return ++asked == 3; }, key),
              ScryptOutcome::kStopped);
    // Exactly three questions show that none is asked after the stop.
    EXPECT_EQ(asked, 3);
}

}  // namespace
