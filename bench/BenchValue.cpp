// SPDX-License-Identifier: MIT
#include "BenchValue.h"

#include "XTUIProtocol.h"

#include <cstdio>

// Builds the value trees that the benchmarks encode and decode. Small factories make single
// values, Add fills dictionaries, and one request builder combines them into whole messages whose
// sizes depend on its two arguments. Font URLs are computed from an index, so a data set has the
// same content in every run. The named data sets are static trees, built on the first call and
// returned by reference from then on, while MessageWithURLs builds a new tree each time.
BenchValue BenchValue::String(std::string text) {
    BenchValue value;
    value.kind = Kind::String;
    value.text = std::move(text);
    return value;
}

BenchValue BenchValue::URL(std::string text) {
    BenchValue value;
    value.kind = Kind::URL;
    value.text = std::move(text);
    return value;
}

BenchValue BenchValue::Integer(int64_t integer) {
    BenchValue value;
    value.kind = Kind::Integer;
    value.integer = integer;
    return value;
}

BenchValue BenchValue::Real(double real) {
    BenchValue value;
    value.kind = Kind::Real;
    value.real = real;
    return value;
}

BenchValue BenchValue::Boolean(bool boolean) {
    BenchValue value;
    value.kind = Kind::Boolean;
    value.boolean = boolean;
    return value;
}

BenchValue BenchValue::Array(std::vector<BenchValue> elements) {
    BenchValue value;
    value.kind = Kind::Array;
    value.elements = std::move(elements);
    return value;
}

BenchValue BenchValue::Dictionary() {
    BenchValue value;
    value.kind = Kind::Dictionary;
    return value;
}

// Entries keep their insertion order and keys are not checked, so adding a key twice stores both.
// The returned reference allows chaining.
BenchValue& BenchValue::Add(std::string key, BenchValue value) {
    entries.emplace_back(std::move(key), std::move(value));
    return *this;
}

// A scalar has no elements or entries and counts as 1. The 20-URL request gives 45: 1 for the
// message, 18 for the request dictionary with its key, 22 for the URL array with its key, and 2
// each for the bundle URL and the application name.
size_t BenchValue::CountValues() const {
    size_t count = 1;
    for (const BenchValue& element : elements) count += element.CountValues();
    for (const auto& entry : entries) count += 1 + entry.second.CountValues();
    return count;
}

namespace {

// Font URLs of realistic length and shape: system, local and user font directories, families
// with spaces (percent-encoded), the usual style names. Index i always gives the same URL, and
// distinct indexes give distinct URLs, as in a real font catalogue.
std::string FontURL(size_t index) {
    static const char* const kDirectories[] = {
        "file:///usr/share/fonts/truetype/",
        "file:///usr/share/fonts/opentype/",
        "file:///usr/local/share/fonts/",
        "file:///home/alice/.local/share/fonts/",
    };
    static const char* const kFamilies[] = {
        "dejavu/DejaVuSans",
        "noto/NotoSerif",
        "liberation/LiberationMono",
        "Source%20Serif%204/SourceSerif4",
        "inter/Inter",
        "ibm-plex/IBMPlexSansCondensed",
        "cantarell/Cantarell",
        "fira/FiraCode",
        "Crimson%20Pro/CrimsonPro",
        "lato/Lato",
        "ubuntu/UbuntuMono",
        "EB%20Garamond/EBGaramond12",
    };
    static const char* const kStyles[] = {
        "Regular",
        "Bold",
        "Italic",
        "BoldItalic",
        "SemiboldItalic",
        "Light",
        "ExtraLightOblique",
        "Condensed-Medium",
    };
    const size_t directories = std::size(kDirectories), families = std::size(kFamilies),
                 styles = std::size(kStyles);
    // 4 directories × 12 families × 8 styles = 384 different faces.
    const size_t combinations = directories * families * styles;
    std::string url = kDirectories[index % directories];
    url += kFamilies[(index / directories) % families];
    url += '-';
    url += kStyles[(index / (directories * families)) % styles];
    // Past the named combinations a catalogue holds versioned copies of the same faces.
    if (index >= combinations) {
        char version[24];
        // Index 384 repeats the face of index 0 and gets "-v1", which keeps the two URLs distinct.
        // The buffer holds even a 20-digit number.
        std::snprintf(version, sizeof version, "-v%zu", index / combinations);
        url += version;
    }
    url += (index % 3 == 0) ? ".otf" : ".ttf";
    return url;
}

// `extraEntries` come on top of the eight fixed entries of the request dictionary. `urls` sets
// both the length of the candidate array and the count stored in the request, so the two agree.
BenchValue MessageOneRequest(size_t urls, size_t extraEntries) {
    BenchValue request = BenchValue::Dictionary();
    request.Add("ActivationReason", BenchValue::String("document-open"));
    request.Add("DocumentName", BenchValue::String("Quarterly report, final (2).odt"));
    request.Add("RequestedFontName", BenchValue::String("SourceSerif4-SemiboldItalic"));
    request.Add("RequestedFontCount", BenchValue::Integer(static_cast<int64_t>(urls)));
    request.Add("ProcessIdentifier", BenchValue::Integer(48213));
    request.Add("PointSize", BenchValue::Real(10.5));
    request.Add("Interactive", BenchValue::Boolean(true));
    request.Add("AllowNetworkFonts", BenchValue::Boolean(false));
    for (size_t i = 0; i < extraEntries; i++) {
        char key[48];  // room for any size_t, so the compiler sees no truncation
        std::snprintf(key, sizeof key, "DocumentFontReference%04zu", i);
        switch (i % 4) {
            case 0: request.Add(key, BenchValue::String(FontURL(i * 7).substr(7))); break;
            case 1: request.Add(key, BenchValue::Integer(static_cast<int64_t>(i) * 977)); break;
            // Here i % 8 is either 2 or 6, so the values alternate: true for entry 2, false for
            // entry 6.
            case 2: request.Add(key, BenchValue::Boolean(i % 8 == 2)); break;
            // Eighths are exact in binary: entry 3 holds 0.375 with no rounding.
            default: request.Add(key, BenchValue::Real(static_cast<double>(i) / 8)); break;
        }
    }

    BenchValue candidates = BenchValue::Array();
    for (size_t i = 0; i < urls; i++) candidates.elements.push_back(BenchValue::URL(FontURL(i)));

    BenchValue message = BenchValue::Dictionary();
    message.Add(kXTUIPropertyRequestDictionaryText, std::move(request));
    message.Add(kXTUIPropertyCandidateFontURLsText, std::move(candidates));
    message.Add(kXTUIPropertyBundleURLText,
                BenchValue::URL("file:///usr/lib/libreoffice/program/soffice.bin"));
    message.Add(kXTUIPropertyApplicationNameText, BenchValue::String("LibreOffice Writer"));
    return message;
}

}  // namespace

BenchValue MessageWithURLs(size_t urls) { return MessageOneRequest(urls, 0); }

const BenchValue& RequestDataSet() {
    // 8 own entries; the "few" of an ordinary request.
    static const BenchValue value = MessageOneRequest(20, 0);
    return value;
}

const BenchValue& CatalogueDataSet() {
    // The eight fixed entries are subtracted so that the request dictionary ends up with exactly
    // 1,000.
    static const BenchValue value = MessageOneRequest(10000, 1000 - 8);
    return value;
}

const BenchValue& DeepDataSet() {
    static const BenchValue value = [] {
        BenchValue inner = BenchValue::Array({BenchValue::Integer(7)});
        // Starts at 1 because the innermost array is already one level; 99 more wrappings make
        // 100. CountValues gives 101 for the result, the integer included.
        for (int level = 1; level < 100; level++) inner = BenchValue::Array({std::move(inner)});
        return inner;
    }();
    return value;
}

const BenchValue& ReplyDataSet() {
    static const BenchValue value = [] {
        BenchValue confirmed = BenchValue::Array();
        // Takes indexes 0, 2, ... 18, so the reply confirms ten of the request's 20 candidates
        // with identical URLs.
        for (size_t i = 0; i < 20; i += 2)
            confirmed.elements.push_back(BenchValue::URL(FontURL(i)));
        BenchValue reply = BenchValue::Dictionary();
        reply.Add(kXTUIPropertyResultText, BenchValue::Boolean(true));
        reply.Add(kXTUIPropertyCandidateFontURLsText, std::move(confirmed));
        reply.Add(kXTUIPropertySuppressText, BenchValue::Boolean(false));
        return reply;
    }();
    return value;
}

const std::vector<BenchDataSet>& BenchDataSets() {
    // Holds functions instead of trees, so listing the sets builds none of them; a tree is built
    // when its `make` is first called.
    static const std::vector<BenchDataSet> sets = {
        {"request", RequestDataSet},
        {"catalogue", CatalogueDataSet},
        {"deep", DeepDataSet},
    };
    return sets;
}
