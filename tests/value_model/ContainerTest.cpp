// SPDX-License-Identifier: MIT
// Arrays, dictionaries and sets: enumeration order, duplicate keys and members, lookups by value
// (deep for containers), mutation, and callbacks other than the standard ones.
#include <gtest/gtest.h>

#include <algorithm>

#include "ValueModelSupport.h"

using namespace vmtest;

namespace {

// The callback is a lambda without captures, so that it converts to a plain function pointer; the
// vector therefore reaches it through the context argument. Entries are recorded as "k0=v0" in the
// order the dictionary visits them.
std::vector<std::string> DictionaryOrder(const __ZelDictionary* dictionary) {
    std::vector<std::string> order;
    ZelDictionaryApplyFunction(
        dictionary,
        [](const void* key, const void* value, void* context) {
        static_cast<std::vector<std::string>*>(context)->push_back(Description(key) + "=" +
                                                                   Description(value));
        },
        &order);
    return order;
}

// Works as DictionaryOrder does, with the member's description alone.
std::vector<std::string> SetOrder(const __ZelSet* set) {
    std::vector<std::string> order;
    ZelSetApplyFunction(
        set,
        [](const void* value, void* context) {
        static_cast<std::vector<std::string>*>(context)->push_back(Description(value));
        },
        &order);
    return order;
}

// Strings(3, "k") gives k0, k1 and k2. Two calls with the same prefix give equal strings in
// different objects, which the lookups by value rely on. The vector owns the references, so it
// must outlive raw pointers taken from it.
std::vector<zel::Ref<const __ZelString>> Strings(int count, const char* prefix) {
    std::vector<zel::Ref<const __ZelString>> strings;
    for (int i = 0; i < count; ++i) strings.push_back(Str((prefix + std::to_string(i)).c_str()));
    return strings;
}

}  // namespace

// Sizes on both sides of the point where the tables get a hash index.
class ContainerSizes : public ::testing::TestWithParam<int> {};

// The input runs backwards and ends with a second k0: for n = 3 the keys are k2, k1, k0, k0. The
// dictionary must hold three entries in that order, with k0 still mapped to v0.
TEST_P(ContainerSizes, DictionaryKeepsInsertionOrderAndTheFirstOfEqualKeys) {
    const int n = GetParam();
    auto keys = Strings(n, "k");
    auto values = Strings(n, "v");
    std::vector<const void*> keyPointers, valuePointers;
    std::vector<std::string> expected;
    for (int i = n - 1; i >= 0; --i) {  // reverse order: enumeration must not sort
        keyPointers.push_back(keys[i].get());
        valuePointers.push_back(values[i].get());
        expected.push_back("k" + std::to_string(i) + "=v" + std::to_string(i));
    }
    // A second, equal key with another value: dropped with its value, the first entry stays.
    auto duplicateKey = Str("k0");
    auto duplicateValue = Str("replacement");
    if (n > 0) {
        keyPointers.push_back(duplicateKey.get());
        valuePointers.push_back(duplicateValue.get());
    }
    auto dictionary = zel::Ref<const __ZelDictionary>::Adopt(
        ZelDictionaryCreate(kZelAllocatorDefault, keyPointers.data(), valuePointers.data(),
                            static_cast<ZelIndex>(keyPointers.size()), nullptr, nullptr));
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(ZelDictionaryGetCount(dictionary.get()), n);
    EXPECT_EQ(DictionaryOrder(dictionary.get()), expected);
    // Only the local reference is left, so the dictionary kept no hold on the value it dropped.
    EXPECT_EQ(ZelGetRetainCount(duplicateValue.get()), 1);
    for (int i = 0; i < n; ++i) {
        // Looked up by an equal key that is another object.
        auto probe = Str(("k" + std::to_string(i)).c_str());
        EXPECT_EQ(ZelDictionaryGetValue(dictionary.get(), probe.get()), values[i].get()) << i;
    }
    EXPECT_EQ(ZelDictionaryGetValue(dictionary.get(), Str("absent").get()), nullptr);
    // A non-null marker that is only compared, never dereferenced: it tells an output left alone
    // from one overwritten with null.
    const void* found = reinterpret_cast<const void*>(1);
    EXPECT_FALSE(ZelDictionaryGetValueIfPresent(dictionary.get(), Str("absent").get(), &found));
    EXPECT_EQ(found, reinterpret_cast<const void*>(1)) << "untouched on failure";

    std::vector<const void*> gotKeys(static_cast<size_t>(n)), gotValues(static_cast<size_t>(n));
    ZelDictionaryGetKeysAndValues(dictionary.get(), gotKeys.data(), gotValues.data());
    // Pointers are compared, not text, so the dictionary must store the very objects it was given.
    // The loop stops at n, which leaves out the duplicate at index n of the input.
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(gotKeys[static_cast<size_t>(i)], keyPointers[static_cast<size_t>(i)]);
        EXPECT_EQ(gotValues[static_cast<size_t>(i)], valuePointers[static_cast<size_t>(i)]);
    }
}

// A decoder's containers take over the references it made: each member held once more by the
// container, none of it retained again, and a repeated key's entry released at once.
TEST_P(ContainerSizes, ContainersTakingValuesHoldTheReferencesTheyWereGiven) {
    // The test keeps its own reference to each string and hands over extra ones, so the retain
    // counts show what the containers did with them.
    const int n = GetParam();
    auto keys = Strings(n, "k");
    auto values = Strings(n, "v");
    auto duplicateKey = Str("k0");
    auto duplicateValue = Str("replacement");
    std::vector<const void*> given, keyPointers, valuePointers;
    for (int i = 0; i < n; ++i) {
        // Each value is retained twice in this loop, once for the array and once for the
        // dictionary, because each container takes over one reference. Each key goes to the
        // dictionary alone and is retained once.
        given.push_back(ZelRetain(values[i].get()));
        keyPointers.push_back(ZelRetain(keys[i].get()));
        valuePointers.push_back(ZelRetain(values[i].get()));
    }
    if (n > 0) {
        keyPointers.push_back(ZelRetain(duplicateKey.get()));
        valuePointers.push_back(ZelRetain(duplicateValue.get()));
    }
    auto array = zel::Ref<const __ZelArray>::Adopt(
        ZelArrayCreateTakingValues(given.data(), static_cast<ZelIndex>(given.size())));
    auto dictionary = zel::Ref<const __ZelDictionary>::Adopt(ZelDictionaryCreateTakingValues(
        keyPointers.data(), valuePointers.data(), static_cast<ZelIndex>(keyPointers.size())));
    ASSERT_TRUE(array);
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(ZelArrayGetCount(array.get()), n);
    EXPECT_EQ(ZelDictionaryGetCount(dictionary.get()), n);
    // The duplicate pair stood at 2 after the retains above; back at 1 while the dictionary is
    // still alive, it shows that the rejected entry was released during creation.
    EXPECT_EQ(ZelGetRetainCount(duplicateKey.get()), 1);
    EXPECT_EQ(ZelGetRetainCount(duplicateValue.get()), 1);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(ZelArrayGetValueAtIndex(array.get(), i), values[i].get());
        EXPECT_EQ(ZelDictionaryGetValue(dictionary.get(), keys[i].get()), values[i].get());
        EXPECT_EQ(ZelGetRetainCount(values[i].get()), 3) << "ours, the array's, the dictionary's";
        EXPECT_EQ(ZelGetRetainCount(keys[i].get()), 2);
    }
    // Assigning an empty Ref drops the containers. Each count must then return to the test's own
    // single reference: a higher one would mean a leak, a lower one a double release.
    array = {};
    dictionary = {};
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(ZelGetRetainCount(values[i].get()), 1);
        EXPECT_EQ(ZelGetRetainCount(keys[i].get()), 1);
    }
}

// Keys are treated by index modulo 3: 0 stays as it is, 1 is removed and added again, 2 gets a new
// value in place. For n = 8 the final order is k0=k0, k2=other, k3=k3, k5=other, k6=k6, k1=k0,
// k4=k0, k7=k0.
TEST_P(ContainerSizes, MutableDictionaryAddSetAndRemoveKeepTheOrder) {
    const int n = GetParam();
    auto keys = Strings(n, "k");
    // A capacity hint below the final size: the table must grow past what it reserved.
    __ZelDictionary* dictionary =
        ZelDictionaryCreateMutable(kZelAllocatorDefault, n / 2, nullptr, nullptr);
    for (int i = 0; i < n; ++i) ZelDictionaryAddValue(dictionary, keys[i].get(), keys[i].get());
    auto other = Str("other");
    std::vector<std::string> expected;
    // The keys that never leave the dictionary come first, in their old order; setting a value
    // must not move its key.
    for (int i = 0; i < n; ++i) {
        if (i % 3 == 1) continue;
        std::string key = "k" + std::to_string(i);
        expected.push_back(key + "=" + (i % 3 == 2 ? "other" : key));
    }
    for (int i = 0; i < n; ++i) {
        // Removal goes through an equal key in another object, so it has to find the entry by
        // value.
        if (i % 3 == 1)
            ZelDictionaryRemoveValue(dictionary, Str(("k" + std::to_string(i)).c_str()).get());
        if (i % 3 == 2) ZelDictionarySetValue(dictionary, keys[i].get(), other.get());
        // For a key still present this add must change nothing, or its value would turn into k0.
        // For a key just removed it appends a new entry with k0 as its value.
        ZelDictionaryAddValue(dictionary, keys[i].get(), keys[0].get());  // present or removed
    }
    // The removed keys came back through AddValue at the end, in that order.
    for (int i = 1; i < n; i += 3) expected.push_back("k" + std::to_string(i) + "=k0");
    EXPECT_EQ(DictionaryOrder(dictionary), expected);
    for (int i = 0; i < n; ++i)
        EXPECT_NE(ZelDictionaryGetValue(dictionary, keys[i].get()), nullptr) << i;
    // The mutable dictionary is held by a raw pointer rather than a Ref, so it needs its own
    // release.
    ZelRelease(dictionary);
}

// Uniquing means looking up a candidate and using the stored member when there is one; the second
// list supplies candidates that are equal to the members but are not the same objects.
TEST_P(ContainerSizes, SetKeepsInsertionOrderAndServesAsAUniquingTable) {
    const int n = GetParam();
    auto first = Strings(n, "s");
    auto second = Strings(n, "s");  // equal values, other objects
    // The capacity is only a hint: n / 3 is below the final count, so the set has to grow while
    // keeping its members and their order.
    __ZelSet* table = ZelSetCreateMutable(kZelAllocatorDefault, n / 3, nullptr);
    std::vector<std::string> expected;
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(ZelSetGetValue(table, first[i].get()), nullptr);
        ZelSetAddValue(table, first[i].get());
        expected.push_back("s" + std::to_string(i));
    }
    for (int i = 0; i < n; ++i) {
        // The stored member comes back for an equal candidate; adding the equal one changes
        // nothing.
        EXPECT_EQ(ZelSetGetValue(table, second[i].get()), first[i].get()) << i;
        ZelSetAddValue(table, second[i].get());
        // A count of 1 shows that the set did not retain the equal candidate.
        EXPECT_EQ(ZelGetRetainCount(second[i].get()), 1);
        EXPECT_TRUE(ZelSetContainsValue(table, second[i].get()));
    }
    EXPECT_EQ(ZelSetGetCount(table), n);
    EXPECT_EQ(SetOrder(table), expected);

    // The input holds every value twice: for n = 3 it is s2, s1, s0 from the first list, then s0,
    // s1, s2 from the second. The first of each pair stays, so the set enumerates s2, s1, s0.
    std::vector<const void*> members;
    for (int i = n - 1; i >= 0; --i) members.push_back(first[i].get());
    for (int i = 0; i < n; ++i) members.push_back(second[i].get());
    auto immutable = zel::Ref<const __ZelSet>::Adopt(ZelSetCreate(
        kZelAllocatorDefault, members.data(), static_cast<ZelIndex>(members.size()), nullptr));
    EXPECT_EQ(ZelSetGetCount(immutable.get()), n);
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(SetOrder(immutable.get()), expected);
    // With n = 0 neither list has an element 0 to look up.
    if (n) {
        EXPECT_EQ(ZelSetGetValue(immutable.get(), second[0].get()), first[0].get());
    }
    ZelRelease(table);
}

// Every test of the suite runs once for each size. Size 0 takes the paths where the guards skip
// the duplicate entry and the lookup of element 0.
INSTANTIATE_TEST_SUITE_P(Sizes, ContainerSizes, ::testing::Values(0, 1, 8, 9, 100, 3000));

TEST(Container, ContainersAreFoundByValueAsKeysAndMembers) {
    auto one = Num(kZelNumberIntType, 1);
    auto a = Str("a");
    // The key is the array [1, {a: {1}}], with Dict reading its list as alternating keys and
    // values. The inner temporaries go at the end of this statement, so the containers must hold
    // their own references.
    auto key = Array({one.get(), Dict({a.get(), Set({one.get()}).get()}).get()});
    auto value = Str("found");
    auto dictionary = Dict({key.get(), value.get()});
    // The same value is built from other objects and other number types, a double and an 8-bit
    // integer in place of the ints. The lookup succeeds only if equality and hash agree across
    // number types at every depth.
    auto equalKey = Array(
        {Num(kZelNumberDoubleType, 1.0).get(),
         Dict({Str("a").get(), Set({Num(kZelNumberSInt8Type, int8_t{1}).get()}).get()}).get()});
    EXPECT_EQ(ZelDictionaryGetValue(dictionary.get(), equalKey.get()), value.get());
    // The set must return the stored key itself, not the equal array used to look it up.
    auto set = Set({key.get()});
    EXPECT_EQ(ZelSetGetValue(set.get(), equalKey.get()), key.get());
}

// Removing index 1 from e0 to e4 closes the gap and leaves e0, e2, e3, e4. The range (1, 3) is a
// start and a count, so it visits e2, e3 and e4.
TEST(Container, ArrayIndexOrderApplyAndMutation) {
    auto strings = Strings(5, "e");
    __ZelArray* array = ZelArrayCreateMutable(kZelAllocatorDefault, 0, nullptr);
    for (auto& s : strings) ZelArrayAppendValue(array, s.get());
    ZelArrayRemoveValueAtIndex(array, 1);
    ZelArrayRemoveValueAtIndex(array, 99);  // out of range: nothing
    std::vector<std::string> seen;
    ZelArrayApplyFunction(
        array, ZelRangeMake(1, 3),
        [](const void* value, void* context) {
        static_cast<std::vector<std::string>*>(context)->push_back(Description(value));
        },
        &seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"e2", "e3", "e4"}));
    EXPECT_EQ(ZelArrayGetCount(array), 4);
    EXPECT_EQ(ZelArrayGetValueAtIndex(array, 0), strings[0].get());
    // With four elements left, index 4 is the first one past the end; it and a negative index give
    // null.
    EXPECT_EQ(ZelArrayGetValueAtIndex(array, 4), nullptr);
    EXPECT_EQ(ZelArrayGetValueAtIndex(array, -1), nullptr);
    ZelRelease(array);
}

TEST(Container, NullCallbacksHoldPlainPointersByIdentity) {
    // With empty callbacks nothing is retained, compared by value or hashed by value: the
    // members may be any pointers.
    const ZelContainerCallBacks plain = {0, nullptr, nullptr, nullptr, nullptr, nullptr};
    int x = 0, y = 0;
    // These are addresses of plain ints, which could not survive being retained or hashed as
    // objects. &x appears twice, so identity alone must reduce the three members to two.
    const void* members[] = {&x, &y, &x};
    auto set =
        zel::Ref<const __ZelSet>::Adopt(ZelSetCreate(kZelAllocatorDefault, members, 3, &plain));
    EXPECT_EQ(ZelSetGetCount(set.get()), 2);
    EXPECT_TRUE(ZelSetContainsValue(set.get(), &y));
    const void* values[] = {&y, &x};
    // A count of 2 uses just the first two members as keys, which maps &x to &y and &y to &x.
    auto dictionary = zel::Ref<const __ZelDictionary>::Adopt(
        ZelDictionaryCreate(kZelAllocatorDefault, members, values, 2, &plain, &plain));
    EXPECT_EQ(ZelDictionaryGetValue(dictionary.get(), &x), &y);
    // Two equal strings are different keys under identity comparison.
    auto s1 = Str("same");
    auto s2 = Str("same");
    const void* stringKeys[] = {s1.get(), s2.get()};
    // The standard callbacks would treat the second string as a duplicate and drop it; comparing
    // by address keeps both entries.
    auto byIdentity = zel::Ref<const __ZelDictionary>::Adopt(
        ZelDictionaryCreate(kZelAllocatorDefault, stringKeys, stringKeys, 2, &plain, &plain));
    EXPECT_EQ(ZelDictionaryGetCount(byIdentity.get()), 2);
    // The dictionary took no reference, so the strings must outlive it. They do here because
    // locals are destroyed in reverse order of declaration.
    EXPECT_EQ(ZelGetRetainCount(s1.get()), 1);
}
