#include "BenchReport.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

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

std::string FormatThroughput(double bytes, double seconds) {
    if (bytes <= 0 || seconds <= 0) return "–";
    double perSecond = bytes / seconds;
    if (perSecond >= 1e9) return Format("%.2f GB/s", perSecond / 1e9);
    return Format("%.1f MB/s", perSecond / 1e6);
}

}  // namespace

void BenchReport::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        const std::string& name = run.run_name.function_name;
        bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (run.run_type == Run::RT_Aggregate && !median) continue;
        Result& result = fResults[name];
        // A single run stands in until the median of the repetitions arrives.
        if (result.fromMedian && !median) continue;
        if (run.error_occurred) {
            result.error = run.error_message;
            continue;
        }
        result.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        auto bytes = run.counters.find("bytes");
        result.bytes = bytes == run.counters.end() ? 0 : static_cast<double>(bytes->second);
        result.fromMedian = median;
        result.error.clear();

    }
}

void BenchReport::DeclareGroup(const std::string& group, const std::string& referenceRow,
                               const std::string& note, const std::string& ratioLabel) {
    fGroups[group].ratioLabel = ratioLabel;
    fGroups[group].referenceRow = referenceRow;
    fGroups[group].note = note;
}

void BenchReport::DeclareRow(const std::string& group, const std::string& row) {
    if (std::find(fGroupOrder.begin(), fGroupOrder.end(), group) == fGroupOrder.end())
        fGroupOrder.push_back(group);
    std::vector<std::string>& rows = fGroups[group].rows;
    if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
}

void BenchReport::AddGoal(BenchGoal goal) { fGoals.push_back(std::move(goal)); }

const BenchReport::Result* BenchReport::Find(const std::string& group, const std::string& row) const {
    auto found = fResults.find(group + "|" + row);
    if (found == fResults.end() || !found->second.error.empty() || found->second.seconds <= 0) return nullptr;
    return &found->second;
}

std::string BenchReport::Markdown() const {
    std::string text;
    for (const std::string& name : fGroupOrder) {
        const Group& group = fGroups.at(name);
        // A filtered run leaves groups out.
        bool anyRun = false;
        for (const std::string& row : group.rows) anyRun = anyRun || fResults.count(name + "|" + row);
        if (!anyRun) continue;
        text += "### " + name + "\n\n";
        if (!group.note.empty()) text += group.note + "\n\n";
        text += "| | median time | bytes | throughput | time ÷ " + group.ratioLabel + " |\n";
        text += "|---|---:|---:|---:|---:|\n";
        const Result* reference = Find(name, group.referenceRow);
        for (const std::string& row : group.rows) {
            auto found = fResults.find(name + "|" + row);
            if (found == fResults.end()) continue;
            const Result& result = found->second;
            if (!result.error.empty()) {
                text += "| " + row + " | skipped: " + result.error + " | | | |\n";
                continue;
            }
            std::string ratio = reference ? Format("%.2f", result.seconds / reference->seconds) : "–";
            text += "| " + row + " | " + FormatTime(result.seconds) + " | " + FormatBytes(result.bytes) +
                    " | " + FormatThroughput(result.bytes, result.seconds) + " | " + ratio + " |\n";
        }
        text += "\n";
    }

    std::string goals;
    for (const BenchGoal& goal : fGoals) {
        const Result* numerator = Find(goal.group, goal.numeratorRow);
        const Result* denominator = Find(goal.group, goal.denominatorRow);
        if (!numerator || !denominator) {
            if (fResults.count(goal.group + "|" + goal.numeratorRow) || fResults.count(goal.group + "|" + goal.denominatorRow))
                goals += "| " + goal.text + " | not measured | – |\n";
            continue;
        }
        double ratio = numerator->seconds / denominator->seconds;
        bool met = goal.atMost ? ratio <= goal.limit : ratio >= goal.limit;
        goals += "| " + goal.text + " | " + Format("%.2f", ratio) + " (" + goal.numeratorRow + " ÷ " +
                 goal.denominatorRow + ", " + (goal.atMost ? "≤ " : "≥ ") + Format("%g", goal.limit) + ") | " +
                 (met ? "yes" : "**no**") + " |\n";
    }
    if (!goals.empty()) text += "### Goals\n\n| goal | measured | met |\n|---|---:|:---:|\n" + goals + "\n";
    return text;
}

benchmark::internal::Benchmark* RegisterBenchRow(const std::string& group, const std::string& row,
                                                 std::function<void(benchmark::State&)> body) {
    TheBenchReport().DeclareRow(group, row);
    std::string name = group + "|" + row;
    return benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& state) { body(state); })
        ->UseRealTime();
}

BenchReport& TheBenchReport() {
    static BenchReport report;
    return report;
}
