// SPDX-License-Identifier: MIT
// What the agent makes of a request body: read in full, or damaged with where and why. A body is
// one record; what follows it is damage too, never ignored.
#include <gtest/gtest.h>

#include <zel/Zel.h>

#include "AgentMessage.h"
#include "AgentTestParts.h"
#include "ZelStreamBlock.h"

namespace {

TEST(AgentMessage, ABodyIsDamagedWhenItIsNotExactlyOneWholeRecord) {
    auto font = MakeFontURL("file:///usr/share/fonts/A.otf");
    auto request =
        MakeDictionary({{"XTUIPropertyCandidateFontURLs", MakeList({font.get()}).get()}});
    zel::Ref<__ZelData> whole = ZelStreamCreateBlock(request.get());
    const std::string bytes(reinterpret_cast<const char*>(ZelDataGetBytePtr(whole.get())),
                            static_cast<size_t>(ZelDataGetLength(whole.get())));
    const struct {
        const char* what;
        std::string body;
        const char* damage;  // a piece of the damage text; null: read in full
        bool dictionary;
    } cases[] = {
        {"one whole record", bytes, nullptr, true},
        {"bytes after the record", bytes + std::string(4, '\0'), "after the root record", true},
        {"cut short", bytes.substr(0, bytes.size() - 3), "damaged at offset", true},
        {"no bytes", "", "damaged at offset 0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto block = zel::Ref<const __ZelData>::Adopt(
            ZelDataCreate(kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(c.body.data()),
                          static_cast<ZelIndex>(c.body.size())));
        std::string damage;
        zel::Ref<const void> decoded = DecodeMessageBody(block.get(), &damage);
        if (c.damage) EXPECT_NE(damage.find(c.damage), std::string::npos) << damage;
        else EXPECT_EQ(damage, "");
        EXPECT_EQ(BodyAsDictionary(decoded) != nullptr, c.dictionary);
        EXPECT_EQ(BodyProblem(decoded, damage).empty(), c.damage == nullptr);
    }
}

}  // namespace
