// Payloads longer than one batch of chunks: sealed and opened on pools of
// different sizes while the caller reads ahead and writes behind. Damage
// in a later batch hands out exactly the chunks before it; a file cut at a
// batch boundary is cut short, not complete.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "container/age/AgeFormat.h"
#include "support/TestEnv.h"
#include "util/FileDescriptor.h"

using namespace zefage;

namespace {

constexpr int kFastWorkFactor = 10;
constexpr const char* kPassword = "pipeline";
// 40 full chunks and a short one: three batches of 16 chunks and a part.
const size_t kPlainSize = 40 * kChunkSize + 1234;

std::string Seal(const std::string& plain, unsigned workers, bool pipe = false) {
    LWorkerPool pool(workers);
    int fds[2] = {-1, -1};
    zeftest::ScratchFolder scratch;
    const std::string path = scratch / "sealed.age";
    LFileDescriptor out;
    LFileDescriptor in;
    if (pipe) {
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return {};
        in.Reset(fds[0]);
        out.Reset(fds[1]);
    } else {
        out.Reset(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    }
    std::string sealed;
    std::thread drain;
    if (pipe) {
        drain = std::thread([&] {
            char buffer[65536];
            for (;;) {
                const ssize_t n = read(in.Get(), buffer, sizeof buffer);
                if (n <= 0)
                    break;
                sealed.append(buffer, size_t(n));
            }
        });
    }
    AgeError e;
    {
        AgeWriter writer(out.Get(), pool);
        e = writer.Begin(kPassword, kFastWorkFactor);
        // odd pieces, so that batches fill across calls
        for (size_t at = 0; e == AgeError::None && at < plain.size(); at += 77777)
            e = writer.Write(plain.data() + at, std::min<size_t>(77777, plain.size() - at));
        if (e == AgeError::None)
            e = writer.Finish();
    }
    out.Reset();
    if (pipe)
        drain.join();
    else
        sealed = zeftest::ReadFile(path);
    return e == AgeError::None ? sealed : std::string();
}

struct Opened {
    AgeError error = AgeError::None;
    std::string plain;  // everything handed out before the error
};

Opened Open(const std::string& sealed, unsigned workers) {
    zeftest::ScratchFolder scratch;
    const std::string path = scratch / "in.age";
    Opened r;
    if (!zeftest::WriteFile(path, sealed)) {
        r.error = AgeError::Read;
        return r;
    }
    LFileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    LWorkerPool pool(workers);
    AgeReader reader(fd.Get(), pool);
    r.error = reader.ReadHeader();
    if (r.error == AgeError::None)
        r.error = reader.Unlock(kPassword);
    while (r.error == AgeError::None) {
        const unsigned char* data = nullptr;
        size_t length = 0;
        r.error = reader.Next(data, length);
        if (r.error != AgeError::None || length == 0)
            break;
        r.plain.append(reinterpret_cast<const char*>(data), length);
    }
    return r;
}

size_t PayloadStart(const std::string& sealed) {
    return sealed.find('\n', sealed.find("\n--- ") + 1) + 1 + 16;
}

}  // namespace

TEST(AgePipeline, RoundTripsOnEveryPoolSizeAndThroughAPipe) {
    const std::string plain = zeftest::RandomBytes(kPlainSize, 5);
    for (unsigned sealWorkers : {1u, 2u, 4u}) {
        for (bool pipe : {false, true}) {
            SCOPED_TRACE(std::to_string(sealWorkers) + " workers" + (pipe ? ", pipe" : ""));
            const std::string sealed = Seal(plain, sealWorkers, pipe);
            ASSERT_FALSE(sealed.empty());
            // 41 chunks of payload behind the header
            EXPECT_EQ(sealed.size() - PayloadStart(sealed), kPlainSize + 41 * kTagSize);
            for (unsigned openWorkers : {1u, 3u}) {
                const Opened o = Open(sealed, openWorkers);
                EXPECT_EQ(o.error, AgeError::None);
                EXPECT_TRUE(o.plain == plain);
            }
        }
    }
}

TEST(AgePipeline, DamageInALaterBatchHandsOutOnlyWhatCameBefore) {
    const std::string plain = zeftest::RandomBytes(kPlainSize, 6);
    const std::string sealed = Seal(plain, 2);
    ASSERT_FALSE(sealed.empty());
    const size_t start = PayloadStart(sealed);
    const auto chunkAt = [&](size_t i) { return start + i * kSealedChunkSize; };

    struct Case {
        const char* what;
        std::string file;
        AgeError expected;
        size_t goodChunks;  // chunks handed out before the error
    };
    std::string flipped = sealed;
    flipped[chunkAt(35) + 9] ^= 0x04;
    std::string swapped = sealed;  // across the first batch boundary
    swapped.replace(chunkAt(15), kSealedChunkSize, sealed.substr(chunkAt(16), kSealedChunkSize));
    swapped.replace(chunkAt(16), kSealedChunkSize, sealed.substr(chunkAt(15), kSealedChunkSize));
    const std::vector<Case> cases = {
        {"chunk 35 changed", flipped, AgeError::ChunkDamaged, 35},
        {"chunks 15 and 16 swapped", swapped, AgeError::ChunkDamaged, 15},
        {"cut after two batches", sealed.substr(0, chunkAt(32)), AgeError::Truncated, 31},
        {"cut inside the third batch", sealed.substr(0, chunkAt(40) + 99), AgeError::ChunkDamaged,
         40},
        {"a chunk appended", sealed + sealed.substr(chunkAt(3), kSealedChunkSize),
         AgeError::ChunkDamaged, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (unsigned workers : {1u, 3u}) {
            const Opened o = Open(c.file, workers);
            EXPECT_EQ(o.error, c.expected);
            // A chunk cut short at a batch boundary still opens as a last
            // chunk would: its plaintext is genuine, the error follows it.
            const size_t expectedBytes = c.expected == AgeError::Truncated
                                             ? (c.goodChunks + 1) * kChunkSize
                                             : c.goodChunks * kChunkSize;
            ASSERT_EQ(o.plain.size(), expectedBytes);
            EXPECT_TRUE(o.plain == plain.substr(0, expectedBytes));
        }
    }
}
