// SPDX-License-Identifier: MIT
// A quick yes for the URLs that nearly every caller makes and every decode reads: an absolute
// URL of the form scheme://authority/path?query#fragment, made only of the characters RFC 3986
// allows there, with well-formed percent escapes. Anything else (relative references, IPv6
// literals, an empty user or port, a stray character) gets no answer here and goes to uriparser,
// the one parser of URLs. What is recognised is a URL that uriparser accepts, with the components
// it would give (a fuzz target holds the two side by side).
#ifndef ZEL_URL_RECOGNISER_H
#define ZEL_URL_RECOGNISER_H

#include <cstddef>

namespace zel {

struct OrdinaryURLParts {
    // Offsets into the text, [first, afterLast); an absent part has present false.
    struct Range {
        bool present = false;
        size_t first = 0;
        size_t afterLast = 0;
    };
    Range scheme, userInfo, host, port;
    Range path;  // after the authority: empty, or "/" and the segments joined by "/"
    Range query, fragment;
};

// True when `text` is such a URL; then `parts` (when given) holds its components. False says
// nothing about the text: ask uriparser.
bool RecogniseOrdinaryURL(const char* text, size_t length, OrdinaryURLParts* parts);

}  // namespace zel

#endif
