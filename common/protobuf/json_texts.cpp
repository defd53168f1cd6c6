#include <map>
#include <string>
#include <vector>

#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include "common/protobuf/json_check.h"
#include "platform/strings/utf8.h"

namespace cvql::schema::internal {
namespace {

namespace pb = google::protobuf;

bool IsAny(const pb::Descriptor* d) { return d->full_name() == "google.protobuf.Any"; }

std::string Join(const std::string& path, const std::string& name) {
  return path.empty() ? name : path + "." + name;
}

// Levels are those the reader counts: each message one, a map's entries
// standing for its object, a packed message sharing its Any's.
class TextWalk {
 public:
  TextFault fault;

  bool Done() const { return !fault.path.empty(); }

  void Message(const pb::Message& m, const std::string& path, int level) {
    if (TooDeep(path, level)) return;
    const pb::Reflection* r = m.GetReflection();
    std::vector<const pb::FieldDescriptor*> fields;
    r->ListFields(m, &fields);
    for (const pb::FieldDescriptor* f : fields) {
      if (Done()) return;
      const std::string p = Join(path, f->name());
      if (f->type() == pb::FieldDescriptor::TYPE_STRING) {
        if (!f->is_repeated()) {
          Text(r->GetString(m, f), p);
          continue;
        }
        for (int i = 0; i < r->FieldSize(m, f) && !Done(); ++i)
          Text(r->GetRepeatedString(m, f, i), Index(p, i));
      } else if (f->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE) {
        if (!f->is_repeated()) {
          Message(r->GetMessage(m, f), p, level + 1);
          continue;
        }
        for (int i = 0; i < r->FieldSize(m, f) && !Done(); ++i) {
          Message(r->GetRepeatedMessage(m, f, i), Index(p, i), level + 1);
        }
      }
    }
    const pb::Descriptor* d = m.GetDescriptor();
    if (!Done() && IsAny(d)) {
      Packed(r->GetString(m, d->FindFieldByNumber(1)), r->GetString(m, d->FindFieldByNumber(2)), path, level);
    }
  }

 private:
  static std::string Index(const std::string& path, int i) { return path + "[" + std::to_string(i) + "]"; }

  void Text(const std::string& text, const std::string& path) {
    if (!strings::IsValidUtf8(text)) fault.path = path;
  }

  bool TooDeep(const std::string& path, int level) {
    if (level <= kMaxMessageDepth) return false;
    fault.path = path;
    fault.too_deep = true;
    return true;
  }

  // A packed message, in wire form, is named as the JSON form shows it: as
  // if its fields were the Any's own.
  void Packed(const std::string& type_url, const std::string& bytes, const std::string& path, int level) {
    const pb::Descriptor* packed = PackedType(type_url);
    if (packed == nullptr) return;  // the printer names an unknown type
    Wire(packed, bytes, path, level);
  }

  // protobuf's parser would refuse the whole message at a text that is not
  // UTF-8, never saying which field holds it, so the fields are read as
  // they lie.
  void Wire(const pb::Descriptor* d, const std::string& bytes, const std::string& path, int level) {
    if (TooDeep(path, level)) return;
    pb::UnknownFieldSet fields;
    if (!fields.ParseFromString(bytes)) return;  // the printer names what is no message
    std::map<int, int> seen;                     // occurrences so far, by field number
    const std::string* type_url = nullptr;       // an Any's
    const std::string* value = nullptr;
    for (int i = 0; i < fields.field_count() && !Done(); ++i) {
      const pb::UnknownField& u = fields.field(i);
      const pb::FieldDescriptor* f = d->FindFieldByNumber(u.number());
      if (f == nullptr || u.type() != pb::UnknownField::TYPE_LENGTH_DELIMITED) continue;
      const int index = seen[u.number()]++;
      const std::string p = f->is_repeated() ? Index(Join(path, f->name()), index) : Join(path, f->name());
      if (f->type() == pb::FieldDescriptor::TYPE_STRING) {
        Text(u.length_delimited(), p);
      } else if (f->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE) {
        Wire(f->message_type(), u.length_delimited(), p, level + 1);
      }
      if (IsAny(d) && f->number() == 1) type_url = &u.length_delimited();
      if (IsAny(d) && f->number() == 2) value = &u.length_delimited();
    }
    if (!Done() && value != nullptr) Packed(type_url != nullptr ? *type_url : "", *value, path, level);
  }
};

}  // namespace

TextFault FindTextFault(const pb::Message& message) {
  TextWalk walk;
  walk.Message(message, "", 1);
  return walk.fault;
}

}  // namespace cvql::schema::internal
