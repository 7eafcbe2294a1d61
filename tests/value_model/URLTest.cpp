// SPDX-License-Identifier: MIT
// URLs: what is a URL reference, resolution against a base (the reference examples of RFC 3986
// section 5.4), the bytes a URL gives, and file-system paths.
#include <gtest/gtest.h>
#include <unistd.h>

#include "ValueModelSupport.h"

using namespace vmtest;

namespace {

// Asks for the size with a null buffer, then copies into a buffer of just that size and checks
// that both calls report the same count. In the tests below, vmtest::Bytes is visible too; the
// argument type picks between them, a URL pointer here and a std::string there.
std::string Bytes(const __ZelURL* url) {
    ZelIndex needed = ZelURLGetBytes(url, nullptr, 0);
    std::string bytes(static_cast<size_t>(needed), '\0');
    // For an empty URL this passes a non-null pointer with length 0 and still expects 0, not the
    // -1 of a buffer that is too short.
    EXPECT_EQ(ZelURLGetBytes(url, reinterpret_cast<uint8_t*>(bytes.data()), needed), needed);
    return bytes;
}

// Returns "(null)" when resolution fails, so that a failure differs from the empty URL, whose
// resolved text is "".
std::string Absolute(const __ZelURL* url) {
    auto absolute = zel::Ref<const __ZelURL>::Adopt(ZelURLCopyAbsoluteURL(url));
    if (!absolute) return "(null)";
    // A resolved URL must stand alone: with a base left, its own bytes would not be the whole
    // answer.
    EXPECT_EQ(ZelURLGetBaseURL(absolute.get()), nullptr);
    return Bytes(absolute.get());
}

// Takes over the reference it is given and releases it on return, after Text has copied the
// characters out. Pass it only results the caller owns, such as those of the Copy functions; a
// string from ZelURLGetString goes to Text directly.
std::string Owned(const __ZelString* string) {
    auto owner = zel::Ref<const __ZelString>::Adopt(string);
    // Text gives "" for null as well, so null is caught here to keep "no string" apart from "empty
    // string".
    return owner ? Text(owner.get()) : "(null)";
}

}  // namespace

TEST(URL, ResolvesTheReferenceExamplesAgainstTheirBase) {
    // The base has a path of several segments, a ';' and a query, so each part can be seen to stay
    // or go. For "../g" the last segment "d;p" is dropped, giving /b/c/../g and then /b/g. The
    // query q survives only for a reference with neither path nor query of its own, such as "" or
    // "#s".
    auto base = Url("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    struct Case {
        const char* reference;
        const char* resolved;
    } cases[] = {
        // Normal examples.
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // Abnormal examples.
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},  // the strict reading
    };
    for (const Case& c : cases) {
        auto url = Url(c.reference, base.get());
        ASSERT_TRUE(url) << c.reference;
        // Making a URL with a base must not rewrite it: "../g" still gives "../g" here, and only
        // the absolute copy is resolved.
        EXPECT_EQ(Bytes(url.get()), c.reference) << "its own text stays";
        EXPECT_EQ(Absolute(url.get()), c.resolved) << c.reference;
    }
}

TEST(URL, BytesThatAreNotAURLReferenceGiveNull) {
    struct Case {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"http://example.com/a?b#c", true},
        {"file:///tmp/x%20y", true},
        {"relative/path", true},
        {"", true},
        {"has space", false},
        {"http://[::1", false},
        {"bad%zzescape", false},
        {"a#b#c", false},
        {"\xC3\xA9", false},  // well-formed UTF-8, but not a URI character
        {"\xC0\xAF", false},  // not UTF-8 at all
        {std::string("nul\0byte", 8), false},
    };
    for (const Case& c : cases) {
        // The length comes from the std::string and not from a terminator, so the "nul\0byte" case
        // hands over all 8 bytes and the zero byte itself is what gets refused.
        auto url = zel::Ref<const __ZelURL>::Adopt(ZelURLCreateWithBytes(
            kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(c.bytes.data()),
            static_cast<ZelIndex>(c.bytes.size()), kZelStringEncodingUTF8, nullptr));
        EXPECT_EQ(static_cast<bool>(url), c.valid) << c.bytes;
    }
    // The same rule through the string entry point: a lone high surrogate has no UTF-8 form, so no
    // URL can be made from it.
    EXPECT_FALSE(zel::Ref<const __ZelURL>::Adopt(
        ZelURLCreateWithString(kZelAllocatorDefault, Utf16({'a', 0xD800}).get(), nullptr)));
}

TEST(URL, ZeroBytesMakeTheEmptyRelativeReference) {
    auto empty = zel::Ref<const __ZelURL>::Adopt(
        ZelURLCreateWithBytes(kZelAllocatorDefault, nullptr, 0, kZelStringEncodingUTF8, nullptr));
    // A null pointer is accepted when the length is 0, and the result is a real object, not null.
    ASSERT_TRUE(empty);
    EXPECT_EQ(ZelURLGetBytes(empty.get(), nullptr, 0), 0);
    // With no base at all the absolute copy is the empty text, not "(null)"; compare the chain "g"
    // on "b/" further down, which has a base but no scheme and gives null.
    EXPECT_EQ(Absolute(empty.get()), "");
    EXPECT_EQ(Text(ZelURLGetString(empty.get())), "");
    EXPECT_EQ(Owned(ZelURLCopyLastPathComponent(empty.get())), "");
}

TEST(URL, GetBytesMeasuresAndRefusesAShortBuffer) {
    auto url = Url("http://a/b");
    EXPECT_EQ(ZelURLGetBytes(url.get(), nullptr, 0), 10);
    uint8_t buffer[16];
    memset(buffer, 'x', sizeof buffer);
    // One byte short must fail outright with -1 instead of giving a truncated URL; the 'x' filling
    // shows whether the buffer was touched.
    EXPECT_EQ(ZelURLGetBytes(url.get(), buffer, 9), -1);
    EXPECT_EQ(buffer[0], 'x') << "nothing copied";
    // With room to spare the result is the number of bytes written, 10, not the buffer size of 16.
    // The text is then read by that count, with no terminator expected.
    EXPECT_EQ(ZelURLGetBytes(url.get(), buffer, 16), 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 10), "http://a/b");
}

TEST(URL, ResolutionThroughARelativeBaseChainAndWithoutAnAbsoluteBase) {
    auto root = Url("http://host/x/");
    auto middle = Url("y/", root.get());
    auto leaf = Url("../z?q", middle.get());
    EXPECT_EQ(Absolute(leaf.get()), "http://host/x/z?q");
    // A chain that never reaches a scheme cannot be resolved.
    auto floating = Url("g", Url("b/").get());
    // The temporary owner of "b/" is gone once the statement above ends, so this call can reach
    // the base only if the URL itself keeps hold of it.
    EXPECT_EQ(zel::Ref<const __ZelURL>::Adopt(ZelURLCopyAbsoluteURL(floating.get())).get(),
              nullptr);
    // The leaf has no scheme of its own, so this one comes from the root two levels up; likewise
    // the path below is the resolved one, without the query.
    EXPECT_EQ(Owned(ZelURLCopyScheme(leaf.get())), "http");
    EXPECT_EQ(Owned(ZelURLCopyPath(leaf.get())), "/x/z");
    EXPECT_EQ(Owned(ZelURLCopyFileSystemPath(leaf.get())), "(null)") << "not a file URL";
}

TEST(URL, FileSystemPathsRoundTripWithEncoding) {
    struct Case {
        const char* path;
        bool isDirectory;
        const char* url;
        const char* backPath;
        const char* last;
    } cases[] = {
        {"/tmp/a b/\xC3\xA9.ttf", false, "file:///tmp/a%20b/%C3%A9.ttf", "/tmp/a b/\xC3\xA9.ttf",
         "\xC3\xA9.ttf"},
        {"/usr/share/fonts", true, "file:///usr/share/fonts/", "/usr/share/fonts", "fonts"},
        {"/odd%#?[]", false, "file:///odd%25%23%3F%5B%5D", "/odd%#?[]", "odd%#?[]"},
        {"/", true, "file:///", "/", ""},
    };
    for (const Case& c : cases) {
        // Each UTF-8 byte outside the URI characters is escaped by itself, so U+00E9 becomes
        // %C3%A9. A '%', '#' or '?' in a file name must be escaped too, or it would be read as URL
        // syntax on the way back.
        auto url = zel::Ref<const __ZelURL>::Adopt(
            ZelURLCreateWithFileSystemPath(kZelAllocatorDefault, Str(c.path).get(), c.isDirectory));
        ASSERT_TRUE(url) << c.path;
        EXPECT_EQ(Bytes(url.get()), c.url);
        // The slash that marks a directory in the URL is taken off again here, except for the
        // root, where it is the whole path.
        EXPECT_EQ(Owned(ZelURLCopyFileSystemPath(url.get())), c.backPath);
        EXPECT_EQ(Owned(ZelURLCopyLastPathComponent(url.get())), c.last);
        EXPECT_EQ(Owned(ZelURLCopyScheme(url.get())), "file");
    }
    char directory[4096];
    ASSERT_NE(getcwd(directory, sizeof directory), nullptr);
    auto relative = zel::Ref<const __ZelURL>::Adopt(
        ZelURLCreateWithFileSystemPath(kZelAllocatorDefault, Str("some.ttf").get(), false));
    // A relative path is taken from the current directory. The expected text adds no second slash
    // when that directory is "/".
    EXPECT_EQ(Owned(ZelURLCopyFileSystemPath(relative.get())),
              std::string(directory) + (std::string(directory) == "/" ? "" : "/") + "some.ttf");
}

// Pins parsing that outgrows the parser's inline scratch block: thousands of segments, a long
// host, resolution and reading of such a URL all still work.
TEST(URL, ManySegmentsAndLongPartsParseResolveAndRead) {
    std::string path;
    for (int i = 0; i < 3000; ++i) path += "/s" + std::to_string(i);
    const std::string host(5000, 'h');
    const std::string text = "http://" + host + path + "/last%20one?q";
    auto url = Url(text.c_str());
    ASSERT_TRUE(url);
    EXPECT_EQ(Bytes(url.get()), text);
    // The path comes back unescaped and without the query, so "last%20one?q" ends as "last one".
    EXPECT_EQ(Owned(ZelURLCopyPath(url.get())), path + "/last one");
    EXPECT_EQ(Owned(ZelURLCopyLastPathComponent(url.get())), "last one");
    auto relative = Url("../x/./y", url.get());
    // Drops "/s2999", the last numbered segment: resolving removes "last%20one" as the base's last
    // segment, ".." removes s2999, and "./" adds nothing, which leaves "/x/y" after the parent.
    const std::string parent = path.substr(0, path.rfind('/'));
    EXPECT_EQ(Absolute(relative.get()), "http://" + host + parent + "/x/y");
    // The added space lands at the end of the query, so the whole long text must be read before it
    // can be refused.
    EXPECT_FALSE(Url((text + " ").c_str())) << "a bad byte after many segments is still seen";
}
