// SPDX-License-Identifier: MIT
// C++ owner of one release scope: opened when the owner is made, closed when it goes, so that an
// exception passing through never leaves a thread's temporaries in an orphaned scope.
#ifndef ZEL_RELEASE_SCOPE_H
#define ZEL_RELEASE_SCOPE_H

#include <zel/ZelApplication.h>

namespace zel {

class ReleaseScope {
public:
    ReleaseScope() : fScope(ZelReleaseScopeOpen()) {}
    ~ReleaseScope() { Close(); }

    ReleaseScope(const ReleaseScope&) = delete;
    ReleaseScope& operator=(const ReleaseScope&) = delete;

    // Closes the scope ahead of the owner's end, for callers whose release order is not the
    // reverse of their opening order; the owner then closes nothing more.
    void Close() {
        if (fScope) ZelReleaseScopeClose(fScope);
        fScope = nullptr;
    }

private:
    __ZelReleaseScope* fScope;
};

}  // namespace zel

#endif
