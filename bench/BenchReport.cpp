// SPDX-License-Identifier: MIT
#include "BenchReport.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace {

// The format must consume exactly one double. Output longer than 63 characters is cut off by
// snprintf.
std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The unit is chosen before rounding: 0.00025 s is below 1e-3 and prints as "250.00 µs".
std::string FormatTime(double seconds) {
    if (seconds < 1e-6) return Format("%.1f ns", seconds * 1e9);
    if (seconds < 1e-3) return Format("%.2f µs", seconds * 1e6);
    if (seconds < 1) return Format("%.2f ms", seconds * 1e3);
    return Format("%.2f s", seconds);
}

std::string FormatBytes(double bytes) {
    if (bytes <= 0) return "–";
    if (bytes < 10 * 1024) return Format("%.0f B", bytes);
    if (bytes < 10 * 1024 * 1024) return Format("%.1f KiB", bytes / 1024);
    return Format("%.1f MiB", bytes / (1024 * 1024));
}

// A rate takes precedence over bytes, so a row that sets both shows calls per second. Otherwise
// the units are decimal, unlike those of FormatBytes: 4096 bytes in 2 µs are 2.048e9 bytes per
// second, shown as "2.05 GB/s".
std::string FormatThroughput(double bytes, double seconds, double rate) {
    if (rate > 0)
        return rate >= 1e6 ? Format("%.2f M calls/s", rate / 1e6)
                           : Format("%.1f k calls/s", rate / 1e3);
    if (bytes <= 0 || seconds <= 0) return "–";
    double perSecond = bytes / seconds;
    if (perSecond >= 1e9) return Format("%.2f GB/s", perSecond / 1e9);
    return Format("%.1f MB/s", perSecond / 1e6);
}

}  // namespace

void BenchReport::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        // The function name is the "<group>|<row>" string given at registration, without the
        // suffixes the library adds to the displayed name, so it matches the keys that Find and
        // Markdown build.
        const std::string& name = run.run_name.function_name;
        bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        // The other aggregates, such as mean and standard deviation, are only printed on the
        // console.
        if (run.run_type == Run::RT_Aggregate && !median) continue;
        Result& result = fResults[name];
        // A single run stands in until the median of the repetitions arrives.
        if (result.fromMedian && !median) continue;
        // The figures of an earlier run stay in the result, but a non-empty error makes Find hide
        // them until a good run clears it.
        if (run.error_occurred) {
            result.error = run.error_message;
            continue;
        }
        // The adjusted time is in the run's own unit and the multiplier is units per second: 250
        // µs / 1e6 = 0.00025 s.
        result.seconds =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        // A missing counter reads as zero, which the table code takes as "not set".
        auto counter = [&run](const char* key) {
            auto found = run.counters.find(key);
            return found == run.counters.end() ? 0.0 : static_cast<double>(found->second);
        };
        result.bytes = counter("bytes");
        result.p50 = counter("p50");
        result.p99 = counter("p99");
        result.items = counter("items");
        result.rate = counter("rate");
        result.switches = counter("switches");
        result.fromMedian = median;
        result.error.clear();
    }
}

void BenchReport::ShowProgress(const std::string& name, benchmark::IterationCount) {
    // Repetitions are interleaved at random and reported at the end, so progress is the time gone
    // and the benchmark at hand, at most a line every few seconds.
    auto now = std::chrono::steady_clock::now();
    // A default-constructed time point means that no benchmark has reported progress yet.
    if (fStarted == std::chrono::steady_clock::time_point()) fStarted = now;
    if (now - fLastProgress < std::chrono::seconds(5)) return;
    fLastProgress = now;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - fStarted).count();
    std::cerr << "  " << seconds << " s: " << name << std::endl;
}

void BenchReport::DeclareGroup(const std::string& group, const std::string& referenceRow,
                               const std::string& note, const std::string& ratioLabel,
                               const std::string& itemLabel) {
    // Indexing creates the group if needed and leaves its rows alone, so DeclareGroup and
    // DeclareRow may come in either order. A group without rows never enters fGroupOrder and gets
    // no table.
    fGroups[group].ratioLabel = ratioLabel;
    fGroups[group].itemLabel = itemLabel;
    fGroups[group].referenceRow = referenceRow;
    fGroups[group].note = note;
}

// The first row declared fixes the group's place among the tables. Declaring the same row again
// changes nothing.
void BenchReport::DeclareRow(const std::string& group, const std::string& row) {
    if (std::find(fGroupOrder.begin(), fGroupOrder.end(), group) == fGroupOrder.end())
        fGroupOrder.push_back(group);
    std::vector<std::string>& rows = fGroups[group].rows;
    if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
}

void BenchReport::AddGoal(BenchGoal goal) { fGoals.push_back(std::move(goal)); }

// Null covers a row that did not run, one that failed and one without a positive time. A result
// that is found may still lack percentiles or items, so callers must also check the figure they
// take from it.
const BenchReport::Result* BenchReport::Find(const std::string& group,
                                             const std::string& row) const {
    auto found = fResults.find(group + "|" + row);
    if (found == fResults.end() || !found->second.error.empty() || found->second.seconds <= 0)
        return nullptr;
    return &found->second;
}

double BenchReport::Figure(const Result& result, BenchStatistic statistic) {
    switch (statistic) {
        case BenchStatistic::P50: return result.p50;
        case BenchStatistic::P99: return result.p99;
        // With 1000 items in 0.002 s the figure is 2 µs; without an item count it is zero, which
        // callers treat as unavailable.
        case BenchStatistic::PerItem: return result.items > 0 ? result.seconds / result.items : 0;
        case BenchStatistic::Median: break;
    }
    return result.seconds;
}

// Each table takes two passes over its rows: the first finds which optional columns are needed,
// the second writes the cells. Header, rule and both kinds of row must agree on the columns and
// their order, so a new column has to be added to all four.
std::string BenchReport::Markdown() const {
    std::string text = GoalsMarkdown();
    for (const std::string& name : fGroupOrder) {
        const Group& group = fGroups.at(name);
        // A filtered run leaves groups out.
        bool anyRun = false, percentiles = false, switches = false;
        for (const std::string& row : group.rows) {
            auto found = fResults.find(name + "|" + row);
            if (found == fResults.end()) continue;
            anyRun = true;
            percentiles = percentiles || found->second.p50 > 0;
            switches = switches || found->second.switches > 0;
        }
        if (!anyRun) continue;
        const BenchStatistic ratioOf =
            group.itemLabel.empty() ? BenchStatistic::Median : BenchStatistic::PerItem;
        text += "### " + name + "\n\n";
        if (!group.note.empty()) text += group.note + "\n\n";
        text += "| | median time |";
        std::string rule = "|---|---:|";
        // The comma operator puts both appends under the one condition; splitting them without
        // braces would extend the rule for every table.
        if (!group.itemLabel.empty()) text += " " + group.itemLabel + " |", rule += "---:|";
        if (percentiles) text += " p50 | p99 |", rule += "---:|---:|";
        if (switches) text += " switches per call |", rule += "---:|";
        text += " bytes | throughput | time ÷ " + group.ratioLabel + " |\n" + rule +
                "---:|---:|---:|\n";
        // Null when the reference row failed or was filtered out; the ratio cells then show a dash
        // while the times still appear.
        const Result* reference = Find(name, group.referenceRow);
        for (const std::string& row : group.rows) {
            auto found = fResults.find(name + "|" + row);
            if (found == fResults.end()) continue;
            const Result& result = found->second;
            if (!result.error.empty()) {
                // A failed row needs empty cells for the optional columns too, or it would be
                // shorter than the header.
                text += "| " + row + " | skipped: " + result.error + " |" +
                        std::string(percentiles ? " | |" : "") + std::string(switches ? " |" : "") +
                        std::string(group.itemLabel.empty() ? "" : " |") + " | | |\n";
                continue;
            }
            // A row at 3 µs against a reference at 2 µs gives 1.50, and the reference itself gives
            // 1.00.
            double own = Figure(result, ratioOf),
                   base = reference ? Figure(*reference, ratioOf) : 0;
            std::string ratio = base > 0 ? Format("%.2f", own / base) : "–";
            text += "| " + row + " | " + FormatTime(result.seconds) + " |";
            if (!group.itemLabel.empty())
                text += " " + (own > 0 ? FormatTime(own) : std::string("–")) + " |";
            if (percentiles)
                text += " " + (result.p50 > 0 ? FormatTime(result.p50) : std::string("–")) + " | " +
                        (result.p99 > 0 ? FormatTime(result.p99) : std::string("–")) + " |";
            if (switches)
                text += " " + (result.switches > 0 ? Format("%.1f", result.switches) : std::string("–")) +
                        " |";
            text += " " + FormatBytes(result.bytes) + " | " +
                    FormatThroughput(result.bytes, result.seconds, result.rate) + " | " + ratio +
                    " |\n";
        }
        text += "\n";
    }
    return text;
}

std::string BenchReport::GoalsMarkdown() const {
    // Indexed by the numeric value of BenchStatistic, so the order must follow the enum.
    static const char* const kStatisticNames[] = {"median", "p50", "p99", "per item"};
    std::string goals;
    for (const BenchGoal& goal : fGoals) {
        const Result* numerator = Find(goal.group, goal.numeratorRow);
        const Result* denominator = Find(goal.group, goal.denominatorRow);
        double top = numerator ? Figure(*numerator, goal.statistic) : 0;
        double bottom = denominator ? Figure(*denominator, goal.statistic) : 0;
        // If neither row left a result, the goal is dropped, as happens in a filtered run. If at
        // least one did but a figure is missing or zero, the goal is listed as not measured.
        if (top <= 0 || bottom <= 0) {
            if (fResults.count(goal.group + "|" + goal.numeratorRow) ||
                fResults.count(goal.group + "|" + goal.denominatorRow))
                goals += "| " + goal.text + " | not measured | – |\n";
            continue;
        }
        double ratio = top / bottom;
        // The limit itself counts as met. The comparison uses the unrounded ratio, so 2.004 prints
        // as "2.00" and still misses a goal of at most 2.
        bool met = goal.atMost ? ratio <= goal.limit : ratio >= goal.limit;
        goals += "| " + goal.text + " | " + Format("%.2f", ratio) + " (" + goal.numeratorRow +
                 " ÷ " + goal.denominatorRow + ", " +
                 kStatisticNames[static_cast<int>(goal.statistic)] + "; goal " +
                 (goal.atMost ? "≤ " : "≥ ") + Format("%g", goal.limit) + ") | " +
                 (met ? "yes" : "**no**") + " |\n";
    }
    if (goals.empty()) return {};
    return "### Goals\n\n| goal | measured | met |\n|---|---:|:---:|\n" + goals + "\n";
}

// The lambda outlives this call, so it captures the body and the name by value. Progress is noted
// after the body returns, never inside the timed loop. Wall-clock time is used because CPU time of
// this process would leave out work done in the child processes. The returned pointer lets the
// caller configure the benchmark further.
benchmark::internal::Benchmark* RegisterBenchRow(const std::string& group, const std::string& row,
                                                 std::function<void(benchmark::State&)> body) {
    TheBenchReport().DeclareRow(group, row);
    std::string name = group + "|" + row;
    return benchmark::RegisterBenchmark(
               name.c_str(),
               [body, name](benchmark::State& state) {
        body(state);
        TheBenchReport().ShowProgress(name, state.iterations());
               })
        ->UseRealTime();
}

void BenchLatencies::Report(benchmark::State& state) {
    if (fSamples.empty()) return;
    auto at = [this](double fraction) {
        // With 50 samples, p50 takes index 25 and p99 takes index 49, the largest, since 49.5 is
        // cut to 49. The minimum keeps the index inside the vector.
        size_t index =
            std::min(fSamples.size() - 1,
                     static_cast<size_t>(fraction * static_cast<double>(fSamples.size())));
        // Puts just the wanted element in its sorted place, without a full sort. The samples are
        // reordered, which the second call tolerates because it selects afresh.
        std::nth_element(fSamples.begin(), fSamples.begin() + static_cast<std::ptrdiff_t>(index),
                         fSamples.end());
        return fSamples[index];
    };
    state.counters["p50"] = at(0.50);
    state.counters["p99"] = at(0.99);
}

BenchReport& TheBenchReport() {
    static BenchReport report;
    return report;
}
