// Blowfish and the DES variant on 8192-byte buffers (the container's chunk
// size), against OpenSSL's ECB functions on the same buffers.
#include <openssl/blowfish.h>
#include <openssl/des.h>

#include <cstring>
#include <vector>

#include "RatioReporter.h"
#include "crypto/Blowfish.h"
#include "crypto/Des.h"

namespace {

// 8192 is a whole number of 8-byte blocks (1024), so the peer loops that step by 8 cover every
// byte and never meet a partial block.
constexpr size_t kChunk = 8192;
// The Blowfish peer keys with the whole string, but the DES peer takes only its first 8 bytes.
const char kPassword[] = "correct horse battery";

// Every benchmark starts from the same contents: byte i is i*131+7 cut to 8 bits, e.g. i=2 gives
// 269, stored as 13.
std::vector<unsigned char> Buffer() {
    std::vector<unsigned char> b(kChunk);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<unsigned char>(i * 131 + 7);
    return b;
}

void ZefBlowfish(benchmark::State& state, bool encrypt) {
    LBlowfishKey key;
    LBlowfishInitialKey(key);
    LBlowfishSetKey(key, kPassword);
    auto buffer = Buffer();
    // The buffer is transformed in place, so each pass works on the previous pass's output;
    // ClobberMemory keeps those writes from being optimized away.
    for (auto _ : state) {
        if (encrypt) {
            LBlowfishEncryptBuffer(key, buffer.data(), buffer.size());
        } else {
            LBlowfishDecryptBuffer(key, buffer.data(), buffer.size());
        }
        benchmark::ClobberMemory();
    }
    // The byte count makes the framework report bytes_per_second, which RatioReporter pairs with
    // the peer's figure.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

void PeerBlowfish(benchmark::State& state, bool encrypt) {
    BF_KEY key;
    BF_set_key(&key, static_cast<int>(std::strlen(kPassword)),
               reinterpret_cast<const unsigned char*>(kPassword));
    auto buffer = Buffer();
    const int mode = encrypt ? BF_ENCRYPT : BF_DECRYPT;
    for (auto _ : state) {
        for (size_t i = 0; i < buffer.size(); i += 8) {
            BF_ecb_encrypt(buffer.data() + i, buffer.data() + i, &key, mode);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

// The key buffer is filled once, as a job does; the buffer functions derive
// (or reuse) the round keys on every call.
void ZefDes(benchmark::State& state, bool encrypt) {
    LDesKey key;
    LDesFillKey(key, kPassword);
    auto buffer = Buffer();
    for (auto _ : state) {
        if (encrypt) {
            LDesEncryptBuffer(key, buffer.data(), buffer.size());
        } else {
            LDesDecryptBuffer(key, buffer.data(), buffer.size());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

void PeerDes(benchmark::State& state, bool encrypt) {
    DES_cblock keyBlock;
    // DES_set_key_unchecked accepts the 8 copied bytes without checking parity or weak keys.
    std::memcpy(keyBlock, kPassword, 8);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&keyBlock, &schedule);
    auto buffer = Buffer();
    const int mode = encrypt ? DES_ENCRYPT : DES_DECRYPT;
    for (auto _ : state) {
        for (size_t i = 0; i < buffer.size(); i += 8) {
            // Each 8-byte step is treated as one DES block and encrypted in place, the same ECB
            // pattern as the Blowfish peer.
            auto* block = reinterpret_cast<DES_cblock*>(buffer.data() + i);
            DES_ecb_encrypt(block, block, &schedule, mode);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

// Key setup: what one file or one name costs without the key cache.
void ZefBlowfishSetKey(benchmark::State& state) {
    // Every pass resets the key before setting it, so each timed pass pays for a complete key
    // setup from the start; no byte count is set, and with no peer partner it shows only in the
    // table.
    LBlowfishKey key;
    for (auto _ : state) {
        LBlowfishInitialKey(key);
        LBlowfishSetKey(key, kPassword);
        benchmark::DoNotOptimize(key);
    }
}

}  // namespace

// Name replaces the captured label so that the "Zef/" and "Peer/" prefixes match, which is how
// RatioReporter finds pairs.
BENCHMARK_CAPTURE(ZefBlowfish, Blowfish_encrypt_8192, true)->Name("Zef/Blowfish_encrypt_8192");
BENCHMARK_CAPTURE(PeerBlowfish, Blowfish_encrypt_8192, true)->Name("Peer/Blowfish_encrypt_8192");
BENCHMARK_CAPTURE(ZefBlowfish, Blowfish_decrypt_8192, false)->Name("Zef/Blowfish_decrypt_8192");
BENCHMARK_CAPTURE(PeerBlowfish, Blowfish_decrypt_8192, false)->Name("Peer/Blowfish_decrypt_8192");
BENCHMARK_CAPTURE(ZefDes, Des_encrypt_8192, true)->Name("Zef/DES_encrypt_8192");
BENCHMARK_CAPTURE(PeerDes, Des_encrypt_8192, true)->Name("Peer/DES_encrypt_8192");
BENCHMARK_CAPTURE(ZefDes, Des_decrypt_8192, false)->Name("Zef/DES_decrypt_8192");
BENCHMARK_CAPTURE(PeerDes, Des_decrypt_8192, false)->Name("Peer/DES_decrypt_8192");
BENCHMARK(ZefBlowfishSetKey)->Name("Zef/Blowfish_set_key");

ZEF_RATIO_BENCHMARK_MAIN()
