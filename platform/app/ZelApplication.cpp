// SPDX-License-Identifier: MIT
// The application framework's calls other than release scopes and the localized-name lookup:
// making the framework usable, the dictionary builder, the main bundle URL and path components.
#include <limits.h>
#include <unistd.h>

#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

#include <zel/ZelApplication.h>
#include <zel/ZelDictionary.h>
#include <zel/ZelString.h>
#include <zel/ZelURL.h>

#include "ZelEntryBarrier.h"

namespace {

std::once_flag gLoadOnce;
std::string gExecutablePath;  // written once under gLoadOnce, read-only afterwards

void LoadOnce() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return;  // no /proc: the main bundle stays unknown
        if (static_cast<size_t>(n) < buffer.size()) {
            gExecutablePath.assign(buffer.data(), static_cast<size_t>(n));
            return;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

bool ZelApplicationLoad(void) {
    return ZelEntryBarrier("ZelApplicationLoad", false, [] {
        std::call_once(gLoadOnce, LoadOnce);
        return true;
    });
}

const __ZelDictionary* ZelDictionaryWithValuesAndKeys(const void* firstValue, ...) {
    std::vector<const void*> keys, values;
    bool collected = true;
    va_list arguments;
    va_start(arguments, firstValue);
    // Caught here, not by a barrier around the call, so that va_end is reached on every path.
    try {
        for (const void* value = firstValue; value; value = va_arg(arguments, const void*)) {
            const void* key = va_arg(arguments, const void*);
            // A dictionary holds no null key; a missing key ends the list as a missing value does.
            if (!key) break;
            values.push_back(value);
            keys.push_back(key);
        }
    } catch (const std::exception&) {
        collected = false;
    }
    va_end(arguments);
    if (!collected) {
        ZelLog(kZelLogLevelError, "*** ZelDictionaryWithValuesAndKeys failed: out of memory");
        return nullptr;
    }
    const __ZelDictionary* dictionary = ZelDictionaryCreate(
        kZelAllocatorDefault, keys.data(), values.data(), static_cast<ZelIndex>(keys.size()),
        &kZelTypeDictionaryKeyCallBacks, &kZelTypeDictionaryValueCallBacks);
    return static_cast<const __ZelDictionary*>(ZelReleaseScopeAdd(dictionary));
}

const __ZelURL* ZelApplicationGetMainBundleURL(void) {
    if (!ZelApplicationLoad()) return nullptr;
    if (gExecutablePath.empty()) return nullptr;
    const __ZelString* path = ZelStringCreateWithBytes(
        kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(gExecutablePath.data()),
        static_cast<ZelIndex>(gExecutablePath.size()), kZelStringEncodingUTF8, false);
    if (!path) return nullptr;  // a path that is not UTF-8 has no URL here
    const __ZelURL* url = ZelURLCreateWithFileSystemPath(kZelAllocatorDefault, path, false);
    ZelRelease(path);
    return static_cast<const __ZelURL*>(ZelReleaseScopeAdd(url));
}

const __ZelString* ZelURLGetLastPathComponent(const __ZelURL* url) {
    const __ZelString* component = url ? ZelURLCopyLastPathComponent(url) : nullptr;
    if (!component) return ZelStringGetConstant("");
    return static_cast<const __ZelString*>(ZelReleaseScopeAdd(component));
}
