// SPDX-License-Identifier: MIT
// Flattening: appends the records of one value graph to a growable byte block.
//
// One context per stream. The per-kind writers are virtual so that a derived context can replace
// any of them; containers feed their members back through the virtual Flatten, so recursion
// follows nesting. A value of a kind outside the ten that the stream knows, or a graph nested
// deeper than kZelStreamMaxDepth, is logged once; the context then empties the stream and refuses
// all further work. The caller learns of the failure only from the stream's zero length (or
// IsOK).
#ifndef XTUI_CODEC_TZEL_FLATTEN_CONTEXT_H
#define XTUI_CODEC_TZEL_FLATTEN_CONTEXT_H

#include <zel/ZelBase.h>
#include <cstddef>
#include <cstdint>

#include <optional>

#include "ZelStreamFailure.h"
#include "ZelStreamFormat.h"

class TZelFlattenContext {
public:
    // Holds one reference to the stream for its lifetime: its own (adopt false) or the caller's
    // (adopt true, and the caller must not release it). The stream may be null; then nothing is
    // ever written.
    TZelFlattenContext(__ZelData* stream, bool adopt);
    virtual ~TZelFlattenContext();

    TZelFlattenContext(const TZelFlattenContext&) = delete;
    TZelFlattenContext& operator=(const TZelFlattenContext&) = delete;

    // The virtual operations below keep this order; it is the order of their slots.
    virtual __ZelData* GetStream() const;
    // Appends the record of any value (null writes nothing) and of everything it contains.
    virtual void Flatten(const void* value);
    virtual const uint8_t* GetBytePtr() const;
    virtual ZelIndex GetLength() const;
    virtual void FlattenZelString(const __ZelString* string);
    virtual void FlattenZelNumber(const __ZelNumber* number);
    virtual void FlattenZelBoolean(const __ZelBoolean* boolean);
    virtual void FlattenZelData(const __ZelData* data);
    virtual void FlattenZelCharacterSet(const __ZelCharacterSet* characterSet);
    virtual void FlattenZelArray(const __ZelArray* array);
    virtual void FlattenZelDictionary(const __ZelDictionary* dictionary);
    virtual void FlattenZelSet(const __ZelSet* set);
    virtual void FlattenZelURL(const __ZelURL* url);
    virtual void FlattenZelUUID(const __ZelUUID* uuid);

    // Appends size * count bytes from bytes to the stream.
    void StreamOut(const void* bytes, unsigned long size, long count);

    // False once a value could not be flattened; never set back.
    bool IsOK() const { return fOK; }
    // What could not be written and the stream's length at that moment; null while all is well.
    const ZelStreamFailure* GetFirstFailure() const {
        return fFirstFailure ? &*fFirstFailure : nullptr;
    }

    // The stream is a growable block without a capacity of its own: once the first members of a
    // large container are written, room for the rest is made at once, estimated from them,
    // instead of the stream doubling its way there.
    void MakeRoomAhead() { fMakesRoomAhead = true; }
    // Flattens a container's member and, after the first few, makes room for the others.
    void FlattenMember(const void* value);

protected:
    // Appends one integer field: four bytes in host order.
    void StreamOutInt32(int32_t value) { StreamOut(&value, sizeof value, 1); }

private:
    // The address of size new bytes at the stream's end, the stream already grown by them; null
    // (the stream as it was) when there is no stream or it cannot grow that far.
    uint8_t* ReserveRecord(size_t size);
    // Appends one record, its integer fields and then the payload, in one growth of the stream;
    // the bytes are those of one StreamOut per field.
    template <size_t N>
    void StreamOutRecord(const int32_t (&fields)[N], const void* payload = nullptr,
                         size_t payloadLength = 0);

    // Keeps `what` as the failure, empties the stream and refuses further work; the caller has
    // logged.
    void Fail(std::string what);
    // Logs one "***" line with `what`, then fails.
    void FailAndLog(std::string what);

    // The container whose members are being written, for the estimate of the room they need.
    struct MemberRun {
        ZelIndex start;    // the stream's length before its first member
        ZelIndex members;  // in all
        ZelIndex written;
    };
    // Starts counting the members of a container of `members`; the caller restores the one it gets.
    MemberRun* BeginMembers(MemberRun* run, ZelIndex members);

    __ZelData* fStream;
    bool fOK;
    // Records being written right now, the current one included.
    int fDepth;
    // The stream refused a whole record: every later record is appended field by field.
    bool fAppendOnly;
    std::optional<ZelStreamFailure> fFirstFailure;
    bool fMakesRoomAhead = false;
    MemberRun* fMembers = nullptr;
};

#endif
