// SPDX-License-Identifier: MIT
// A C++ application of the installed library, found with find_package(xtui): the header compiles
// as C++ and the three calls link with their plain names.
#include <xtui/XTUI.h>
#include <zel/ZelArray.h>
#include <zel/ZelRef.h>
#include <zel/ZelString.h>

#include <cstdio>

int main() {
    auto name = zel::Ref<const __ZelString>::Adopt(
        ZelStringCreateWithCString(kZelAllocatorDefault, "Protected Sans", kZelStringEncodingUTF8));
    const void* members[] = {name.get()};
    auto names = zel::Ref<const __ZelArray>::Adopt(
        ZelArrayCreate(kZelAllocatorDefault, members, 1, nullptr));

    XTUIConfirmAllowOverrideOfProtectedFont(name.get(), nullptr);
    XTUIWarnUserNotToModifyGuardedFonts(-1, names.get());
    bool suppress = true;
    auto confirmed = zel::Ref<const __ZelArray>::Adopt(
        CopyConfirmedFontsForAutoActivationRequest(nullptr, names.get(), &suppress));
    bool ok = !confirmed && !suppress &&
              ZelStringEqualToCString(kXTUIPropertySuppress, "XTUIPropertySuppress");
    std::printf(ok ? "C++ consumer ok\n" : "C++ consumer failed\n");
    return ok ? 0 : 1;
}
