// SPDX-License-Identifier: MIT
// Per-thread stacks of release scopes: where the framework's temporaries live until the caller's
// scope closes.
#include <zel/ZelApplication.h>
#include <zel/ZelLog.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "ZelEntryBarrier.h"

struct __ZelReleaseScope {
    std::vector<const void*> objects;
};

namespace {

class ScopeStack {
public:
    ~ScopeStack() {
        // A thread that ends with scopes still open (or with temporaries made outside any scope)
        // gives them back here instead of leaking them.
        if (!fScopes.empty()) CloseFrom(fScopes.size() - 1, 0);
        Drain(fOrphans);
    }

    __ZelReleaseScope* Open() {
        auto scope = std::make_unique<__ZelReleaseScope>();
        fScopes.push_back(scope.get());
        return scope.release();
    }

    // Closes `scope` and every scope opened inside it, innermost first. False when `scope` is not
    // open on this thread.
    bool Close(__ZelReleaseScope* scope) {
        auto found = std::find(fScopes.rbegin(), fScopes.rend(), scope);
        if (found == fScopes.rend()) return false;
        size_t index = static_cast<size_t>(fScopes.rend() - found) - 1;
        CloseFrom(fScopes.size() - 1, index);
        return true;
    }

    void Add(const void* object) {
        if (!fScopes.empty()) {
            fScopes.back()->objects.push_back(object);
            return;
        }
        ZelLog(kZelLogLevelWarning,
               "release scope: temporary made with no scope open; kept until the thread ends");
        fOrphans.push_back(object);
    }

private:
    void CloseFrom(size_t top, size_t bottom) {
        for (size_t i = top + 1; i-- > bottom;) {
            // Pop before releasing: a finalizer that makes temporaries must not find this scope.
            __ZelReleaseScope* scope = fScopes[i];
            fScopes.erase(fScopes.begin() + static_cast<long>(i));
            Drain(scope->objects);
            delete scope;
        }
    }

    static void Drain(std::vector<const void*>& objects) {
        std::vector<const void*> taken;
        taken.swap(objects);
        for (auto it = taken.rbegin(); it != taken.rend(); ++it) ZelRelease(*it);
    }

    std::vector<__ZelReleaseScope*> fScopes;
    std::vector<const void*> fOrphans;
};

ScopeStack& ThisThreadStack() {
    thread_local ScopeStack stack;
    return stack;
}

}  // namespace

__ZelReleaseScope* ZelReleaseScopeOpen(void) {
    return ZelEntryBarrier("ZelReleaseScopeOpen", static_cast<__ZelReleaseScope*>(nullptr),
                           [] { return ThisThreadStack().Open(); });
}

void ZelReleaseScopeClose(__ZelReleaseScope* scope) {
    if (!scope) return;
    ZelEntryBarrierVoid("ZelReleaseScopeClose", [&] {
        if (!ThisThreadStack().Close(scope))
            ZelLog(kZelLogLevelError, "*** release scope %p is not open on this thread", scope);
    });
}

const void* ZelReleaseScopeAdd(const void* object) {
    if (!object) return nullptr;
    bool added = ZelEntryBarrier("ZelReleaseScopeAdd", false, [&] {
        ThisThreadStack().Add(object);
        return true;
    });
    // A temporary that no scope could take would leak, or be released under its user's feet
    // later: it goes now, and the caller gets null as for any object that could not be made.
    if (!added) ZelRelease(object);
    return added ? object : nullptr;
}
