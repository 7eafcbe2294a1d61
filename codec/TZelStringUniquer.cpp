// SPDX-License-Identifier: MIT
#include "TZelStringUniquer.h"

#include <zel/ZelSet.h>
#include <new>

TZelStringUniquerImp* TZelStringUniquer::sStringUniquer = nullptr;

TZelStringUniquerImp::TZelStringUniquerImp()
    : fSet(ZelSetCreateMutable(kZelAllocatorDefault, 0, &kZelTypeSetCallBacks)) {}

const __ZelString* TZelStringUniquerImp::GetUniqueString(const __ZelString* string) const {
    if (!string) return nullptr;
    // Without a table (its set could not be allocated) nothing is shared, but every caller still
    // gets a valid string.
    if (!fSet) return string;
    pthread_mutex_lock(&fMutex);
    const __ZelString* unique = static_cast<const __ZelString*>(ZelSetGetValue(fSet, string));
    if (!unique) {
        ZelSetAddValue(fSet, string);
        unique = string;
    }
    pthread_mutex_unlock(&fMutex);
    return unique;
}

ZelIndex TZelStringUniquerImp::GetCount() const {
    if (!fSet) return 0;
    pthread_mutex_lock(&fMutex);
    ZelIndex count = ZelSetGetCount(fSet);
    pthread_mutex_unlock(&fMutex);
    return count;
}

TZelStringUniquer::TZelStringUniquer() : fImp(GetStringUniquer()) {}

const __ZelString* TZelStringUniquer::GetUniqueString(const __ZelString* string) const {
    // The table itself could not be allocated: strings are then simply not shared.
    if (!fImp) return string;
    return fImp->GetUniqueString(string);
}

ZelIndex TZelStringUniquer::GetCount() const { return fImp ? fImp->GetCount() : 0; }

void TZelStringUniquer::CreateStringUniquer() {
    // No exception may leave a once-routine; a table that cannot be allocated leaves the pointer
    // null and interning turns into a no-op.
    TZelStringUniquerImp* imp = new (std::nothrow) TZelStringUniquerImp();
    sStringUniquer = imp;
}

TZelStringUniquerImp* TZelStringUniquer::GetStringUniquer() {
    static pthread_once_t createOnce = PTHREAD_ONCE_INIT;
    pthread_once(&createOnce, CreateStringUniquer);
    return sStringUniquer;
}
