// SPDX-License-Identifier: MIT
// Turns a stream of bytes into frames (ZelMessagePortFraming.h), without knowing where the bytes
// come from. Both ends of a port read through one of these: the local end its requests, the
// remote end its reply. A header that fails the checks is a protocol error, and nothing it
// announces is allocated: the body's block grows as its bytes arrive, so a peer that announces a
// large body and sends little of it holds little memory. The local end also counts those blocks
// against one budget for all its clients, shared out by program (UnfinishedFrameBudget).
#ifndef ZEL_FRAME_ASSEMBLER_H
#define ZEL_FRAME_ASSEMBLER_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "ZelMessagePortFraming.h"

namespace zel {

struct FreeDeleter {
    void operator()(uint8_t* p) const { free(p); }
};

// Bytes held for frames still arriving, over all the connections of one local port, and for
// each program among them (the key a connection gives, FrameLimits::program). A program holds at
// most its share; the pool as a whole at most its limit. When either is reached, the one who
// hands out room (SetMakeRoom) may free some by dropping a frame of the program holding most (of
// the program itself, when its share is what is reached), and the asker tries again; so a
// newcomer's frame is admitted unless it is itself the one that would have to go.
class UnfinishedFrameBudget {
public:
    // Frees room for `program` (or says false): when `ownShare`, by dropping a frame of that
    // program, else one of the program holding most; never the frame of `asker`.
    using MakeRoom = std::function<bool(const std::string& program, bool ownShare,
                                        const void* asker)>;

    explicit UnfinishedFrameBudget(size_t limit) : fLimit(limit), fShare(limit) {}
    bool Take(const std::string& program, size_t count, const void* asker);
    void Give(const std::string& program, size_t count);
    void SetLimits(size_t limit, size_t share) {
        fLimit = limit;
        fShare = share;
    }
    void SetMakeRoom(MakeRoom makeRoom) { fMakeRoom = std::move(makeRoom); }
    size_t used() const { return fUsed; }
    size_t UsedBy(const std::string& program) const;
    size_t share() const { return fShare; }
    // The program holding most; empty when nothing is held.
    std::string Largest() const;

private:
    size_t fLimit;
    size_t fShare;
    size_t fUsed = 0;
    std::unordered_map<std::string, size_t> fByProgram;
    MakeRoom fMakeRoom;
};

struct FrameLimits {
    uint32_t maxBodyLength = kZelFrameMaxBodyLength;  // a longer body is a protocol error
    std::shared_ptr<UnfinishedFrameBudget> budget;    // none: only the body limit holds
    std::string program;                              // whose share the frames count against
};

// One complete frame. The body is a malloc() block of header.bodyLength bytes (never null, even
// for an empty body), so that it can become a byte block without a copy.
struct AssembledFrame {
    FrameHeader header;
    uint8_t replyMode[kZelFrameMaxReplyModeLength];
    std::unique_ptr<uint8_t, FreeDeleter> body;
};

class FrameAssembler {
public:
    enum class Step {
        NeedMore,    // every byte was taken; the frame is not complete yet
        Frame,       // a frame is complete (TakeFrame); bytes after it were not taken
        Bad,         // a protocol error: the stream cannot be read any further
        OverBudget,  // the frame needs more memory than the budget has left: read no further
    };

    explicit FrameAssembler(FrameLimits limits = {}) : fLimits(std::move(limits)) {}
    ~FrameAssembler();
    FrameAssembler(const FrameAssembler&) = delete;
    FrameAssembler& operator=(const FrameAssembler&) = delete;
    // Before the first byte only (the budget is charged from then on).
    void SetLimits(FrameLimits limits) { fLimits = std::move(limits); }

    // Takes bytes up to the end of the frame under construction; *taken says how many.
    Step Feed(const uint8_t* bytes, size_t length, size_t* taken);

    // When the header and the reply mode are in and body bytes are still to come: where they go
    // and how many fit there now (*missing, at most what is missing; the block grows as it
    // fills). A caller that reads straight into it reports the count with BodyFilled. Null
    // otherwise, and when the budget has no room for more.
    uint8_t* BodyRoom(size_t* missing);
    Step BodyFilled(size_t count);

    // The complete frame, after Feed or BodyFilled said Frame. The assembler starts over.
    AssembledFrame TakeFrame();

    // The header of the frame under construction, once it is in and has passed the checks;
    // null before.
    const FrameHeader* Header() const {
        return fHeaderGot == kZelFrameHeaderLength && fFrame.body ? &fFrame.header : nullptr;
    }

    // Bytes of memory held for the frame under construction.
    size_t HeldBytes() const { return fCharged; }

    // Drops the frame under construction and gives its memory back.
    void Reset();

    // True when no byte of a frame is held.
    bool Idle() const { return fHeaderGot == 0; }

private:
    Step CompleteIfDone();
    // Makes the body's block hold at least `needed` bytes (never more than the body's length).
    bool Reserve(size_t needed);
    void ReturnBudget();

    FrameLimits fLimits;
    size_t fCapacity = 0;  // bytes of the body's block
    size_t fCharged = 0;   // bytes taken from the budget for it

    uint8_t fHeaderBytes[kZelFrameHeaderLength] = {};
    size_t fHeaderGot = 0;
    size_t fModeGot = 0;
    size_t fBodyGot = 0;
    bool fComplete = false;
    AssembledFrame fFrame;
};

}  // namespace zel

#endif
