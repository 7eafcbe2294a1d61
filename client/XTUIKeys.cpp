// SPDX-License-Identifier: MIT
// The exported keys: constant value-model strings that live for the whole process. The agent
// calls use these very objects as the keys of their requests.
#include "XTUIProtocol.h"
#include "xtui/XTUI.h"

const __ZelString* const kXTUIPropertyFontName = ZelStringGetConstant(kXTUIPropertyFontNameText);
const __ZelString* const kXTUIPropertyFontURL = ZelStringGetConstant(kXTUIPropertyFontURLText);
const __ZelString* const kXTUIPropertyFontNames = ZelStringGetConstant(kXTUIPropertyFontNamesText);
const __ZelString* const kXTUIPropertyRequestDictionary =
    ZelStringGetConstant(kXTUIPropertyRequestDictionaryText);
const __ZelString* const kXTUIPropertyCandidateFontURLs =
    ZelStringGetConstant(kXTUIPropertyCandidateFontURLsText);
const __ZelString* const kXTUIPropertyBundleURL = ZelStringGetConstant(kXTUIPropertyBundleURLText);
const __ZelString* const kXTUIPropertyApplicationName =
    ZelStringGetConstant(kXTUIPropertyApplicationNameText);
const __ZelString* const kXTUIPropertyResult = ZelStringGetConstant(kXTUIPropertyResultText);
const __ZelString* const kXTUIPropertySuppress = ZelStringGetConstant(kXTUIPropertySuppressText);
const __ZelString* const kXTUIPropertyIconImageData =
    ZelStringGetConstant(kXTUIPropertyIconImageDataText);
