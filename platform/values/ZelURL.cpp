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
#include <new>
#include <string>

#include <zel/ZelURL.h>
#include "ZelEntryBarrier.h"
#include "ZelObject.h"
#include "ZelURLRecogniser.h"

// A URL made from bytes keeps its text inline, after the struct, so that a decoded URL is one
// block; the string object that ZelURLGetString lends is made on first request and kept. A URL
// made from a string keeps that string and reads its text from it.
struct __ZelURL {
    ZelObjectHeader header;
    const __ZelURL* base;
    const char* text;  // UTF-8 (always ASCII: it parsed), NUL-terminated
    ZelIndex length;
    mutable std::atomic<const __ZelString*> string;
};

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
    return std::string(url->text, static_cast<size_t>(url->length));
}

__ZelURL* AllocateURL(size_t inlineBytes, const __ZelURL* baseURL) {
    if (inlineBytes > static_cast<size_t>(PTRDIFF_MAX) - sizeof(__ZelURL)) return nullptr;
    auto* url =
        static_cast<__ZelURL*>(ZelObjectAllocate(kZelURLTypeID, sizeof(__ZelURL) + inlineBytes));
    if (!url) return nullptr;
    url->base = static_cast<const __ZelURL*>(ZelRetain(baseURL));
    new (&url->string) std::atomic<const __ZelString*>(nullptr);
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
    if (!IsURLReference(utf8, static_cast<size_t>(length))) return nullptr;
    __ZelURL* url = AllocateURL(0, baseURL);
    if (!url) return nullptr;
    url->text = utf8;
    url->length = length;
    url->string.store(static_cast<const __ZelString*>(ZelRetain(string)),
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
    if ((encoding == kZelStringEncodingUTF8 || encoding == kZelStringEncodingASCII) &&
        ZelBytesAreASCII(bytes, size)) {
        const char* text = length ? reinterpret_cast<const char*>(bytes) : "";
        if (!IsURLReference(text, size)) return nullptr;
        __ZelURL* url = AllocateURL(size + 1, baseURL);
        if (!url) return nullptr;
        char* inlineText = reinterpret_cast<char*>(url + 1);
        if (size) memcpy(inlineText, text, size);
        inlineText[size] = 0;
        url->text = inlineText;
        url->length = length;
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
    if (!url->base) return static_cast<const __ZelURL*>(ZelRetain(url));
    const __ZelURL* absoluteBase = ZelURLCopyAbsoluteURL(url->base);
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

static const __ZelString* UnguardedZelURLGetString(const __ZelURL* url) {
    const __ZelString* string = url->string.load(std::memory_order_acquire);
    if (string) return string;
    const __ZelString* made =
        ZelStringCreateWithBytes(kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(url->text),
                                 url->length, kZelStringEncodingUTF8, false);
    if (!made) return nullptr;  // out of memory
    // Another thread may have made it first: theirs is kept, ours goes.
    if (url->string.compare_exchange_strong(string, made, std::memory_order_acq_rel,
                                            std::memory_order_acquire))
        return made;
    ZelRelease(made);
    return string;
}

const __ZelURL* ZelURLGetBaseURL(const __ZelURL* url) { return url->base; }

ZelIndex ZelURLGetBytes(const __ZelURL* url, uint8_t* buffer, ZelIndex bufferLength) {
    ZelIndex length = url->length;
    if (!buffer) return length;
    if (bufferLength < length) return -1;
    if (length) memcpy(buffer, url->text, static_cast<size_t>(length));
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
    ZelRelease(url->string.load(std::memory_order_acquire));
    ZelRelease(url->base);
    url->string.~atomic();
}

bool ZelURLEqual(const void* a, const void* b) {
    auto* x = static_cast<const __ZelURL*>(a);
    auto* y = static_cast<const __ZelURL*>(b);
    return x->length == y->length &&
           memcmp(x->text, y->text, static_cast<size_t>(x->length)) == 0 &&
           ZelEqual(x->base, y->base);
}

ZelHashCode ZelURLHash(const void* object) {
    auto* url = static_cast<const __ZelURL*>(object);
    ZelHashCode textHash = ZelHashBytes(url->text, static_cast<size_t>(url->length));
    return ZelHashMix(textHash ^ (url->base ? ZelHash(url->base) * 31 : 0x0e71));
}

// The URL's own text, then " -- " and the base's description when there is a base.
const __ZelString* ZelURLCopyDescriptionImpl(const void* object) {
    auto* url = static_cast<const __ZelURL*>(object);
    if (!url->base) return static_cast<const __ZelString*>(ZelRetain(ZelURLGetString(url)));
    std::string text = TextOf(url) + " -- ";
    ZelAppendDescription(text, kZelTypeArrayCallBacks, url->base);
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
