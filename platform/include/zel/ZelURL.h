// SPDX-License-Identifier: MIT
// URLs: an RFC 3986 URI reference, optionally relative to a base URL. Parsing, validation and
// resolution follow RFC 3986 (uriparser). A URL made from zero bytes is the empty relative
// reference.
#ifndef ZEL_URL_H
#define ZEL_URL_H

#include <zel/ZelBase.h>
#include <zel/ZelString.h>

ZEL_EXTERN_C_BEGIN

ZEL_EXPORT ZelTypeID ZelURLGetTypeID(void);

// Null when the bytes do not decode in the encoding or are not a URI reference.
ZEL_EXPORT const __ZelURL* ZelURLCreateWithBytes(const __ZelAllocator* allocator,
                                                 const uint8_t* bytes, ZelIndex length,
                                                 ZelStringEncoding encoding,
                                                 const __ZelURL* baseURL);
ZEL_EXPORT const __ZelURL* ZelURLCreateWithString(const __ZelAllocator* allocator,
                                                  const __ZelString* string,
                                                  const __ZelURL* baseURL);
// A file URL for a path: relative paths are taken against the current directory; characters that
// a URL cannot hold are percent-encoded. isDirectory adds a trailing slash.
ZEL_EXPORT const __ZelURL* ZelURLCreateWithFileSystemPath(const __ZelAllocator* allocator,
                                                          const __ZelString* path,
                                                          bool isDirectory);
// A new reference to the URL resolved against its base (the URL itself, retained, when it has
// no base). Null when resolution fails.
ZEL_EXPORT const __ZelURL* ZelURLCopyAbsoluteURL(const __ZelURL* url);
// The URL's own text (relative to its base, if any), borrowed.
ZEL_EXPORT const __ZelString* ZelURLGetString(const __ZelURL* url);
// Borrowed, or null.
ZEL_EXPORT const __ZelURL* ZelURLGetBaseURL(const __ZelURL* url);
// The bytes of the URL's own text in UTF-8. With buffer null: the number of bytes needed. With a
// buffer: the bytes copied, or -1 when bufferLength is too small (nothing copied).
ZEL_EXPORT ZelIndex ZelURLGetBytes(const __ZelURL* url, uint8_t* buffer, ZelIndex bufferLength);
// Parts of the absolute form; null when absent. The path is percent-decoded.
ZEL_EXPORT const __ZelString* ZelURLCopyScheme(const __ZelURL* url);
ZEL_EXPORT const __ZelString* ZelURLCopyPath(const __ZelURL* url);
// The file-system path of a file URL; null for another scheme.
ZEL_EXPORT const __ZelString* ZelURLCopyFileSystemPath(const __ZelURL* url);
// The last non-empty segment of the path, percent-decoded; the empty string when there is none.
ZEL_EXPORT const __ZelString* ZelURLCopyLastPathComponent(const __ZelURL* url);

ZEL_EXTERN_C_END

#endif
