// Collects the median of every benchmark and writes the markdown tables of docs/PERFORMANCE.md:
// one table per group, each row's time also as a ratio to the group's xtui row, then the goals.
//
// A benchmark's name is "<group>|<row>"; the row named as the group's reference (xtui) is the
// denominator of the ratio column. "bytes" (a counter) is what one iteration moves, for the
// throughput column.
#ifndef XTUI_BENCH_BENCH_REPORT_H
#define XTUI_BENCH_BENCH_REPORT_H

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

// A speed goal: time(slower) / time(faster) compared with limit. atMost: the ratio must not exceed
// the limit (xtui within N times a peer); otherwise it must reach it (xtui N times faster).
struct BenchGoal {
    std::string text;
    std::string group;
    std::string numeratorRow;
    std::string denominatorRow;
    bool atMost;
    double limit;
};

class BenchReport : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;

    // The ratio column divides by referenceRow's time; ratioLabel names it in the column's head.
    void DeclareGroup(const std::string& group, const std::string& referenceRow, const std::string& note,
                      const std::string& ratioLabel = "xtui");
    // Rows appear in the tables in the order they were declared.
    void DeclareRow(const std::string& group, const std::string& row);
    void AddGoal(BenchGoal goal);
    // The tables and the goals, as markdown.
    std::string Markdown() const;

private:
    struct Result {
        double seconds = 0;  // median real time of one iteration
        double bytes = 0;
        bool fromMedian = false;
        std::string error;
    };
    struct Group {
        std::string referenceRow;
        std::string note;
        std::string ratioLabel = "xtui";
        std::vector<std::string> rows;  // in the order they were first seen
    };
    const Result* Find(const std::string& group, const std::string& row) const;

    std::vector<std::string> fGroupOrder;
    std::map<std::string, Group> fGroups;
    std::map<std::string, Result> fResults;  // by "<group>|<row>"
    std::vector<BenchGoal> fGoals;
};

// Registers a benchmark under "<group>|<row>" in real time.
benchmark::internal::Benchmark* RegisterBenchRow(const std::string& group, const std::string& row,
                                                 std::function<void(benchmark::State&)> body);

BenchReport& TheBenchReport();

#endif
