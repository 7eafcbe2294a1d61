// SPDX-License-Identifier: MIT
#include "Translation.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void XTUIInitTranslations(void) {
    // LC_CTYPE for the character set of the terminal, LC_MESSAGES for the language; LC_NUMERIC
    // in particular stays "C": the JSON log and zelstream print numbers with a '.'.
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    const char* directory = secure_getenv("XTUI_LOCALEDIR");
    if (!directory || !*directory) directory = XTUI_INSTALLED_LOCALE_DIR;
    bindtextdomain(XTUI_TEXT_DOMAIN, directory);
    bind_textdomain_codeset(XTUI_TEXT_DOMAIN, "UTF-8");
}

std::string XTUIFormat(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(length));
    }
    va_end(again);
    return text;
}
