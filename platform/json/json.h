// Reading JSON documents within the limits of limits.h, and the lenient
// member lookup the service's answers and events need: keys match exactly,
// else in any letter case; missing or null members count as absent.
//
//   CVQL_ASSIGN_OR_RETURN(nlohmann::json doc, json::Parse(body));
//   std::string name;
//   CVQL_RETURN_IF_ERROR(json::ReadText(doc, "name", name));
//
// Error texts never quote the input, which may hold credentials.
#ifndef CVQL_PLATFORM_JSON_JSON_H_
#define CVQL_PLATFORM_JSON_JSON_H_

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error/error.h"
#include "platform/json/limits.h"

namespace cvql::json {

// "invalid JSON": the text is not one JSON document.
const Error& ErrInvalid();
// "json: nested deeper than 256 levels" (kMaxNestingDepth).
const Error& ErrTooDeep();
// "json: document larger than 268435456 bytes" (kMaxMessageBytes).
const Error& ErrTooLarge();

// Parses one whole document. Nesting is counted while reading, so a
// document deeper than `max_depth` is refused before any tree is built
// past that depth; nothing here recurses.
Result<nlohmann::json> Parse(std::string_view text, int max_depth = kMaxNestingDepth);

// As Parse, but an integer too large for 64 bits, which Parse reads as a
// double, becomes what `big` makes of its digits.
Result<nlohmann::json> Parse(std::string_view text,
                             const std::function<nlohmann::json(const std::string& digits)>& big,
                             int max_depth = kMaxNestingDepth);

// Whether no object or array of `tree` lies deeper than `max_depth`
// (the top level is depth 1); walked without recursion.
bool DepthWithin(const nlohmann::json& tree, int max_depth = kMaxNestingDepth);

// The member `name` of an object, exactly or else in any letter case; null
// when missing or when `object` is no object.
const nlohmann::json* Member(const nlohmann::json& object, std::string_view name);

// Fills `out` from member `name`; leaves it as it was when missing or
// null; a member of another kind is an error naming the field.
Status ReadText(const nlohmann::json& object, std::string_view name, std::string& out);
Status ReadInt(const nlohmann::json& object, std::string_view name, int64_t& out);
// For counts and lifetimes from a service: any whole number, clamped to the
// range of int64_t (2^64 and 1e308 read as its largest value); a fraction
// is an error.
Status ReadSaturatedInt(const nlohmann::json& object, std::string_view name, int64_t& out);

// The source text of the value at `path` (member names, matched as Member
// does) inside a valid JSON document, exactly as it stands there; nullopt
// when a step is missing or is no object.
std::optional<std::string_view> RawMember(std::string_view document,
                                          std::initializer_list<std::string_view> path);

// "string", "number", "bool", "array", "object" or "null".
std::string_view KindName(const nlohmann::json& value);

}  // namespace cvql::json

#endif  // CVQL_PLATFORM_JSON_JSON_H_
