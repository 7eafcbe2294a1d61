// SPDX-License-Identifier: MIT
#include "XTUIURLNormalForm.h"

#include <uriparser/Uri.h>

#include <strings.h>
#include <cstring>

namespace {

// The ports that name no other place than the scheme's own default.
bool IsDefaultPort(const UriUriA& uri) {
    static const struct {
        const char* scheme;
        const char* port;
    } kDefaults[] = {{"http", "80"}, {"https", "443"}, {"ws", "80"}, {"wss", "443"}, {"ftp", "21"}};
    // The parser gives pointer ranges into the text, not terminated strings; a null `first` means
    // the part is absent.
    if (!uri.scheme.first || !uri.portText.first) return false;
    const size_t schemeLength = static_cast<size_t>(uri.scheme.afterLast - uri.scheme.first);
    const size_t portLength = static_cast<size_t>(uri.portText.afterLast - uri.portText.first);
    for (const auto& entry : kDefaults) {
        // Equal lengths are required first, otherwise "http" would match the first four letters of
        // "https". The scheme is compared without regard to case because this runs before the
        // normalisation. The port is compared as text, so "080" is not "80".
        if (std::strlen(entry.scheme) == schemeLength &&
            strncasecmp(entry.scheme, uri.scheme.first, schemeLength) == 0 &&
            std::strlen(entry.port) == portLength &&
            std::memcmp(entry.port, uri.portText.first, portLength) == 0)
            return true;
    }
    return false;
}

// Owns what the parser allocates for one URI. The parse also points into the caller's text, which
// must outlive this object.
class ParsedURI {
public:
    explicit ParsedURI(const std::string& text) {
        const char* error = nullptr;
        fParsed = uriParseSingleUriExA(&fURI, text.data(), text.data() + text.size(), &error) ==
                  URI_SUCCESS;
    }
    // A copy would hold the same member pointers and free them a second time.
    ParsedURI(const ParsedURI&) = delete;
    ParsedURI& operator=(const ParsedURI&) = delete;
    ~ParsedURI() {
        if (fParsed) uriFreeUriMembersA(&fURI);
    }
    bool Parsed() const { return fParsed; }
    UriUriA& URI() { return fURI; }

private:
    UriUriA fURI{};
    bool fParsed = false;
};

}  // namespace

std::string XTUINormalFormOfURLText(const std::string& text) {
    ParsedURI parsed(text);
    // A relative reference such as "fonts/A.otf" does parse, but it has no scheme and goes back as
    // it came.
    if (!parsed.Parsed() || !parsed.URI().scheme.first) return text;
    UriUriA& uri = parsed.URI();
    // Dropped while the parse still points into `text` (nothing of it is owned yet), before the
    // normalisation copies what it changes; an empty port names the default as well.
    if (uri.portText.first && (uri.portText.first == uri.portText.afterLast || IsDefaultPort(uri)))
        uri.portText = UriTextRangeA{nullptr, nullptr};
    if (uriNormalizeSyntaxA(&uri) != URI_SUCCESS) return text;
    int length = 0;
    if (uriToStringCharsRequiredA(&uri, &length) != URI_SUCCESS) return text;
    // The required length leaves out the terminator, while the size given to uriToStringA counts
    // it; the resize below takes it off again.
    std::string normal(static_cast<size_t>(length) + 1, '\0');
    if (uriToStringA(normal.data(), &uri, length + 1, nullptr) != URI_SUCCESS) return text;
    normal.resize(std::strlen(normal.c_str()));
    return normal;
}
