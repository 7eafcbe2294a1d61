// SPDX-License-Identifier: MIT
#include "FontFamily.h"

#include <fontconfig/fontconfig.h>
#include <sys/stat.h>

std::string FontFamily(const std::string& path) {
    // Only a regular file is read: a path from the application could name a FIFO or a device,
    // where opening or reading would hang the reader.
    struct stat info;
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    int count = 0;
    FcPattern* pattern =
        FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(path.c_str()), 0, nullptr, &count);
    if (!pattern) return {};
    std::string name;
    FcChar8* family = nullptr;
    FcChar8* style = nullptr;
    if (FcPatternGetString(pattern, FC_FAMILY, 0, &family) == FcResultMatch) {
        name = reinterpret_cast<const char*>(family);
        if (FcPatternGetString(pattern, FC_STYLE, 0, &style) == FcResultMatch)
            name += std::string(" ") + reinterpret_cast<const char*>(style);
    }
    FcPatternDestroy(pattern);
    return name;
}
