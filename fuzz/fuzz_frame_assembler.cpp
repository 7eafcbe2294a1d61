// SPDX-License-Identifier: MIT
// Bytes go straight into the frame assembler that both ends of a port read through, with no
// socket in between. Whatever the bytes, and however they are cut into pieces (the first byte
// chooses the cuts), the assembler must find the same frames, each one exactly the bytes of the
// input it came from, and stop at the same bad header; it must never crash or read out of bounds.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "ZelFrameAssembler.h"

namespace {

using zel::FrameAssembler;

struct Outcome {
    std::vector<size_t> frameEnds;  // offset just past each frame found
    bool bad = false;
};

// Checks that `frame`, which ended just before `end`, is exactly what the input holds there.
void CheckFrame(const uint8_t* data, size_t start, size_t end, const zel::AssembledFrame& frame) {
    const zel::FrameHeader& header = frame.header;
    size_t length = zel::kZelFrameHeaderLength + header.replyModeLength + header.bodyLength;
    FUZZ_CHECK(end - start == length);
    uint8_t encoded[zel::kZelFrameHeaderLength];
    zel::EncodeFrameHeader(header, encoded);
    FUZZ_CHECK(memcmp(encoded, data + start, sizeof encoded) == 0);
    const uint8_t* mode = data + start + zel::kZelFrameHeaderLength;
    FUZZ_CHECK(memcmp(frame.replyMode, mode, header.replyModeLength) == 0);
    FUZZ_CHECK(frame.body != nullptr);
    FUZZ_CHECK(memcmp(frame.body.get(), mode + header.replyModeLength, header.bodyLength) == 0);
}

// Feeds `data` in pieces whose sizes come from `cuts` (0: all at once). Every other piece that
// lands in a body is written straight into the body's room, as a reader that reads a long body
// into its own block does.
Outcome Assemble(const uint8_t* data, size_t size, uint8_t cuts) {
    Outcome outcome;
    FrameAssembler assembler;
    size_t offset = 0, frameStart = 0;
    uint32_t state = cuts;
    bool direct = false;
    while (offset < size) {
        size_t piece = size - offset;
        if (cuts) {
            state = state * 1103515245u + 12345u;
            piece = 1 + (state >> 16) % 97;
            if (piece > size - offset) piece = size - offset;
        }
        FrameAssembler::Step step;
        size_t missing = 0;
        uint8_t* room = assembler.BodyRoom(&missing);
        direct = cuts && !direct;
        if (room && direct) {
            if (piece > missing) piece = missing;
            memcpy(room, data + offset, piece);
            offset += piece;
            step = assembler.BodyFilled(piece);
        } else {
            size_t taken = 0;
            step = assembler.Feed(data + offset, piece, &taken);
            FUZZ_CHECK(taken <= piece);
            FUZZ_CHECK(step == FrameAssembler::Step::Frame || step == FrameAssembler::Step::Bad ||
                       taken == piece);
            offset += taken;
        }
        if (step == FrameAssembler::Step::Bad) {
            outcome.bad = true;
            break;
        }
        if (step == FrameAssembler::Step::Frame) {
            FUZZ_CHECK(assembler.Header() != nullptr);
            zel::AssembledFrame frame = assembler.TakeFrame();
            CheckFrame(data, frameStart, offset, frame);
            outcome.frameEnds.push_back(offset);
            frameStart = offset;
            FUZZ_CHECK(assembler.Idle());
        }
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint8_t cuts = data[0];
    Outcome whole = Assemble(data + 1, size - 1, 0);
    Outcome pieces = Assemble(data + 1, size - 1, cuts | 1);
    FUZZ_CHECK(whole.frameEnds == pieces.frameEnds);
    FUZZ_CHECK(whole.bad == pieces.bad);
    return 0;
}
