// SPDX-License-Identifier: MIT
#include "FontArgument.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <zel/ZelString.h>
#include <zel/ZelURL.h>

#include "Translation.h"

namespace {

// RFC 3986: scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) followed by ':'. A path such as
// "./a:b" or "fonts/x:y.ttf" does not start like that.
bool StartsWithScheme(const std::string& text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (size_t i = 1; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ':') return true;
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

// Only what names a font file to fetch or open: "javascript:", "data:", "ftp:" and the like are
// no fonts, and an agent should not be shown them as if they were.
bool IsFontScheme(const std::string& text) {
    std::string scheme = text.substr(0, text.find(':'));
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "file" || scheme == "http" || scheme == "https";
}

// Follows symbolic links: a link to a font file is a font file.
bool IsRegularFile(const std::string& path, const std::string& argument, std::string* error) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        *error = XTUIFormat(_("'%s' does not exist (--allow-missing sends it all the same)"),
                            argument.c_str());
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = XTUIFormat(_("'%s' is not a regular file"), argument.c_str());
        return false;
    }
    return true;
}

// "./x.ttf" and "fonts/./x.ttf" name the same files as "x.ttf" and "fonts/x.ttf": the URL is
// made without the "." steps and doubled slashes. ".." stays, as it can step out of a linked
// folder to somewhere else than the folder the link is in.
std::string WithoutDotSteps(const std::string& path) {
    std::string out = path[0] == '/' ? "/" : "";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string step = path.substr(start, end - start);
        if (!step.empty() && step != ".") {
            if (!out.empty() && out.back() != '/') out += '/';
            out += step;
        }
        start = end + 1;
    }
    return out.empty() || out == "/" ? path : out;
}

std::string PathOf(const __ZelURL* url) {
    auto path = zel::Ref<const __ZelString>::Adopt(ZelURLCopyFileSystemPath(url));
    ZelIndex length = 0;
    const char* bytes = path ? ZelStringGetUTF8Ptr(path.get(), &length) : nullptr;
    return bytes ? std::string(bytes, static_cast<size_t>(length)) : std::string();
}

}  // namespace

zel::Ref<const __ZelURL> FontURLFromArgument(const std::string& argument, bool allowMissing,
                                             std::string* error) {
    if (argument.empty()) {
        *error = _("an empty font argument is neither a URL nor a path");
        return {};
    }
    auto text = zel::Ref<const __ZelString>::Adopt(
        ZelStringCreateWithCString(kZelAllocatorDefault, argument.c_str(), kZelStringEncodingUTF8));
    if (!text) {
        *error = XTUIFormat(_("'%s' is not valid UTF-8"), argument.c_str());
        return {};
    }
    if (StartsWithScheme(argument)) {
        if (!IsFontScheme(argument)) {
            *error = XTUIFormat(_("'%s': only file:, http: and https: URLs name fonts"),
                                argument.c_str());
            return {};
        }
        auto url = zel::Ref<const __ZelURL>::Adopt(
            ZelURLCreateWithString(kZelAllocatorDefault, text.get(), nullptr));
        if (!url) {
            *error = XTUIFormat(_("'%s' is not a valid URL"), argument.c_str());
            return {};
        }
        // The scheme is file:, http: or https:; only a file: URL names a file here.
        bool isFile = std::tolower(static_cast<unsigned char>(argument[0])) == 'f';
        if (!allowMissing && isFile) {
            std::string path = PathOf(url.get());
            if (path.empty()) {
                *error = XTUIFormat(_("'%s' is not a local file"), argument.c_str());
                return {};
            }
            if (!IsRegularFile(path, argument, error)) return {};
        }
        return url;
    }
    if (!allowMissing && !IsRegularFile(argument, argument, error)) return {};
    auto path = zel::Ref<const __ZelString>::Adopt(ZelStringCreateWithCString(
        kZelAllocatorDefault, WithoutDotSteps(argument).c_str(), kZelStringEncodingUTF8));
    auto url = zel::Ref<const __ZelURL>::Adopt(
        path ? ZelURLCreateWithFileSystemPath(kZelAllocatorDefault, path.get(), false) : nullptr);
    if (!url) *error = XTUIFormat(_("'%s' cannot be made into a file URL"), argument.c_str());
    return url;
}

bool ParseMessageID(const std::string& argument, int32_t* id) {
    if (argument.empty() || argument.size() > 12) return false;
    size_t start = argument[0] == '-' || argument[0] == '+' ? 1 : 0;
    if (start == argument.size()) return false;
    for (size_t i = start; i < argument.size(); ++i)
        if (argument[i] < '0' || argument[i] > '9') return false;
    errno = 0;
    long long value = std::strtoll(argument.c_str(), nullptr, 10);
    if (errno != 0 || value < INT32_MIN || value > INT32_MAX) return false;
    *id = static_cast<int32_t>(value);
    return true;
}
