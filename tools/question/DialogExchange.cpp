// SPDX-License-Identifier: MIT
#include "DialogExchange.h"

#include <zel/ZelArray.h>
#include <zel/ZelBoolean.h>
#include <zel/ZelDictionary.h>
#include <zel/ZelNumber.h>
#include <zel/ZelRef.h>
#include <zel/ZelString.h>

#include "DisplayText.h"
#include "ZelJSON.h"
#include "ZelJSONText.h"

namespace {

// A missing member and one of another type both give null, so {"pid": "12"} reads as if pid were
// not there. The value still belongs to `object` and nothing here releases it; use it only while
// the parsed document is held.
const void* Member(const __ZelDictionary* object, const char* name, ZelTypeID kind) {
    const void* value = ZelDictionaryGetValue(object, ZelStringGetConstant(name));
    return value && ZelGetTypeID(value) == kind ? value : nullptr;
}

// Empty for a missing or mistyped member, because TextOfString turns null into an empty string.
std::string Text(const __ZelDictionary* object, const char* name) {
    return TextOfString(
        static_cast<const __ZelString*>(Member(object, name, ZelStringGetTypeID())));
}

// 0 when there is no such number, so a reader cannot tell an absent "timeout" from a written 0.
int64_t Integer(const __ZelDictionary* object, const char* name) {
    int64_t value = 0;
    if (auto number = static_cast<const __ZelNumber*>(Member(object, name, ZelNumberGetTypeID())))
        ZelNumberGetValue(number, kZelNumberSInt64Type, &value);
    return value;
}

// A missing member counts as false, whatever default the struct's own field has.
bool Flag(const __ZelDictionary* object, const char* name) {
    auto flag = static_cast<const __ZelBoolean*>(Member(object, name, ZelBooleanGetTypeID()));
    return flag && ZelBooleanGetValue(flag);
}

const __ZelArray* List(const __ZelDictionary* object, const char* name) {
    return static_cast<const __ZelArray*>(Member(object, name, ZelArrayGetTypeID()));
}

// The text as a JSON object, held by `owner`; null when it is something else.
const __ZelDictionary* ReadObject(std::string_view text, zel::Ref<const void>& owner,
                                  std::string* error) {
    // Kept locally because `error` may be null: ReadDialogAnswer passes no place for a reason.
    std::string problem;
    // `owner` belongs to the caller, and the returned dictionary points into it. Each reader
    // therefore declares its Ref first and copies out everything it needs before that Ref goes out
    // of scope.
    owner = zel::Ref<const void>::Adopt(ZelJSONCreateValue(text, &problem));
    if (!owner || ZelGetTypeID(owner.get()) != ZelDictionaryGetTypeID()) {
        // Two ways to fail: text that does not parse leaves `owner` null and reports the parser's
        // reason, while valid JSON such as [1] parses but is no object.
        if (error) *error = owner ? "not a JSON object" : problem;
        return nullptr;
    }
    return static_cast<const __ZelDictionary*>(owner.get());
}

}  // namespace

// The member names here and in ReadDialogQuestion must match letter for letter. A misspelt one
// raises no error: the reader falls back to an empty text, 0, false or an empty list.
std::string DialogQuestionJSON(const DialogQuestion& q) {
    std::vector<std::string> fonts;
    // Each font becomes finished JSON text first, which is why the list goes in through Raw and
    // not through Text. Its order matters, since an answer names fonts by their position in it.
    for (const DialogFont& font : q.fonts)
        fonts.push_back(ZelJSONObject()
                            .Text("url", font.url)
                            .Text("path", font.path)
                            .Boolean("checked", font.checked)
                            .Boolean("new", font.isNew)
                            .Take());
    return ZelJSONObject()
               .Integer("question", static_cast<int64_t>(q.number))
               .Text("application", q.application)
               .Text("claimedName", q.claimedName)
               .Text("claimedBundle", q.claimedBundle)
               .Text("program", q.program)
               .Text("icon", q.icon)
               .Integer("pid", q.pid)
               .Text("claim", q.claim)
               .Text("document", q.document)
               .Text("request", q.request)
               .Raw("fonts", ZelJSONList(fonts))
               .Boolean("offerRemember", q.offerRemember)
               .Integer("timeout", q.timeoutSeconds)
               .Take() +
           "\n";
}

// Only text that is no JSON object is refused. The members are all optional, so {} gives a
// question with number 0, empty texts, no fonts and no countdown.
std::optional<DialogQuestion> ReadDialogQuestion(std::string_view text, std::string* error) {
    zel::Ref<const void> owner;
    const __ZelDictionary* object = ReadObject(text, owner, error);
    if (!object) return std::nullopt;
    DialogQuestion q;
    // Undoes the writer's cast to int64_t: a number past the signed range, such as 2^64 - 1, is
    // written as -1 and comes back as 2^64 - 1.
    q.number = static_cast<uint64_t>(Integer(object, "question"));
    q.application = Text(object, "application");
    q.claimedName = Text(object, "claimedName");
    q.claimedBundle = Text(object, "claimedBundle");
    q.program = Text(object, "program");
    q.icon = Text(object, "icon");
    q.pid = Integer(object, "pid");
    q.claim = Text(object, "claim");
    q.document = Text(object, "document");
    q.request = Text(object, "request");
    if (const __ZelArray* fonts = List(object, "fonts")) {
        for (ZelIndex i = 0; i < ZelArrayGetCount(fonts); ++i) {
            const void* entry = ZelArrayGetValueAtIndex(fonts, i);
            if (!entry || ZelGetTypeID(entry) != ZelDictionaryGetTypeID()) continue;
            auto font = static_cast<const __ZelDictionary*>(entry);
            // The values follow the field order of DialogFont. All four are given, so the struct's
            // `checked = true` does not apply: an entry without "checked" starts unchecked.
            q.fonts.push_back({Text(font, "url"), Text(font, "path"), Flag(font, "checked"),
                               Flag(font, "new")});
        }
    }
    q.offerRemember = Flag(object, "offerRemember");
    q.timeoutSeconds = Integer(object, "timeout");
    return q;
}

// Writes the chosen fonts as bare indexes, so fonts 0 and 2 of the question go out as the numbers
// 0 and 2, not as URLs or paths.
std::string DialogAnswerJSON(const DialogAnswer& answer) {
    const char* kind = answer.kind == DialogAnswer::Kind::Allow  ? "allow"
                       : answer.kind == DialogAnswer::Kind::Deny ? "deny"
                                                                 : "timeout";
    std::vector<std::string> fonts;
    for (size_t index : answer.fonts) fonts.push_back(std::to_string(index));
    return ZelJSONObject()
               .Text("answer", kind)
               .Raw("fonts", ZelJSONList(fonts))
               .Boolean("remember", answer.remember)
               .Take() +
           "\n";
}

// Stricter than ReadDialogQuestion: a missing or unknown "answer" word gives nothing at all, so a
// garbled reply is never taken for one of the three kinds. `fontCount` is the size of the list the
// question was sent with.
std::optional<DialogAnswer> ReadDialogAnswer(std::string_view text, size_t fontCount) {
    zel::Ref<const void> owner;
    const __ZelDictionary* object = ReadObject(text, owner, nullptr);
    if (!object) return std::nullopt;
    DialogAnswer answer;
    std::string kind = Text(object, "answer");
    if (kind == "allow") answer.kind = DialogAnswer::Kind::Allow;
    else if (kind == "deny") answer.kind = DialogAnswer::Kind::Deny;
    else if (kind == "timeout") answer.kind = DialogAnswer::Kind::Timeout;
    else return std::nullopt;
    if (const __ZelArray* fonts = List(object, "fonts")) {
        for (ZelIndex i = 0; i < ZelArrayGetCount(fonts); ++i) {
            const void* entry = ZelArrayGetValueAtIndex(fonts, i);
            if (!entry || ZelGetTypeID(entry) != ZelNumberGetTypeID()) continue;
            // Starts out of range, so that an entry which yields no value is dropped by the test
            // below instead of standing for font 0.
            int64_t index = -1;
            ZelNumberGetValue(static_cast<const __ZelNumber*>(entry), kZelNumberSInt64Type, &index);
            // The sign is tested before the cast, because -1 as size_t would be a huge number.
            // With a fontCount of 3, the indexes 0 to 2 are kept and -1 and 3 are dropped; the
            // others stay in the order they came.
            if (index >= 0 && static_cast<size_t>(index) < fontCount)
                answer.fonts.push_back(static_cast<size_t>(index));
        }
    }
    answer.remember = Flag(object, "remember");
    return answer;
}
