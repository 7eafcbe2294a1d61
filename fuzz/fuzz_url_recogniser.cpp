// SPDX-License-Identifier: MIT
// The quick recogniser of ordinary URLs against uriparser on any bytes: whatever it recognises,
// uriparser must accept, with the same scheme, user, host, port, path segments, query and
// fragment. What it does not recognise is uriparser's alone, so nothing is checked then.
#include <uriparser/Uri.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ZelURLRecogniser.h"

namespace {

using Range = zel::OrdinaryURLParts::Range;

// uriparser points an empty part at a static empty string, not into the text: an empty part is
// compared as empty, a non-empty one by its offsets.
bool Same(const UriTextRangeA& parsed, const Range& recognised, const char* text) {
    if (!parsed.first) return !recognised.present;
    if (!recognised.present) return false;
    if (parsed.first == parsed.afterLast) return recognised.first == recognised.afterLast;
    return parsed.first - text == static_cast<std::ptrdiff_t>(recognised.first) &&
           parsed.afterLast - text == static_cast<std::ptrdiff_t>(recognised.afterLast);
}

// The recognised path "/a/b/" as segments "a", "b", "" (none for an empty path).
std::vector<Range> Segments(const Range& path, const char* text) {
    std::vector<Range> segments;
    if (path.first == path.afterLast) return segments;
    size_t start = path.first + 1;
    for (size_t at = start; at <= path.afterLast; at++) {
        if (at == path.afterLast || text[at] == '/') {
            Range segment;
            segment.present = true;
            segment.first = start;
            segment.afterLast = at;
            segments.push_back(segment);
            start = at + 1;
        }
    }
    return segments;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    zel::OrdinaryURLParts parts;
    if (!zel::RecogniseOrdinaryURL(text.data(), text.size(), &parts)) return 0;

    UriUriA uri;
    const char* errorPosition = nullptr;
    FUZZ_CHECK(uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &errorPosition) ==
               URI_SUCCESS);
    const char* base = text.data();
    FUZZ_CHECK(Same(uri.scheme, parts.scheme, base));
    FUZZ_CHECK(Same(uri.userInfo, parts.userInfo, base));
    FUZZ_CHECK(Same(uri.hostText, parts.host, base));
    FUZZ_CHECK(Same(uri.portText, parts.port, base));
    FUZZ_CHECK(Same(uri.query, parts.query, base));
    FUZZ_CHECK(Same(uri.fragment, parts.fragment, base));
    FUZZ_CHECK(!uri.absolutePath);
    std::vector<Range> segments = Segments(parts.path, base);
    size_t index = 0;
    for (const UriPathSegmentA* segment = uri.pathHead; segment; segment = segment->next, index++) {
        FUZZ_CHECK(index < segments.size());
        FUZZ_CHECK(Same(segment->text, segments[index], base));
    }
    FUZZ_CHECK(index == segments.size());
    uriFreeUriMembersA(&uri);
    return 0;
}
