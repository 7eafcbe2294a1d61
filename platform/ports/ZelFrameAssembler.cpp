#include "ZelFrameAssembler.h"

#include <cstring>
#include <utility>

namespace zel {

namespace {

size_t Smaller(size_t a, size_t b) { return a < b ? a : b; }

}  // namespace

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
                if (!DecodeFrameHeader(fHeaderBytes, &header)) return Step::Bad;
                fModeGot = 0;
                fBodyGot = 0;
                // Within the frame limit, so a peer can make us hold at most that much.
                fFrame.body.reset(
                    static_cast<uint8_t*>(malloc(header.bodyLength ? header.bodyLength : 1)));
                if (!fFrame.body) return Step::Bad;
                if (CompleteIfDone() == Step::Frame) return Step::Frame;
                continue;
            }
        } else if (fModeGot < header.replyModeLength) {
            take = Smaller(header.replyModeLength - fModeGot, left);
            std::memcpy(fFrame.replyMode + fModeGot, from, take);
            fModeGot += take;
        } else {
            take = Smaller(header.bodyLength - fBodyGot, left);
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
    *missing = fFrame.header.bodyLength - fBodyGot;
    return fFrame.body.get() + fBodyGot;
}

FrameAssembler::Step FrameAssembler::BodyFilled(size_t count) {
    fBodyGot += count;
    return CompleteIfDone();
}

FrameAssembler::Step FrameAssembler::CompleteIfDone() {
    if (fHeaderGot == kZelFrameHeaderLength && fModeGot == fFrame.header.replyModeLength &&
        fBodyGot == fFrame.header.bodyLength)
        fComplete = true;
    return fComplete ? Step::Frame : Step::NeedMore;
}

AssembledFrame FrameAssembler::TakeFrame() {
    AssembledFrame frame;
    frame.header = fFrame.header;
    std::memcpy(frame.replyMode, fFrame.replyMode, fFrame.header.replyModeLength);
    frame.body = std::move(fFrame.body);
    fHeaderGot = fModeGot = fBodyGot = 0;
    fComplete = false;
    return frame;
}

}  // namespace zel
