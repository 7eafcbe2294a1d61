// SPDX-License-Identifier: MIT
// The process-wide table of interned strings: equal strings decoded from any stream, on any
// thread, come out as one and the same object. Made on first use, never torn down; its mutex is
// the innermost lock of the library and is held for one lookup only.
#ifndef XTUI_CODEC_TZEL_STRING_UNIQUER_H
#define XTUI_CODEC_TZEL_STRING_UNIQUER_H

#include <pthread.h>
#include <zel/ZelBase.h>

class TZelStringUniquerImp {
public:
    TZelStringUniquerImp();
    // Lives until the process ends; nothing destroys it.
    ~TZelStringUniquerImp() = delete;

    // The interned string equal to string, borrowed (valid for the life of the process); when none
    // is interned yet, string itself becomes the interned one. Null for null.
    const __ZelString* GetUniqueString(const __ZelString* string) const;

    // The number of distinct strings interned so far.
    ZelIndex GetCount() const;

private:
    __ZelSet* fSet;
    // Set up with the static initialiser, after the set; never destroyed.
    mutable pthread_mutex_t fMutex = PTHREAD_MUTEX_INITIALIZER;
};

// A handle of one pointer, made on the stack whenever the table is needed; every handle refers to
// the same table.
class TZelStringUniquer {
public:
    TZelStringUniquer();

    const __ZelString* GetUniqueString(const __ZelString* string) const;
    ZelIndex GetCount() const;

    // The one table, created on first call.
    static TZelStringUniquerImp* GetStringUniquer();

private:
    static void CreateStringUniquer();

    static TZelStringUniquerImp* sStringUniquer;
    TZelStringUniquerImp* fImp;
};

#endif
