// SPDX-License-Identifier: MIT
// An annotated reading of a flattened value stream: every field with its offset, its bytes in hex
// and its meaning, and where and why reading stopped on a damaged stream. It watches the library's
// own reader step by step (ZelStreamObserver.h), so what it says is what that reader does.
#ifndef XTUI_TOOLS_ZEL_STREAM_EXPLAIN_H
#define XTUI_TOOLS_ZEL_STREAM_EXPLAIN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ZelStreamExplainRow {
    size_t offset;
    size_t length;        // bytes of the stream that the row covers; 0 for a note
    std::string meaning;  // for a note: what the reader logged or why it stopped
    bool isNote;
};

struct ZelStreamExplanation {
    std::vector<ZelStreamExplainRow> rows;  // in stream order
    size_t bytesRead;                       // where the reader's cursor stands at the end
    bool damaged;                           // anything logged, no root value, or bytes left over
    std::string summary;                    // one line
};

ZelStreamExplanation ZelStreamExplain(const uint8_t* bytes, size_t length);

// The explanation as a table: offset, bytes (at most 16 shown), meaning; then the summary.
std::string ZelStreamExplanationCopyText(const ZelStreamExplanation& explanation,
                                         const uint8_t* bytes);

#endif
