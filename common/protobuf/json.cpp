#include "common/protobuf/json.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>
#include <nlohmann/json.hpp>

#include "common/protobuf/registry.h"
#include "platform/strings/utf8.h"

namespace cvql::schema {
namespace {

namespace pb = google::protobuf;

// Well-known types whose JSON form is not an object of their fields.
bool HasSpecialJson(const pb::Descriptor* d) {
  if (d->file()->name().rfind("google/protobuf/", 0) != 0) return false;
  static constexpr std::string_view kSpecial[] = {
      "google.protobuf.Timestamp",   "google.protobuf.Duration",    "google.protobuf.FieldMask",
      "google.protobuf.Struct",      "google.protobuf.Value",       "google.protobuf.ListValue",
      "google.protobuf.DoubleValue", "google.protobuf.FloatValue",  "google.protobuf.Int64Value",
      "google.protobuf.UInt64Value", "google.protobuf.Int32Value",  "google.protobuf.UInt32Value",
      "google.protobuf.BoolValue",   "google.protobuf.StringValue", "google.protobuf.BytesValue",
      "google.protobuf.Empty"};
  for (auto name : kSpecial) {
    if (d->full_name() == name) return true;
  }
  return false;
}

// Cuts protobuf's compact JSON output into raw members and elements. The
// input is the printer's own output, so it is well-formed; any surprise
// leaves the text as it was.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  bool AtEnd() {
    Ws();
    return i_ >= s_.size();
  }
  bool Take(char c) {
    Ws();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // A whole value, as its raw text.
  std::optional<std::string_view> Value() {
    Ws();
    const size_t start = i_;
    if (i_ >= s_.size()) return std::nullopt;
    const char c = s_[i_];
    if (c == '"') {
      if (!SkipString()) return std::nullopt;
    } else if (c == '{' || c == '[') {
      int depth = 0;
      while (i_ < s_.size()) {
        const char d = s_[i_];
        if (d == '"') {
          if (!SkipString()) return std::nullopt;
          continue;
        }
        ++i_;
        if (d == '{' || d == '[') ++depth;
        if (d == '}' || d == ']') {
          if (--depth == 0) break;
        }
      }
      if (depth != 0) return std::nullopt;
    } else {
      while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ']' && s_[i_] != ' ') ++i_;
    }
    return s_.substr(start, i_ - start);
  }

 private:
  void Ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }
  bool SkipString() {
    ++i_;
    while (i_ < s_.size() && s_[i_] != '"') i_ += s_[i_] == '\\' ? 2 : 1;
    if (i_ >= s_.size()) return false;
    ++i_;
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
};

using Members = std::vector<std::pair<std::string_view, std::string_view>>;  // raw key, raw value

std::optional<Members> SplitObject(std::string_view raw) {
  Scanner sc(raw);
  Members out;
  if (!sc.Take('{')) return std::nullopt;
  if (sc.Take('}')) return out;
  do {
    auto key = sc.Value();
    if (!key || key->size() < 2 || (*key)[0] != '"' || !sc.Take(':')) return std::nullopt;
    auto value = sc.Value();
    if (!value) return std::nullopt;
    out.emplace_back(*key, *value);
  } while (sc.Take(','));
  if (!sc.Take('}') || !sc.AtEnd()) return std::nullopt;
  return out;
}

std::optional<std::vector<std::string_view>> SplitArray(std::string_view raw) {
  Scanner sc(raw);
  std::vector<std::string_view> out;
  if (!sc.Take('[')) return std::nullopt;
  if (sc.Take(']')) return out;
  do {
    auto value = sc.Value();
    if (!value) return std::nullopt;
    out.push_back(*value);
  } while (sc.Take(','));
  if (!sc.Take(']') || !sc.AtEnd()) return std::nullopt;
  return out;
}

std::string Reorder(const pb::Descriptor* d, std::string_view raw);

std::string ReorderValue(const pb::FieldDescriptor* f, std::string_view raw) {
  if (f->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) return std::string(raw);
  if (f->is_map()) {
    const pb::FieldDescriptor* value = f->message_type()->map_value();
    if (value->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) return std::string(raw);
    auto members = SplitObject(raw);
    if (!members) return std::string(raw);
    std::string out = "{";
    for (const auto& [k, v] : *members) {
      if (out.size() > 1) out += ',';
      out.append(k).append(":").append(Reorder(value->message_type(), v));
    }
    return out + "}";
  }
  if (f->is_repeated()) {
    auto elements = SplitArray(raw);
    if (!elements) return std::string(raw);
    std::string out = "[";
    for (const auto& e : *elements) {
      if (out.size() > 1) out += ',';
      out += Reorder(f->message_type(), e);
    }
    return out + "]";
  }
  return Reorder(f->message_type(), raw);
}

std::string Reorder(const pb::Descriptor* d, std::string_view raw) {
  if (HasSpecialJson(d)) return std::string(raw);
  auto members = SplitObject(raw);
  if (!members) return std::string(raw);
  const bool is_any = d->full_name() == "google.protobuf.Any";
  if (is_any) {
    // The packed message's own fields follow "@type".
    if (members->empty() || members->front().first != "\"@type\"") return std::string(raw);
    std::string_view url = members->front().second;
    url = url.substr(1, url.size() - 2);
    const pb::Descriptor* packed =
        GeneratedPool().FindMessageTypeByName(std::string(url.substr(url.rfind('/') + 1)));
    if (packed == nullptr || HasSpecialJson(packed)) return std::string(raw);
    d = packed;
  }
  std::map<std::string_view, const pb::FieldDescriptor*> by_json;
  for (int i = 0; i < d->field_count(); ++i) by_json.emplace(d->field(i)->json_name(), d->field(i));
  std::vector<std::pair<int, std::string>> ordered;  // declaration index, member text
  std::string tail;                                  // "@type" first, unknown members last, as they came
  std::string head;
  for (const auto& [key, value] : *members) {
    const std::string_view name = key.substr(1, key.size() - 2);
    auto it = by_json.find(name);
    if (is_any && name == "@type") {
      head.append(key).append(":").append(value);
    } else if (it == by_json.end()) {
      tail.append(",").append(key).append(":").append(value);
    } else {
      ordered.emplace_back(it->second->index(), std::string(key) + ":" + ReorderValue(it->second, value));
    }
  }
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out = "{" + head;
  for (const auto& [index, text] : ordered) {
    if (out.size() > 1) out += ',';
    out += text;
  }
  if (!tail.empty()) out += out.size() > 1 ? tail : tail.substr(1);
  return out + "}";
}

void FindInvalid(const pb::Message& m, const std::string& prefix, std::string& found) {
  const pb::Reflection* r = m.GetReflection();
  std::vector<const pb::FieldDescriptor*> fields;
  r->ListFields(m, &fields);
  for (const pb::FieldDescriptor* f : fields) {
    if (!found.empty()) return;
    const std::string path = prefix + f->name();
    if (f->type() == pb::FieldDescriptor::TYPE_STRING) {
      if (f->is_repeated()) {
        for (int i = 0; i < r->FieldSize(m, f); ++i) {
          if (!strings::IsValidUtf8(r->GetRepeatedString(m, f, i))) {
            found = path + "[" + std::to_string(i) + "]";
            return;
          }
        }
      } else if (!strings::IsValidUtf8(r->GetString(m, f))) {
        found = path;
        return;
      }
    } else if (f->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE) {
      if (f->is_repeated()) {
        for (int i = 0; i < r->FieldSize(m, f) && found.empty(); ++i) {
          FindInvalid(r->GetRepeatedMessage(m, f, i), path + "[" + std::to_string(i) + "].", found);
        }
      } else {
        FindInvalid(r->GetMessage(m, f), path + ".", found);
      }
    }
  }
}

// protobuf's reader takes "yes" for true and a lone value for a list; the
// mapping does not, so the JSON kinds are checked against the schema first.
Status CheckKinds(const pb::Descriptor* d, const nlohmann::json& j, const std::string& path);

Status CheckValueKind(const pb::FieldDescriptor* f, const nlohmann::json& j, const std::string& path) {
  using T = nlohmann::json::value_t;
  if (j.is_null()) return {};
  const auto bad = [&] {
    return Unexpected(
        Errorf("invalid value for field {}: {} is not a {}", path, j.type_name(), f->cpp_type_name()));
  };
  switch (f->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_BOOL:
      if (!j.is_boolean()) return bad();
      return {};
    case pb::FieldDescriptor::CPPTYPE_STRING:
      if (!j.is_string()) return bad();
      return {};
    case pb::FieldDescriptor::CPPTYPE_ENUM:
      if (!j.is_string() && !j.is_number_integer()) return bad();
      return {};
    case pb::FieldDescriptor::CPPTYPE_MESSAGE: return CheckKinds(f->message_type(), j, path);
    default:  // numbers, also as quoted text
      if (!j.is_number() && j.type() != T::string) return bad();
      return {};
  }
}

Status CheckKinds(const pb::Descriptor* d, const nlohmann::json& j, const std::string& path) {
  if (HasSpecialJson(d) || d->full_name() == "google.protobuf.Any") {
    if (d->full_name() == "google.protobuf.Any" && !j.is_object()) {
      return Unexpected(Errorf("invalid value for field {}: {} is not an object", path, j.type_name()));
    }
    return {};  // the reader checks these forms itself
  }
  if (!j.is_object()) {
    return Unexpected(Errorf("invalid value for {}: {} is not an object",
                             path.empty() ? d->full_name() : path, j.type_name()));
  }
  for (const auto& [key, value] : j.items()) {
    const pb::FieldDescriptor* f = d->FindFieldByName(key);
    for (int i = 0; f == nullptr && i < d->field_count(); ++i) {
      if (d->field(i)->json_name() == key) f = d->field(i);
    }
    if (f == nullptr) continue;  // the reader names unknown members
    const std::string p = path.empty() ? key : path + "." + key;
    if (value.is_null()) continue;
    if (f->is_map()) {
      if (!value.is_object()) return Unexpected(Errorf("invalid value for field {}: not an object", p));
      for (const auto& [k, v] : value.items()) {
        CVQL_RETURN_IF_ERROR(CheckValueKind(f->message_type()->map_value(), v, p + "[" + k + "]"));
      }
    } else if (f->is_repeated()) {
      if (!value.is_array()) return Unexpected(Errorf("invalid value for field {}: not a list", p));
      for (size_t i = 0; i < value.size(); ++i) {
        CVQL_RETURN_IF_ERROR(CheckValueKind(f, value[i], p + "[" + std::to_string(i) + "]"));
      }
    } else {
      CVQL_RETURN_IF_ERROR(CheckValueKind(f, value, p));
    }
  }
  return {};
}

}  // namespace

std::string FindInvalidUtf8(const pb::Message& message) {
  std::string found;
  FindInvalid(message, "", found);
  return found;
}

Result<std::string> ToJson(const pb::Message& message) {
  if (std::string bad = FindInvalidUtf8(message); !bad.empty()) {
    return Unexpected(
        Errorf("invalid UTF-8 in text field {} of {}", bad, message.GetDescriptor()->full_name()));
  }
  std::string out;
  GeneratedPool();  // a packed Any's type is found by name
  const auto status = pb::util::MessageToJsonString(message, &out, pb::util::JsonPrintOptions());
  if (!status.ok()) return Unexpected(Error(std::string(status.message())));
  return Reorder(message.GetDescriptor(), out);
}

Status FromJson(std::string_view json, pb::Message* message) {
  message->Clear();
  const nlohmann::json parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return Unexpected(Error("invalid JSON text"));
  CVQL_RETURN_IF_ERROR(CheckKinds(message->GetDescriptor(), parsed, ""));
  GeneratedPool();  // a packed Any's type is found by name
  const auto status = pb::util::JsonStringToMessage(pb::StringPiece(json.data(), json.size()), message,
                                                    pb::util::JsonParseOptions());
  if (!status.ok()) return Unexpected(Error(std::string(status.message())));
  return {};
}

std::string TextString(const pb::Message* message) {
  if (message == nullptr) return "<nil>";
  GeneratedPool();  // a packed Any's type is found by name
  pb::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  printer.SetPrintMessageFieldsInIndexOrder(true);
  printer.SetUseUtf8StringEscaping(true);
  std::string out;
  printer.PrintToString(*message, &out);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string EnumString(const pb::EnumDescriptor* type, int number) {
  if (const pb::EnumValueDescriptor* v = type->FindValueByNumber(number)) return v->name();
  return std::to_string(number);
}

}  // namespace cvql::schema
