// SPDX-License-Identifier: MIT
// The small application framework: per-thread release scopes for temporaries, the dictionary
// builder, and the running application's identity.
#ifndef ZEL_APPLICATION_H
#define ZEL_APPLICATION_H

#include <zel/ZelBase.h>

ZEL_EXTERN_C_BEGIN

typedef struct __ZelReleaseScope __ZelReleaseScope;

// Makes the framework usable in this process (idempotent, thread-safe). True when it is.
ZEL_EXPORT bool ZelApplicationLoad(void);

// Opens a release scope on this thread's stack of scopes. Temporaries handed out from then on are
// released when the innermost open scope is closed.
ZEL_EXPORT __ZelReleaseScope* ZelReleaseScopeOpen(void);
// Closes `scope` (and any scope opened inside it that is still open), releasing its temporaries.
ZEL_EXPORT void ZelReleaseScopeClose(__ZelReleaseScope* scope);
// Hands `object` (an owned reference, or null) to the innermost scope; returns it. With no scope
// open the object is kept until the thread ends (so the pointer returned stays usable) and a line
// is logged. Scopes still open when a thread ends are closed then.
ZEL_EXPORT const void* ZelReleaseScopeAdd(const void* object);

// The dictionary builder: alternating values and keys (value1, key1, value2, key2, ...), ending at
// the first null value; a null value drops its own entry and every one after it. Returns a
// temporary dictionary of the innermost release scope.
ZEL_EXPORT const __ZelDictionary* ZelDictionaryWithValuesAndKeys(const void* firstValue, ...);

// The file URL of the running executable (/proc/self/exe), a temporary; null when unknown.
ZEL_EXPORT const __ZelURL* ZelApplicationGetMainBundleURL(void);

// Resource-value lookup of a URL's localized display name: the Name[ll_CC@mod], Name[ll_CC],
// Name[ll@mod], Name[ll] or Name (by LC_ALL, LC_MESSAGES or LANG, the first one set) of the
// desktop entry under $XDG_DATA_HOME/applications (default ~/.local/share) and then the
// applications directories of $XDG_DATA_DIRS (default /usr/local/share:/usr/share) whose TryExec
// or Exec program (a path, or a bare name looked up along PATH) is the URL's file. An entry
// shadows entries of the same desktop-file ID in later directories; Hidden=true counts as
// deleted, NoDisplay=true still counts. Returns false when there is no such entry. On true,
// *name is a temporary string, or null when the entry has no usable name.
ZEL_EXPORT bool ZelURLGetLocalizedName(const __ZelURL* url, const __ZelString** name);

// The same desktop entry as ZelURLGetLocalizedName finds, for showing on behalf of that program:
// its desktop-file ID (such as "org.example.Editor.desktop") and its Icon value (a themed icon
// name or a path; null when it has none), each a temporary string. False when there is no entry.
// Either pointer may be null.
ZEL_EXPORT bool ZelURLGetDesktopEntry(const __ZelURL* url, const __ZelString** desktopFileID,
                                      const __ZelString** icon);

// Who the program at the file URL `url` is, as its desktop entry says: the entry that
// ZelURLGetLocalizedName finds, with everything a caller shows on the program's behalf. Each member
// is a temporary string; `name` is null when the entry has no usable name, `icon` when it has no
// Icon (a themed icon name or a path). `dataDirectory` is the data directory whose applications
// directory holds the entry ($XDG_DATA_HOME's or one of $XDG_DATA_DIRS), so that a caller can
// tell an entry the user could have written from one the system installed. False, and *entry not
// written, when no entry starts the program. `entry` may be null.
typedef struct ZelProgramEntry {
    const __ZelString* name;
    const __ZelString* desktopFileID;  // such as "org.example.Editor.desktop"
    const __ZelString* icon;
    const __ZelString* dataDirectory;
} ZelProgramEntry;
ZEL_EXPORT bool ZelURLGetProgramEntry(const __ZelURL* url, ZelProgramEntry* entry);

// The last component of the URL's path, a temporary string (empty when there is none).
ZEL_EXPORT const __ZelString* ZelURLGetLastPathComponent(const __ZelURL* url);

ZEL_EXTERN_C_END

#endif
