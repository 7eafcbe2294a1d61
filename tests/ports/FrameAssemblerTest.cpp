// SPDX-License-Identifier: MIT
// The budget of unfinished frames holds exactly what the assemblers hold: a frame refused at its
// first block is charged nothing and gives nothing back, so it cannot shrink what another
// connection of the same program is charged (which would let the program past its share).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ZelFrameAssembler.h"

namespace {

using zel::FrameAssembler;
using zel::UnfinishedFrameBudget;

std::vector<uint8_t> Header(uint32_t bodyLength) {
    zel::FrameHeader header;
    header.kind = zel::FrameKind::Request;
    header.messageID = 4;
    header.sequence = 1;
    header.bodyLength = bodyLength;
    std::vector<uint8_t> bytes(zel::kZelFrameHeaderLength);
    zel::EncodeFrameHeader(header, bytes.data());
    return bytes;
}

FrameAssembler::Step Feed(FrameAssembler& assembler, const std::vector<uint8_t>& bytes) {
    size_t taken = 0;
    return assembler.Feed(bytes.data(), bytes.size(), &taken);
}

TEST(FrameAssemblerBudget, AFrameRefusedAtItsFirstBlockLeavesTheBudgetAsItWas) {
    auto budget = std::make_shared<UnfinishedFrameBudget>(6000);
    zel::FrameLimits limits;
    limits.budget = budget;
    limits.program = "/usr/bin/editor";

    // The first connection holds a frame of 5000 bytes, body half there: its first block and the
    // growth the bytes asked for.
    FrameAssembler first(limits);
    ASSERT_EQ(Feed(first, Header(5000)), FrameAssembler::Step::NeedMore);
    ASSERT_EQ(Feed(first, std::vector<uint8_t>(4500, 'a')), FrameAssembler::Step::NeedMore);
    const size_t held = first.HeldBytes();
    ASSERT_GT(held, 4096u);
    EXPECT_EQ(budget->UsedBy(limits.program), held);

    {
        // A second connection of the same program: its first block does not fit.
        FrameAssembler second(limits);
        EXPECT_EQ(Feed(second, Header(5000)), FrameAssembler::Step::OverBudget);
        EXPECT_EQ(second.HeldBytes(), 0u);
        EXPECT_EQ(budget->UsedBy(limits.program), held);
    }
    EXPECT_EQ(budget->UsedBy(limits.program), held)
        << "the refused frame gave back bytes it never had";
    EXPECT_EQ(budget->used(), held);

    // The first frame completes and goes; then the budget is empty again, and a new frame fits.
    ASSERT_EQ(Feed(first, std::vector<uint8_t>(500, 'b')), FrameAssembler::Step::Frame);
    zel::AssembledFrame frame = first.TakeFrame();
    EXPECT_EQ(frame.header.bodyLength, 5000u);
    EXPECT_EQ(budget->used(), 0u);
    FrameAssembler third(limits);
    EXPECT_EQ(Feed(third, Header(5000)), FrameAssembler::Step::NeedMore);
    EXPECT_EQ(budget->used(), third.HeldBytes());
}

}  // namespace
