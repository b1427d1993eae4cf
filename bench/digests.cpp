// Digest throughput in memory, and a file mode for bench/file-digests.sh:
//   bench_digests --file md5|sha1|tiger PATH   prints the file's digest text
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/Digest.h"
#include "hash/FileDigest.h"

namespace {

// A new digest object per pass, so each pass hashes the whole buffer from scratch; out holds 24
// bytes, the size of a Tiger digest and larger than MD5's 16 and SHA-1's 20.
template <typename Digest>
void InMemory(benchmark::State& state) {
    std::vector<unsigned char> data(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 31 + 1);
    for (auto _ : state) {
        Digest digest;
        // Fed in 1024-byte steps, as the file digests do.
        for (size_t off = 0; off < data.size(); off += 1024) {
            // The last step is shortened to what is left; with the 1 MiB argument the buffer
            // splits into exactly 1024 full steps.
            digest.Update(data.data() + off, std::min<size_t>(1024, data.size() - off));
        }
        unsigned char out[24];
        digest.Final(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// Measures the cost of one digest of a short string, a fixed input with no byte count.
void PasswordCheck(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(LMD5CreateDigest("correct horse battery"));
}

}  // namespace

BENCHMARK_TEMPLATE(InMemory, LMD5)->Name("MD5")->Arg(1 << 20);
BENCHMARK_TEMPLATE(InMemory, LSHA1)->Name("SHA-1")->Arg(1 << 20);
BENCHMARK_TEMPLATE(InMemory, LTiger)->Name("Tiger")->Arg(1 << 20);
BENCHMARK(PasswordCheck)->Name("MD5_of_a_password");

int main(int argc, char** argv) {
    // File mode is checked before benchmark::Initialize, so its words never reach the framework's
    // argument check; it exits 2 for an unknown algorithm, 1 when the digest text is empty, and 0
    // otherwise.
    if (argc == 4 && std::strcmp(argv[1], "--file") == 0) {
        const std::string algorithm = argv[2];
        std::string text;
        if (algorithm == "md5") {
            text = LMD5FileCreateDigest(argv[3]);
        } else if (algorithm == "sha1") {
            text = LSHA1FileCreateDigest(argv[3]);
        } else if (algorithm == "tiger") {
            text = LTigerFileCreateDigest(argv[3]);
        } else {
            std::fprintf(stderr, "unknown algorithm %s\n", argv[2]);
            return 2;
        }
        std::printf("%s\n", text.c_str());
        return text.empty() ? 1 : 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
