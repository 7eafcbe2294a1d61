// SPDX-License-Identifier: MIT
#include "AgentTestParts.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include <gtest/gtest.h>


// Builds the values the agent's tests pass in and the surroundings they run in. MakeText turns a C
// string into a library string; MakeFontURL and MakeDictionary build on it, and MakeQuestion on
// MakeFontURL. RecordingSender::Answer finishes a call that Notify had stored, at a moment the
// test picks. ScratchDirectory and ScopedVariable change the machine in their constructors and put
// it back in their destructors, so their scope decides how long the change lasts.
zel::Ref<const __ZelString> MakeText(const char* text) {
    return zel::Ref<const __ZelString>::Adopt(
        ZelStringCreateWithCString(kZelAllocatorDefault, text, kZelStringEncodingUTF8));
}

zel::Ref<const __ZelURL> MakeFontURL(const char* text) {
    zel::Ref<const __ZelString> string = MakeText(text);
    return zel::Ref<const __ZelURL>::Adopt(
        ZelURLCreateWithString(kZelAllocatorDefault, string.get(), nullptr));
}

zel::Ref<const __ZelArray> MakeList(std::initializer_list<const void*> values) {
    std::vector<const void*> members(values);
    return zel::Ref<const __ZelArray>::Adopt(ZelArrayCreate(
        kZelAllocatorDefault, members.data(), static_cast<ZelIndex>(members.size()), nullptr));
}

zel::Ref<const __ZelDictionary> MakeDictionary(
    std::initializer_list<std::pair<const char*, const void*>> entries) {
    std::vector<zel::Ref<const __ZelString>> keyOwners;
    std::vector<const void*> keys, values;
    for (const auto& [key, value] : entries) {
        keyOwners.push_back(MakeText(key));
        // `keys` holds bare pointers, so `keyOwners` must keep the strings alive at least until
        // the dictionary is created.
        keys.push_back(keyOwners.back().get());
        values.push_back(value);
    }
    return zel::Ref<const __ZelDictionary>::Adopt(
        ZelDictionaryCreate(kZelAllocatorDefault, keys.data(), values.data(),
                            static_cast<ZelIndex>(keys.size()), nullptr, nullptr));
}

Question MakeQuestion(const std::vector<std::string>& fonts, ClaimCheck claim,
                      const std::string& executable) {
    Question question;
    question.number = 7;
    question.peer.pid = 4242;
    question.peer.uid = 1000;
    question.peer.executable = executable;
    question.claim = claim;
    // Both lists grow together, so one index means the same font in either.
    for (const std::string& font : fonts) {
        question.content.fonts.push_back(MakeFontURL(font.c_str()));
        question.content.fontTexts.push_back(font);
    }
    return question;
}

void RecordingSender::Answer(size_t index, std::optional<uint32_t> id) {
    // Moved out before it runs: the callback may lead to another Notify, which appends to `calls`
    // and can move its elements. An index past the calls throws.
    Done done = std::move(calls.at(index).done);
    ASSERT_TRUE(done) << "call " << index << " answered twice";
    done(id);
}

ScratchDirectory::ScratchDirectory() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp writes the real name over the six X's, so `pattern`
    // is the directory's path afterwards.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/xtui-agent-test.XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    fRoot = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(fRoot, ignored);
}

ScopedVariable::ScopedVariable(const char* name, const char* value) : fName(name) {
    // Copied before setenv, which may invalidate the pointer from getenv. The name itself is kept
    // as a pointer and must outlive this object.
    if (const char* old = std::getenv(name)) fOld = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
}

ScopedVariable::~ScopedVariable() {
    if (fOld) ::setenv(fName, fOld->c_str(), 1);
    else ::unsetenv(fName);
}
