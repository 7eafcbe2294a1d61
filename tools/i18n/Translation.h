// SPDX-License-Identifier: MIT
/* The tools' user-visible text in the user's language. Help, usage errors, questions, dialogs and
 * notices go through these macros; log lines and the JSON log do not, because scripts and people
 * reading logs from other machines rely on them staying the same.
 *
 *   _("text")                       the translation of a literal
 *   N_("text")                      marks a literal for the catalogue where it is defined; pass it
 *                                   through _() where it is shown
 *   P_("%d font", "%d fonts", n)    the plural form that fits n in the user's language
 *
 * A program calls XTUIInitTranslations() once, first thing in main(). Usable from C and C++. */
#ifndef XTUI_TOOLS_TRANSLATION_H
#define XTUI_TOOLS_TRANSLATION_H

#include <libintl.h>

#define XTUI_TEXT_DOMAIN "xtui"

#define _(text) dgettext(XTUI_TEXT_DOMAIN, text)
#define N_(text) text
#ifdef __cplusplus
#define P_(singular, plural, n) \
    dngettext(XTUI_TEXT_DOMAIN, singular, plural, static_cast<unsigned long>(n))
#else
#define P_(singular, plural, n) dngettext(XTUI_TEXT_DOMAIN, singular, plural, (unsigned long)(n))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Takes the message language and the character set from the environment (LANGUAGE, LC_ALL,
 * LC_MESSAGES, LANG) and finds the catalogues: in $XTUI_LOCALEDIR when it is set (a build tree,
 * for the tests), otherwise where they are installed. Numbers, times and collation stay "C", so
 * that what the tools write for machines does not change with the locale. */
void XTUIInitTranslations(void);

#ifdef __cplusplus
}

#include <string>

/* printf into a std::string; with _() around the format, the compiler still checks the
 * arguments against the English text. */
std::string XTUIFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
#endif

#endif
