// SPDX-License-Identifier: MIT
// What the agent's in-process tests build their cases from: values as a client sends them, a
// question as the service hands it to a way of asking, and a scratch directory.
#ifndef XTUI_TESTS_AGENT_TEST_PARTS_H
#define XTUI_TESTS_AGENT_TEST_PARTS_H

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <zel/ZelArray.h>
#include <zel/ZelDictionary.h>
#include <zel/ZelRef.h>
#include <zel/ZelString.h>
#include <zel/ZelURL.h>

#include "NotificationSender.h"
#include "Question.h"

zel::Ref<const __ZelString> MakeText(const char* text);
zel::Ref<const __ZelURL> MakeFontURL(const char* text);
zel::Ref<const __ZelArray> MakeList(std::initializer_list<const void*> values);
// A dictionary of string keys.
zel::Ref<const __ZelDictionary> MakeDictionary(
    std::initializer_list<std::pair<const char*, const void*>> entries);

// A program that no desktop entry on any machine starts: it is named by its file name.
inline constexpr char kUnknownProgram[] = "/nonexistent/xtui-test/editor";

// A question with these candidate fonts from `executable`, whose claim checked as `claim`.
Question MakeQuestion(const std::vector<std::string>& fonts, ClaimCheck claim,
                      const std::string& executable = kUnknownProgram);

// Notifications as the desktop's service would get them; each call waits for Answer.
class RecordingSender : public NotificationSender {
public:
    struct Call {
        DesktopNotification notification;
        Done done;
    };
    std::vector<Call> calls;
    bool refuse = false;

    bool Notify(const DesktopNotification& notification, Done done) override {
        if (refuse) return false;
        calls.push_back({notification, std::move(done)});
        return true;
    }
    // The service's answer to call `index`: the id it gave, or nothing when it failed.
    void Answer(size_t index, std::optional<uint32_t> id);
};

// An environment variable set (or, for null, unset) for the life of this object, then as before.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* fName;
    std::optional<std::string> fOld;
};

// A directory of its own under the system's temporary directory, removed with everything in it.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    std::filesystem::path Path(const std::string& name) const { return fRoot / name; }
    const std::filesystem::path& Root() const { return fRoot; }

private:
    std::filesystem::path fRoot;
};

#endif
