// SPDX-License-Identifier: MIT
// Who a program is, for C++ callers: its executable's path to what its desktop entry says (the
// entry ZelURLGetProgramEntry finds). The one place where the agent's question, its notices and,
// through the question it hands the dialog, the dialog learn a program's name and icon.
#ifndef ZEL_PROGRAM_ENTRY_H
#define ZEL_PROGRAM_ENTRY_H

#ifndef __cplusplus
#error "zel/ZelProgramEntry.h is a C++ header; C callers use ZelURLGetProgramEntry"
#endif

#include <cstdint>
#include <optional>
#include <string>

#include <zel/ZelApplication.h>
#include <zel/ZelRef.h>
#include <zel/ZelReleaseScope.h>
#include <zel/ZelString.h>
#include <zel/ZelURL.h>

namespace zel {

struct ProgramEntry {
    std::string name;           // the localized Name; empty when the entry has none
    std::string desktopFileID;  // "org.example.Editor.desktop"
    std::string icon;           // a themed icon name or a path; empty when none
    std::string dataDirectory;  // whose applications directory holds the entry
};

namespace detail {
inline std::string TextOf(const __ZelString* string) {
    ZelIndex length = 0;
    const char* bytes = string ? ZelStringGetUTF8Ptr(string, &length) : nullptr;
    return bytes ? std::string(bytes, static_cast<size_t>(length)) : std::string();
}
}  // namespace detail

// The entry of the program at `executablePath` (an absolute path, UTF-8); nothing when no entry
// starts it or the path is not UTF-8.
inline std::optional<ProgramEntry> FindProgramEntry(const std::string& executablePath) {
    if (executablePath.empty()) return std::nullopt;
    ReleaseScope scope;  // the entry's strings
    auto path = Ref<const __ZelString>::Adopt(ZelStringCreateWithBytes(
        kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(executablePath.data()),
        static_cast<ZelIndex>(executablePath.size()), kZelStringEncodingUTF8, false));
    auto url = Ref<const __ZelURL>::Adopt(
        path ? ZelURLCreateWithFileSystemPath(kZelAllocatorDefault, path.get(), false) : nullptr);
    ZelProgramEntry found;
    if (!url || !ZelURLGetProgramEntry(url.get(), &found)) return std::nullopt;
    return ProgramEntry{detail::TextOf(found.name), detail::TextOf(found.desktopFileID),
                        detail::TextOf(found.icon), detail::TextOf(found.dataDirectory)};
}

}  // namespace zel

#endif
