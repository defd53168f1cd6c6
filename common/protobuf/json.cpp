/*
 * Writes and reads the JSON form of protobuf messages around protobuf's own printer and reader.
 * ToJson refuses invalid UTF-8 or excess depth and prints with default options. It then rewrites
 * the compact output so each object's members follow declaration order, recursing through
 * messages, lists, maps and an Any's packed message. FromJson runs CheckJson on the text before
 * the reader sees it.
 */
#include "common/protobuf/json.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>

#include "common/protobuf/json_check.h"
#include "common/protobuf/registry.h"

namespace cvql::schema {

namespace pb = google::protobuf;

namespace internal {

bool HasSpecialJson(const pb::Descriptor* d) {
  // Only types from files under google/protobuf/ qualify, so a same-named type declared elsewhere
  // keeps the object form.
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

const pb::Descriptor* PackedType(std::string_view type_url) {
  // Looks up what follows the last slash: "type.googleapis.com/a.B" gives "a.B". A URL without a
  // slash is looked up whole, since npos plus one wraps to zero.
  return GeneratedPool().FindMessageTypeByName(std::string(type_url.substr(type_url.rfind('/') + 1)));
}

}  // namespace internal

namespace {

using internal::HasSpecialJson;
using internal::PackedType;

bool IsAny(const pb::Descriptor* d) { return d->full_name() == "google.protobuf.Any"; }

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
    // A string ends after its closing quote and an object or array at the bracket that brings the
    // count back to zero, with quoted brackets skipped along with their string. Any other token
    // ends at the next comma, closing bracket or space.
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

// Keys keep their quotes: {"a":1,"b":[2]} gives the pairs (quoted a, 1) and (quoted b, [2]).
// Anything malformed, trailing text included, gives nullopt, and callers then keep the text as
// printed.
std::optional<Members> SplitObject(std::string_view raw) {
  Scanner sc(raw);
  Members out;
  if (!sc.Take('{')) return std::nullopt;
  if (sc.Take('}')) return out;
  do {
    auto key = sc.Value();
    // A key must be a quoted string, so at least its two quotes, and a colon must follow it.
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
  // Only message values can hold objects to reorder; numbers, text, enums and their lists pass
  // through as printed.
  if (f->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) return std::string(raw);
  if (f->is_map()) {
    // Map keys keep their printed order; only the message values inside the map are reordered.
    const pb::FieldDescriptor* value = f->message_type()->map_value();
    if (value->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) return std::string(raw);
    auto members = SplitObject(raw);
    if (!members) return std::string(raw);
    std::string out = "{";
    for (const auto& [k, v] : *members) {
      // A size above one means a member already follows the brace, so a comma goes first.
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
  // Well-known types print in their own shapes, not as objects of their fields, so they are left
  // as printed.
  if (HasSpecialJson(d)) return std::string(raw);
  auto members = SplitObject(raw);
  if (!members) return std::string(raw);
  const bool is_any = IsAny(d);
  if (is_any) {
    // The packed message's own fields follow "@type".
    if (members->empty() || members->front().first != "\"@type\"") return std::string(raw);
    std::string_view url = members->front().second;
    url = url.substr(1, url.size() - 2);
    const pb::Descriptor* packed = PackedType(url);
    if (packed == nullptr || HasSpecialJson(packed)) return std::string(raw);
    d = packed;
  }
  std::map<std::string_view, const pb::FieldDescriptor*> by_json;
  // Printed keys are JSON names, so fields are found by json_name.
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
  // Declaration index, not field number, sets the order: a field numbered 9 but declared first
  // comes first.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out = "{" + head;
  for (const auto& [index, text] : ordered) {
    if (out.size() > 1) out += ',';
    out += text;
  }
  // tail starts with a comma, which is dropped when nothing precedes it, so "{" with tail ,"x":1
  // becomes {"x":1}.
  if (!tail.empty()) out += out.size() > 1 ? tail : tail.substr(1);
  return out + "}";
}

}  // namespace

std::string FindInvalidUtf8(const pb::Message& message) {
  internal::TextFault fault = internal::FindTextFault(message);
  return fault.too_deep ? "" : fault.path;
}

Result<std::string> ToJson(const pb::Message& message) {
  // Depth is tested first: when the walk stopped at a too-deep message, its path names that
  // message's field, not a bad text.
  if (const internal::TextFault fault = internal::FindTextFault(message); fault.too_deep) {
    return Unexpected(Errorf("field {} of {} is nested deeper than {} levels", fault.path,
                             message.GetDescriptor()->full_name(), internal::kMaxMessageDepth));
  } else if (!fault.path.empty()) {
    return Unexpected(
        Errorf("invalid UTF-8 in text field {} of {}", fault.path, message.GetDescriptor()->full_name()));
  }
  std::string out;
  GeneratedPool();  // a packed Any's type is found by name
  const auto status = pb::util::MessageToJsonString(message, &out, pb::util::JsonPrintOptions());
  if (!status.ok()) return Unexpected(Error(std::string(status.message())));
  return Reorder(message.GetDescriptor(), out);
}

Status FromJson(std::string_view json, pb::Message* message) {
  // Cleared first, so a refusal by CheckJson leaves the message empty rather than holding earlier
  // values.
  message->Clear();
  CVQL_RETURN_IF_ERROR(internal::CheckJson(json, message->GetDescriptor()));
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
  // Valid UTF-8 in text fields prints unescaped, while bytes fields keep octal escapes, as the
  // tests show.
  printer.SetUseUtf8StringEscaping(true);
  std::string out;
  printer.PrintToString(*message, &out);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string EnumString(const pb::EnumDescriptor* type, int number) {
  // A number without a name, such as 7 for a type with no value 7, comes back as "7".
  if (const pb::EnumValueDescriptor* v = type->FindValueByNumber(number)) return v->name();
  return std::to_string(number);
}

}  // namespace cvql::schema
