/*
 * Parses a service answer as one JSON object and reads named members out of it leniently. Member
 * looks a name up exactly, then in any ASCII letter case. ReadText and ReadInt build on Member and
 * leave `out` untouched when the member is missing or null. Errors name only the JSON kind and the
 * field.
 */
#include "client/lib/devicelogin/json_fields.h"

#include <cctype>

namespace cvql::devicelogin {
namespace {

// Compares byte by byte after std::tolower, so only ASCII letters fold; the cast to unsigned char
// keeps bytes above 127 from reaching tolower as negative values.
bool SameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string_view KindName(const nlohmann::json& v) {
  if (v.is_string()) return "string";
  if (v.is_number()) return "number";
  if (v.is_boolean()) return "bool";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "null";
}

}  // namespace

Result<nlohmann::json> ParseObject(std::string_view text) {
  // Parsing without exceptions turns malformed text into a discarded value, which the next line
  // checks.
  nlohmann::json v = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return Unexpected(Error("invalid JSON"));
  if (!v.is_object()) return Unexpected(Errorf("json: cannot unmarshal {} into an object", KindName(v)));
  return v;
}

const nlohmann::json* Member(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  if (auto it = object.find(name); it != object.end()) return &*it;
  // Fallback linear scan: with several keys that fold alike, the first one in the object's
  // iteration order wins.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (SameFolded(it.key(), name)) return &*it;
  }
  return nullptr;
}

Status ReadText(const nlohmann::json& object, std::string_view name, std::string& out) {
  const nlohmann::json* v = Member(object, name);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) {
    return Unexpected(Errorf("json: cannot unmarshal {} into field {} of type string", KindName(*v), name));
  }
  out = v->get<std::string>();
  return {};
}

Status ReadInt(const nlohmann::json& object, std::string_view name, int64_t& out) {
  const nlohmann::json* v = Member(object, name);
  if (v == nullptr || v->is_null()) return {};
  // A value above INT64_MAX parses as unsigned, so it fails here as out of range, for example
  // 9223372036854775808; a value like 1.5 passes this check and fails the integer check below as
  // the wrong kind.
  if (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
    return Unexpected(Errorf("json: number out of range for field {}", name));
  }
  if (!v->is_number_integer()) {
    return Unexpected(Errorf("json: cannot unmarshal {} into field {} of type int", KindName(*v), name));
  }
  out = v->get<int64_t>();
  return {};
}

}  // namespace cvql::devicelogin
