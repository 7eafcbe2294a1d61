// SPDX-License-Identifier: MIT
// Reference counting: Create and Copy results are owned (count 1), Get results are lent (count
// unchanged), containers hold one reference per member and give it back when they go, and the
// immortal objects survive any number of releases.
#include <gtest/gtest.h>

#include <climits>

#include "ValueModelSupport.h"

using namespace vmtest;

TEST(ReferenceCount, CreateAndCopyResultsAreOwnedGetResultsAreLent) {
    auto string = Str("owned");
    EXPECT_EQ(ZelGetRetainCount(string.get()), 1);
    auto url = Url("c", Url("http://a/b/").get());
    EXPECT_EQ(ZelGetRetainCount(url.get()), 1);

    const __ZelURL* base = ZelURLGetBaseURL(url.get());
    EXPECT_EQ(ZelGetRetainCount(base), 1);  // only the URL holds its base
    const __ZelString* text = ZelURLGetString(url.get());
    long textCount = ZelGetRetainCount(text);
    auto absolute = zel::Ref<const __ZelURL>::Adopt(ZelURLCopyAbsoluteURL(url.get()));
    EXPECT_EQ(ZelGetRetainCount(absolute.get()), 1);
    EXPECT_EQ(ZelGetRetainCount(text), textCount);

    // Copy of a URL without a base is the URL itself with one more reference.
    auto plain = Url("http://a/");
    auto copy = zel::Ref<const __ZelURL>::Adopt(ZelURLCopyAbsoluteURL(plain.get()));
    EXPECT_EQ(copy.get(), plain.get());
    EXPECT_EQ(ZelGetRetainCount(plain.get()), 2);

    EXPECT_EQ(ZelRetain(string.get()), string.get());
    EXPECT_EQ(ZelGetRetainCount(string.get()), 2);
    ZelRelease(string.get());
    EXPECT_EQ(ZelGetRetainCount(string.get()), 1);
}

TEST(ReferenceCount, ContainersRetainMembersAndReleaseThemWhenDestroyed) {
    auto key = Str("key");
    auto value = Num(kZelNumberIntType, 7);
    auto member = Bytes("m");
    auto counts = [&] {
        return std::vector<long>{ZelGetRetainCount(key.get()), ZelGetRetainCount(value.get()),
                                 ZelGetRetainCount(member.get())};
    };
    const std::vector<long> before = counts();
    ASSERT_EQ(before, (std::vector<long>{1, 1, 1}));
    {
        auto array = Array({member.get(), member.get()});
        auto set = Set({member.get(), member.get()});  // the second is dropped, not retained
        auto dictionary = Dict({key.get(), value.get()});
        __ZelArray* mutableArray = ZelArrayCreateMutable(kZelAllocatorDefault, 0, nullptr);
        ZelArrayAppendValue(mutableArray, member.get());
        __ZelSet* mutableSet = ZelSetCreateMutable(kZelAllocatorDefault, 0, nullptr);
        ZelSetAddValue(mutableSet, member.get());
        ZelSetAddValue(mutableSet, Bytes("m").get());  // equal: dropped, nothing retained
        __ZelDictionary* mutableDictionary =
            ZelDictionaryCreateMutable(kZelAllocatorDefault, 0, nullptr, nullptr);
        ZelDictionaryAddValue(mutableDictionary, key.get(), value.get());
        ZelDictionaryAddValue(mutableDictionary, key.get(), member.get());  // dropped

        EXPECT_EQ(counts(), (std::vector<long>{3, 3, 6}));
        // Lookups lend: they add nothing.
        EXPECT_EQ(ZelDictionaryGetValue(dictionary.get(), key.get()), value.get());
        EXPECT_EQ(ZelSetGetValue(set.get(), member.get()), member.get());
        EXPECT_EQ(ZelArrayGetValueAtIndex(array.get(), 1), member.get());
        EXPECT_EQ(counts(), (std::vector<long>{3, 3, 6}));

        // Replacing and removing give the old references back.
        ZelDictionarySetValue(mutableDictionary, key.get(), member.get());
        EXPECT_EQ(counts(), (std::vector<long>{3, 2, 7}));
        ZelDictionaryRemoveValue(mutableDictionary, key.get());
        ZelArrayRemoveValueAtIndex(mutableArray, 0);
        EXPECT_EQ(counts(), (std::vector<long>{2, 2, 5}));

        ZelRelease(mutableArray);
        ZelRelease(mutableSet);
        ZelRelease(mutableDictionary);
    }
    EXPECT_EQ(counts(), before);
}

// Fault pinned: setting a key to the value it already holds, when the dictionary holds the only
// reference, must not free the value before it is stored again.
TEST(ReferenceCount, SettingTheSameValueKeepsItAlive) {
    __ZelDictionary* dictionary =
        ZelDictionaryCreateMutable(kZelAllocatorDefault, 0, nullptr, nullptr);
    auto key = Str("k");
    {
        auto value = Str("only held by the dictionary");
        ZelDictionarySetValue(dictionary, key.get(), value.get());
    }
    const void* value = ZelDictionaryGetValue(dictionary, key.get());
    ZelDictionarySetValue(dictionary, key.get(), value);
    EXPECT_EQ(ZelGetRetainCount(value), 1);
    EXPECT_EQ(Text(static_cast<const __ZelString*>(ZelDictionaryGetValue(dictionary, key.get()))),
              "only held by the dictionary");
    ZelRelease(dictionary);
}

TEST(ReferenceCount, ImmortalObjectsSurviveAnyNumberOfReleases) {
    const __ZelString* constant = ZelStringGetConstant("kConstantKey");
    EXPECT_EQ(constant, ZelStringGetConstant("kConstantKey"));  // one object per text
    for (const void* immortal :
         {static_cast<const void*>(kZelBooleanTrue), static_cast<const void*>(kZelBooleanFalse),
          static_cast<const void*>(constant)}) {
        EXPECT_EQ(ZelGetRetainCount(immortal), LONG_MAX);
        for (int i = 0; i < 1000; ++i) ZelRelease(immortal);
        ZelRetain(immortal);
        EXPECT_EQ(ZelGetRetainCount(immortal), LONG_MAX);
    }
    EXPECT_TRUE(ZelBooleanGetValue(kZelBooleanTrue));
    EXPECT_FALSE(ZelBooleanGetValue(kZelBooleanFalse));
    EXPECT_TRUE(ZelStringEqualToCString(constant, "kConstantKey"));
    // A container holding an immortal object leaves it immortal when it goes.
    { auto array = Array({kZelBooleanTrue, constant}); }
    EXPECT_EQ(ZelGetRetainCount(kZelBooleanTrue), LONG_MAX);
}

namespace {
int sFinalized = 0;
void CountFinalize(void*) { ++sFinalized; }
}  // namespace

TEST(ReferenceCount, RegisteredKindsAreCountedAndFinalizedOnce) {
    ZelRuntimeClass runtimeClass = {"TestKind", CountFinalize, nullptr, nullptr, nullptr};
    ZelTypeID typeID = ZelRuntimeRegisterClass(&runtimeClass);
    ASSERT_NE(typeID, 0u);
    EXPECT_STREQ(ZelGetTypeName(typeID), "TestKind");
    const void* object = ZelRuntimeCreateInstance(kZelAllocatorDefault, typeID, 24);
    ASSERT_NE(object, nullptr);
    auto* payload = static_cast<uint8_t*>(ZelRuntimeGetPayload(object));
    for (int i = 0; i < 24; ++i) EXPECT_EQ(payload[i], 0);
    EXPECT_EQ(ZelGetTypeID(object), typeID);
    ZelRetain(object);
    ZelRelease(object);
    EXPECT_EQ(sFinalized, 0);
    ZelRelease(object);
    EXPECT_EQ(sFinalized, 1);
    EXPECT_EQ(ZelRuntimeCreateInstance(kZelAllocatorDefault, ZelStringGetTypeID(), 8), nullptr);
}

// The owner type: adopt takes the reference it is given, retain adds one, copies add one, a move
// (also from a mutable owner to a const one) hands it on, and release gives it up.
TEST(ReferenceCount, RefOwnsExactlyOneReference) {
    __ZelData* block = ZelDataCreateMutable(kZelAllocatorDefault, 0);
    {
        auto owner = zel::Ref<__ZelData>::Adopt(block);
        EXPECT_EQ(ZelGetRetainCount(block), 1);
        auto retained = zel::Ref<__ZelData>::Retain(block);
        zel::Ref<__ZelData> copy = retained;
        EXPECT_EQ(ZelGetRetainCount(block), 3);
        zel::Ref<const __ZelData> constant = std::move(copy);
        // What a moved-from reference holds is the point here: nothing.
        EXPECT_FALSE(copy);  // NOLINT(bugprone-use-after-move)
        EXPECT_EQ(constant.get(), block);
        EXPECT_EQ(ZelGetRetainCount(block), 3);
        const __ZelData* given = constant.release();
        EXPECT_FALSE(constant);
        EXPECT_EQ(ZelGetRetainCount(block), 3);
        ZelRelease(given);
        ZelRetain(block);  // outlives the owners, to be looked at below
    }
    EXPECT_EQ(ZelGetRetainCount(block), 1);
    ZelRelease(block);
}

// Objects of a grouping allocator share blocks but keep counts of their own: each lives as long
// as its references, released before or after the allocator ends and in any order, and a long
// one that gets a block of its own is like any other. Under AddressSanitizer a block that went
// too early would show here as a use after free, and one never freed as a leak.
TEST(ReferenceCount, ObjectsOfAGroupingAllocatorLiveOnTheirOwnCounts) {
    const __ZelAllocator* grouping = ZelAllocatorCreateGrouping();
    ASSERT_NE(grouping, kZelAllocatorDefault);
    std::vector<std::string> texts;
    std::vector<const void*> objects;
    for (int i = 0; i < 3000; ++i) {
        std::string text = "file:///fonts/" + std::string(static_cast<size_t>(i % 40), 'a') +
                           std::to_string(i) + (i % 500 == 7 ? std::string(700, 'b') : "") +
                           ".ttf";
        texts.push_back(text);
        objects.push_back(ZelURLCreateWithBytes(grouping,
                                                reinterpret_cast<const uint8_t*>(text.data()),
                                                static_cast<ZelIndex>(text.size()),
                                                kZelStringEncodingUTF8, nullptr));
        ASSERT_NE(objects.back(), nullptr);
        long number = i;
        objects.push_back(ZelNumberCreate(grouping, kZelNumberLongType, &number));
        // Some go while the allocator still fills their block.
        if (i % 7 == 3) {
            ZelRelease(objects.back());
            objects.back() = nullptr;
        }
    }
    ZelUUIDBytes uuidBytes = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
    const __ZelUUID* uuid = ZelUUIDCreateFromUUIDBytes(grouping, uuidBytes);
    ZelAllocatorEndGrouping(grouping);
    ZelAllocatorEndGrouping(kZelAllocatorDefault);  // not a grouping one: left alone

    auto check = [&](size_t i) {
        const __ZelURL* url = static_cast<const __ZelURL*>(objects[2 * i]);
        ZelIndex length = ZelURLGetBytes(url, nullptr, 0);
        std::string bytes(static_cast<size_t>(length), '\0');
        ZelURLGetBytes(url, reinterpret_cast<uint8_t*>(bytes.data()), length);
        EXPECT_EQ(bytes, texts[i]);
        if (const void* number = objects[2 * i + 1]) {
            long value = -1;
            ZelNumberGetValue(static_cast<const __ZelNumber*>(number), kZelNumberLongType, &value);
            EXPECT_EQ(value, static_cast<long>(i));
        }
    };
    // Every third first, from the back; then every object is still what it was made as.
    for (size_t i = texts.size(); i-- > 0;) {
        if (i % 3) continue;
        ZelRelease(objects[2 * i]);
        ZelRelease(objects[2 * i + 1]);
        objects[2 * i] = objects[2 * i + 1] = nullptr;
    }
    for (size_t i = 0; i < texts.size(); ++i)
        if (objects[2 * i]) check(i);
    EXPECT_EQ(ZelUUIDGetUUIDBytes(uuid).bytes[15], 16);
    for (const void* object : objects) ZelRelease(object);
    ZelRelease(uuid);

    // An allocator that made nothing ends with nothing to free.
    ZelAllocatorEndGrouping(ZelAllocatorCreateGrouping());
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer still sees a released object of a shared block as freed memory.
TEST(ReferenceCountDeathTest, AReleasedObjectOfAGroupingAllocatorIsPoisoned) {
    const __ZelAllocator* grouping = ZelAllocatorCreateGrouping();
    long one = 1;
    const __ZelNumber* kept = ZelNumberCreate(grouping, kZelNumberLongType, &one);
    const __ZelNumber* released = ZelNumberCreate(grouping, kZelNumberLongType, &one);
    ZelAllocatorEndGrouping(grouping);
    ZelRelease(released);
    EXPECT_DEATH(ZelGetRetainCount(released), "use-after-poison");
    ZelRelease(kept);
}
#endif
