// SPDX-License-Identifier: MIT
// The quick recogniser of ordinary absolute URLs in front of uriparser: on the cases where the two
// could part (IPv6 literals, empty authority, user and port, a '%' at the end, non-ASCII bytes) a
// URL is made exactly when uriparser takes the text, and what is recognised has the parts
// uriparser would give.
#include <gtest/gtest.h>
#include <uriparser/Uri.h>

#include "ValueModelSupport.h"
#include "ZelURLRecogniser.h"

namespace {

bool UriparserAccepts(const std::string& text) {
    UriUriA uri;
    const char* errorPosition = nullptr;
    bool accepted = uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(),
                                         &errorPosition) == URI_SUCCESS;
    if (accepted) uriFreeUriMembersA(&uri);
    return accepted;
}

std::string Part(const std::string& text, const zel::OrdinaryURLParts::Range& range) {
    return range.present ? text.substr(range.first, range.afterLast - range.first) : "(none)";
}

}  // namespace

TEST(URLRecogniser, RecognisesOnlyWhatUriparserTakesWithItsParts) {
    struct Case {
        std::string text;
        bool recognised;
        bool accepted;  // by uriparser, so by ZelURLCreateWithBytes
        // scheme|user|host|port|path|query|fragment when recognised
        std::string parts;
    } cases[] = {
        {"file:///usr/share/fonts/a%20b.otf", true, true,
         "file|(none)||(none)|/usr/share/fonts/a%20b.otf|(none)|(none)"},
        {"http://user:pw@example.org:8080/a/?q=1#f", true, true,
         "http|user:pw|example.org|8080|/a/|q=1|f"},
        {"HTTP://H?#", true, true, "HTTP|(none)|H|(none)|||"},
        {"http://h?a/b?c#d/e?", true, true, "http|(none)|h|(none)||a/b?c|d/e?"},
        {"file://", true, true, "file|(none)||(none)||(none)|(none)"},
        {"http://1.2.3.4//x/./../y", true, true,
         "http|(none)|1.2.3.4|(none)|//x/./../y|(none)|(none)"},
        {"http://%41b/%41", true, true, "http|(none)|%41b|(none)|/%41|(none)|(none)"},
        {"https://[::1]:443/", false, true, ""},
        {"http://[v1.x]/", false, true, ""},
        {"http://[::1", false, false, ""},
        {"http://@h", false, true, ""},
        {"http://h:", false, true, ""},
        {"http://u@/", false, true, ""},
        {"http://h:80x/", false, false, ""},
        {"http://h:80:90/", false, false, ""},
        {"http://a@b@c/", false, false, ""},
        {"http://h/%", false, false, ""},
        {"http://h/%4", false, false, ""},
        {"http://h/%4g", false, false, ""},
        {"http://h/caf\xC3\xA9", false, false, ""},
        {"http://h/a b", false, false, ""},
        {"http://h#a#b", false, false, ""},
        {"1http://h/", false, false, ""},
        {"mailto:a@b", false, true, ""},
        {"//h/p", false, true, ""},
        {"http:/p", false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        zel::OrdinaryURLParts parts;
        bool recognised = zel::RecogniseOrdinaryURL(c.text.data(), c.text.size(), &parts);
        EXPECT_EQ(recognised, c.recognised);
        EXPECT_EQ(UriparserAccepts(c.text), c.accepted);
        auto url = zel::Ref<const __ZelURL>::Adopt(ZelURLCreateWithBytes(
            kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(c.text.data()),
            static_cast<ZelIndex>(c.text.size()), kZelStringEncodingUTF8, nullptr));
        EXPECT_EQ(static_cast<bool>(url), c.accepted);
        if (!recognised) continue;
        EXPECT_EQ(Part(c.text, parts.scheme) + "|" + Part(c.text, parts.userInfo) + "|" +
                      Part(c.text, parts.host) + "|" + Part(c.text, parts.port) + "|" +
                      Part(c.text, parts.path) + "|" + Part(c.text, parts.query) + "|" +
                      Part(c.text, parts.fragment),
                  c.parts);
    }
}

// A run goes on after an escape where it stopped, and its last sixteen characters may be read as
// the text's last sixteen: the escape and what came before it must not count as the run's own.
TEST(URLRecogniser, EscapesAtEveryPlaceOfALongPath) {
    const std::string run(40, 'g');
    for (size_t escape = 0; escape + 3 <= run.size(); escape++) {
        for (size_t place = 0; place < run.size(); place++) {
            for (char byte : {'g', '"', '<', '^', '\x80'}) {
                std::string text = "file:///" + run;
                text.replace(8 + escape, 3, "%2F");
                if (place < escape || place >= escape + 3) text[8 + place] = byte;
                EXPECT_EQ(zel::RecogniseOrdinaryURL(text.data(), text.size(), nullptr),
                          UriparserAccepts(text))
                    << "escape at " << escape << ", byte " << int(byte) << " at " << place;
            }
        }
    }
}

// The recogniser reads long runs of path and query many characters at a time: every byte value
// at every place of such a run must get the answer uriparser gives.
TEST(URLRecogniser, EveryByteAtEveryPlaceOfALongPathAndQuery) {
    const std::string run(40, 'g');  // no hex digit: a '%' in the run is never an escape
    for (const char* prefix : {"file:///", "http://h/p?"}) {
        for (size_t place = 0; place < run.size(); place++) {
            for (int byte = 0; byte < 256; byte++) {
                std::string text = prefix + run;
                text[std::string(prefix).size() + place] = static_cast<char>(byte);
                zel::OrdinaryURLParts parts;
                bool recognised = zel::RecogniseOrdinaryURL(text.data(), text.size(), &parts);
                // Everything else is recognised exactly when uriparser takes it.
                if (byte == '%') {
                    EXPECT_FALSE(recognised);
                    continue;
                }
                EXPECT_EQ(recognised, UriparserAccepts(text))
                    << prefix << " byte " << byte << " at " << place;
            }
        }
    }
}
