/*
 * Keeps the bytes_per_second counter of each plain iteration run as the console reporter receives
 * it, keyed by the run's full name. After the normal table is finished, it prints one line for
 * each "Zef/<case>" whose "Peer/<case>" has a positive rate, with both rates in MB/s and their
 * quotient. Rates are collected only in ReportRuns, so Finalize sees every run reported before it.
 * The map keeps lines in name order, and a later run with the same name replaces an earlier one.
 */
#pragma once
// A console reporter that also prints the throughput ratio of each
// benchmark "Zef/<case>" to its peer "Peer/<case>" at the end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            // Aggregates such as means and failed runs are left out, so a failed case prints no
            // ratio line.
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end())
                rates_[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nThroughput ratio (Zef / peer, above 1.0 is faster):\n");
        for (const auto& [name, rate] : rates_) {
            if (name.rfind("Zef/", 0) != 0)
                continue;
            // Dropping the four characters of "Zef/" gives the peer's name, e.g.
            // "Zef/DES_encrypt_8192" looks up "Peer/DES_encrypt_8192"; with 200e6 against 100e6
            // bytes/s the line shows 200.0 vs 100.0 and ratio 2.00.
            auto peer = rates_.find("Peer/" + name.substr(4));
            // A zero peer rate is skipped so the quotient never divides by zero.
            if (peer == rates_.end() || peer->second <= 0)
                continue;
            std::printf("  %-40s %6.1f MB/s vs %6.1f MB/s  ratio %.2f\n", name.substr(4).c_str(),
                        rate / 1e6, peer->second / 1e6, rate / peer->second);
        }
    }

private:
    std::map<std::string, double> rates_;
};

// main() for a program whose benchmarks come in Zef/Peer pairs.
#define ZEF_RATIO_BENCHMARK_MAIN()                              \
    int main(int argc, char** argv) {                           \
        benchmark::Initialize(&argc, argv);                     \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) \
            return 1;                                           \
        RatioReporter reporter;                                 \
        benchmark::RunSpecifiedBenchmarks(&reporter);           \
        benchmark::Shutdown();                                  \
        return 0;                                               \
    }
