// SPDX-License-Identifier: MIT
// Resurrection: reads one record from a flattened value stream and creates its value, containers
// with all their members. Decoded strings are interned through TZelStringUniquer.
//
// Bad input never throws: a record yields null, an empty string, the shared false boolean or a
// shortened container, with "***" lines logged at level 3 for the faults worth knowing about.
//
// Bounded reading. Bytes from another process are read with the (start, length) constructor: a
// field or payload that runs past the end yields null for its record with one log line, and from
// then on the context yields null without reading (the rest of the stream cannot be trusted), so
// enclosing containers end where the bytes end. A record nested deeper than kZelStreamMaxDepth
// fails the same way. No scratch array is made larger than the bytes left could fill. For input
// that fits, results and cursor positions are those of the unbounded reader. (A derived reader
// that yields a value out of fewer than 8 bytes ends a bounded container early.)
#ifndef XTUI_CODEC_TZEL_RESURRECT_CONTEXT_H
#define XTUI_CODEC_TZEL_RESURRECT_CONTEXT_H

#include <zel/ZelBase.h>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "ZelStreamFailure.h"
#include "ZelStreamFormat.h"

class TZelResurrectContext {
public:
    // Trusts every count and length: only for bytes that this process wrote itself.
    explicit TZelResurrectContext(const unsigned char* start);
    // Never reads outside [start, start + length).
    TZelResurrectContext(const unsigned char* start, size_t length);
    virtual ~TZelResurrectContext();

    TZelResurrectContext(const TZelResurrectContext&) = delete;
    TZelResurrectContext& operator=(const TZelResurrectContext&) = delete;

    // The virtual operations below keep this order; it is the order of their slots.
    // Reads the record at the cursor: a new reference (the shared booleans: none taken) or null.
    virtual const void* Resurrect();
    // Each reads the body of one record of its kind, the cursor standing after its type tag.
    virtual const void* ResurrectZelString();
    virtual const void* ResurrectZelNumber();
    virtual const void* ResurrectZelBoolean();
    virtual const void* ResurrectZelData();
    virtual const void* ResurrectZelCharacterSet();
    virtual const void* ResurrectZelArray();
    virtual const void* ResurrectZelDictionary();
    virtual const void* ResurrectZelSet();
    virtual const void* ResurrectZelURL();
    virtual const void* ResurrectZelUUID();

    // The next unread byte; null when the context was made with null.
    const unsigned char* GetCursor() const { return fCursor; }
    // Null for a context made without a length.
    const unsigned char* GetEnd() const { return fEnd; }
    // True once reading ran past the end of the bytes, too deep, or out of memory; every later
    // read yields null.
    bool HasFailed() const { return fFailed; }
    // The first fault logged (also one that did not end reading: an unknown tag, a boolean of
    // the wrong size, a dictionary cut short), with where the reader stood; null when none.
    const ZelStreamFailure* GetFirstFailure() const {
        return fFirstFailure ? &*fFirstFailure : nullptr;
    }

protected:
    // Loads one integer field and moves the cursor 4 bytes on; false (and the context failed) when
    // the field runs past the end. what names the field in the log line.
    bool ReadInt32(int32_t* value, const char* what);
    // The address of the next count bytes, the cursor moved past them; null (and the context
    // failed) when they run past the end.
    const unsigned char* ReadBytes(size_t count, const char* what);
    // Bytes left before the end; SIZE_MAX when the context has no length.
    size_t GetRemaining() const;
    // Called for every fault logged, the first and the later ones, with where the reader stood;
    // a derived reader that shows each one (zelstream's explainer) needs no log sink for it.
    virtual void OnFailure(const ZelStreamFailure& failure);

private:
    // The first of the failures that end reading: logs once, then the context refuses work.
    void FailTruncated(const char* what, size_t needed);
    void FailFromHere(const char* message, long argument);
    // Logs one "***" line with `text` and keeps it when it is the first.
    void Report(const std::string& text);
    const void* ResurrectArrayOrSet(bool makeSet);
    // Resurrect's work, once the value's allocator is chosen.
    const void* ResurrectRecord();

    const unsigned char* fCursor;
    const unsigned char* fStart;
    const unsigned char* fEnd;
    // Records being read right now, the current one included.
    int fDepth;
    bool fFailed;
    // What the URLs, numbers and UUIDs of the value being read are made with: a grouping
    // allocator for the whole of one outermost record.
    const __ZelAllocator* fAllocator;
    std::optional<ZelStreamFailure> fFirstFailure;
};

#endif
