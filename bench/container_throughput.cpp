// Throughput of the encryption and decryption jobs: one large file with
// each cipher, and a tree of many small files.
//
// ZEF_BENCH_DIR names a folder holding "big.bin" and "tree/" (prepared by
// bench/container_compare.sh, which also runs the peer tools); without it
// a 64 MiB file and a tree of 1,000 files are made in a temporary folder.
// Outputs go below ZEF_BENCH_DIR (or that temporary folder).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "container/CryptJob.h"
#include "util/Folder.h"
#include "util/TempFile.h"

namespace {

namespace fs = std::filesystem;

const std::string& BenchDir() {
    static const std::string dir = [] {
        if (const char* given = std::getenv("ZEF_BENCH_DIR"))
            return std::string(given);
        static LTempFolder temp;
        const std::string root = temp.Path();
        std::mt19937_64 rng(1);
        std::vector<uint64_t> block(1 << 17);
        std::ofstream big(root + "/big.bin", std::ios::binary);
        for (int i = 0; i < 64; ++i) {
            for (auto& v : block)
                v = rng();
            big.write(reinterpret_cast<const char*>(block.data()), block.size() * 8);
        }
        for (int f = 0; f < 1000; ++f) {
            const std::string folder =
                root + "/tree/d" + std::to_string(f / 100) + "/e" + std::to_string(f / 10 % 10);
            fs::create_directories(folder);
            std::ofstream(folder + "/f" + std::to_string(f)) << std::string(f % 3000, 'x');
        }
        return root;
    }();
    return dir;
}

double MaxRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

LProcessResult Encrypt(const std::string& input, const std::string& output, uint32_t algorithm,
                       bool compress = false) {
    LCryptJobData data;
    data.compress = compress;
    data.inputItems = {input};
    data.path = output;
    data.password = "benchmark password";
    data.algorithm = algorithm;
    LEncryptProcess job{&data};
    LProcessInterfaceSilent silent;
    return Process(silent, job);
}

LProcessResult Decrypt(const std::string& container, const std::string& folder) {
    LCryptJobData data;
    data.path = container;
    data.outputFolder = folder;
    data.password = "benchmark password";
    data.overwriteAll = true;
    LDecryptProcess job{&data};
    LProcessInterfaceSilent silent;
    return Process(silent, job);
}

void BM_EncryptBigFile(benchmark::State& state) {
    const uint32_t algorithm = static_cast<uint32_t>(state.range(0));
    const std::string input = BenchDir() + "/big.bin";
    const std::string output = BenchDir() + "/big-" + std::to_string(algorithm) + ".zef";
    for (auto _ : state) {
        if (Encrypt(input, output, algorithm) != eProcessSuccess)
            state.SkipWithError("failed");
    }
    state.SetBytesProcessed(state.iterations() * fs::file_size(input));
    state.counters["maxrss_MiB"] = MaxRssMiB();
}

void BM_DecryptBigFile(benchmark::State& state) {
    const uint32_t algorithm = static_cast<uint32_t>(state.range(0));
    const std::string input = BenchDir() + "/big.bin";
    const std::string container = BenchDir() + "/big-" + std::to_string(algorithm) + ".zef";
    const std::string folder = BenchDir() + "/out-" + std::to_string(algorithm);
    if (!fs::exists(container))
        Encrypt(input, container, algorithm);
    for (auto _ : state) {
        if (Decrypt(container, folder) != eProcessSuccess)
            state.SkipWithError("failed");
    }
    state.SetBytesProcessed(state.iterations() * fs::file_size(input));
    state.counters["maxrss_MiB"] = MaxRssMiB();
    LDeleteTree(folder);
}

void BM_EncryptTree(benchmark::State& state) {
    const std::string output = BenchDir() + "/tree.zef";
    for (auto _ : state) {
        if (Encrypt(BenchDir() + "/tree", output, 0) != eProcessSuccess) {
            state.SkipWithError("failed");
        }
    }
    state.counters["maxrss_MiB"] = MaxRssMiB();
}

void BM_DecryptTree(benchmark::State& state) {
    const std::string container = BenchDir() + "/tree.zef";
    const std::string folder = BenchDir() + "/tree-out";
    if (!fs::exists(container))
        Encrypt(BenchDir() + "/tree", container, 0);
    for (auto _ : state) {
        state.PauseTiming();
        LDeleteTree(folder);
        state.ResumeTiming();
        if (Decrypt(container, folder) != eProcessSuccess)
            state.SkipWithError("failed");
    }
    state.counters["maxrss_MiB"] = MaxRssMiB();
    LDeleteTree(folder);
}

// The tree with compression: the zip tool packs it, then the archive is
// encrypted.
void BM_EncryptTreeCompressed(benchmark::State& state) {
    const std::string output = BenchDir() + "/tree-compressed.zef";
    for (auto _ : state) {
        if (Encrypt(BenchDir() + "/tree", output, 0, true) != eProcessSuccess) {
            state.SkipWithError("failed");
        }
    }
    state.counters["maxrss_MiB"] = MaxRssMiB();
}

// Encrypting "tree.zip" of the bench folder (made by the peer's zip run).
void BM_EncryptPeerZip(benchmark::State& state) {
    const std::string input = BenchDir() + "/tree.zip";
    const std::string output = BenchDir() + "/tree-zip.zef";
    for (auto _ : state) {
        if (!fs::exists(input) || Encrypt(input, output, 0) != eProcessSuccess)
            state.SkipWithError("failed (is there a tree.zip?)");
    }
    state.counters["maxrss_MiB"] = MaxRssMiB();
}

// Both ciphers, one run each. cpu_time is the processor time of the whole
// process (every worker and the reading and writing thread), real_time the
// wall clock as for the others.
void LargeFileRuns(benchmark::internal::Benchmark* b) {
    b->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
    b->MeasureProcessCPUTime()->UseRealTime();
}

}  // namespace

BENCHMARK(BM_EncryptBigFile)->Apply(LargeFileRuns);
BENCHMARK(BM_DecryptBigFile)->Apply(LargeFileRuns);
BENCHMARK(BM_EncryptTree)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DecryptTree)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EncryptTreeCompressed)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EncryptPeerZip)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
