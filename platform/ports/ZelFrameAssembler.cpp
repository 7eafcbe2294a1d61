// SPDX-License-Identifier: MIT
#include "ZelFrameAssembler.h"

#include <cstring>
#include <utility>

namespace zel {

namespace {

size_t Smaller(size_t a, size_t b) { return a < b ? a : b; }
size_t Larger(size_t a, size_t b) { return a > b ? a : b; }

// The body's first block, and the least it grows by when a direct read wants room.
constexpr size_t kFirstBlockLength = 4096;
constexpr size_t kGrowthStep = size_t{64} * 1024;

}  // namespace

// Refusing a count above the limit or the share first keeps the two subtractions below from
// wrapping. With limit 100 and share 50, a program holding 40 that asks for 20 fails its share (40
// > 30), so room must come from its own frames. A refusal charges nothing.
bool UnfinishedFrameBudget::Take(const std::string& program, size_t count, const void* asker) {
    if (count > fLimit || count > fShare) return false;
    for (;;) {
        // Read afresh in each round, because making room gives bytes back and changes both totals.
        size_t mine = UsedBy(program);
        bool ownShare = mine > fShare - count;
        if (!ownShare && fUsed <= fLimit - count) break;
        // Each room made frees at least one byte, so this ends.
        if (!fMakeRoom || !fMakeRoom(program, ownShare, asker)) return false;
    }
    fUsed += count;
    fByProgram[program] += count;
    return true;
}

// Giving back more than the program holds is cut down to what it holds, and an unknown program is
// ignored, so neither total can wrap below zero.
void UnfinishedFrameBudget::Give(const std::string& program, size_t count) {
    auto found = fByProgram.find(program);
    if (found == fByProgram.end()) return;
    size_t given = Smaller(count, found->second);
    found->second -= given;
    fUsed -= Smaller(given, fUsed);
    // Erasing at zero keeps the map from growing with each program ever seen, and keeps Largest
    // from naming one that no longer holds anything.
    if (found->second == 0) fByProgram.erase(found);
}

size_t UnfinishedFrameBudget::UsedBy(const std::string& program) const {
    auto found = fByProgram.find(program);
    return found == fByProgram.end() ? 0 : found->second;
}

std::string UnfinishedFrameBudget::Largest() const {
    const std::pair<const std::string, size_t>* largest = nullptr;
    for (const auto& entry : fByProgram)
        if (!largest || entry.second > largest->second) largest = &entry;
    return largest ? largest->first : std::string();
}

FrameAssembler::~FrameAssembler() { ReturnBudget(); }

// Zeroing the charge makes a second call harmless, as when the destructor runs after TakeFrame or
// Reset.
void FrameAssembler::ReturnBudget() {
    if (fLimits.budget) fLimits.budget->Give(fLimits.program, fCharged);
    fCharged = 0;
}

// The limits stay, so the assembler can be fed again, but the next byte is then read as the start
// of a header.
void FrameAssembler::Reset() {
    ReturnBudget();
    fFrame.body.reset();
    fCapacity = 0;
    fHeaderGot = fModeGot = fBodyGot = 0;
    fComplete = false;
}

// With a body of 10000 bytes and a block of 4096, needing 5000 grows the block to 8192 and charges
// 4096 more; needing 9000 after that stops at 10000, not 16384.
bool FrameAssembler::Reserve(size_t needed) {
    needed = Smaller(needed, fFrame.header.bodyLength);
    if (needed <= fCapacity) return true;
    // Doubling keeps the copies of a growing body linear in its length.
    size_t target = Smaller(Larger(needed, fCapacity * 2), fFrame.header.bodyLength);
    size_t more = target - fCapacity;
    if (fLimits.budget && !fLimits.budget->Take(fLimits.program, more, this)) return false;
    void* grown = realloc(fFrame.body.get(), target);
    if (!grown) {
        // A failed realloc leaves the old block valid, so only the new charge is undone and the
        // frame keeps its bytes.
        if (fLimits.budget) fLimits.budget->Give(fLimits.program, more);
        return false;
    }
    (void)fFrame.body.release();
    // The old pointer was released first because realloc has already disposed of that block; reset
    // would otherwise free it a second time.
    fFrame.body.reset(static_cast<uint8_t*>(grown));
    fCharged += more;
    fCapacity = target;
    return true;
}

// The three counters choose the phase: header, reply mode, then body, each of which may arrive in
// pieces. Bytes of a following frame stay with the caller, and a complete frame blocks further
// input until it is taken.
FrameAssembler::Step FrameAssembler::Feed(const uint8_t* bytes, size_t length, size_t* taken) {
    *taken = 0;
    if (fComplete) return Step::Frame;
    FrameHeader& header = fFrame.header;
    while (*taken < length) {
        const uint8_t* from = bytes + *taken;
        size_t left = length - *taken;
        size_t take;
        if (fHeaderGot < kZelFrameHeaderLength) {
            take = Smaller(kZelFrameHeaderLength - fHeaderGot, left);
            std::memcpy(fHeaderBytes + fHeaderGot, from, take);
            fHeaderGot += take;
            if (fHeaderGot == kZelFrameHeaderLength) {
                *taken += take;
                if (!DecodeFrameHeader(fHeaderBytes, &header) ||
                    header.bodyLength > fLimits.maxBodyLength)
                    return Step::Bad;
                fModeGot = 0;
                fBodyGot = 0;
                // Only a first block: the rest grows with the bytes that really come.
                size_t first =
                    header.bodyLength ? Smaller(header.bodyLength, kFirstBlockLength) : 1;
                if (fLimits.budget && !fLimits.budget->Take(fLimits.program, first, this))
                    return Step::OverBudget;
                // Recorded before the allocation, so that if malloc fails the charge is still
                // given back by Reset or the destructor.
                fCharged = first;
                // An empty body still gets one byte, since malloc(0) may return null and a frame's
                // body must not be null.
                fFrame.body.reset(static_cast<uint8_t*>(malloc(first)));
                if (!fFrame.body) return Step::Bad;
                fCapacity = header.bodyLength ? first : 0;
                // A frame with neither reply mode nor body ends with its header; if the input ends
                // here too, nothing later in the loop would report it.
                if (CompleteIfDone() == Step::Frame) return Step::Frame;
                continue;
            }
        } else if (fModeGot < header.replyModeLength) {
            take = Smaller(header.replyModeLength - fModeGot, left);
            std::memcpy(fFrame.replyMode + fModeGot, from, take);
            fModeGot += take;
        } else {
            take = Smaller(header.bodyLength - fBodyGot, left);
            // Fails for a refused budget and for a failed realloc alike; the bytes of this step
            // are then neither copied nor counted in *taken.
            if (!Reserve(fBodyGot + take)) return Step::OverBudget;
            std::memcpy(fFrame.body.get() + fBodyGot, from, take);
            fBodyGot += take;
        }
        *taken += take;
        if (CompleteIfDone() == Step::Frame) return Step::Frame;
    }
    return Step::NeedMore;
}

uint8_t* FrameAssembler::BodyRoom(size_t* missing) {
    *missing = 0;
    if (fComplete || fHeaderGot < kZelFrameHeaderLength ||
        fModeGot < fFrame.header.replyModeLength || fBodyGot == fFrame.header.bodyLength)
        return nullptr;
    // With 1000 bytes in a 4096-byte block and a body of 200000, this asks for 66536, leaving room
    // for 65536. Growth may move the block, so a pointer from an earlier call must not be kept.
    if (!Reserve(Larger(fCapacity, fBodyGot + kGrowthStep))) return nullptr;
    *missing = fCapacity - fBodyGot;
    return fFrame.body.get() + fBodyGot;
}

// The count is added unchecked: it must not exceed what BodyRoom last reported.
FrameAssembler::Step FrameAssembler::BodyFilled(size_t count) {
    fBodyGot += count;
    return CompleteIfDone();
}

FrameAssembler::Step FrameAssembler::CompleteIfDone() {
    // The header is tested first because the two lengths mean nothing for this frame until it is
    // decoded.
    if (fHeaderGot == kZelFrameHeaderLength && fModeGot == fFrame.header.replyModeLength &&
        fBodyGot == fFrame.header.bodyLength)
        fComplete = true;
    return fComplete ? Step::Frame : Step::NeedMore;
}

AssembledFrame FrameAssembler::TakeFrame() {
    AssembledFrame frame;
    frame.header = fFrame.header;
    // Only the announced length is copied; the rest of the array is left unset.
    std::memcpy(frame.replyMode, fFrame.replyMode, fFrame.header.replyModeLength);
    frame.body = std::move(fFrame.body);
    // A complete frame is the receiver's now, no longer an unfinished one.
    ReturnBudget();
    fCapacity = 0;
    fHeaderGot = fModeGot = fBodyGot = 0;
    fComplete = false;
    return frame;
}

}  // namespace zel
