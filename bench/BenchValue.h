// SPDX-License-Identifier: MIT
// The data sets every codec benchmark shares, in a neutral tree that each codec turns into its own
// in-memory tree once, outside the timed loop. Built once per process, so every codec sees the
// same values in the same order.
#ifndef XTUI_BENCH_BENCH_VALUE_H
#define XTUI_BENCH_BENCH_VALUE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct BenchValue {
    enum class Kind { String, URL, Integer, Real, Boolean, Array, Dictionary };

    Kind kind = Kind::String;
    std::string text;  // String and URL
    int64_t integer = 0;
    double real = 0;
    bool boolean = false;
    std::vector<BenchValue> elements;                         // Array
    std::vector<std::pair<std::string, BenchValue>> entries;  // Dictionary, keys are strings

    static BenchValue String(std::string text);
    static BenchValue URL(std::string text);
    static BenchValue Integer(int64_t value);
    static BenchValue Real(double value);
    static BenchValue Boolean(bool value);
    static BenchValue Array(std::vector<BenchValue> elements = {});
    static BenchValue Dictionary();
    BenchValue& Add(std::string key, BenchValue value);

    // Every value in the tree, containers and dictionary keys included: what each codec's decoder
    // must hand back for the decode to count as a full one.
    size_t CountValues() const;
};

// A message-1 request as applications send it: a request dictionary of a few strings, numbers and
// booleans, 20 candidate font URLs, the bundle URL and the application name.
const BenchValue& RequestDataSet();
// The same with 10,000 candidate font URLs and a request dictionary of 1,000 entries.
const BenchValue& CatalogueDataSet();
// The "request" data set with `urls` candidate font URLs, for the scale tables.
BenchValue MessageWithURLs(size_t urls);
// Arrays nested 100 levels, an integer at the bottom.
const BenchValue& DeepDataSet();
// The agent's answer to the "request" data set: Result, the confirmed URLs, Suppress.
const BenchValue& ReplyDataSet();

struct BenchDataSet {
    const char* name;
    const BenchValue& (*make)();
};
// "request", "catalogue", "deep", in the order the tables show them.
const std::vector<BenchDataSet>& BenchDataSets();

#endif
