// SPDX-License-Identifier: MIT
/* A C application of the installed library: the header compiles as C, the keys hold their own
   names and the three calls link and run. Without arguments no agent is running, so they do
   nothing; with "agent" the installed agent runs and allows everything, so the font offered comes
   back confirmed. */
#include <stdio.h>
#include <string.h>

#include <xtui/XTUI.h>
#include <zel/ZelArray.h>
#include <zel/ZelBase.h>
#include <zel/ZelDictionary.h>
#include <zel/ZelString.h>
#include <zel/ZelURL.h>

static int failures = 0;

static void check(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "consumer.c: %s\n", what);
        ++failures;
    }
}

int main(int argc, char** argv) {
    const int withAgent = argc > 1 && strcmp(argv[1], "agent") == 0;
    const struct {
        const __ZelString* key;
        const char* text;
    } keys[] = {
        {kXTUIPropertyFontName, "XTUIPropertyFontName"},
        {kXTUIPropertyFontURL, "XTUIPropertyFontURL"},
        {kXTUIPropertyFontNames, "XTUIPropertyFontNames"},
        {kXTUIPropertyRequestDictionary, "XTUIPropertyRequestDictionary"},
        {kXTUIPropertyCandidateFontURLs, "XTUIPropertyCandidateFontURLs"},
        {kXTUIPropertyBundleURL, "XTUIPropertyBundleURL"},
        {kXTUIPropertyApplicationName, "XTUIPropertyApplicationName"},
        {kXTUIPropertyResult, "XTUIPropertyResult"},
        {kXTUIPropertySuppress, "XTUIPropertySuppress"},
        {kXTUIPropertyIconImageData, "XTUIPropertyIconImageData"},
    };
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; ++i)
        check(keys[i].key != NULL && ZelStringEqualToCString(keys[i].key, keys[i].text),
              keys[i].text);

    const __ZelString* name =
        ZelStringCreateWithCString(kZelAllocatorDefault, "Protected Sans", kZelStringEncodingUTF8);
    const __ZelURL* url = ZelURLCreateWithString(
        kZelAllocatorDefault, ZelStringGetConstant("file:///usr/share/fonts/P.ttf"), NULL);
    const void* members[] = {name};
    const __ZelArray* names = ZelArrayCreate(kZelAllocatorDefault, members, 1, NULL);

    XTUIConfirmAllowOverrideOfProtectedFont(name, url);
    XTUIWarnUserNotToModifyGuardedFonts(7, names);
    const void* offered[] = {url};
    const __ZelArray* candidates = ZelArrayCreate(kZelAllocatorDefault, offered, 1, NULL);
    /* The request comes first in the message; without one nothing after it is sent. */
    const __ZelDictionary* request =
        ZelDictionaryCreate(kZelAllocatorDefault, NULL, NULL, 0, &kZelTypeDictionaryKeyCallBacks,
                            &kZelTypeDictionaryValueCallBacks);
    bool suppress = true;
    const __ZelArray* confirmed =
        CopyConfirmedFontsForAutoActivationRequest(request, candidates, &suppress);
    if (withAgent) {
        check(confirmed != NULL && ZelArrayGetCount(confirmed) == 1,
              "agent: the font is confirmed");
    } else {
        check(confirmed == NULL, "no agent: no confirmed fonts");
    }
    check(!suppress, "suppress is false");
    if (confirmed) ZelRelease(confirmed);
    ZelRelease(candidates);
    ZelRelease(request);

    ZelRelease(names);
    ZelRelease(url);
    ZelRelease(name);
    if (failures == 0)
        printf(withAgent ? "C consumer ok, answered by the agent\n" : "C consumer ok\n");
    return failures == 0 ? 0 : 1;
}
