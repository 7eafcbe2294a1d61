// SPDX-License-Identifier: MIT
// URLs: the URL's own text and an optional base. Every piece of parsing,
// validation and resolution goes through uriparser, so what is a URL reference and how a relative
// one resolves is what RFC 3986 says.
#include <unistd.h>
#include <uriparser/Uri.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include <zel/ZelURL.h>
#include "ZelEntryBarrier.h"
#include "ZelObject.h"
#include "ZelURLRecogniser.h"

// A URL made from bytes without a base, as every decoded one is, is one compact block: the header,
// the length and its text inline (NUL-terminated). The string object that ZelURLGetString lends
// such a URL is made on first request and kept in a table of its own, since few URLs are ever
// asked for one. Every other URL (with a base, or made from a string whose text it reads) has the
// extension after the header: its base, where its text is, and the string it lends.
struct __ZelURL {
    ZelObjectHeader header;
    uint32_t length;  // of the text; a URL is made of at most INT32_MAX bytes
    bool extended;
    mutable std::atomic<bool> lentInTable;  // compact: a string for it is in the lent table
};

namespace {

struct URLExtension {
    const __ZelURL* base;
    const char* text;  // UTF-8 (always ASCII: it parsed), NUL-terminated
    std::atomic<const __ZelString*> string;
};

URLExtension* ExtensionOf(const __ZelURL* url) {
    return url->extended
               ? reinterpret_cast<URLExtension*>(const_cast<__ZelURL*>(url) + 1)
               : nullptr;
}

const char* TextPointer(const __ZelURL* url) {
    return url->extended ? ExtensionOf(url)->text : reinterpret_cast<const char*>(url + 1);
}

const __ZelURL* BaseOf(const __ZelURL* url) {
    return url->extended ? ExtensionOf(url)->base : nullptr;
}

// The strings lent by compact URLs, until the URL goes.
struct LentStrings {
    std::mutex lock;
    std::unordered_map<const __ZelURL*, const __ZelString*> byURL;
};

LentStrings& TheLentStrings() {
    static LentStrings* lent = new LentStrings;  // never destroyed: URLs may outlive statics
    return *lent;
}

}  // namespace

namespace {

// uriparser allocates a small record for every path segment (and for a host's address), and a
// URL is parsed every time one is made, read or resolved. Those records live only as long as the
// parse, so they come from a bump arena that starts in a block inside the ParsedURI (on the
// stack) and drops everything at once: no segment costs a malloc and a free, and nothing walks
// the segments to free them. A URL with more segments than the inline block holds spills into
// heap chunks that go with the arena.
class ParseArena {
public:
    ParseArena() {
        fManager.malloc = Malloc;
        fManager.calloc = Calloc;
        fManager.realloc = Realloc;
        fManager.reallocarray = ReallocArray;
        fManager.free = Free;
        fManager.userData = this;
        fCursor = fInline;
        fEnd = fInline + sizeof fInline;
    }
    ParseArena(const ParseArena&) = delete;
    ParseArena& operator=(const ParseArena&) = delete;
    ~ParseArena() {
        while (fChunks) {
            Chunk* next = fChunks->next;
            free(fChunks);
            fChunks = next;
        }
    }
    UriMemoryManager* Manager() { return &fManager; }

private:
    // Each allocation is preceded by its size, so that realloc knows how much to keep.
    static constexpr size_t kAlignment = alignof(std::max_align_t);
    static constexpr size_t kHeader = kAlignment;
    static constexpr size_t kInlineBytes = 1024;
    static constexpr size_t kChunkBytes = 4096;

    struct alignas(std::max_align_t) Chunk {
        Chunk* next;
    };

    static ParseArena& Of(UriMemoryManager* manager) {
        return *static_cast<ParseArena*>(manager->userData);
    }

    void* Allocate(size_t size) {
        if (size > static_cast<size_t>(PTRDIFF_MAX) - kHeader - kAlignment) return nullptr;
        size_t needed = kHeader + ((size + kAlignment - 1) & ~(kAlignment - 1));
        if (static_cast<size_t>(fEnd - fCursor) < needed) {
            size_t chunkSize =
                needed > kChunkBytes - sizeof(Chunk) ? needed + sizeof(Chunk) : kChunkBytes;
            auto* chunk = static_cast<Chunk*>(malloc(chunkSize));
            if (!chunk) return nullptr;
            chunk->next = fChunks;
            fChunks = chunk;
            fCursor = reinterpret_cast<unsigned char*>(chunk + 1);
            fEnd = reinterpret_cast<unsigned char*>(chunk) + chunkSize;
        }
        unsigned char* block = fCursor;
        fCursor += needed;
        memcpy(block, &size, sizeof size);
        return block + kHeader;
    }

    static void* Malloc(UriMemoryManager* manager, size_t size) {
        void* block = Of(manager).Allocate(size);
        if (!block) errno = ENOMEM;
        return block;
    }
    static void* Calloc(UriMemoryManager* manager, size_t count, size_t size) {
        if (size && count > SIZE_MAX / size) {
            errno = ENOMEM;
            return nullptr;
        }
        size_t bytes = count * size;
        void* block = Malloc(manager, bytes);
        if (!block) return nullptr;
        // Nearly every record is a path segment: a fixed-size clear is a few stores, not a call.
        if (bytes == sizeof(UriPathSegmentA)) memset(block, 0, sizeof(UriPathSegmentA));
        else memset(block, 0, bytes);
        return block;
    }
    static void* Realloc(UriMemoryManager* manager, void* old, size_t size) {
        void* block = Malloc(manager, size);
        if (block && old) {
            size_t oldSize;
            memcpy(&oldSize, static_cast<unsigned char*>(old) - kHeader, sizeof oldSize);
            memcpy(block, old, oldSize < size ? oldSize : size);
        }
        return block;
    }
    static void* ReallocArray(UriMemoryManager* manager, void* old, size_t count, size_t size) {
        if (size && count > SIZE_MAX / size) {
            errno = ENOMEM;
            return nullptr;
        }
        return Realloc(manager, old, count * size);
    }
    // Everything goes when the arena does.
    static void Free(UriMemoryManager*, void*) {}

    UriMemoryManager fManager;
    unsigned char* fCursor;
    unsigned char* fEnd;
    Chunk* fChunks = nullptr;
    alignas(std::max_align_t) unsigned char fInline[kInlineBytes];
};

// A parsed URI reference whose members live in its own arena.
class ParsedURI {
public:
    // fURI is left as it is: the parser clears it before anything else, and Resolve clears it
    // for the resolver.
    ParsedURI() = default;
    ParsedURI(const ParsedURI&) = delete;
    ParsedURI& operator=(const ParsedURI&) = delete;
    bool Parse(const char* text, size_t length) {
        const char* errorPosition = nullptr;
        return uriParseSingleUriExMmA(&fURI, text, text + length, &errorPosition,
                                      fArena.Manager()) == URI_SUCCESS;
    }
    // `relative` resolved against `base`, into this one.
    bool Resolve(ParsedURI& relative, ParsedURI& base) {
        memset(&fURI, 0, sizeof fURI);
        return uriAddBaseUriExMmA(&fURI, &relative.fURI, &base.fURI, URI_RESOLVE_STRICTLY,
                                  fArena.Manager()) == URI_SUCCESS;
    }
    UriUriA* get() { return &fURI; }

private:
    UriUriA fURI;
    ParseArena fArena;
};

// Whether uriparser takes the text as a URL reference; the common absolute form is recognised
// without it.
bool IsURLReference(const char* text, size_t length) {
    if (zel::RecogniseOrdinaryURL(text, length, nullptr)) return true;
    ParsedURI parsed;
    return parsed.Parse(text, length);
}

std::string TextOf(const __ZelURL* url) {
    return std::string(TextPointer(url), static_cast<size_t>(url->length));
}

// A URL with `inlineBytes` after its header, or after its extension when `extended`.
__ZelURL* AllocateURL(size_t inlineBytes, bool extended, const __ZelURL* baseURL,
                      const __ZelAllocator* allocator = kZelAllocatorDefault) {
    size_t head = sizeof(__ZelURL) + (extended ? sizeof(URLExtension) : 0);
    if (inlineBytes > static_cast<size_t>(PTRDIFF_MAX) - head) return nullptr;
    auto* url =
        static_cast<__ZelURL*>(ZelObjectAllocate(allocator, kZelURLTypeID, head + inlineBytes));
    if (!url) return nullptr;
    url->length = 0;
    url->extended = extended;
    new (&url->lentInTable) std::atomic<bool>(false);
    if (extended) {
        auto* extension = new (url + 1) URLExtension;
        extension->base = static_cast<const __ZelURL*>(ZelRetain(baseURL));
        extension->text = "";
        new (&extension->string) std::atomic<const __ZelString*>(nullptr);
    }
    return url;
}

std::string RangeText(const UriTextRangeA& range) {
    if (!range.first || !range.afterLast) return std::string();
    return std::string(range.first, range.afterLast);
}

// Percent-decoded; null when the result is not UTF-8.
const __ZelString* CreateDecoded(std::string text) {
    const char* end = uriUnescapeInPlaceExA(text.data(), URI_FALSE, URI_BR_DONT_TOUCH);
    size_t length = static_cast<size_t>(end - text.data());
    return ZelStringCreateWithBytes(kZelAllocatorDefault,
                                    reinterpret_cast<const uint8_t*>(text.data()),
                                    static_cast<ZelIndex>(length), kZelStringEncodingUTF8, false);
}

// The absolute form's text, parsed into `parsed`; false when there is none.
bool ParseAbsoluteForm(const __ZelURL* url, std::string& text, ParsedURI& parsed) {
    const __ZelURL* absolute = ZelURLCopyAbsoluteURL(url);
    if (!absolute) return false;
    text = TextOf(absolute);
    ZelRelease(absolute);
    return parsed.Parse(text.data(), text.size());
}

std::string JoinedPath(const UriUriA& uri) {
    std::string path;
    if (uri.absolutePath || uri.hostText.first) {
        if (uri.pathHead) path.push_back('/');
    }
    for (const UriPathSegmentA* segment = uri.pathHead; segment; segment = segment->next) {
        if (segment != uri.pathHead) path += "/";
        path += RangeText(segment->text);
    }
    return path;
}

bool IsPathByteAllowed(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           strchr("-._~/!$&'()*+,;=:@", c);
}

}  // namespace

ZelTypeID ZelURLGetTypeID(void) { return kZelURLTypeID; }

static const __ZelURL* UnguardedZelURLCreateWithString(const __ZelAllocator*,
                                                       const __ZelString* string,
                                                       const __ZelURL* baseURL) {
    if (!string) return nullptr;
    ZelIndex length = 0;
    const char* utf8 = ZelStringGetUTF8Ptr(string, &length);
    if (!utf8) return nullptr;
    if (length > INT32_MAX || !IsURLReference(utf8, static_cast<size_t>(length))) return nullptr;
    __ZelURL* url = AllocateURL(0, true, baseURL);
    if (!url) return nullptr;
    URLExtension* extension = ExtensionOf(url);
    extension->text = utf8;
    url->length = static_cast<uint32_t>(length);
    extension->string.store(static_cast<const __ZelString*>(ZelRetain(string)),
                            std::memory_order_relaxed);
    return url;
}

static const __ZelURL* UnguardedZelURLCreateWithBytes(const __ZelAllocator* allocator,
                                                      const uint8_t* bytes, ZelIndex length,
                                                      ZelStringEncoding encoding,
                                                      const __ZelURL* baseURL) {
    if (length < 0 || (length > 0 && !bytes)) return nullptr;
    size_t size = static_cast<size_t>(length);
    // A URL reference is ASCII, and ASCII bytes are the same text in UTF-8: such bytes are parsed
    // where they are and copied once, into the URL's own block. Anything else goes through a
    // string, which converts or refuses it the way every string does.
    // The quick recogniser takes only ASCII, so what it takes needs no check of its own.
    const char* text = length ? reinterpret_cast<const char*>(bytes) : "";
    bool ascii = encoding == kZelStringEncodingUTF8 || encoding == kZelStringEncodingASCII;
    bool ordinary = ascii && zel::RecogniseOrdinaryURL(text, size, nullptr);
    if (ordinary || (ascii && ZelBytesAreASCII(bytes, size))) {
        if (length > INT32_MAX || (!ordinary && !IsURLReference(text, size))) return nullptr;
        bool extended = baseURL != nullptr;
        __ZelURL* url = AllocateURL(size + 1, extended, baseURL, allocator);
        if (!url) return nullptr;
        char* inlineText = reinterpret_cast<char*>(url + 1) + (extended ? sizeof(URLExtension) : 0);
        if (size) memcpy(inlineText, text, size);
        inlineText[size] = 0;
        if (extended) ExtensionOf(url)->text = inlineText;
        url->length = static_cast<uint32_t>(length);
        return url;
    }
    const __ZelString* string = ZelStringCreateWithBytes(allocator, bytes, length, encoding, false);
    if (!string) return nullptr;
    const __ZelURL* url = ZelURLCreateWithString(allocator, string, baseURL);
    ZelRelease(string);
    return url;
}

static const __ZelURL* UnguardedZelURLCreateWithFileSystemPath(const __ZelAllocator* allocator,
                                                               const __ZelString* path,
                                                               bool isDirectory) {
    ZelIndex length = 0;
    const char* utf8 = path ? ZelStringGetUTF8Ptr(path, &length) : nullptr;
    if (!utf8) return nullptr;
    std::string absolute(utf8, static_cast<size_t>(length));
    if (absolute.empty() || absolute[0] != '/') {
        char directory[PATH_MAX];
        if (!getcwd(directory, sizeof directory)) return nullptr;
        std::string prefix = directory;
        if (prefix.back() != '/') prefix += '/';
        absolute = prefix + absolute;
    }
    if (isDirectory && absolute.back() != '/') absolute += '/';
    std::string text = "file://";
    static const char kHex[] = "0123456789ABCDEF";
    for (char byte : absolute) {
        auto c = static_cast<unsigned char>(byte);
        if (IsPathByteAllowed(c)) {
            text += static_cast<char>(c);
        } else {
            text += '%';
            text += kHex[c >> 4];
            text += kHex[c & 15];
        }
    }
    return ZelURLCreateWithBytes(allocator, reinterpret_cast<const uint8_t*>(text.data()),
                                 static_cast<ZelIndex>(text.size()), kZelStringEncodingUTF8,
                                 nullptr);
}

static const __ZelURL* UnguardedZelURLCopyAbsoluteURL(const __ZelURL* url) {
    if (!BaseOf(url)) return static_cast<const __ZelURL*>(ZelRetain(url));
    const __ZelURL* absoluteBase = ZelURLCopyAbsoluteURL(BaseOf(url));
    if (!absoluteBase) return nullptr;
    std::string baseText = TextOf(absoluteBase), ownText = TextOf(url);
    ZelRelease(absoluteBase);
    ParsedURI base, relative, resolved;
    if (!base.Parse(baseText.data(), baseText.size()) ||
        !relative.Parse(ownText.data(), ownText.size()))
        return nullptr;
    if (!resolved.Resolve(relative, base)) return nullptr;
    int required = 0;
    if (uriToStringCharsRequiredA(resolved.get(), &required) != URI_SUCCESS) return nullptr;
    std::string text(static_cast<size_t>(required) + 1, '\0');
    int written = 0;
    if (uriToStringA(text.data(), resolved.get(), required + 1, &written) != URI_SUCCESS)
        return nullptr;
    text.resize(strlen(text.c_str()));
    return ZelURLCreateWithBytes(
        kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(text.data()),
        static_cast<ZelIndex>(text.size()), kZelStringEncodingUTF8, nullptr);
}

// A compact URL's lent string, from the table or made now and put there.
static const __ZelString* LentStringOf(const __ZelURL* url) {
    LentStrings& lent = TheLentStrings();
    {
        std::lock_guard<std::mutex> hold(lent.lock);
        auto found = lent.byURL.find(url);
        if (found != lent.byURL.end()) return found->second;
    }
    const __ZelString* made = ZelStringCreateWithBytes(
        kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(TextPointer(url)),
        static_cast<ZelIndex>(url->length), kZelStringEncodingUTF8, false);
    if (!made) return nullptr;  // out of memory
    std::lock_guard<std::mutex> hold(lent.lock);
    // Another thread may have made it first: theirs is kept, ours goes.
    auto [entry, added] = lent.byURL.emplace(url, made);
    if (!added) {
        ZelRelease(made);
        return entry->second;
    }
    url->lentInTable.store(true, std::memory_order_release);
    return made;
}

static const __ZelString* UnguardedZelURLGetString(const __ZelURL* url) {
    URLExtension* extension = ExtensionOf(url);
    if (!extension) return LentStringOf(url);
    const __ZelString* string = extension->string.load(std::memory_order_acquire);
    if (string) return string;
    const __ZelString* made = ZelStringCreateWithBytes(
        kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(extension->text),
        static_cast<ZelIndex>(url->length), kZelStringEncodingUTF8, false);
    if (!made) return nullptr;  // out of memory
    // Another thread may have made it first: theirs is kept, ours goes.
    if (extension->string.compare_exchange_strong(string, made, std::memory_order_acq_rel,
                                                  std::memory_order_acquire))
        return made;
    ZelRelease(made);
    return string;
}

const __ZelURL* ZelURLGetBaseURL(const __ZelURL* url) { return BaseOf(url); }

ZelIndex ZelURLGetBytes(const __ZelURL* url, uint8_t* buffer, ZelIndex bufferLength) {
    ZelIndex length = static_cast<ZelIndex>(url->length);
    if (!buffer) return length;
    if (bufferLength < length) return -1;
    if (length) memcpy(buffer, TextPointer(url), static_cast<size_t>(length));
    return length;
}

static const __ZelString* UnguardedZelURLCopyScheme(const __ZelURL* url) {
    std::string text;
    ParsedURI parsed;
    if (!ParseAbsoluteForm(url, text, parsed) || !parsed.get()->scheme.first) return nullptr;
    return ZelStringCreateFromUTF8(
        parsed.get()->scheme.first,
        static_cast<size_t>(parsed.get()->scheme.afterLast - parsed.get()->scheme.first));
}

static const __ZelString* UnguardedZelURLCopyPath(const __ZelURL* url) {
    std::string text;
    ParsedURI parsed;
    if (!ParseAbsoluteForm(url, text, parsed)) return nullptr;
    return CreateDecoded(JoinedPath(*parsed.get()));
}

static const __ZelString* UnguardedZelURLCopyFileSystemPath(const __ZelURL* url) {
    std::string text;
    ParsedURI parsed;
    if (!ParseAbsoluteForm(url, text, parsed)) return nullptr;
    const UriUriA& uri = *parsed.get();
    if (strcasecmp(RangeText(uri.scheme).c_str(), "file") != 0) return nullptr;
    std::string host = RangeText(uri.hostText);
    if (!host.empty() && strcasecmp(host.c_str(), "localhost") != 0) return nullptr;
    std::string path = JoinedPath(uri);
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty()) path.push_back('/');
    return CreateDecoded(path);
}

static const __ZelString* UnguardedZelURLCopyLastPathComponent(const __ZelURL* url) {
    std::string text;
    ParsedURI parsed;
    std::string last;
    if (ParseAbsoluteForm(url, text, parsed)) {
        for (const UriPathSegmentA* segment = parsed.get()->pathHead; segment;
             segment = segment->next) {
            std::string component = RangeText(segment->text);
            if (!component.empty()) last = component;
        }
    }
    const __ZelString* decoded = CreateDecoded(last);
    return decoded ? decoded : ZelStringCreateFromUTF8("", 0);
}

void ZelURLFinalize(void* object) {
    auto* url = static_cast<__ZelURL*>(object);
    if (URLExtension* extension = ExtensionOf(url)) {
        ZelRelease(extension->string.load(std::memory_order_acquire));
        ZelRelease(extension->base);
        extension->~URLExtension();
    } else if (url->lentInTable.load(std::memory_order_acquire)) {
        const __ZelString* string = nullptr;
        {
            LentStrings& lent = TheLentStrings();
            std::lock_guard<std::mutex> hold(lent.lock);
            auto found = lent.byURL.find(url);
            if (found != lent.byURL.end()) {
                string = found->second;
                lent.byURL.erase(found);
            }
        }
        ZelRelease(string);
    }
    url->lentInTable.~atomic();
}

bool ZelURLEqual(const void* a, const void* b) {
    auto* x = static_cast<const __ZelURL*>(a);
    auto* y = static_cast<const __ZelURL*>(b);
    return x->length == y->length &&
           memcmp(TextPointer(x), TextPointer(y), static_cast<size_t>(x->length)) == 0 &&
           ZelEqual(BaseOf(x), BaseOf(y));
}

ZelHashCode ZelURLHash(const void* object) {
    auto* url = static_cast<const __ZelURL*>(object);
    ZelHashCode textHash = ZelHashBytes(TextPointer(url), static_cast<size_t>(url->length));
    return ZelHashMix(textHash ^ (BaseOf(url) ? ZelHash(BaseOf(url)) * 31 : 0x0e71));
}

// The URL's own text, then " -- " and the base's description when there is a base.
const __ZelString* ZelURLCopyDescriptionImpl(const void* object) {
    auto* url = static_cast<const __ZelURL*>(object);
    if (!BaseOf(url)) return static_cast<const __ZelString*>(ZelRetain(ZelURLGetString(url)));
    std::string text = TextOf(url) + " -- ";
    ZelAppendDescription(text, kZelTypeArrayCallBacks, BaseOf(url));
    return ZelStringCreateFromUTF8(text.data(), text.size());
}

// The entries: an exception from below (out of memory) gives the failure value, not a crash.
const __ZelURL* ZelURLCreateWithString(const __ZelAllocator* a0, const __ZelString* a1,
                                       const __ZelURL* a2) {
    return ZelEntryBarrier("ZelURLCreateWithString", static_cast<const __ZelURL*>(nullptr),
                           [&] { return UnguardedZelURLCreateWithString(a0, a1, a2); });
}

const __ZelURL* ZelURLCreateWithBytes(const __ZelAllocator* a0, const uint8_t* a1, ZelIndex a2,
                                      ZelStringEncoding a3, const __ZelURL* a4) {
    return ZelEntryBarrier("ZelURLCreateWithBytes", static_cast<const __ZelURL*>(nullptr),
                           [&] { return UnguardedZelURLCreateWithBytes(a0, a1, a2, a3, a4); });
}

const __ZelURL* ZelURLCreateWithFileSystemPath(const __ZelAllocator* a0, const __ZelString* a1,
                                               bool a2) {
    return ZelEntryBarrier("ZelURLCreateWithFileSystemPath", static_cast<const __ZelURL*>(nullptr),
                           [&] { return UnguardedZelURLCreateWithFileSystemPath(a0, a1, a2); });
}

const __ZelURL* ZelURLCopyAbsoluteURL(const __ZelURL* a0) {
    return ZelEntryBarrier("ZelURLCopyAbsoluteURL", static_cast<const __ZelURL*>(nullptr),
                           [&] { return UnguardedZelURLCopyAbsoluteURL(a0); });
}

const __ZelString* ZelURLGetString(const __ZelURL* a0) {
    return ZelEntryBarrier("ZelURLGetString", static_cast<const __ZelString*>(nullptr),
                           [&] { return UnguardedZelURLGetString(a0); });
}

const __ZelString* ZelURLCopyScheme(const __ZelURL* a0) {
    return ZelEntryBarrier("ZelURLCopyScheme", static_cast<const __ZelString*>(nullptr),
                           [&] { return UnguardedZelURLCopyScheme(a0); });
}

const __ZelString* ZelURLCopyPath(const __ZelURL* a0) {
    return ZelEntryBarrier("ZelURLCopyPath", static_cast<const __ZelString*>(nullptr),
                           [&] { return UnguardedZelURLCopyPath(a0); });
}

const __ZelString* ZelURLCopyFileSystemPath(const __ZelURL* a0) {
    return ZelEntryBarrier("ZelURLCopyFileSystemPath", static_cast<const __ZelString*>(nullptr),
                           [&] { return UnguardedZelURLCopyFileSystemPath(a0); });
}

const __ZelString* ZelURLCopyLastPathComponent(const __ZelURL* a0) {
    return ZelEntryBarrier("ZelURLCopyLastPathComponent", static_cast<const __ZelString*>(nullptr),
                           [&] { return UnguardedZelURLCopyLastPathComponent(a0); });
}
