#include "FontArgument.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <zel/ZelString.h>
#include <zel/ZelURL.h>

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

}  // namespace

zel::Ref<__ZelURL> FontURLFromArgument(const std::string& argument, std::string* error) {
    if (argument.empty()) {
        *error = "an empty font argument is neither a URL nor a path";
        return {};
    }
    auto text = zel::Ref<__ZelString>::Adopt(
        ZelStringCreateWithCString(kZelAllocatorDefault, argument.c_str(), kZelStringEncodingUTF8));
    if (!text) {
        *error = "'" + argument + "' is not valid UTF-8";
        return {};
    }
    if (StartsWithScheme(argument)) {
        auto url = zel::Ref<__ZelURL>::Adopt(ZelURLCreateWithString(kZelAllocatorDefault, text.get(), nullptr));
        if (!url) *error = "'" + argument + "' is not a valid URL";
        return url;
    }
    auto url = zel::Ref<__ZelURL>::Adopt(
        ZelURLCreateWithFileSystemPath(kZelAllocatorDefault, text.get(), false));
    if (!url) *error = "'" + argument + "' cannot be made into a file URL";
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
