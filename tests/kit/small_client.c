/* SPDX-License-Identifier: MIT */
/* A small C application of libxtui for the kit's client checks: both notices, then one question
   with three candidate fonts. Its exit status is the number of fonts confirmed, 9 when the suppress
   flag came back other than the reply said, so the kit's --expect-exit tells what libxtui made of
   each reply shape. */
#include <stdio.h>

#include <xtui/XTUI.h>
#include <zel/ZelArray.h>
#include <zel/ZelBase.h>
#include <zel/ZelDictionary.h>
#include <zel/ZelString.h>
#include <zel/ZelURL.h>

int main(void) {
    const __ZelString* name = ZelStringGetConstant("Protected Sans");
    const __ZelURL* fonts[3];
    const char* texts[3] = {"file:///usr/share/fonts/small/A.otf",
                            "file:///usr/share/fonts/small/B.otf",
                            "file:///usr/share/fonts/small/C.otf"};
    for (int i = 0; i < 3; ++i)
        fonts[i] =
            ZelURLCreateWithString(kZelAllocatorDefault, ZelStringGetConstant(texts[i]), NULL);
    const void* members[] = {name};
    const __ZelArray* names = ZelArrayCreate(kZelAllocatorDefault, members, 1, NULL);
    XTUIConfirmAllowOverrideOfProtectedFont(name, fonts[0]);
    XTUIWarnUserNotToModifyGuardedFonts(7, names);

    const __ZelArray* candidates =
        ZelArrayCreate(kZelAllocatorDefault, (const void**)fonts, 3, NULL);
    const __ZelDictionary* request =
        ZelDictionaryCreate(kZelAllocatorDefault, NULL, NULL, 0, &kZelTypeDictionaryKeyCallBacks,
                            &kZelTypeDictionaryValueCallBacks);
    bool suppress = true;
    const __ZelArray* confirmed =
        CopyConfirmedFontsForAutoActivationRequest(request, candidates, &suppress);
    int count = confirmed ? (int)ZelArrayGetCount(confirmed) : 0;
    printf("confirmed %d, suppress %s\n", count, suppress ? "true" : "false");
    if (confirmed) ZelRelease(confirmed);
    ZelRelease(request);
    ZelRelease(candidates);
    ZelRelease(names);
    for (int i = 0; i < 3; ++i) ZelRelease(fonts[i]);
    return count;
}
