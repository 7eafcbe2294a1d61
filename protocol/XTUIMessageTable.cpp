// SPDX-License-Identifier: MIT
#include "XTUIMessageTable.h"

#include <iterator>

#include <zel/ZelArray.h>
#include <zel/ZelString.h>

#include "XTUIMessageEntry.h"

namespace {

// Compares each row's kind, as a number, with its index; the first mismatch gives false.
constexpr bool RowsInKindOrder() {
    for (size_t i = 0; i < std::size(kXTUIMessageTable); ++i)
        if (static_cast<size_t>(kXTUIMessageTable[i].kind) != i) return false;
    return true;
}
// Moving a row without its enumerator stops the build here, before XTUIMessageRowOf could hand
// back another kind's row.
static_assert(RowsInKindOrder(), "XTUIMessageRowOf indexes the table by kind");

bool HasMarkingEntry(const XTUIMessageRow& row, const __ZelDictionary* body) {
    return row.markingKeyText &&
           XTUIGetEntryOfKind(body, ZelStringGetConstant(row.markingKeyText), ZelArrayGetTypeID());
}

}  // namespace

// The order of the passes decides. Identifier 4 without a reply is the override, but with a
// FontNames array the second pass has already returned the warning.
XTUIMessageKind XTUIKindOfMessage(int32_t messageID, bool wantsReply, const __ZelDictionary* body) {
    for (const XTUIMessageRow& row : kXTUIMessageTable)
        if (row.wantsReply && wantsReply && row.messageID == messageID) return row.kind;
    for (const XTUIMessageRow& row : kXTUIMessageTable)
        if (!row.wantsReply && HasMarkingEntry(row, body)) return row.kind;
    for (const XTUIMessageRow& row : kXTUIMessageTable)
        if (!row.wantsReply && !row.anyIdentifier && row.messageID == messageID) return row.kind;
    // Identifier 1 without a reply or a FontNames array ends here.
    for (const XTUIMessageRow& row : kXTUIMessageTable)
        if (row.anyIdentifier) return row.kind;
    return XTUIMessageKind::GuardedFontsWarning;
}
