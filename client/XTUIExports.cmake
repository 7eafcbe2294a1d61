# SPDX-License-Identifier: MIT
# The whole interface of libxtui, in one place: the three calls and the ten keys of
# include/xtui/XTUI.h. The version script that hides everything else is made from this list, and
# the export check (tests/install/CheckExports.cmake) and the symbols-file check
# (tests/install/CheckSymbolsFile.cmake) compare the library and debian/libxtui0.symbols with it.
# A name added here is an ABI change: declare it in XTUI.h, define it, and list it in the symbols
# file, which Debian wants kept by hand.
set(XTUI_EXPORTED_CALLS
  CopyConfirmedFontsForAutoActivationRequest
  XTUIConfirmAllowOverrideOfProtectedFont
  XTUIWarnUserNotToModifyGuardedFonts)
set(XTUI_EXPORTED_KEYS
  kXTUIPropertyFontName
  kXTUIPropertyFontURL
  kXTUIPropertyFontNames
  kXTUIPropertyRequestDictionary
  kXTUIPropertyCandidateFontURLs
  kXTUIPropertyBundleURL
  kXTUIPropertyApplicationName
  kXTUIPropertyResult
  kXTUIPropertySuppress
  kXTUIPropertyIconImageData)
set(XTUI_EXPORTS ${XTUI_EXPORTED_CALLS} ${XTUI_EXPORTED_KEYS})
