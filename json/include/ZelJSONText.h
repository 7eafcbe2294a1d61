// SPDX-License-Identifier: MIT
// JSON text for line-oriented output: the one string quoter, and a builder for one JSON object
// per line. The JSON form of value graphs, the agent's log and `xtui --json` all quote through
// here, so every text comes out the same way.
#ifndef ZEL_JSON_TEXT_H
#define ZEL_JSON_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Appends `text` as a JSON string literal, quotes included, in its shortest strict form:
// `"` and `\` escaped with a backslash; \b \f \n \r \t for those five; \u00xx (lower-case hex) for
// the other characters below U+0020; everything else, DEL and all non-ASCII characters included,
// as it is. Each byte that is not part of a well-formed UTF-8 sequence (text from the file system
// or another process may be any bytes) is written as the escape \ufffd, so that the output is
// always valid UTF-8 and strict JSON; a U+FFFD that the text itself holds stays a literal.
void ZelJSONAppendQuoted(std::string& out, std::string_view text);
std::string ZelJSONQuoted(std::string_view text);
// The same without the quotes, for a literal assembled in pieces.
void ZelJSONAppendEscaped(std::string& out, std::string_view text);

// \uxxxx for one UTF-16 unit (a lone surrogate, which has no UTF-8 form).
void ZelJSONAppendEscapedUnit(std::string& out, uint32_t unit);

// A JSON array of members that are JSON text already.
std::string ZelJSONList(const std::vector<std::string>& members);
// A JSON array of texts, each quoted.
std::string ZelJSONTextList(const std::vector<std::string>& texts);

// Builds one compact JSON object, its members in the order they are added:
//   ZelJSONObject().Text("time", stamp).Integer("pid", pid).Raw("request", json).Take()
class ZelJSONObject {
public:
    ZelJSONObject& Text(std::string_view name, std::string_view text);
    ZelJSONObject& Integer(std::string_view name, int64_t value);
    ZelJSONObject& Boolean(std::string_view name, bool value);
    ZelJSONObject& Null(std::string_view name);
    // `json` is JSON text already (a value in the JSON form, a list, another object).
    ZelJSONObject& Raw(std::string_view name, std::string_view json);
    // The object's text, "{...}"; the builder is empty afterwards.
    std::string Take();

private:
    void Name(std::string_view name);
    std::string fText;
};

#endif
