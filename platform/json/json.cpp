#include "platform/json/json.h"

#include <utility>
#include <vector>

#include "platform/saturate/saturate.h"
#include "platform/strings/strings.h"

namespace cvql::json {
namespace {

using nlohmann::json;

// Builds the tree from the parser's events, refusing to open a container
// past the depth limit; the parser itself keeps its state on the heap.
class LimitedBuilder {
 public:
  using Big = std::function<json(const std::string&)>;
  LimitedBuilder(int max_depth, const Big* big) : max_depth_(max_depth), big_(big) {}

  bool null() { return Put(json(nullptr)); }
  bool boolean(bool v) { return Put(json(v)); }
  bool number_integer(json::number_integer_t v) { return Put(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return Put(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t& text) {
    if (big_ != nullptr && text.find_first_of(".eE") == std::string::npos) return Put((*big_)(text));
    return Put(json(v));
  }
  bool string(json::string_t& v) { return Put(json(std::move(v))); }
  bool binary(json::binary_t& v) { return Put(json::binary(std::move(v))); }
  bool start_object(std::size_t) { return Open(json::object()); }
  bool start_array(std::size_t) { return Open(json::array()); }
  bool key(json::string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  json Take() { return std::move(root_); }
  bool TooDeep() const { return too_deep_; }

 private:
  json* Place(json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json* parent = stack_.back();
    if (parent->is_array()) {
      parent->push_back(std::move(v));
      return &parent->back();
    }
    json& slot = (*parent)[key_];
    slot = std::move(v);
    return &slot;
  }
  bool Put(json v) {
    Place(std::move(v));
    return true;
  }
  bool Open(json container) {
    if (static_cast<int>(stack_.size()) >= max_depth_) {
      too_deep_ = true;
      return false;
    }
    stack_.push_back(Place(std::move(container)));
    return true;
  }
  bool Close() {
    stack_.pop_back();
    return true;
  }

  int max_depth_;
  const Big* big_;
  bool too_deep_ = false;
  json root_;
  std::vector<json*> stack_;  // each the last child of the one before
  std::string key_;
};

void SkipSpace(std::string_view s, size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
}

// End of the string literal opening at s[i].
std::optional<size_t> StringEnd(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return std::nullopt;
}

// End of the value starting at s[i]; brackets are counted, not recursed into.
std::optional<size_t> ValueEnd(std::string_view s, size_t i) {
  size_t depth = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      auto end = StringEnd(s, i);
      if (!end) return std::nullopt;
      i = *end;
    } else if (c == '{' || c == '[') {
      ++depth;
      ++i;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return i;  // the end of an enclosing container
      --depth;
      ++i;
    } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
      return i;
    } else {
      ++i;
    }
    if (depth == 0 && (c == '"' || c == '}' || c == ']')) return i;
  }
  return depth == 0 ? std::optional<size_t>(i) : std::nullopt;
}

// The value of member `name` of the object text `object`.
std::optional<std::string_view> ObjectMember(std::string_view object, std::string_view name) {
  size_t i = 0;
  SkipSpace(object, i);
  if (i >= object.size() || object[i] != '{') return std::nullopt;
  ++i;
  std::optional<std::string_view> folded;
  while (true) {
    SkipSpace(object, i);
    if (i >= object.size() || object[i] != '"') return folded;
    auto key_end = StringEnd(object, i);
    if (!key_end) return std::nullopt;
    json key = json::parse(object.substr(i, *key_end - i), nullptr, false);
    if (!key.is_string()) return std::nullopt;
    i = *key_end;
    SkipSpace(object, i);
    if (i >= object.size() || object[i] != ':') return std::nullopt;
    ++i;
    SkipSpace(object, i);
    auto end = ValueEnd(object, i);
    if (!end || *end == i) return std::nullopt;
    std::string_view value = object.substr(i, *end - i);
    const auto& k = key.get_ref<const std::string&>();
    if (k == name) return value;
    if (!folded && strings::EqualFold(k, name)) folded = value;
    i = *end;
    SkipSpace(object, i);
    if (i < object.size() && object[i] == ',') ++i;
  }
}

}  // namespace

CVQL_FIXED_ERROR(ErrInvalidValue, "invalid JSON")
CVQL_FIXED_ERROR(ErrTooDeepValue, fmt::format("json: nested deeper than {} levels", kMaxNestingDepth))
CVQL_FIXED_ERROR(ErrTooLargeValue, fmt::format("json: document larger than {} bytes", kMaxMessageBytes))

const Error& ErrInvalid() { return ErrInvalidValue(); }
const Error& ErrTooDeep() { return ErrTooDeepValue(); }
const Error& ErrTooLarge() { return ErrTooLargeValue(); }

Result<json> Parse(std::string_view text, int max_depth) { return Parse(text, nullptr, max_depth); }

Result<json> Parse(std::string_view text, const std::function<json(const std::string&)>& big, int max_depth) {
  if (text.size() > kMaxMessageBytes) return Unexpected(ErrTooLarge());
  LimitedBuilder builder(max_depth, big ? &big : nullptr);
  bool ok = json::sax_parse(text.begin(), text.end(), &builder);
  if (builder.TooDeep()) {
    if (max_depth == kMaxNestingDepth) return Unexpected(ErrTooDeep());
    return Unexpected(Errorf("json: nested deeper than {} levels", max_depth));
  }
  if (!ok) return Unexpected(ErrInvalid());
  return builder.Take();
}

bool DepthWithin(const json& tree, int max_depth) {
  std::vector<std::pair<const json*, int>> todo = {{&tree, 1}};
  while (!todo.empty()) {
    auto [node, depth] = todo.back();
    todo.pop_back();
    if (!node->is_structured()) continue;
    if (depth > max_depth) return false;
    for (const auto& child : *node) {
      if (child.is_structured()) todo.emplace_back(&child, depth + 1);
    }
  }
  return true;
}

const json* Member(const json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  if (auto it = object.find(name); it != object.end()) return &*it;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (strings::EqualFold(it.key(), name)) return &*it;
  }
  return nullptr;
}

std::string_view KindName(const json& v) {
  if (v.is_string()) return "string";
  if (v.is_number()) return "number";
  if (v.is_boolean()) return "bool";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "null";
}

Status ReadText(const json& object, std::string_view name, std::string& out) {
  const json* v = Member(object, name);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) {
    return Unexpected(Errorf("json: cannot read {} of field {} as string", KindName(*v), name));
  }
  out = v->get<std::string>();
  return {};
}

Status ReadInt(const json& object, std::string_view name, int64_t& out) {
  const json* v = Member(object, name);
  if (v == nullptr || v->is_null()) return {};
  if (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
    return Unexpected(Errorf("json: cannot read number of field {} as integer in range", name));
  }
  if (!v->is_number_integer()) {
    return Unexpected(Errorf("json: cannot read {} of field {} as integer", KindName(*v), name));
  }
  out = v->get<int64_t>();
  return {};
}

Status ReadSaturatedInt(const json& object, std::string_view name, int64_t& out) {
  const json* v = Member(object, name);
  if (v == nullptr || v->is_null()) return {};
  if (v->is_number_unsigned()) {
    out = static_cast<int64_t>(std::min<uint64_t>(v->get<uint64_t>(), INT64_MAX));
    return {};
  }
  if (v->is_number_integer()) {
    out = v->get<int64_t>();
    return {};
  }
  if (v->is_number_float()) {
    if (auto whole = saturate::Whole(v->get<double>())) {
      out = *whole;
      return {};
    }
    return Unexpected(Errorf("json: cannot read fraction of field {} as integer", name));
  }
  return Unexpected(Errorf("json: cannot read {} of field {} as integer", KindName(*v), name));
}

std::optional<std::string_view> RawMember(std::string_view document,
                                          std::initializer_list<std::string_view> path) {
  std::optional<std::string_view> at = document;
  for (std::string_view name : path) {
    at = ObjectMember(*at, name);
    if (!at) return std::nullopt;
  }
  size_t b = 0;
  SkipSpace(*at, b);
  size_t e = at->size();
  while (e > b &&
         ((*at)[e - 1] == ' ' || (*at)[e - 1] == '\t' || (*at)[e - 1] == '\n' || (*at)[e - 1] == '\r'))
    --e;
  return at->substr(b, e - b);
}

}  // namespace cvql::json
