// SPDX-License-Identifier: MIT
// Release scopes and the dictionary builder: what is released when, on which thread.
#include <gtest/gtest.h>

#include <thread>

#include <zel/Zel.h>
#include <zel/ZelRef.h>

namespace {

using zel::Ref;

// A string the test keeps its own reference to, so that its count shows what a scope did.
Ref<const __ZelString> Watched(const char* text) {
    return Ref<const __ZelString>::Adopt(
        ZelStringCreateWithCString(kZelAllocatorDefault, text, kZelStringEncodingUTF8));
}

const void* Temporary(const Ref<const __ZelString>& watched) {
    return ZelReleaseScopeAdd(ZelRetain(watched.get()));
}

TEST(ReleaseScope, TemporariesLiveUntilTheirOwnScopeCloses) {
    Ref<const __ZelString> outerObject = Watched("outer"), innerObject = Watched("inner");
    __ZelReleaseScope* outer = ZelReleaseScopeOpen();
    Temporary(outerObject);
    __ZelReleaseScope* inner = ZelReleaseScopeOpen();
    Temporary(innerObject);
    EXPECT_EQ(ZelGetRetainCount(innerObject.get()), 2);
    ZelReleaseScopeClose(inner);
    EXPECT_EQ(ZelGetRetainCount(innerObject.get()), 1);
    EXPECT_EQ(ZelGetRetainCount(outerObject.get()), 2);  // the outer scope is still open
    ZelReleaseScopeClose(outer);
    EXPECT_EQ(ZelGetRetainCount(outerObject.get()), 1);
}

TEST(ReleaseScope, ClosingAnOuterScopeClosesTheInnerOnesStillOpen) {
    Ref<const __ZelString> a = Watched("a"), b = Watched("b"), c = Watched("c");
    __ZelReleaseScope* outer = ZelReleaseScopeOpen();
    Temporary(a);
    ZelReleaseScopeOpen();
    Temporary(b);
    ZelReleaseScopeOpen();
    Temporary(c);
    ZelReleaseScopeClose(outer);
    EXPECT_EQ(ZelGetRetainCount(a.get()), 1);
    EXPECT_EQ(ZelGetRetainCount(b.get()), 1);
    EXPECT_EQ(ZelGetRetainCount(c.get()), 1);
    // Closed scopes are gone: a new temporary goes to a new scope, not to a stale one.
    __ZelReleaseScope* next = ZelReleaseScopeOpen();
    Temporary(a);
    EXPECT_EQ(ZelGetRetainCount(a.get()), 2);
    ZelReleaseScopeClose(next);
    EXPECT_EQ(ZelGetRetainCount(a.get()), 1);
}

TEST(ReleaseScope, ScopesBelongToTheirThread) {
    Ref<const __ZelString> mine = Watched("mine"), theirs = Watched("theirs");
    __ZelReleaseScope* scope = ZelReleaseScopeOpen();
    Temporary(mine);
    std::thread other([&] {
        __ZelReleaseScope* otherScope = ZelReleaseScopeOpen();
        Temporary(theirs);
        ZelReleaseScopeClose(scope);  // not this thread's: ignored (and logged)
        ZelReleaseScopeClose(otherScope);
    });
    other.join();
    EXPECT_EQ(ZelGetRetainCount(theirs.get()), 1);
    EXPECT_EQ(ZelGetRetainCount(mine.get()), 2);
    ZelReleaseScopeClose(scope);
    EXPECT_EQ(ZelGetRetainCount(mine.get()), 1);
}

// Pins: a temporary made with no scope open must stay usable (not be freed on the spot) and is
// given back when its thread ends.
TEST(ReleaseScope, TemporaryWithoutAScopeLivesUntilTheThreadEnds) {
    Ref<const __ZelString> object = Watched("orphan");
    std::thread other([&] {
        ZelLogSetSink([](int32_t, const char*, void*) {}, nullptr);
        EXPECT_EQ(Temporary(object), object.get());
        EXPECT_EQ(ZelGetRetainCount(object.get()), 2);
        ZelLogSetSink(nullptr, nullptr);
    });
    other.join();
    EXPECT_EQ(ZelGetRetainCount(object.get()), 1);
}

struct BuilderCase {
    const char* what;
    const void* values[3];
    ZelIndex expectedCount;
};

TEST(DictionaryBuilder, EndsAtTheFirstAbsentValue) {
    const __ZelString* k1 = ZelStringGetConstant("k1");
    const __ZelString* k2 = ZelStringGetConstant("k2");
    Ref<const __ZelString> v1 = Watched("v1"), v2 = Watched("v2");
    const BuilderCase cases[] = {
        {"both values", {v1.get(), v2.get()}, 2},
        {"absent first value drops both entries", {nullptr, v2.get()}, 0},
        {"absent second value keeps the first", {v1.get(), nullptr}, 1},
    };
    for (const BuilderCase& c : cases) {
        SCOPED_TRACE(c.what);
        __ZelReleaseScope* scope = ZelReleaseScopeOpen();
        const __ZelDictionary* d =
            ZelDictionaryWithValuesAndKeys(c.values[0], k1, c.values[1], k2, nullptr);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(ZelDictionaryGetCount(d), c.expectedCount);
        EXPECT_EQ(ZelDictionaryGetValue(d, k1), c.expectedCount >= 1 ? v1.get() : nullptr);
        EXPECT_EQ(ZelDictionaryGetValue(d, k2), c.expectedCount == 2 ? v2.get() : nullptr);
        // A temporary: the scope holds the only reference, and closing it frees the dictionary
        // and its hold on the values.
        EXPECT_EQ(ZelGetRetainCount(d), 1);
        ZelReleaseScopeClose(scope);
        EXPECT_EQ(ZelGetRetainCount(v1.get()), 1);
        EXPECT_EQ(ZelGetRetainCount(v2.get()), 1);
    }
}

TEST(DictionaryBuilder, EntriesKeepTheirOrder) {
    __ZelReleaseScope* scope = ZelReleaseScopeOpen();
    const __ZelString* keys[] = {ZelStringGetConstant("z"), ZelStringGetConstant("a"),
                                 ZelStringGetConstant("m")};
    const __ZelDictionary* d = ZelDictionaryWithValuesAndKeys(
        kZelBooleanTrue, keys[0], kZelBooleanFalse, keys[1], keys[0], keys[2], nullptr);
    ASSERT_EQ(ZelDictionaryGetCount(d), 3);
    const void* got[3];
    ZelDictionaryGetKeysAndValues(d, got, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i], keys[i]);
    ZelReleaseScopeClose(scope);
}

}  // namespace
