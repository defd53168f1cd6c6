#include "common/protobuf/json_check.h"

#include <cstddef>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/limits.h"

namespace cvql::schema::internal {
namespace {

namespace pb = google::protobuf;
using Kind = nlohmann::json::value_t;

// A JSON value as written: an object keeps every member in its order, a
// repeated one included, which nlohmann's own tree would fold into one.
struct Node {
  Kind kind = Kind::null;
  std::string text;                // a string's value
  std::vector<std::string> names;  // an object's member names, in order
  std::vector<Node> values;        // the members' values (of names[i], values[i]); an array's elements

  bool is_object() const { return kind == Kind::object; }
  bool is_array() const { return kind == Kind::array; }
  bool is_string() const { return kind == Kind::string; }
  bool is_null() const { return kind == Kind::null; }
  bool is_integer() const { return kind == Kind::number_integer || kind == Kind::number_unsigned; }
  bool is_number() const { return is_integer() || kind == Kind::number_float; }
  std::string type_name() const { return nlohmann::json(kind).type_name(); }
};

// Builds the tree through nlohmann's SAX interface, its names as it gives
// them. Nesting is bounded while reading, so nothing later recurses deeper.
class TreeBuilder {
 public:
  using Json = nlohmann::json;

  bool null() { return Leaf(Kind::null); }
  bool boolean(bool /*value*/) { return Leaf(Kind::boolean); }
  bool number_integer(Json::number_integer_t /*value*/) { return Leaf(Kind::number_integer); }
  bool number_unsigned(Json::number_unsigned_t /*value*/) { return Leaf(Kind::number_unsigned); }
  bool number_float(Json::number_float_t /*value*/, const Json::string_t& /*text*/) {
    return Leaf(Kind::number_float);
  }
  bool string(Json::string_t& value) {
    Node* node = Place();
    node->kind = Kind::string;
    node->text = std::move(value);
    return true;
  }
  bool binary(Json::binary_t& /*value*/) { return false; }  // never in JSON text
  bool start_object(std::size_t /*size*/) { return Open(Kind::object); }
  bool key(Json::string_t& name) {
    open_.back()->names.push_back(std::move(name));
    open_.back()->values.emplace_back();
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t /*size*/) { return Open(Kind::array); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const Json::exception& /*error*/) {
    return false;
  }

  Node& root() { return root_; }
  bool too_deep() const { return too_deep_; }

 private:
  // Where the next value goes. A child's address stays valid while it is
  // open: its parent's list grows only after it has closed.
  Node* Place() {
    if (open_.empty()) return &root_;
    Node* parent = open_.back();
    if (parent->is_array()) return &parent->values.emplace_back();
    return &parent->values.back();
  }
  bool Leaf(Kind kind) {
    Place()->kind = kind;
    return true;
  }
  bool Open(Kind kind) {
    if (open_.size() >= static_cast<std::size_t>(json::kMaxNestingDepth)) {
      too_deep_ = true;
      return false;
    }
    Node* node = Place();
    node->kind = kind;
    open_.push_back(node);
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  Node root_;
  std::vector<Node*> open_;
  bool too_deep_ = false;
};

std::string Join(const std::string& path, std::string_view name) {
  return path.empty() ? std::string(name) : path + "." + std::string(name);
}

Status Repeated(const std::string& path) { return Unexpected(Errorf("repeated member {}", path)); }

// Every object below `node` names each member once. For the forms whose
// members are no fields: Struct and the values of unknown types.
Status CheckNoRepeats(const Node& node, const std::string& path) {
  if (node.is_array()) {
    for (std::size_t i = 0; i < node.values.size(); ++i) {
      CVQL_RETURN_IF_ERROR(CheckNoRepeats(node.values[i], path + "[" + std::to_string(i) + "]"));
    }
    return {};
  }
  std::set<std::string_view> seen;
  for (std::size_t m = 0; m < node.names.size(); ++m) {
    const std::string p = Join(path, node.names[m]);
    if (!seen.insert(node.names[m]).second) return Repeated(p);
    CVQL_RETURN_IF_ERROR(CheckNoRepeats(node.values[m], p));
  }
  return {};
}

Status CheckMessage(const pb::Descriptor* d, const Node& j, const std::string& path);

Status CheckValueKind(const pb::FieldDescriptor* f, const Node& j, const std::string& path) {
  if (j.is_null()) return {};
  const auto bad = [&] {
    return Unexpected(
        Errorf("invalid value for field {}: {} is not a {}", path, j.type_name(), f->cpp_type_name()));
  };
  switch (f->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_BOOL:
      if (j.kind != Kind::boolean) return bad();
      return {};
    case pb::FieldDescriptor::CPPTYPE_STRING:
      if (!j.is_string()) return bad();
      return {};
    case pb::FieldDescriptor::CPPTYPE_ENUM:
      if (!j.is_string() && !j.is_integer()) return bad();
      return {};
    case pb::FieldDescriptor::CPPTYPE_MESSAGE: return CheckMessage(f->message_type(), j, path);
    default:  // numbers, also as quoted text
      if (!j.is_number() && !j.is_string()) return bad();
      return {};
  }
}

const pb::FieldDescriptor* FieldNamed(const pb::Descriptor* d, const std::string& name) {
  if (const pb::FieldDescriptor* f = d->FindFieldByName(name)) return f;
  for (int i = 0; i < d->field_count(); ++i) {
    if (d->field(i)->json_name() == name) return d->field(i);
  }
  return nullptr;
}

// The members of an object of type `d`; in a packed message, "@type" is
// the Any's and was checked there. Repeats first, so that a repeated member
// is named as such whatever its copies hold.
Status CheckFields(const pb::Descriptor* d, const Node& j, const std::string& path, bool packed) {
  std::vector<const pb::FieldDescriptor*> fields;
  std::map<int, std::string_view> seen;  // field number, the name it was first given under
  for (const std::string& name : j.names) {
    const pb::FieldDescriptor* f = packed && name == "@type" ? nullptr : FieldNamed(d, name);
    fields.push_back(f);
    if (f == nullptr) continue;  // the reader names unknown members
    if (!seen.emplace(f->number(), name).second) return Repeated(Join(path, name));
  }
  for (std::size_t m = 0; m < j.names.size(); ++m) {
    const pb::FieldDescriptor* f = fields[m];
    const Node& value = j.values[m];
    if (f == nullptr || value.is_null()) continue;
    const std::string p = Join(path, j.names[m]);
    if (f->is_map()) {
      if (!value.is_object()) return Unexpected(Errorf("invalid value for field {}: not an object", p));
      std::set<std::string_view> keys;
      for (std::size_t e = 0; e < value.names.size(); ++e) {
        const std::string entry = p + "[" + value.names[e] + "]";
        if (!keys.insert(value.names[e]).second) return Repeated(entry);
        CVQL_RETURN_IF_ERROR(CheckValueKind(f->message_type()->map_value(), value.values[e], entry));
      }
    } else if (f->is_repeated()) {
      if (!value.is_array()) return Unexpected(Errorf("invalid value for field {}: not a list", p));
      for (std::size_t i = 0; i < value.values.size(); ++i) {
        CVQL_RETURN_IF_ERROR(CheckValueKind(f, value.values[i], p + "[" + std::to_string(i) + "]"));
      }
    } else {
      CVQL_RETURN_IF_ERROR(CheckValueKind(f, value, p));
    }
  }
  return {};
}

// An Any's members are its "@type" and the packed message's own fields, or
// "value" for a packed type of a special form.
Status CheckAny(const Node& j, const std::string& path) {
  const Node* url = nullptr;
  for (std::size_t m = 0; m < j.names.size(); ++m) {
    if (j.names[m] != "@type") continue;
    if (url != nullptr) return Repeated(Join(path, j.names[m]));
    url = &j.values[m];
  }
  const pb::Descriptor* packed = url != nullptr && url->is_string() ? PackedType(url->text) : nullptr;
  if (packed != nullptr && HasSpecialJson(packed)) {
    // A member beside "value" makes protobuf's reader (3.21) fail one of its
    // own checks, which ends the process.
    for (const std::string& name : j.names) {
      if (name != "@type" && name != "value") {
        return Unexpected(Errorf("invalid member {}: a packed {} holds only \"value\"", Join(path, name),
                                 packed->full_name()));
      }
    }
  }
  // Without a known type the reader refuses the Any; repeats are still named.
  if (packed == nullptr || HasSpecialJson(packed)) return CheckNoRepeats(j, path);
  return CheckFields(packed, j, path, /*packed=*/true);
}

Status CheckMessage(const pb::Descriptor* d, const Node& j, const std::string& path) {
  if (d->full_name() == "google.protobuf.Any") {
    if (!j.is_object()) {
      return Unexpected(Errorf("invalid value for field {}: {} is not an object", path, j.type_name()));
    }
    return CheckAny(j, path);
  }
  if (HasSpecialJson(d)) return CheckNoRepeats(j, path);  // the reader checks these forms itself
  if (!j.is_object()) {
    return Unexpected(Errorf("invalid value for {}: {} is not an object",
                             path.empty() ? d->full_name() : path, j.type_name()));
  }
  return CheckFields(d, j, path, /*packed=*/false);
}

}  // namespace

Status CheckJson(std::string_view json, const pb::Descriptor* d) {
  TreeBuilder builder;
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(json.begin(), json.end(), &builder);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (builder.too_deep()) {
    return Unexpected(Errorf("invalid JSON text: nested deeper than {} levels", json::kMaxNestingDepth));
  }
  if (!parsed) return Unexpected(Error("invalid JSON text"));
  return CheckMessage(d, builder.root(), "");
}

}  // namespace cvql::schema::internal
