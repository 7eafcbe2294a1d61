// SPDX-License-Identifier: MIT
// Collects the median of every benchmark and writes the markdown tables of docs/PERFORMANCE.md:
// one table per group, each row's time also as a ratio to the group's reference row, then the
// goals.
//
// A benchmark's name is "<group>|<row>"; the row named as the group's reference is the
// denominator of the ratio column. Counters a row may set: "bytes" (what one iteration moves, for
// the throughput column), "p50" and "p99" (seconds, of single operations), "items" (how many the
// time covers, for a per-item column), "rate" (operations per second) and "switches" (context
// switches per iteration of all the row's processes).
#ifndef XTUI_BENCH_BENCH_REPORT_H
#define XTUI_BENCH_BENCH_REPORT_H

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Which figure of a row a goal or a ratio reads.
enum class BenchStatistic { Median, P50, P99, PerItem };

// A speed goal: figure(numerator) / figure(denominator) compared with limit. atMost: the ratio
// must not exceed the limit (xtui within N times a peer); otherwise it must reach it (xtui N times
// faster).
struct BenchGoal {
    std::string text;
    std::string group;
    std::string numeratorRow;
    std::string denominatorRow;
    bool atMost;
    double limit;
    BenchStatistic statistic = BenchStatistic::Median;
};

class BenchReport : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;

    // The ratio column divides by referenceRow's figure; ratioLabel names it in the column's head.
    // itemLabel non-empty: a column of the time per item ("per URL"), which the ratio then divides.
    void DeclareGroup(const std::string& group, const std::string& referenceRow,
                      const std::string& note, const std::string& ratioLabel = "xtui",
                      const std::string& itemLabel = "");
    // Rows appear in the tables in the order they were declared.
    void DeclareRow(const std::string& group, const std::string& row);
    void AddGoal(BenchGoal goal);
    // The tables and the goals, as markdown.
    std::string Markdown() const;
    // Only the goals' table.
    std::string GoalsMarkdown() const;
    // A line on standard error now and then while the benchmarks run.
    void ShowProgress(const std::string& name, benchmark::IterationCount iterations);

private:
    struct Result {
        double seconds = 0;  // median real time of one iteration
        double bytes = 0;
        double p50 = 0, p99 = 0, items = 0, rate = 0;
        double switches = 0;  // context switches per iteration, all processes of the row
        bool fromMedian = false;
        std::string error;
    };
    struct Group {
        std::string referenceRow;
        std::string note;
        std::string ratioLabel = "xtui";
        std::string itemLabel;
        std::vector<std::string> rows;  // in the order they were first seen
    };
    const Result* Find(const std::string& group, const std::string& row) const;
    static double Figure(const Result& result, BenchStatistic statistic);

    std::vector<std::string> fGroupOrder;
    std::map<std::string, Group> fGroups;
    std::map<std::string, Result> fResults;  // by "<group>|<row>"
    std::vector<BenchGoal> fGoals;
    std::chrono::steady_clock::time_point fStarted, fLastProgress;
};

// Registers a benchmark under "<group>|<row>" in real time.
benchmark::internal::Benchmark* RegisterBenchRow(const std::string& group, const std::string& row,
                                                 std::function<void(benchmark::State&)> body);

// The times of single operations of a benchmark's loop, reported as its p50 and p99 counters.
class BenchLatencies {
public:
    using Clock = std::chrono::steady_clock;
    void Add(Clock::time_point start) {
        fSamples.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    void Add(double seconds) { fSamples.push_back(seconds); }
    void Merge(const BenchLatencies& other) {
        fSamples.insert(fSamples.end(), other.fSamples.begin(), other.fSamples.end());
    }
    void Report(benchmark::State& state);

private:
    std::vector<double> fSamples;
};

BenchReport& TheBenchReport();

#endif
