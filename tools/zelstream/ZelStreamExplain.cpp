// SPDX-License-Identifier: MIT
#include "ZelStreamExplain.h"

#include <zel/Zel.h>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ZelJSON.h"
#include "ZelStreamFormat.h"
#include "ZelStreamObserver.h"

namespace {

std::string Plural(long count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The members of one container being read, to tell keys from values and to say where a
// container ended early.
struct Frame {
    int32_t tag;
    long index = 0;
};

// One record being read: what it is to its container, for its tag row and its notes.
struct Record {
    std::string role;
    int32_t parentTag = 0;  // 0: the root record
    long memberIndex = 0;
    // Keeps a record that begins after the reader has stopped from adding a cut-short tag row.
    bool failedBefore = false;
};

// Turns the reader's callbacks into rows. Each record runs from WillReadRecord through
// WillReadBody and DidReadBody to DidReadRecord, with its members' records nested between the two
// body calls. Rows are appended as steps finish, not in stream order, and TakeRows sorts them at
// the end. The Will and Did calls must pair up, because fRecords, fFrames and fCountRows are
// stacks that one pushes and the other pops.
class Explainer : public ZelStreamObserver {
public:
    Explainer(const uint8_t* bytes, size_t length) : fBytes(bytes), fLength(length) {}

    void WillReadRecord(ZelStreamCursor at) override {
        fAt = at;
        Record record;
        if (!fFrames.empty()) {
            Frame& parent = fFrames.back();
            record.parentTag = parent.tag;
            // The count goes up even for a member that later yields no object, so the number in a
            // note is the member's position in the stream, from 0.
            record.memberIndex = parent.index++;
            // A dictionary's keys and values are separate records, so even indexes are keys:
            // member 3 is the value of the second entry.
            if (parent.tag == kTypeTagDictionary)
                record.role = record.memberIndex % 2 == 0 ? " (the key)" : " (the value)";
        }
        record.failedBefore = at.stopped;
        fRecords.push_back(std::move(record));
    }

    void DidReadRecord(size_t at, const void* value, ZelStreamCursor cursor) override {
        fAt = cursor;
        const Record record = std::move(fRecords.back());
        fRecords.pop_back();
        // The second test keeps Load inside the buffer. The tag row is added after the rows of the
        // record's body, and the sort by offset moves it ahead of them.
        if (Offset() >= at + 4 && at + 4 <= fLength) {
            int32_t tag = Load(at);
            const char* name = ZelStreamTypeTagGetName(tag);
            AddRow(
                at, 4,
                "tag " + std::to_string(tag) + ", " + (name ? name : "unknown kind") + record.role);
        } else if (!record.failedBefore && HasFailed() && at < fLength) {
            AddRow(at, fLength - at, "type tag, cut short");
        }
        // A root record has parentTag 0 and is left out here; ZelStreamExplain writes its note. A
        // stopped reader is left out too, so that an early end is not blamed on the member.
        if (!value && record.parentTag && record.parentTag != kTypeTagDictionary && !HasFailed()) {
            const bool array = record.parentTag == kTypeTagArray;
            AddNote(Offset(), std::string(array ? "element" : "member") + " " +
                                  std::to_string(record.memberIndex) + " yields no object: the " +
                                  (array ? "array" : "set") + " ends here");
        }
    }

    void WillReadBody(int32_t tag, ZelStreamCursor at) override {
        fAt = at;
        switch (tag) {
            case kTypeTagArray: OpenContainer(tag, "element", "elements"); break;
            case kTypeTagSet: OpenContainer(tag, "member", "members"); break;
            case kTypeTagDictionary: OpenContainer(tag, "entry", "entries"); break;
            default: break;
        }
    }

    void DidReadBody(int32_t tag, size_t at, const void* value, ZelStreamCursor cursor) override {
        // The cursor must be stored before the field methods run: they compare Offset() with the
        // end of each field to learn what the reader consumed.
        fAt = cursor;
        switch (tag) {
            case kTypeTagString: String(at, value); break;
            case kTypeTagNumber: Number(at, value); break;
            case kTypeTagBoolean: Boolean(at, value); break;
            case kTypeTagData: Data(at); break;
            case kTypeTagCharacterSet: CharacterSet(at, value); break;
            case kTypeTagArray:
            case kTypeTagSet:
            case kTypeTagDictionary: CloseContainer(at); break;
            case kTypeTagURL: URL(at, value); break;
            case kTypeTagUUID: UUID(at, value); break;
            default: break;
        }
    }

    // Each line the reader logs is a note at the offset where it stood.
    void DidFail(const ZelStreamFailure& failure) override {
        // Kept apart from fAt.stopped, since the final verdict asks whether anything was logged,
        // not only where the cursor stands.
        fLogged = true;
        AddNote(failure.offset, "*** " + failure.what);
    }

    void String(size_t at, const void* value) {
        int32_t length;
        if (!LengthField(at, &length, "length")) return;
        if (length <= 0) {
            AmendLast(length < 0 ? " (read as the empty string)" : " (the empty string)");
            return;
        }
        // Payload has already added a cut-short row when it returns false. When it returns true,
        // its row is the last one and the text below replaces that row's meaning.
        if (!Payload(at + 4, static_cast<size_t>(length), "the text")) return;
        std::string text = "the text ";
        if (value && ZelStringGetLength(static_cast<const __ZelString*>(value)) == 0)
            text += "(not UTF-8: read as the empty string)";
        else text += Shorten(ZelJSONCopyText(value, false));
        fRows.back().meaning = text;
    }

    void Number(size_t at, const void* value) {
        if (!Consumed(at, 4, "number type")) return;
        int32_t type = Load(at);
        // Indexed by the number type, so type 3 gives SInt32. The table has entries 0 to 14, so
        // kZelNumberMaxType must not grow past 14 without new names here.
        static const char* const kNames[] = {"",        "SInt8",    "SInt16", "SInt32", "SInt64",
                                             "Float32", "Float64",  "Char",   "Short",  "Int",
                                             "Long",    "LongLong", "Float",  "Double", "Index"};
        bool known = type > 0 && type <= kZelNumberMaxType;
        fRows.back().meaning =
            "type " + std::to_string(type) + " (" + (known ? kNames[type] : "unknown") + ")";
        if (!Consumed(at + 4, 4, "size")) return;
        int32_t size = Load(at + 4);
        fRows.back().meaning = "size " + std::to_string(size);
        if (size <= 0) {
            if (size < 0) AmendLast(" (not a number size: no number)");
            return;
        }
        if (!Payload(at + 8, static_cast<size_t>(size), "the value")) return;
        // The size is tested before the value: a size of 12 gives "the value (12 bytes, more than
        // a number holds: skipped, no number)".
        if (size > 8)
            fRows.back().meaning = "the value (" + Plural(size, "byte", "bytes") +
                                   ", more than a number holds: skipped, no number)";
        else if (value) fRows.back().meaning = "the value " + ZelJSONCopyText(value, false);
        else fRows.back().meaning = "the value (no number of that type)";
    }

    void Boolean(size_t at, const void* value) {
        if (!Consumed(at, 4, "size")) return;
        int32_t size = Load(at);
        fRows.back().meaning = "size " + std::to_string(size);
        // No payload row follows for another size, because the bytes after the field then belong
        // to whatever is read next.
        if (size != 1) {
            AmendLast(" (expected 1: read as false, payload not skipped)");
            return;
        }
        if (!Payload(at + 4, 1, "the value")) return;
        // Compares identity with the shared true object, so anything else, null included, shows as
        // false.
        fRows.back().meaning = value == kZelBooleanTrue ? "true" : "false";
    }

    void Data(size_t at) {
        int32_t length;
        if (!LengthField(at, &length, "length")) return;
        if (length <= 0) {
            AmendLast(" (no object)");
            return;
        }
        Payload(at + 4, static_cast<size_t>(length), "the bytes");
    }

    void CharacterSet(size_t at, const void* value) {
        int32_t length;
        if (!LengthField(at, &length, "length")) return;
        if (length <= 0) {
            AmendLast(" (no object)");
            return;
        }
        // AmendLast changes the bitmap row here, not the length row, because Payload has just
        // appended it.
        if (Payload(at + 4, static_cast<size_t>(length), "the bitmap representation") && !value)
            AmendLast(" (malformed: no character set)");
    }

    void URL(size_t at, const void* value) {
        int32_t length;
        if (!LengthField(at, &length, "length")) return;
        if (length <= 0) {
            AmendLast(value ? " (the URL of zero bytes)" : " (no URL)");
            return;
        }
        if (!Payload(at + 4, static_cast<size_t>(length), "the URL")) return;
        if (value) {
            std::string json = ZelJSONCopyText(value, false);  // {"$url":"..."}
            // The prefix {"$url": is 8 characters, and dropping 9 in all also removes the closing
            // brace, so the quotes around the URL stay, as Shorten expects.
            fRows.back().meaning = "the URL " + Shorten(json.substr(8, json.size() - 9));
        } else {
            fRows.back().meaning = "the URL bytes (not a URL: no object)";
        }
    }

    void UUID(size_t at, const void* value) {
        int32_t length;
        if (!LengthField(at, &length, "length")) return;
        if (length <= 0) {
            AmendLast(" (no UUID: no object)");
            return;
        }
        // The announced length affects only this remark: with 20 announced, the payload row still
        // covers the 16 bytes from at + 4.
        if (length != 16) AmendLast(" (read as 16)");
        if (Payload(at + 4, 16, "the UUID") && value) {
            std::string json = ZelJSONCopyText(value, false);  // {"$uuid":"..."}
            // Here 10 characters go in front and 2 behind, quotes included, which leaves the bare
            // UUID.
            fRows.back().meaning = "the UUID " + json.substr(10, json.size() - 12);
        }
    }

    void AddNote(size_t offset, std::string text) {
        fRows.push_back({offset, 0, std::move(text), true});
    }

    // Where the reader stands, and whether it has stopped, as of the latest step.
    size_t Offset() const { return fAt.offset; }
    bool HasFailed() const { return fAt.stopped; }
    bool Logged() const { return fLogged; }

    // Call this once, after the last AddNote, since it moves the rows out. At equal offsets fields
    // come before notes, and the stable sort keeps several notes at one offset in the order they
    // were added.
    std::vector<ZelStreamExplainRow> TakeRows() {
        std::stable_sort(fRows.begin(), fRows.end(), [](const auto& a, const auto& b) {
            if (a.offset != b.offset) return a.offset < b.offset;
            return a.isNote && !b.isNote;
        });
        return std::move(fRows);
    }

private:
    // The count row goes in first so that the members' rows follow it.
    void OpenContainer(int32_t tag, const char* one, const char* many) {
        const size_t at = Offset();
        // Remembers where the count row will be. The index holds while members are read because
        // their rows are appended after it and sorting waits until TakeRows.
        fCountRows.push_back(fRows.size());
        if (at + 4 <= fLength) {
            int32_t count = Load(at);
            AddRow(at, 4, Plural(count, one, many) + (count < 0 ? " (read as none)" : ""));
        }
        // Must be on the stack before the first member is read, since WillReadRecord takes the
        // member's role and index from the innermost frame.
        fFrames.push_back(Frame{tag});
    }

    void CloseContainer(size_t at) {
        fFrames.pop_back();
        const size_t countRow = fCountRows.back();
        fCountRows.pop_back();
        if (Offset() < at + 4) {
            // The count itself did not fit.
            if (countRow < fRows.size()) fRows.erase(fRows.begin() + long(countRow));
            if (at < fLength) AddRow(at, fLength - at, std::string("count, cut short"));
        }
    }

    int32_t Load(size_t offset) const {
        int32_t value;
        // Copied with memcpy because a field may start at an unaligned offset. The value is in
        // host byte order, and the caller must have checked that four bytes are there.
        memcpy(&value, fBytes + offset, 4);
        return value;
    }

    void AddRow(size_t offset, size_t length, std::string meaning) {
        fRows.push_back({offset, length, std::move(meaning), false});
    }

    void AmendLast(const char* text) { fRows.back().meaning += text; }

    // A row for the field at offset when the reader consumed it; otherwise a cut-short row when
    // the field is where the stream ended.
    bool Consumed(size_t offset, size_t width, const char* what) {
        if (Offset() >= offset + width) {
            AddRow(offset, width, what);
            return true;
        }
        // With 10 bytes in the stream, a 4-byte field at offset 8 gets a 2-byte row. A field that
        // fits but was not consumed gets none.
        if (offset < fLength && offset + width > fLength)
            AddRow(offset, fLength - offset, std::string(what) + ", cut short");
        return false;
    }

    bool LengthField(size_t at, int32_t* length, const char* what) {
        // On false, *length is left unset, so callers must return at once.
        if (!Consumed(at, 4, what)) return false;
        *length = Load(at);
        fRows.back().meaning = std::string(what) + " " + std::to_string(*length);
        return true;
    }

    // The announced size must come from a positive length: a negative one cast to size_t would be
    // huge. With 20 bytes in the stream, 100 announced at offset 12 give a row of 8 bytes saying
    // "100 bytes announced, 8 left".
    bool Payload(size_t offset, size_t announced, const char* what) {
        if (Offset() >= offset + announced) {
            AddRow(offset, announced, what);
            return true;
        }
        if (offset < fLength)
            AddRow(offset, fLength - offset,
                   std::string(what) + ", cut short: " + Plural(long(announced), "byte", "bytes") +
                       " announced, " + std::to_string(fLength - offset) + " left");
        return false;
    }

    static std::string Shorten(std::string text) {
        // Expects quoted text: 68 characters, three dots and a new closing quote make exactly 72.
        if (text.size() > 72) text = text.substr(0, 68) + "...\"";
        return text;
    }

    // Borrowed from the caller, so the buffer must outlive the Explainer.
    const uint8_t* fBytes;
    size_t fLength;
    ZelStreamCursor fAt{0, false};
    bool fLogged = false;
    std::vector<Frame> fFrames;
    std::vector<size_t> fCountRows;  // of the containers being read
    std::vector<Record> fRecords;    // being read, the current one last
    std::vector<ZelStreamExplainRow> fRows;
};

}  // namespace

ZelStreamExplanation ZelStreamExplain(const uint8_t* bytes, size_t length) {
    static const uint8_t kNoBytes[1] = {0};
    // Gives the reader a valid pointer for an empty stream; a null pointer must come with length
    // 0.
    if (!bytes) bytes = kNoBytes;
    Explainer context(bytes, length);
    zel::Ref<const void> root = ZelStreamCopyValueObserved(bytes, length, context);

    ZelStreamExplanation explanation;
    explanation.bytesRead = context.Offset();
    size_t left = length - explanation.bytesRead;
    const bool logged = context.Logged();
    explanation.damaged = !root || logged || left != 0;
    // The summary quotes the first note, so a missing root that nobody logged needs one of its
    // own.
    if (!root && !logged) {
        context.AddNote(explanation.bytesRead, "the root record yields no object");
    }
    if (root && left != 0 && !context.HasFailed()) {
        context.AddNote(explanation.bytesRead, Plural(long(left), "byte follows", "bytes follow") +
                                                   " the root record: a stream holds one record");
    }
    explanation.rows = context.TakeRows();

    std::string summary = "read " + Plural(long(explanation.bytesRead), "byte", "bytes") + " of " +
                          std::to_string(length);
    if (!explanation.damaged) {
        std::string kind = "value";
        int32_t tag;
        // An undamaged stream has a root value, so its first four bytes exist and are the root's
        // tag.
        memcpy(&tag, bytes, 4);
        if (const char* name = ZelStreamTypeTagGetName(tag)) kind = name;
        summary += ": the stream holds one " + kind + ", read in full";
    } else {
        // The first note is where reading went wrong.
        for (const auto& row : explanation.rows) {
            if (!row.isNote) continue;
            summary += "; damaged: reading stopped at offset " + std::to_string(row.offset) + ": " +
                       row.meaning;
            break;
        }
    }
    explanation.summary = summary;
    return explanation;
}

// The rows hold offsets only, so bytes must be the same buffer that was explained.
std::string ZelStreamExplanationCopyText(const ZelStreamExplanation& explanation,
                                         const uint8_t* bytes) {
    constexpr size_t kShownBytes = 16;
    auto hexOf = [&](const ZelStreamExplainRow& row) {
        std::string hex;
        char buffer[4];
        size_t shown = std::min(row.length, kShownBytes);
        for (size_t i = 0; i < shown; ++i) {
            snprintf(buffer, sizeof buffer, i ? " %02X" : "%02X", bytes[row.offset + i]);
            hex += buffer;
        }
        if (row.length > kShownBytes) hex += " ...";
        return hex;
    };
    // Starts at the length of the heading "bytes", which keeps width - 5 below from going
    // negative.
    size_t width = 5;
    for (const auto& row : explanation.rows)
        if (!row.isNote) width = std::max(width, hexOf(row).size());

    std::string text;
    char buffer[32];
    snprintf(buffer, sizeof buffer, "%-7s", "offset");
    text += buffer;
    text += "bytes" + std::string(width - 5 + 2, ' ') + "meaning\n";
    for (const auto& row : explanation.rows) {
        snprintf(buffer, sizeof buffer, "%-7zu", row.offset);
        text += buffer;
        // A note has no bytes to show, so its column is all padding and its text still lines up
        // under "meaning".
        std::string hex = row.isNote ? std::string() : hexOf(row);
        text += hex + std::string(width - hex.size() + 2, ' ');
        text += row.isNote ? "!! " + row.meaning : row.meaning;
        text += '\n';
    }
    text += explanation.summary + "\n";
    return text;
}
