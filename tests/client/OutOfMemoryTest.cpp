// SPDX-License-Identifier: MIT
// When memory runs out inside libzel or libxtui, no exception reaches the C caller: each entry
// gives its failure value (null, an error status) and the process goes on. The allocator of this
// executable, which the libraries use too, can be told to fail.
#include <cstdlib>
#include <functional>
#include <new>

#include <zel/ZelReleaseScope.h>

#include "AgentTestSupport.h"
#include "XTUIProtocol.h"
#include "xtui/XTUI.h"

namespace {
bool gFailAllocations = false;
}  // namespace

// Not inlined: the compiler would see malloc and free where the program says new and delete.
__attribute__((noinline)) void* operator new(std::size_t size) {
    if (gFailAllocations) throw std::bad_alloc();
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* block) noexcept { std::free(block); }
__attribute__((noinline)) void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

namespace {

// Fault pinned: standard containers threw through the C linkage of libzel's entry points.
TEST(OutOfMemoryTest, EntryPointsGiveTheirFailureValue) {
    TestDirectory directory;
    TestAgent agent(directory, TestAgent::Options{});
    zel::ReleaseScope scope;
    zel::Ref<const __ZelArray> names = MakeArray({ZelStringGetConstant("Guarded")});
    const void* value = ZelStringGetConstant("value");
    const void* key = ZelStringGetConstant("key");
    struct Case {
        const char* what;
        std::function<const void*()> call;  // null: no failure value to look at
    };
    const Case cases[] =
        {
            {"dictionary builder",
             [&] {
        return static_cast<const void*>(ZelDictionaryWithValuesAndKeys(value, key, nullptr));
             }},
            {"release scope", [] { return static_cast<const void*>(ZelReleaseScopeOpen()); }},
            {"URL",
             [] {
        return static_cast<const void*>(ZelURLCreateWithString(
            kZelAllocatorDefault,
            ZelStringGetConstant("file:///usr/share/fonts/a-rather-long-name/Serif.otf"), nullptr));
             }},
               {"character set",
                [] {
        static const uint8_t bitmap[8192] = {
            0, 0, 0, 0, 0, 0, 0, 0, 0xFF};  // code points 64 to 71: ranges to collect
        auto* data =
            ZelDataCreateWithBytesNoCopy(kZelAllocatorDefault, bitmap, 8192, kZelAllocatorNull);
        const void* set = ZelCharacterSetCreateWithBitmapRepresentation(kZelAllocatorDefault, data);
        ZelRelease(data);
        return set;
                }},
        {"constant string",
         [] { return static_cast<const void*>(ZelStringGetConstant("a text not seen before")); }},
        {"socket path",
         [] { return static_cast<const void*>(ZelMessagePortCopySocketPath(kXTUIAgentPortName)); }},
        {"remote port",
         [] {
        return static_cast<const void*>(
            ZelMessagePortCreateRemote(kZelAllocatorDefault, kXTUIAgentPortName));
         }},
        {"confirmation",
         [] {
        return static_cast<const void*>(
            CopyConfirmedFontsForAutoActivationRequest(nullptr, nullptr, nullptr));
         }},
        {"notice",
         [&] {
        XTUIWarnUserNotToModifyGuardedFonts(7, names.get());
        return static_cast<const void*>(nullptr);
         }},
        };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const void* result = reinterpret_cast<const void*>(1);
        bool threw = false;
        gFailAllocations = true;
        try {
            result = c.call();
        } catch (...) {
            threw = true;
        }
        gFailAllocations = false;
        EXPECT_FALSE(threw);
        EXPECT_EQ(result, nullptr);
    }
    int32_t error = 0;
    gFailAllocations = true;
    __ZelMessagePort* local = ZelMessagePortCreateLocal(
        kZelAllocatorDefault, ZelStringGetConstant("org.xtui.Test.Memory"), nullptr, nullptr,
        nullptr, &error);
    gFailAllocations = false;
    EXPECT_EQ(local, nullptr);
    EXPECT_NE(error, kZelMessagePortRegisterOK);
    EXPECT_TRUE(AgentLockIsFree());
}

}  // namespace
